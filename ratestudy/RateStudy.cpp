#include "RateStudy.h"

#include <cstdlib>
#include <filesystem>
#include <istream>
#include <ostream>
#include <sstream>

#include "CommandLine.h"
#include "SystemFiles.h"
#include "PendingOutput.h"
#include "TBranch.h"
#include "TF1.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TString.h"
#include "TTree.h"
#include "TVectorD.h"

namespace ratestudy {

namespace {

std::string DirectorySetting(const char* variable, const char* builtIn) {
  const char* value = std::getenv(variable);
  return value && *value ? commandline::DirectoryPrefix(value) : builtIn;
}

// The projections run over the whole tree.
constexpr Long64_t kAllEntries = 1000000000;

}  // namespace

Settings SettingsFor(Species species) {
  Settings settings;
  settings.dataDirectory = DirectorySetting(kDataDirectoryVariable, kDefaultDataDirectory);
  if (species == Species::kLight) {
    settings.runListName = "intensitylist_protons.prn";
    settings.tableSuffix = "_int_p";
    settings.pairFromId = true;
    settings.beamSignal = {5100, -5000, 50000};
    settings.chambers = {5100, -50, 1000};
  } else {
    settings.runListName = "intensitylist_carbon.prn";
    settings.tableSuffix = "_int_c";
    settings.pairFromId = false;
    settings.beamSignal = {510, -5000, 50000};
    settings.chambers = {510, -5000, 50000};
  }
  return settings;
}

// ---- stopping powers --------------------------------------------------------------------------

namespace {
TF1* StoppingPower(const char* name, double emin, double emax, double p0, double p1, double p2) {
  TF1* f = new TF1(name, "[0]*pow(x,[1])+[2]", emin, emax);
  f->SetParameter(0, p0);
  f->SetParameter(1, p1);
  f->SetParameter(2, p2);
  return f;
}
}  // namespace

StoppingPowerFunctions CreateStoppingPowerFunctions() {
  // Fits to tabulated dE/dx (MeV cm^2/g) over the facility's energies (MeV/u) of each species.
  StoppingPowerFunctions f;
  f.f_sp_air = StoppingPower("f_sp_air", 50, 250, 303.746, -0.873697, 1.01335);
  f.f_sp_ps = StoppingPower("f_sp_ps", 50, 250, 361.936, -0.892255, 1.19133);
  f.f_h2sp_air = StoppingPower("f_h2sp_air", 50, 250, 1236.51, -0.880225, 4.17041);
  f.f_h2sp_ps = StoppingPower("f_h2sp_ps", 50, 250, 1387.08, -0.882686, 4.60833);
  f.f_c12sp_air = StoppingPower("f_c12sp_air", 80, 480, 13291.2, -0.925464, 45.3876);
  f.f_c12sp_ps = StoppingPower("f_c12sp_ps", 80, 480, 14538.9, -0.922423, 49.2859);
  f.f_o16sp_air = StoppingPower("f_o16sp_air", 80, 480, 24624.9, -0.925425, 80.6828);
  f.f_o16sp_ps = StoppingPower("f_o16sp_ps", 80, 480, 26465.6, -0.928309, 88.6728);
  return f;
}

void DeleteStoppingPowerFunctions(StoppingPowerFunctions& f) {
  for (TF1** function : {&f.f_sp_air, &f.f_sp_ps, &f.f_h2sp_air, &f.f_h2sp_ps, &f.f_c12sp_air, &f.f_c12sp_ps,
                         &f.f_o16sp_air, &f.f_o16sp_ps}) {
    delete *function;
    *function = nullptr;
  }
}

StoppingPowerPair ChoosePair(const StoppingPowerFunctions& f, const Settings& settings, int id) {
  if (!settings.pairFromId) return {f.f_c12sp_air, f.f_c12sp_ps};
  if (id >= 0 && id <= 26) return {f.f_sp_air, f.f_sp_ps};
  if (id >= 27 && id <= 52) return {f.f_h2sp_air, f.f_h2sp_ps};
  if (id >= 53 && id <= 78) return {f.f_c12sp_air, f.f_c12sp_ps};
  if (id >= 79 && id <= 99) return {f.f_o16sp_air, f.f_o16sp_ps};
  return {};
}

StoppingPowers EvaluateStoppingPowers(const StoppingPowerPair& pair, double Energy, double Intensity) {
  if (!pair.air || !pair.ps) return {-1, -1, -1, -1};
  const double sp2_air = pair.air->Eval(Energy);
  const double sp2_ps = pair.ps->Eval(Energy);
  return {sp2_air * (Intensity / 1000000), sp2_ps * (Intensity / 1000000), sp2_air, sp2_ps};
}

// ---- run list ---------------------------------------------------------------------------------

RecordStatus ReadRecord(std::istream& in, RunRecord& r, std::string* problem) {
  problem->clear();
  in >> std::ws;
  if (in.eof() && !in.bad()) return RecordStatus::kEnd;
  in >> r.EList >> r.Energy >> r.F1 >> r.Intensity >> r.SP >> r.Filename >> r.id;
  if (in.bad()) {
    *problem = "the run list could not be read";
    return RecordStatus::kUnreadable;
  }
  // A record that reaches the end of the file is not processed: one without a line end after
  // it, and one that breaks off.
  if (in.eof()) {
    *problem = in.fail() ? "the last record is incomplete and is not processed"
                         : "the last record (" + r.Filename + ") has no line end and is not processed";
    return RecordStatus::kEnd;
  }
  if (in.fail()) {
    *problem = "a field that cannot be read ends the run list";
    return RecordStatus::kUnreadable;
  }
  if (r.Filename.size() > kMaxFilenameLength) {
    *problem = "file name " + r.Filename + " is longer than " + std::to_string(kMaxFilenameLength) + " characters";
    return RecordStatus::kRejected;
  }
  // The name is that of a file inside the data directory; with a "/" the plot file named after
  // it would be written outside "plots".
  if (r.Filename.find('/') != std::string::npos) {
    *problem = "file name " + r.Filename + " is not a name inside the data directory";
    return RecordStatus::kRejected;
  }
  return RecordStatus::kRecord;
}

// ---- tables -----------------------------------------------------------------------------------

double IntensityCorrection(double Intensity, double totalcurrent, double sp2_air, double totaltime) {
  // Nominal intensity over the one the chambers saw: mean current per unit of stopping power,
  // with 19.8e6 particles/s per unit of it.
  return (Intensity / 19800000) / (totalcurrent / sp2_air / totaltime);
}

Tables::Tables(const std::string& directory, const std::string& suffix) : fDirectory(directory), fSuffix(suffix) {
  // Each table is written beside its place and replaces the earlier one when the study ends.
  const auto tables = All();
  for (size_t i = 0; i < tables.size(); ++i) {
    const std::string path = fDirectory + tables[i].handle + fSuffix + ".txt";
    if (fPending[i].Open(path, rootlite::io::PendingOutput::Kind::kFile, &fProblems[i], 0666))
      tables[i].stream->open(fPending[i].TemporaryPath(), std::ios::trunc);
  }
}

bool Tables::Created(std::ostream& err) const {
  bool ok = true;
  for (const std::string& problem : fProblems)
    if (!problem.empty()) {
      err << "Table " << problem << std::endl;
      ok = false;
    }
  return ok;
}

std::array<Tables::Named, 11> Tables::All() {
  return {{{"ic1energyfile", &ic1energyfile},
           {"ic2energyfile", &ic2energyfile},
           {"beamenergyfile", &beamenergyfile},
           {"beamenergyfile_iccorr", &beamenergyfile_iccorr},
           {"noisefile", &noisefile},
           {"focusfile", &focusfile},
           {"focusSOLWENfile", &focusSOLWENfile},
           {"skewfile", &skewfile},
           {"kurtfile", &kurtfile},
           {"focusFitfile", &focusFitfile},
           {"chi2Fitfile", &chi2Fitfile}}};
}

namespace {
// One table line: the corrected intensity, then the fields, one blank apart.
template <class... Fields>
void Line(std::ostream& table, double I, const Fields&... fields) {
  table << I;
  ((table << ' ' << fields), ...);
  table << std::endl;
}
}  // namespace

std::string SummaryLine(const RunRecord& r, const RunValues& v) {
  const double I = r.Intensity / 1000000 * v.intcorr;
  std::ostringstream line;
  line << I << ' ' << v.totalcurrent << ' ' << v.totaltime / 1000 << ' ' << v.totalcurrent / v.sp.sp2_air << ' '
       << v.totalcurrent / v.sp.sp2_air / v.totaltime << ' ' << r.Intensity << ' '
       << v.ic1mean / 0.312 / (v.totalcurrent / v.totaltime) << ' ' << v.intcorr;
  return line.str();
}

void Tables::Append(const RunRecord& r, const RunValues& v, std::ostream& out) {
  const double I = r.Intensity / 1000000 * v.intcorr;
  // Monitor over IC1 per unit of deposit: the raw ratio times the stopping-power ratio of air
  // and polystyrene, over the study's fixed normalisation 84.5.
  const double iccorr = v.sp.sp2_air / v.sp.sp2_ps / 84.5;
  Line(ic1energyfile, I, v.ic1mean * v.intcorr, v.ic1meanerror * v.intcorr, r.Filename);
  Line(beamenergyfile, I, v.signalmean * v.intcorr, v.signalmeanerror * v.intcorr);
  Line(beamenergyfile_iccorr, I, v.ic_beam_ratio * iccorr, v.ic_beam_ratioerror * iccorr);
  out << SummaryLine(r, v) << std::endl;
  Line(ic2energyfile, I, v.icfdxcorrelation);
  Line(noisefile, I, v.noisemean, v.noiseRMS);
  // 0.8 mm fibre pitch: channels to millimetres.
  Line(focusfile, I, v.focusmean * 0.8, v.focusRMS * 0.8);
  Line(focusSOLWENfile, I, r.F1);
  Line(skewfile, I, v.skewmean, v.skewRMS);
  Line(kurtfile, I, v.kurtmean, v.kurtRMS);
  Line(focusFitfile, I, v.focusFitmean * 0.8, v.focusFitRMS * 0.8);
  Line(chi2Fitfile, I, v.chi2Fitmean, v.chi2FitRMS);
}

bool Tables::Close(std::ostream& err) {
  bool ok = true;
  const auto tables = All();
  for (size_t i = 0; i < tables.size(); ++i) {
    const bool opened = tables[i].stream->is_open();
    if (opened) tables[i].stream->close();
    std::string why;
    // A table that could not be written completely is not put in place: the earlier one stays.
    if (!opened || tables[i].stream->fail()) {
      err << "Table " << fDirectory << tables[i].handle << fSuffix << ".txt could not be "
          << (opened ? "written; an earlier table of that name is kept" : "created")
          << (fProblems[i].empty() ? "" : ": " + fProblems[i]) << std::endl;
      fPending[i].Abandon();
      ok = false;
    } else if (!fPending[i].Commit(&why)) {
      err << "Table " << why << std::endl;
      ok = false;
    }
  }
  return ok;
}

// ---- one run ----------------------------------------------------------------------------------

namespace {

enum class RunOutcome { kDone, kSkipped, kPlotFileFailed };

// The histograms of one run, booked in the plot file in this order; every title equals its name.
struct RunHistograms {
  TH1D* h_beamSignal_1;
  TH1D* h_ic1_1;
  TH1D* h_ic2_1;
  TH1D* h_ic1_corr;
  TH1D* h_ic2_corr;
  TH2D* h_beamSignal_v_ic_pscorr;
  TH1D* h_beamSignal_offsetcorr;
  TH1D* h_beamSignal_corr;
  TH1D* h_ic_beam_diff;
  TH2D* h_beamSignal_v_ic_corr;
  TH2D* h_ic_v_ic_pscorr;
  TH2D* h_ic_v_ic_corr;
  TH1D* h_ic_beam_ratio;
  TH2D* h_beamSignal_v_ic;
  TH1D* h_beamFocusX_1;
  TH1D* h_beamSkewX_1;
  TH1D* h_beamKurtX_1;
  TH1D* h_beamFocusX_fit;
  TH1D* h_beamChi2_fit;
};

TH1D* Book1D(const char* name, const Binning& x) { return new TH1D(name, name, x.nbins, x.low, x.high); }
TH2D* Book2D(const char* name, const Binning& x, const Binning& y) {
  return new TH2D(name, name, x.nbins, x.low, x.high, y.nbins, y.low, y.high);
}

RunHistograms BookHistograms(const Settings& s) {
  const Binning corr{210, -0.05, 8};
  const Binning diff{410, -3, 3};
  const Binning shape{200, 0, 50};
  RunHistograms h;
  h.h_beamSignal_1 = Book1D("h_beamSignal_1", s.beamSignal);
  h.h_ic1_1 = Book1D("h_ic1_1", s.chambers);
  h.h_ic2_1 = Book1D("h_ic2_1", s.chambers);
  h.h_ic1_corr = Book1D("h_ic1_corr", {210, -0.04, 8});
  h.h_ic2_corr = Book1D("h_ic2_corr", {210, -0.04, 8});
  h.h_beamSignal_v_ic_pscorr = Book2D("h_beamSignal_v_ic_pscorr", {400, -0.05, 8}, {400, -0.05, 3});
  h.h_beamSignal_offsetcorr = Book1D("h_beamSignal_offsetcorr", corr);
  h.h_beamSignal_corr = Book1D("h_beamSignal_corr", corr);
  h.h_ic_beam_diff = Book1D("h_ic_beam_diff", {400, -4, 4});
  h.h_beamSignal_v_ic_corr = Book2D("h_beamSignal_v_ic_corr", corr, diff);
  h.h_ic_v_ic_pscorr = Book2D("h_ic_v_ic_pscorr", {400, -0.05, 8}, {400, -0.05, 8});
  h.h_ic_v_ic_corr = Book2D("h_ic_v_ic_corr", corr, diff);
  h.h_ic_beam_ratio = Book1D("h_ic_beam_ratio", {500, 0, 500});
  h.h_beamSignal_v_ic = Book2D("h_beamSignal_v_ic", {510, -5000, 50000}, {510, -5000, 50000});
  h.h_beamFocusX_1 = Book1D("h_beamFocusX_1", shape);
  h.h_beamSkewX_1 = Book1D("h_beamSkewX_1", shape);
  h.h_beamKurtX_1 = Book1D("h_beamKurtX_1", shape);
  h.h_beamFocusX_fit = Book1D("h_beamFocusX_fit", shape);
  h.h_beamChi2_fit = Book1D("h_beamChi2_fit", shape);
  return h;
}


// Straight line through the Gaussian slice means of `slices` ("pol1" named `name`, start values
// 10 and 1), fitted between 0.2 and 4.5 of the normalised chamber signal. Returns p0 and p1.
std::pair<double, double> LineFit(TH1D* slices, const char* name) {
  TF1* line = new TF1(name, "pol1", 0, 1);
  line->SetParameters(10, 1);
  slices->Fit(line, "R", "", 0.2, 4.5);
  const std::pair<double, double> p{line->GetParameter(0), line->GetParameter(1)};
  delete line;  // the fit keeps its own copy on the slice histogram
  return p;
}

class RunAnalysis {
 public:
  RunAnalysis(const Settings& settings, const StoppingPowerFunctions& functions, const RunRecord& record,
              std::ostream& out, std::ostream& err)
      : fSettings(settings), fFunctions(functions), r(record), fOut(out), fErr(err) {}

