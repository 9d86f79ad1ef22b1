#include "Summaries.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "TF1.h"
#include "TFile.h"
#include "TGraph.h"
#include "TH1.h"
#include "TPad.h"
#include "TKey.h"
#include "TLeaf.h"
#include "TTree.h"
#include "TVectorD.h"

namespace beamreport {

const char* const kIntensityHeading = "corrected intensity I [10⁶/s]";
const char* const kNoBeam = "no beam";
const char* const kNoIcData = "no IC data";

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude >= 1e9 || magnitude < 1e-4)) std::snprintf(text, sizeof text, "%.4e", value);
  else std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::vector<SummaryLine> ExplainBeamInfo(const std::vector<double>& v, double samplesPerSecond) {
  auto at = [&](size_t i) { return i < v.size() ? v[i] : std::nan(""); };
  // With no accepted sample the width and spread describe no beam, and an IC1 integral of 0 means
  // the chamber gave no reading for the run: shown as such rather than as numbers.
  const double samples = at(1);
  const bool noBeam = samples == 0;
  auto beamValue = [&](size_t i) { return noBeam && i < v.size() ? std::string(kNoBeam) : FormatNumber(at(i)); };
  std::vector<SummaryLine> lines;
  // Entry 0 is a value no step of the analysis assigns: a 0 there is no measurement.
  lines.push_back({"Integrated signal", at(0) == 0 ? "0 (not accumulated)" : FormatNumber(at(0)), "ADC counts",
                   "The run's integrated signal as the analysis reports it; this analysis does not accumulate "
                   "it, so it reads 0."});
  lines.push_back({"Beam-on samples",
                   noBeam ? "0 (" + std::string(kNoBeam) + ")"
                          : FormatNumber(samples) + " (" + FormatNumber(samples / samplesPerSecond) + " s)",
                   "samples",
                   "Samples whose beam profile fit was accepted by the time-centre scan; at " +
                       FormatNumber(samplesPerSecond) + " samples per second this is the beam-on time in brackets." +
                       (noBeam ? " None was accepted: the run saw no beam the scan could fit." : "")});
  lines.push_back({"Signal spread", beamValue(2), "particles",
                   "Standard deviation of the fitted per-sample signals (the distribution \"signalDist\")."});
  const bool noIc = at(3) == 0;
  lines.push_back({"IC1 integral", noIc ? std::string(kNoIcData) : FormatNumber(at(3)), "particles",
                   std::string("Sum of the ionisation chamber IC1 readings over the accepted samples.") +
                       (noIc ? " It is 0: no accepted sample had an IC1 reading merged in." : "")});
  if (samples > 0 && !noIc)
    lines.push_back({"IC1 per beam-on sample", FormatNumber(at(3) / samples), "particles",
                     "IC1 integral divided by the beam-on samples: the mean beam intensity seen by IC1 per sample."});
  lines.push_back({"Complete integral", FormatNumber(at(4)), "ADC counts",
                   "Sum of every baseline-subtracted channel value of every sample of the run, beam or not."});
  lines.push_back({"Beam width (FWHM)", beamValue(5), "mm",
                   "Full width at half maximum of the run's average beam profile, from its Gaussian fit."});
  if (v.size() != 6)
    lines.push_back({"Note", std::to_string(v.size()) + " entries", "",
                     "The run summary should hold six entries; entries missing above show as nan."});
  return lines;
}

std::vector<SummaryLine> ExplainIcInfo(const std::vector<double>& v) {
  auto at = [&](size_t i) { return i < v.size() ? v[i] : std::nan(""); };
  return {{"Total current", FormatNumber(at(0)), "", "The run's total chamber current (element 0 of \"icinfo\")."},
          {"Total time", FormatNumber(at(1)), "", "The run's total time (element 1 of \"icinfo\")."}};
}

std::optional<std::vector<double>> ReadVector(const std::filesystem::path& path, const std::string& name) {
  std::unique_ptr<TFile> file(TFile::Open(path.c_str(), "READ"));
  if (!file || !file->IsOpen()) return std::nullopt;
  std::unique_ptr<TObject> object(file->Get(name.c_str()));
  const auto* vector = dynamic_cast<const TVectorD*>(object.get());
  if (!vector) return std::nullopt;
  std::vector<double> values(static_cast<size_t>(vector->GetNoElements()));
  for (int i = 0; i < vector->GetNoElements(); ++i) values[static_cast<size_t>(i)] = (*vector)[i];
  return values;
}

const StudyTableLayout& LayoutOfStudyTable(const std::string& stem) {
  static const std::map<std::string, StudyTableLayout> layouts = [] {
    std::map<std::string, StudyTableLayout> m;
    auto add = [&](StudyTableLayout l) { m[l.stem] = std::move(l); };
    add({"ic1energyfile", "IC1 signal", "mean IC1 signal · intcorr",
         {"mean IC1 signal · intcorr", "error of the mean · intcorr", "result file"}, 0, 1});
    add({"beamenergyfile", "Fibre-monitor signal", "mean monitor signal · intcorr",
         {"mean monitor signal · intcorr", "error of the mean · intcorr"}, 0, 1});
    add({"beamenergyfile_iccorr", "Monitor to IC1 ratio, stopping-power corrected", "ratio · sp2_air / sp2_ps / 84.5",
         {"mean ratio · sp2_air / sp2_ps / 84.5", "RMS · sp2_air / sp2_ps / 84.5"}, 0, 1});
    add({"ic2energyfile", "Correlation of monitor and IC1", "correlation factor",
         {"correlation factor of monitor signal and IC1"}, 0, -1});
    add({"noisefile", "Background", "background signal", {"mean background", "RMS of the background"}, 0, 1});
    add({"focusfile", "Beam focus from the profile", "focus [mm]", {"mean focus [mm]", "RMS [mm]"}, 0, 1});
    add({"focusSOLWENfile", "Facility's nominal focus", "nominal focus F1", {"nominal focus F1 of the run list"}, 0, -1});
    add({"skewfile", "Profile skewness", "skewness", {"mean skewness", "RMS"}, 0, 1});
    add({"kurtfile", "Profile kurtosis", "kurtosis", {"mean kurtosis", "RMS"}, 0, 1});
    add({"focusFitfile", "Beam focus from the profile fit", "focus [mm]", {"mean fitted focus [mm]", "RMS [mm]"}, 0, 1});
    add({"chi2Fitfile", "χ² of the profile fit", "χ²", {"mean χ²", "RMS"}, 0, 1});
    return m;
  }();
  static const StudyTableLayout unknown;
  const auto it = layouts.find(stem);
  return it == layouts.end() ? unknown : it->second;
}

namespace {
// The fits kept with one object: the functions in its list of functions, or those of the objects
// drawn on a pad.
void CollectFits(TObject* object, std::vector<FitResult>& fits, int depth) {
  if (!object || depth > 8) return;
  TList* functions = nullptr;
  if (auto* h = dynamic_cast<TH1*>(object)) functions = h->GetListOfFunctions();
  else if (auto* g = dynamic_cast<TGraph*>(object)) functions = g->GetListOfFunctions();
  else if (auto* pad = dynamic_cast<TPad*>(object)) {
    if (TList* primitives = pad->GetListOfPrimitives())
      for (TObject* p : *primitives) CollectFits(p, fits, depth + 1);
    return;
  }
  if (!functions) return;
  for (TObject* o : *functions) {
    auto* f = dynamic_cast<TF1*>(o);
    if (!f || f->GetNpar() <= 0) continue;
    FitResult fit;
    fit.fitted = object->GetName();
    fit.function = f->GetName();
    fit.formula = f->GetExpFormula().Data();
    for (Int_t i = 0; i < f->GetNpar(); ++i) {
      const char* name = f->GetParName(i);
      fit.names.emplace_back(name && *name ? name : "p" + std::to_string(i));
      fit.values.push_back(f->GetParameter(i));
      fit.errors.push_back(f->GetParError(i));
    }
    fit.chi2 = f->GetChisquare();
    fit.ndf = f->GetNDF();
    fit.drawn = !f->TestBit(TF1::kNotDraw);
    fits.push_back(std::move(fit));
  }
}

// The record of one board in one frame, as the reconstruction stores it (field order of the
// branch's leaf list).
struct BeamRecord {
  double position, focus, peak, rsqr, skew, kurtosis, sum;
  int nChannels;
};

// A board without beam is stored with position -128 and no channels; degenerate fits give
// values that are not finite.
bool HasBeam(const BeamRecord& r) {
  return r.nChannels > 0 && r.position != -128 && std::isfinite(r.position) && std::isfinite(r.focus);
}
}  // namespace