  RunOutcome Run(Tables& tables);

 private:
  bool OpenInputs();
  bool CreatePlotFile();
  bool Calibrate();
  // A projection of the result tree; one that could not read the tree (a damaged basket, said by
  // the layer) marks the run, which is then skipped rather than tabled with wrong histograms.
  void Project(TTree* tree, const char* hname, const char* varexp, const char* selection) {
    if (tree->Project(hname, varexp, selection, "", kAllEntries, 0) < 0) fTreeUnreadable = true;
  }
  bool TreeReadable() {
    if (fTreeUnreadable) Skip("the tree \"newdata\" of " + fSettings.dataDirectory + r.Filename + " could not be read");
    return !fTreeUnreadable;
  }
  RunOutcome Finish(RunOutcome outcome);
  void Skip(const std::string& why) { fErr << "Skipping " << r.Filename << ": " << why << std::endl; }

  const Settings& fSettings;
  const StoppingPowerFunctions& fFunctions;
  const RunRecord& r;
  std::ostream& fOut;
  std::ostream& fErr;

  TFile* fResultFile = nullptr;
  TFile* fPlotFile = nullptr;
  TTree* newdata = nullptr;
  bool fTreeUnreadable = false;
  RunHistograms h{};
  RunValues v;
};

bool RunAnalysis::OpenInputs() {
  const std::string path = fSettings.dataDirectory + r.Filename;
  fResultFile = TFile::Open(path.c_str());
  if (!fResultFile) {
    Skip("cannot open " + path);
    return false;
  }
  newdata = fResultFile->Get<TTree>("newdata");
  auto* th2d_bkg_channel = fResultFile->Get<TH2>("th2d_bkg_channel");
  auto* icinfo = fResultFile->Get<TVectorD>("icinfo");
  if (!newdata)
    Skip(path + " has no tree \"newdata\"");
  else if (!th2d_bkg_channel)
    Skip(path + " has no 2-D histogram \"th2d_bkg_channel\"");
  else if (!icinfo)
    Skip(path + " has no vector \"icinfo\"");
  else if (icinfo->GetNoElements() < 2)
    Skip(path + ": \"icinfo\" has " + std::to_string(icinfo->GetNoElements()) + " element(s), 2 are needed");
  // A leaf the projections read but the tree lacks would only give an error per projection and
  // rows of zeros: such a file is skipped like one lacking an object.
  std::string missingLeaves;
  if (newdata && th2d_bkg_channel && icinfo && icinfo->GetNoElements() >= 2) {
    for (const char* leaf : {"beamon", "ic1_1", "ic2_1", "beamSignal_1", "beamPeakX_fit", "beamFocusX_fit",
                             "beamChi2_fit", "beamFocusX_1", "beamSkewX_1", "beamKurtX_1"})
      if (!newdata->GetLeaf(leaf)) missingLeaves += std::string(missingLeaves.empty() ? "" : ", ") + "\"" + leaf + "\"";
    if (!missingLeaves.empty()) Skip(path + ": tree \"newdata\" has no leaf " + missingLeaves);
  }
  // A damaged basket would give histograms that look complete but are not: the run is skipped.
  if (newdata && th2d_bkg_channel && icinfo && icinfo->GetNoElements() >= 2 && missingLeaves.empty()) {
    for (TObject* o : *newdata->GetListOfBranches()) {
      auto* branch = static_cast<TBranch*>(o);
      if (const Long64_t first = branch->FindDamagedBasket(); first >= 0) {
        Skip(path + " is damaged: branch " + branch->GetName() + " of \"newdata\" cannot be read from entry " +
             std::to_string(first) + " on");
        newdata = nullptr;
        break;
      }
    }
  }
  const bool complete =
      newdata && th2d_bkg_channel && icinfo && icinfo->GetNoElements() >= 2 && missingLeaves.empty();
  if (complete) {
    // The background's spread along y is the read-out noise of the run.
    v.noisemean = th2d_bkg_channel->GetMean(2);
    v.noiseRMS = th2d_bkg_channel->GetRMS(2);
    v.totalcurrent = icinfo->GetMatrixArray()[0];
    v.totaltime = icinfo->GetMatrixArray()[1];
  }
  delete icinfo;  // a vector read from a file belongs to the reader, not to the file
  return complete;
}

bool RunAnalysis::CreatePlotFile() {
  // A missing "plots" directory is made; if that fails, creating the file says why.
  const std::string base = fSettings.outputDirectory.empty() ? "." : fSettings.outputDirectory;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(base) / "plots", ec);
  const std::string path = fSettings.outputDirectory + Form("plots/%s_plots", r.Filename.c_str());
  fPlotFile = TFile::Open(path.c_str(), "RECREATE");
  if (!fPlotFile) {
    Skip("cannot create the plot file " + path);
    return false;
  }
  return true;
}

// Chamber cross-calibration and monitor calibration (both need the slice means); false when a
// slice fit produced no means.
bool RunAnalysis::Calibrate() {
  const double sp_air = v.sp.sp_air, sp_ps = v.sp.sp_ps;

  // IC1 against IC2, both normalised to the expected deposit.
  Project(newdata, "h_ic_v_ic_pscorr", Form("ic1_1/%f:ic2_1/%f", sp_air, sp_air), "ic1_1>0.01&&ic2_1>0.01");
  h.h_ic_v_ic_pscorr->FitSlicesY(nullptr, 0, -1, 5, "QNR", nullptr);
  auto* h_ic_v_ic_pscorr_1 = fPlotFile->Get<TH1D>("h_ic_v_ic_pscorr_1");
  if (!h_ic_v_ic_pscorr_1) {
    Skip("the slice fit of \"h_ic_v_ic_pscorr\" gave no \"h_ic_v_ic_pscorr_1\"");
    return false;
  }
  const auto [f2p0, f2p1] = LineFit(h_ic_v_ic_pscorr_1, "f2");
  // Relative difference of IC1, calibrated onto the IC2 scale, from IC2.
  Project(newdata, "h_ic_v_ic_corr",
          Form("((ic1_1/%f-%f)/%f - ic2_1/%f)/(ic2_1/%f):ic2_1/%f", sp_air, f2p0, f2p1, sp_air, sp_air, sp_air),
          "ic1_1>0.01&&ic2_1>0.01");
  h.h_ic_v_ic_corr->FitSlicesY(nullptr, 0, -1, 5, "QNR", nullptr);

  // The monitor against IC2.
  Project(newdata, "h_beamSignal_v_ic_pscorr", Form("beamSignal_1/%f:ic2_1/%f", sp_ps, sp_air), "ic2_1>0.01");
  Project(newdata, "h_beamSignal_v_ic", "beamSignal_1:ic1_1", "ic2_1>0.01");
  v.icfdxcorrelation = h.h_beamSignal_v_ic->GetCorrelationFactor(1, 2);
  h.h_beamSignal_v_ic_pscorr->FitSlicesY(nullptr, 0, -1, 10, "QNR", nullptr);
  auto* h_beamSignal_v_ic_pscorr_1 = fPlotFile->Get<TH1D>("h_beamSignal_v_ic_pscorr_1");
  if (!h_beamSignal_v_ic_pscorr_1) {
    Skip("the slice fit of \"h_beamSignal_v_ic_pscorr\" gave no \"h_beamSignal_v_ic_pscorr_1\"");
    return false;
  }
  const auto [p0, p1] = LineFit(h_beamSignal_v_ic_pscorr_1, "f1");
  const char* inIc2 = "ic2_1>0.01";
  Project(newdata, "h_beamSignal_corr", Form("(beamSignal_1/%f-%f)/%f", sp_ps, p0, p1), inIc2);
  Project(newdata, "h_beamSignal_offsetcorr", Form("(beamSignal_1/%f-%f)", sp_ps, p0), inIc2);
  Project(newdata, "h_ic_beam_diff", Form("(beamSignal_1/%f-%f)/%f-(ic2_1/%f)", sp_ps, p0, p1, sp_air), inIc2);
  Project(newdata, "h_beamSignal_v_ic_corr",
          Form("((beamSignal_1/%f-%f)/%f-(ic2_1)/%f)/(ic2_1/%f):(ic2_1)/%f", sp_ps, p0, p1, sp_air, sp_air, sp_air),
          inIc2);
  Project(newdata, "h_ic_beam_ratio", "(beamSignal_1/ic1_1)", "ic1_1>0.01");
  h.h_beamSignal_v_ic_corr->FitSlicesY(nullptr, 0, -1, 5, "QNR", nullptr);
  return true;
}

RunOutcome RunAnalysis::Run(Tables& tables) {
  if (!OpenInputs()) return Finish(RunOutcome::kSkipped);
  if (!CreatePlotFile()) return Finish(RunOutcome::kPlotFileFailed);
  fOut << r.Filename << std::endl;
  h = BookHistograms(fSettings);

  v.sp = EvaluateStoppingPowers(ChoosePair(fFunctions, fSettings, r.id), r.Energy, r.Intensity);
  fOut << v.sp.sp_air << ' ' << v.sp.sp_ps << ' ' << v.sp.sp2_air << ' ' << v.sp.sp2_ps << std::endl;

  // The monitor's signal from its profile fit: peak * sqrt(2) * sigma (sigma = FWHM / 2.3548),
  // proportional to the area of the Gaussian profile.
  Project(newdata, "h_beamSignal_1", "beamPeakX_fit*sqrt(2)*beamFocusX_fit/2.3548",
          "beamon==1&&ic1_1>0.001&&beamChi2_fit<200&&beamPeakX_fit>20");
  Project(newdata, "h_beamFocusX_1", "beamFocusX_1", "ic1_1>0.01");
  Project(newdata, "h_beamSkewX_1", "beamSkewX_1", "ic1_1>0.01");
  Project(newdata, "h_beamKurtX_1", "beamKurtX_1", "ic1_1>0.01");
  Project(newdata, "h_beamFocusX_fit", "beamFocusX_fit", "ic1_1>0.01&&beamChi2_fit<1000");
  Project(newdata, "h_beamChi2_fit", "beamChi2_fit", "ic1_1>0.01&&beamChi2_fit<1000");
  v.focusmean = h.h_beamFocusX_1->GetMean();
  v.focusRMS = h.h_beamFocusX_1->GetRMS();
  v.skewmean = h.h_beamSkewX_1->GetMean();
  v.skewRMS = h.h_beamSkewX_1->GetRMS();
  v.kurtmean = h.h_beamKurtX_1->GetMean();
  v.kurtRMS = h.h_beamKurtX_1->GetRMS();
  v.focusFitmean = h.h_beamFocusX_fit->GetMean();
  v.focusFitRMS = h.h_beamFocusX_fit->GetRMS();
  v.chi2Fitmean = h.h_beamChi2_fit->GetMean();
  v.chi2FitRMS = h.h_beamChi2_fit->GetRMS();
  Project(newdata, "h_ic1_1", "ic1_1", "ic1_1>0.01");
  Project(newdata, "h_ic2_1", "ic2_1", "ic2_1>0.01");

  // Chambers normalised to the expected deposit.
  Project(newdata, "h_ic1_corr", Form("ic1_1/%f", v.sp.sp_air), "ic1_1>0.01");
  Project(newdata, "h_ic2_corr", Form("ic2_1/%f", v.sp.sp_air), "ic2_1>0.01");
  if (!TreeReadable() || !Calibrate() || !TreeReadable()) return Finish(RunOutcome::kSkipped);

  v.signalmean = h.h_beamSignal_1->GetMean();
  v.signalmeanerror = h.h_beamSignal_1->GetMeanError();
  v.ic1mean = h.h_ic1_1->GetMean();
  v.ic1meanerror = h.h_ic1_1->GetMeanError();
  v.ic_beam_ratio = h.h_ic_beam_ratio->GetMean();
  v.ic_beam_ratioerror = h.h_ic_beam_ratio->GetRMS();
  v.intcorr = IntensityCorrection(r.Intensity, v.totalcurrent, v.sp.sp2_air, v.totaltime);
  tables.Append(r, v, fOut);
  return Finish(RunOutcome::kDone);
}

// Closes the result file, writes and closes the plot file (every histogram and slice-fit result
// of the run). A plot file that could not be written turns the outcome into a failure.
RunOutcome RunAnalysis::Finish(RunOutcome outcome) {
  if (fResultFile) {
    fResultFile->Close();
    delete fResultFile;
  }
  if (fPlotFile) {
    fPlotFile->Write();
    fPlotFile->Close();
    const bool failed = fPlotFile->GetWriteError();
    const std::string name = fPlotFile->GetName();
    delete fPlotFile;
    if (failed) {
      fErr << "The plot file " << name << " could not be written" << std::endl;
      return RunOutcome::kPlotFileFailed;
    }
  }
  return outcome;
}

}  // namespace