std::string IonName(double code) {
  static const char* const names[] = {"", "proton", "helium", "carbon", "oxygen"};
  const int c = static_cast<int>(code);
  std::string text = c == code && c >= 1 && c <= 4 ? std::string(names[c]) + " " : "";
  return text + "(ION-SORT " + FormatNumber(code) + ")";
}

namespace {
// The values a branch takes over a tree's entries, with how often; samples before the first
// facility record carry 0 and are left out.
std::map<double, int64_t> ValuesOf(TTree* tree, const char* branch) {
  std::map<double, int64_t> values;
  TBranch* b = tree->GetBranch(branch);
  TLeaf* leaf = b ? b->GetLeaf(branch) : nullptr;
  if (!leaf) return values;
  for (Long64_t i = 0; i < tree->GetEntries(); ++i) {
    if (b->GetEntry(i) <= 0) break;
    const double v = leaf->GetValue(0);
    if (v != 0 && std::isfinite(v)) ++values[v];
  }
  return values;
}

// "221.06 MeV/u", or "150 to 221.06 MeV/u (2 values)" when the run holds several.
std::string Described(const std::map<double, int64_t>& values, const std::string& unit,
                      std::string (*name)(double) = nullptr) {
  if (values.empty()) return "not recorded";
  auto text = [&](double v) { return name ? name(v) : FormatNumber(v) + unit; };
  if (values.size() == 1) return text(values.begin()->first);
  return text(values.begin()->first) + " to " + text(values.rbegin()->first) + " (" + std::to_string(values.size()) +
         " values)";
}
}  // namespace

RunMetadata ReadRunMetadata(const std::filesystem::path& runTree, const std::filesystem::path& resultFile) {
  RunMetadata meta;
  if (!runTree.empty()) {
    std::unique_ptr<TFile> file(TFile::Open(runTree.c_str(), "READ"));
    std::unique_ptr<TTree> tree(file && file->IsOpen() ? file->Get<TTree>("t") : nullptr);
    if (tree) {
      meta.haveRunTree = true;
      meta.samples = tree->GetEntries();
      const auto ions = ValuesOf(tree.get(), "ionsort"), energies = ValuesOf(tree.get(), "energy"),
                 intensities = ValuesOf(tree.get(), "intensity");
      meta.ion = Described(ions, "", IonName);
      meta.energy = Described(energies, " MeV/u");
      meta.intensity = Described(intensities, " /s");
      meta.facilityMerged = !ions.empty() || !energies.empty() || !intensities.empty();
      TBranch* time = tree->GetBranch("time");
      TLeaf* leaf = time ? time->GetLeaf("time") : nullptr;
      if (leaf && meta.samples > 0 && time->GetEntry(0) > 0) {
        meta.firstTime = leaf->GetValue(0);
        meta.haveTimes = time->GetEntry(meta.samples - 1) > 0;
        meta.lastTime = leaf->GetValue(0);
      }
    }
  }
  if (!resultFile.empty()) {
    std::unique_ptr<TFile> file(TFile::Open(resultFile.c_str(), "READ"));
    std::unique_ptr<TTree> tree(file && file->IsOpen() ? file->Get<TTree>("newdata") : nullptr);
    TBranch* b = tree ? tree->GetBranch("beamOn") : nullptr;
    TLeaf* leaf = b ? b->GetLeaf("beamOn") : nullptr;
    if (leaf) {
      int spills = 0;
      bool readable = true;
      for (Long64_t i = 0; i < tree->GetEntries() && readable; ++i) {
        readable = b->GetEntry(i) > 0;
        if (readable && leaf->GetValue(0) == 0) ++spills;  // one separator entry closes each spill
      }
      if (readable) meta.spills = spills;
    }
  }
  return meta;
}

std::map<std::string, std::vector<FitResult>> ReadFits(const std::filesystem::path& path,
                                                       const std::vector<std::string>& keys) {
  std::map<std::string, std::vector<FitResult>> found;
  std::unique_ptr<TFile> file(TFile::Open(path.c_str(), "READ"));
  if (!file || !file->IsOpen()) return found;
  for (const std::string& key : keys) {
    std::unique_ptr<TObject> object(file->Get(key.c_str()));
    std::vector<FitResult> fits;
    CollectFits(object.get(), fits, 0);
    if (!fits.empty()) found[key] = std::move(fits);
  }
  return found;
}

std::optional<ReconSummary> ReadRecon(const std::filesystem::path& path, int maxPoints, std::string* error) {
  std::unique_ptr<TFile> file(TFile::Open(path.c_str(), "READ"));
  if (!file || !file->IsOpen()) {
    *error = "cannot be opened as a ROOT file";
    return std::nullopt;
  }
  std::unique_ptr<TTree> tree(file->Get<TTree>("t"));
  if (!tree) {
    *error = "has no tree \"t\"";
    return std::nullopt;
  }
  BeamRecord records[4] = {};
  int eventID = 0;
  for (int b = 0; b < 4; ++b) {
    const std::string branch = "FDXbeamrecon_" + std::to_string(b);
    if (tree->SetBranchAddress(branch.c_str(), &records[b]) < 0) {
      *error = "tree \"t\" has no branch " + branch;
      return std::nullopt;
    }
  }
  const bool haveEventID = tree->GetBranch("eventID") && tree->SetBranchAddress("eventID", &eventID) >= 0;

  ReconSummary summary;
  summary.frames = tree->GetEntries();
  summary.framesPerPoint = static_cast<int>(std::max<int64_t>(1, (summary.frames + maxPoints - 1) / std::max(1, maxPoints)));
  struct Block {
    double frames = 0, position = 0, focus = 0;
    int64_t count = 0;
  } blocks[4];
  double positionSum[4] = {}, focusSum[4] = {};
  summary.boards.resize(4);
  for (int b = 0; b < 4; ++b) summary.boards[b].board = b;

  auto flush = [&](int b) {
    if (blocks[b].count == 0) return;
    const double n = static_cast<double>(blocks[b].count);
    summary.boards[b].frame.push_back(blocks[b].frames / n);
    summary.boards[b].position.push_back(blocks[b].position / n);
    summary.boards[b].focus.push_back(blocks[b].focus / n);
    blocks[b] = Block{};
  };
  for (int64_t entry = 0; entry < summary.frames; ++entry) {
    if (tree->GetEntry(entry) <= 0) {
      *error = "entry " + std::to_string(entry) + " of tree \"t\" cannot be read";
      return std::nullopt;
    }
    const double frame = haveEventID ? eventID : static_cast<double>(entry);
    for (int b = 0; b < 4; ++b) {
      BoardTimeline& board = summary.boards[b];
      ++board.frames;
      if (!HasBeam(records[b])) continue;
      ++board.framesWithBeam;
      positionSum[b] += records[b].position;
      focusSum[b] += records[b].focus;
      blocks[b].frames += frame;
      blocks[b].position += records[b].position;
      blocks[b].focus += records[b].focus;
      ++blocks[b].count;
    }
    if ((entry + 1) % summary.framesPerPoint == 0)
      for (int b = 0; b < 4; ++b) flush(b);
  }
  for (int b = 0; b < 4; ++b) {
    flush(b);
    BoardTimeline& board = summary.boards[b];
    if (board.framesWithBeam > 0) {
      board.meanPosition = positionSum[b] / static_cast<double>(board.framesWithBeam);
      board.meanFocus = focusSum[b] / static_cast<double>(board.framesWithBeam);
    }
  }
  return summary;
}

}  // namespace beamreport