// ---- the study --------------------------------------------------------------------------------

namespace {
// The line (counted from 1) of the run list that holds byte `offset`: where reading stopped.
long LineAt(const std::string& path, std::streamoff offset) {
  std::ifstream in(path, std::ios::binary);
  long line = 1;
  char c;
  for (std::streamoff at = 0; at < offset && in.get(c); ++at)
    if (c == '\n') ++line;
  return line;
}
}  // namespace

int RunStudy(const Settings& settings, std::ostream& out, std::ostream& err) {
  const std::string listPath = settings.dataDirectory + settings.runListName;
  out << "Trying to open" << Form(": %s%s", settings.dataDirectory.c_str(), settings.runListName.c_str()) << "... "
      << std::endl;
  std::ifstream list;
  // A directory is no run list, and a named pipe would block the study.
  if (rootlite::NotARegularFile(listPath.c_str()).empty()) list.open(listPath);
  Tables tables(settings.outputDirectory, settings.tableSuffix);
  // Tables that cannot be made (another study writing them in the same folder, say) would record
  // nothing of what the study does.
  if (!tables.Created(err)) return 1;
  StoppingPowerFunctions functions = CreateStoppingPowerFunctions();

  bool complete = true;
  if (!list.is_open()) {
    out << listPath << " not found." << std::endl;
    complete = false;
  } else {
    out << listPath << " opened." << std::endl;
    RunRecord record;
    std::string problem;
    long number = 0;
    for (;;) {
      const RecordStatus status = ReadRecord(list, record, &problem);
      if (status == RecordStatus::kEnd) {
        if (!problem.empty()) err << listPath << ": " << problem << std::endl;
        break;
      }
      ++number;
      if (status == RecordStatus::kUnreadable) {
        // The study stops at the record, as it always has; the runs after it are not done.
        list.clear();
        err << listPath << ", line " << LineAt(listPath, list.tellg()) << " (record " << number << "): " << problem
            << std::endl;
        complete = false;
        break;
      }
      if (status == RecordStatus::kRejected) {
        err << listPath << ", record " << number << ": " << problem << "; record skipped" << std::endl;
        complete = false;
        continue;
      }
      RunAnalysis run(settings, functions, record, out, err);
      if (run.Run(tables) != RunOutcome::kDone) complete = false;
    }
  }
  const bool tablesWritten = tables.Close(err);
  DeleteStoppingPowerFunctions(functions);
  return complete && tablesWritten ? 0 : 1;
}

}  // namespace ratestudy
