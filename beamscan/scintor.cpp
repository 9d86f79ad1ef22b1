// Run set-up, baseline and noise, preliminary profile, beam-on tests and the pass over all
// samples. The per-sample fits and views are in scintor_scan.cpp, the profile fits, comparisons,
// time averages and the report in scintor_report.cpp.
#include "scintor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "BranchColumns.h"
#include "ImplicitMT.h"
#include "ProgressBar.h"
#include "SystemFiles.h"

#include "TBranch.h"
#include "TCanvas.h"
#include "TF1.h"
#include "TFile.h"
#include "TGraph.h"
#include "TGraphErrors.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TString.h"
#include "TTree.h"

namespace {

// Ionisation-chamber reading to particles (chamber calibration of the facility).
constexpr double chargeToParts = 94.87115992422711;
// Detector signal to particles.
constexpr double kSignalToParticles = 0.55003465003465;
// Beam-off samples that separate two spills: shorter pauses are dips within one spill.
constexpr int minSpillTime = 3000;

// Branches of the run tree that every analysis binds, besides the channels of the analysed mat.
constexpr const char* kReferenceBranches[] = {"ic1",      "ic2",      "mw1_focusx", "mw1_focusy", "mw2_focusx",
                                              "mw2_focusy", "mw1_posx", "mw1_posy",   "mw2_posx",   "mw2_posy"};

// Name of the channel branch bound in pass n: "ch00".."ch63" for the first mat, "ch64".."ch127"
// for the second.
TString ChannelBranchName(bool firstMat, int n) {
  return firstMat ? TString::Format("ch%02d", n) : TString::Format("ch%d", 64 + n);
}

// x bin of timePosHist for channel index j: SiPM arrays count backwards with neighbours swapped.
int MapChannel(bool isSipm, int j) { return !isSipm ? j + 1 : (j % 2 == 0 ? 63 - j : 65 - j); }

// Samples a pass takes at a time between progress updates.
constexpr Long64_t kSampleBlock = 32768;

// body(i) for i in [begin, end), on the layer's threads when there are several.
template <class Body> void OnLayerThreads(Long64_t begin, Long64_t end, const Body& body) {
  if (ROOT::GetThreadPoolSize() > 1 && end - begin > 1) {
    ROOT::Internal::ImplicitMTArena().execute([&] { tbb::parallel_for(begin, end, [&](Long64_t i) { body(i); }); });
  } else {
    for (Long64_t i = begin; i < end; ++i) body(i);
  }
}

}  // namespace

Scintor::Scintor() = default;

// ROOT objects belong to their directories; only the object's own containers go here.
Scintor::~Scintor() = default;

void Scintor::Initialize(const char* dirname, const char* filename, int baselineEvents, int prelimEvents,
                         double beamLevel, bool firstFibermat, double readOutFrequency, int integrationTime) {
  signalToParticles = kSignalToParticles;
  signalDistScale = 1;
  intTime = integrationTime;
  readOutFreq = readOutFrequency;
  firstMat = firstFibermat;
  highestChannelBin = 20;
  highestTimeBin = 0;
  icIntegral = 0;
  completeIntegral = 0;

  // SiPM arrays have a finer pitch than the fibre mats and no pedestal to subtract.
  if (TString(filename).Contains("sipm")) {
    channelWidth = 0.25;
    isSipm = true;
  } else {
    channelWidth = 0.8;
    isSipm = false;
  }

  const TString runPath = TString(dirname) + "pin/" + filename;
  if (!OpenRunTree(runPath)) {
    jobFailed = true;
    return;
  }

  const TString resultPath = TString(dirname) + (firstMat ? "SAVE_" : "SAVE_mat2_") + filename;
  fileOut = new TFile(resultPath, "RECREATE", "", 1);
  if (!fileOut->IsOpen()) {
    std::fprintf(stderr, "beamscan: cannot create the result file %s\n", resultPath.Data());
    delete fileOut;
    fileOut = nullptr;
    fileIn->Close();
    data = nullptr;
    jobFailed = true;
    return;
  }

  newdata = new TTree("newdata", "newdata", 99);

  data->SetBranchAddress("time", &time, &b_time);
  for (int n = 0; n < 64; ++n) {
    baseline[n] = 0;
    const TString name = ChannelBranchName(firstMat, n);
    if (firstMat) {
      data->SetBranchAddress(name, &channels[n], &b_channels[n]);
    } else {
      // The second mat faces the other way: its last channel is the first in beam coordinates.
      std::printf("%s\n", name.Data());
      data->SetBranchAddress(name, &channels[63 - n], &b_channels[n]);
    }
  }
  data->SetBranchAddress("ic1", &ic1, &b_ic1);
  data->SetBranchAddress("ic2", &ic2, &b_ic2);
  data->SetBranchAddress("mw1_focusx", &mw1_focusx, &b_mw1_focusx);
  data->SetBranchAddress("mw1_focusy", &mw1_focusy, &b_mw1_focusy);
  data->SetBranchAddress("mw2_focusx", &mw2_focusx, &b_mw2_focusx);
  data->SetBranchAddress("mw2_focusy", &mw2_focusy, &b_mw2_focusy);
  data->SetBranchAddress("mw1_posx", &mw1_posx, &b_mw1_posx);
  data->SetBranchAddress("mw1_posy", &mw1_posy, &b_mw1_posy);
  data->SetBranchAddress("mw2_posx", &mw2_posx, &b_mw2_posx);
  data->SetBranchAddress("mw2_posy", &mw2_posy, &b_mw2_posy);

  nevents = data->GetEntries();
  startTime = 0;
  stopTime = static_cast<int>(nevents - 1);

  BookResultObjects();

  nBaselineEvents = baselineEvents;
  nPrelimEvents = prelimEvents;
  beamOnLevel = beamLevel;
  beamOnAdcVal = 0;
  beamOnTime = 0;

  runTreePath = runPath;
  if (!isSipm) calcBaseline(false);
  prelimProfile();
  calcBaselineIntegral();
  WarnIfShorterThanBaseline(runPath);
  ProcessData();
}

std::uint64_t Scintor::ReadSample(Long64_t i, bool baselineKnown) {
  LoadSample(i);
  std::uint64_t replaced = 0;
  for (int k = 0; k < 64; ++k) {
    if (std::isfinite(channels[k])) continue;
    channels[k] = baselineKnown ? baseline[k] : 0;
    replaced |= std::uint64_t{1} << k;
  }
  return replaced;
}

void Scintor::WarnIfShorterThanBaseline(const char* path) const {
  if (nevents > nBaselineEvents) return;
  std::fprintf(stderr,
               "beamscan: %s holds %lld samples, fewer than the %d of the baseline stretch: %sthe beam-on threshold "
               "(%g ADC counts) is the largest excursion of the whole run, beam included, and only samples after "
               "the first %d may count as beam-on, so no sample is beam-on and the run shows no beam\n",
               path, static_cast<long long>(nevents), nBaselineEvents,
               isSipm ? "" : "the baselines are sums over fewer samples divided by the full stretch, so they lie below the pedestals; ",
               beamOnAdcVal, nBaselineEvents);
}

bool Scintor::OpenRunTree(const char* path) {
  // The run tree is raw data: it is only read, never written (a read-only data set is analysed).
  std::error_code ec;
  if (const std::string kind = rootlite::NotARegularFile(path); !kind.empty()) {
    std::fprintf(stderr, "beamscan: the run tree file %s is %s, not a file\n", path, kind.c_str());
    return false;
  }
  if (!std::filesystem::is_regular_file(path, ec)) {
    std::fprintf(stderr, "beamscan: the run tree file %s does not exist\n", path);
    return false;
  }
  fileIn = new TFile(path, "READ", "", 1);
  if (!fileIn->IsOpen()) {
    std::fprintf(stderr, "beamscan: cannot open the run tree file %s for reading\n", path);
    delete fileIn;
    fileIn = nullptr;
    return false;
  }
  fileIn->GetObject("t", data);
  if (!data) {
    std::fprintf(stderr, "beamscan: the run tree file %s holds no tree \"t\"\n", path);
    fileIn->Close();
    return false;
  }

  std::string missing;
  auto require = [&](const char* branch) {
    if (data->GetBranch(branch)) return;
    missing += missing.empty() ? "" : ", ";
    missing += branch;
  };
  require("time");
  for (int n = 0; n < 64; ++n) require(ChannelBranchName(firstMat, n));
  for (const char* branch : kReferenceBranches) require(branch);
  if (!missing.empty()) {
    std::fprintf(stderr, "beamscan: tree \"t\" of the run tree file %s lacks the branches %s\n", path,
                 missing.c_str());
    fileIn->Close();
    data = nullptr;
    return false;
  }

  return ReadRun(path);
}

bool Scintor::ReadRun(const char* path) {
  const Long64_t entries = data->GetEntries();
  // The channel x sample map, booked as BookResultObjects would book it; it joins the result
  // file there.
  const int n = static_cast<int>(entries);
  timePosHist = new TH2D("timePosHist", "beam position", 64, 0.5, 64.5, n, 0, n - 1);
  timePosHist->SetDirectory(nullptr);
  data->SetBranchAddress("time", &time);
  for (int k = 0; k < 64; ++k)
    data->SetBranchAddress(ChannelBranchName(firstMat, k), &channels[static_cast<size_t>(firstMat ? k : 63 - k)]);
  double* references[10] = {&ic1, &ic2, &mw1_focusx, &mw1_focusy, &mw2_focusx, &mw2_focusy, &mw1_posx, &mw1_posy, &mw2_posx, &mw2_posy};
  for (int r = 0; r < 10; ++r) data->SetBranchAddress(kReferenceBranches[r], references[r]);

  sampleReferences.assign(static_cast<size_t>(entries), {});
  double* map = timePosHist->GetArray();
  rootlite::ProgressBar bar("beamscan: reading the run", entries, "samples");
  if (ReadRunInColumns(bar)) {
    bar.Finish();
    return true;
  }
  // Entry by entry: the way that says which branch is damaged (or takes a tree the column reading
  // does not), from the first entry on.
  for (Long64_t i = 0; i < entries; ++i) {
    bar.Update(i);
    if (data->GetEntry(i) >= 0) {
      double* row = map + 66 * i;
      for (int j = 0; j < 64; ++j) (i == 0 ? firstSample[static_cast<size_t>(j)] : row[MapChannel(isSipm, j)]) = channels[static_cast<size_t>(j)];
      // Values that are not numbers stay in the map until the passes replace them (ReadSample).
      for (int j = 0; j < 64; ++j)
        if (!std::isfinite(channels[static_cast<size_t>(j)]) && nonFiniteValues++ == 0) {
          firstNonFiniteSample = i;
          firstNonFiniteChannel = j;
        }
      for (int r = 0; r < 10; ++r) sampleReferences[static_cast<size_t>(i)][static_cast<size_t>(r)] = *references[r];
      continue;
    }
    // An unreadable basket would leave the previous sample's values in its branch and the result
    // would look complete: name the branch, before any result file exists.
    bar.Clear();
    std::vector<const char*> bound{"time"};
    std::vector<TString> channelNames;
    for (int k = 0; k < 64; ++k) channelNames.push_back(ChannelBranchName(firstMat, k));
    for (const TString& name : channelNames) bound.push_back(name.Data());
    for (const char* branch : kReferenceBranches) bound.push_back(branch);
    const char* damaged = nullptr;
    Long64_t from = i;
    for (const char* name : bound) {
      if (const Long64_t first = data->GetBranch(name)->FindDamagedBasket(); first >= 0) {
        damaged = name;
        from = first;
        break;
      }
    }
    if (damaged)
      std::fprintf(stderr, "beamscan: the run tree file %s is damaged: branch %s cannot be read from entry %lld on\n",
                   path, damaged, from);
    else
      std::fprintf(stderr, "beamscan: the run tree file %s is damaged: entry %lld cannot be read\n", path, i);
    delete timePosHist;
    timePosHist = nullptr;
    sampleReferences.clear();
    fileIn->Close();
    data = nullptr;
    return false;
  }
  bar.Finish();
  return true;
}

bool Scintor::ReadRunInColumns(rootlite::ProgressBar& bar) {
  const Long64_t entries = data->GetEntries();
  // The bound branches: "time", the 64 channels of the mat, the reference monitors.
  std::vector<TBranch*> branches{data->GetBranch("time")};
  for (int k = 0; k < 64; ++k) branches.push_back(data->GetBranch(ChannelBranchName(firstMat, k)));
  for (const char* name : kReferenceBranches) branches.push_back(data->GetBranch(name));
  constexpr Long64_t kChunk = 8192;
  std::vector<double> store(branches.size() * kChunk);
  std::vector<double*> columns;
  for (size_t b = 0; b < branches.size(); ++b) columns.push_back(store.data() + b * kChunk);
  // Channel index j of the analysed mat comes from column 1 + k of branch k.
  std::array<const double*, 64> channelColumn{};
  for (int k = 0; k < 64; ++k)
    channelColumn[static_cast<size_t>(firstMat ? k : 63 - k)] = columns[1 + static_cast<size_t>(k)];
  std::array<int, 64> mapBin{};
  for (int j = 0; j < 64; ++j) mapBin[static_cast<size_t>(j)] = MapChannel(isSipm, j);

  // Samples of a chunk go into the map on the layer's threads, a group at a time; the values that
  // are not numbers are counted per group and taken in sample order.
  constexpr Long64_t kGroup = 1024;
  struct NonFinite {
    Long64_t count = 0, sample = -1;
    int channel = -1;
  };
  std::vector<NonFinite> groups(static_cast<size_t>(kChunk / kGroup));
  Long64_t count = 0, firstSampleFound = -1;
  int firstChannelFound = -1;
  double* map = timePosHist->GetArray();
  for (Long64_t start = 0; start < entries; start += kChunk) {
    bar.Update(start);
    const Long64_t n = std::min(kChunk, entries - start);
    if (!rootlite::ReadBranchColumns(branches, start, n, columns)) return false;
    auto placeGroup = [&](size_t g) {
      NonFinite& found = groups[g] = {};
      const Long64_t end = std::min(n, static_cast<Long64_t>(g + 1) * kGroup);
      for (Long64_t k = static_cast<Long64_t>(g) * kGroup; k < end; ++k) {
        const Long64_t i = start + k;
        double* row = map + 66 * i;
        for (size_t j = 0; j < 64; ++j) {
          const double value = channelColumn[j][k];
          (i == 0 ? firstSample[j] : row[mapBin[j]]) = value;
          if (!std::isfinite(value) && found.count++ == 0) {
            found.sample = i;
            found.channel = static_cast<int>(j);
          }
        }
        std::array<double, 10>& references = sampleReferences[static_cast<size_t>(i)];
        for (size_t r = 0; r < 10; ++r) references[r] = columns[65 + r][k];
      }
    };
    const size_t nGroups = static_cast<size_t>((n + kGroup - 1) / kGroup);
    if (ROOT::GetThreadPoolSize() > 1) {
      ROOT::Internal::ImplicitMTArena().execute([&] {
        tbb::parallel_for(size_t{0}, nGroups, [&](size_t g) { placeGroup(g); });
      });
    } else {
      for (size_t g = 0; g < nGroups; ++g) placeGroup(g);
    }
    for (size_t g = 0; g < nGroups; ++g) {
      if (groups[g].count > 0 && count == 0) {
        firstSampleFound = groups[g].sample;
        firstChannelFound = groups[g].channel;
      }
      count += groups[g].count;
    }
  }
  nonFiniteValues = count;
  firstNonFiniteSample = firstSampleFound;
  firstNonFiniteChannel = firstChannelFound;
  // The bound variables hold the last sample, as after reading every entry in turn.
  if (entries > 0) data->GetEntry(entries - 1);
  return true;
}

void Scintor::LoadSample(Long64_t i) {
  const double* row = timePosHist->GetArray() + 66 * i;
  for (int j = 0; j < 64; ++j)
    channels[static_cast<size_t>(j)] = i == 0 ? firstSample[static_cast<size_t>(j)] : row[MapChannel(isSipm, j)];
  LoadReferences(i);
}

void Scintor::LoadReferences(Long64_t i) {
  const std::array<double, 10>& r = sampleReferences[static_cast<size_t>(i)];
  ic1 = r[0];
  ic2 = r[1];
  mw1_focusx = r[2];
  mw1_focusy = r[3];
  mw2_focusx = r[4];
  mw2_focusy = r[5];
  mw1_posx = r[6];
  mw1_posy = r[7];
  mw2_posx = r[8];
  mw2_posy = r[9];
}

void Scintor::BookResultObjects() {
  const int n = static_cast<int>(nevents);
  const double lastSample = n - 1;

  // Booked and filled by ReadRun; it joins the result file in its place among the bookings.
  timePosHist->SetDirectory(gDirectory);
  SignalErrHist = new TH2D("SignalErrHist", "SignalErrHist", 64, 0.5, 64.5, 200, 0, -1);
  chisquareDist = new TH1D("chiqsuareDist", "chiqsuareDist", 100, -1, -1);
  prelimBeam = new TH1D("prelimBeam", "preliminary beam profile", 64, 0.5, 64.5);
  beamPosHist = new TH1D("beamPosHist", "mean positions", static_cast<int>(readOutFreq), 0, 64 * channelWidth);
  beamWidthHist = new TH1D("beamWidthHist", "beam width", 500, 0, 50);
  beamPosTimeGraph = new TGraphErrors(n);
  beamPosTimeGraph->SetName("beamPosTimeGraph");
  signalTimeGraph = new TGraphErrors(n);
  signalTimeGraph->SetName("signalTimeGraph");
  sigIcScatterGraph = new TGraphErrors();
  mwPosScatterGraph = new TGraphErrors();
  signalComp = new TH1D("signalComp", "signalComp", 200, -1, 1);
  positionComp = new TH1D("positionComp", "positionComp", 200, -3, 3);
  widthComp = new TH1D("widthComp", "widthComp", 200, 0, 3.5);

  // Per-sample histories: bin i holds sample i.
  auto perSample = [&](const char* name) { return new TH1D(name, name, n, 0, lastSample); };
  ic1Hist = perSample("ic1Hist");
  ic2Hist = perSample("ic2Hist");
  sigHist = perSample("sigHist");
  sigHist_weighted = perSample("sigHist_weighted");
  fibreHist = perSample("fibreHist");
  fibreHist_weighted = perSample("fibreHist_weighted");
  mwpcHist = perSample("mwpcHist");
  mw1_focusxHist = perSample("mw1_focusxHist");
  mw1_focusyHist = perSample("mw1_focusyHist");
  mw2_focusxHist = perSample("mw2_focusxHist");
  mw2_focusyHist = perSample("mw2_focusyHist");
  mw1_posxHist = perSample("mw1_posxHist");
  mw1_posyHist = perSample("mw1_posyHist");
  mw2_posxHist = perSample("mw2_posxHist");
  mw2_posyHist = perSample("mw2_posyHist");

  mwPosX = new TH1D("mwPosX", "", 200, 0, 20);
  mwFocusX = new TH1D("mwFocusX", "", 200, 2, 3.5);
  beamPosX = new TH1D("beamPosX", "", 200, 20, 30);
  beamFocusX = new TH1D("beamFocusX", "", 200, 0, 20);
}

// ---- baseline and noise ------------------------------------------------------------------------

// Pedestal per channel: the mean over nBaselineEvents beam-free samples. Samples a short run does
// not have are skipped; the divisor stays nBaselineEvents. A value that is not a number is left
// out of its channel's mean, which then comes from the channel's other samples.
void Scintor::calcBaseline(bool useFirstEvents) {
  const Long64_t first = useFirstEvents ? 1 : nevents - nBaselineEvents;
  const Long64_t last = useFirstEvents ? nBaselineEvents : nevents - 1;
  Long64_t read = 0;
  std::array<Long64_t, 64> missing{};
  for (Long64_t i = first; i <= last; ++i) {
    if (i < 0 || i >= nevents) continue;
    const std::uint64_t replaced = ReadSample(i, false);
    ++read;
    for (int k = 0; k < 64; ++k) {
      baseline[k] += channels[k] / nBaselineEvents;
      if (replaced >> k & 1) ++missing[k];
    }
  }
  for (int k = 0; k < 64; ++k)
    if (missing[k] > 0 && missing[k] < read) baseline[k] *= static_cast<double>(read) / (read - missing[k]);
}

// Noise and beam-on threshold from the first nBaselineEvents samples (before the first spill):
// the threshold is the largest excursion of the beam-centre channel above its pedestal, so a
// sample is beam-on only when the beam lifts that channel above everything the noise did.
void Scintor::calcBaselineIntegral() {
  const int h = highestChannelBin;
  // A run shorter than the noise stretch contributes the samples it has.
  const Long64_t last = std::min<Long64_t>(nBaselineEvents, nevents - 1);

  double highestValue = 0;
  for (Long64_t i = 1; i <= last; ++i) {
    ReadSample(i);
    highestValue = std::max(highestValue, channels[h] - baseline[h]);
  }
  beamOnAdcVal = beamOnLevel * highestValue;
  const int maxNoise = static_cast<int>(std::floor(highestValue));

  for (int k = 0; k < 64; ++k) {
    const TString name = TString::Format("channelSig%d", k);
    // No excursion of a whole count: let each histogram take its range from its own samples.
    channelSig[k] = maxNoise > 0 ? new TH1D(name, name, 2 * maxNoise, -maxNoise, maxNoise)
                                 : new TH1D(name, name, 100, 0, -1);
  }
  for (Long64_t i = 1; i <= last; ++i) {
    ReadSample(i);
    for (int k = 0; k < 64; ++k) channelSig[k]->Fill(channels[k] - baseline[k]);
  }

  gChannelErrors = new TGraph(64);
  for (int k = 0; k < 64; ++k) {
    channelErrors[k] = channelSig[k]->GetStdDev();
    gChannelErrors->SetPoint(k, k + 1, channelErrors[k]);
  }
}

TCanvas* Scintor::PrintBaseline() {
  TCanvas* canvas = new TCanvas();
  canvas->cd();
  TGraphErrors* graph = new TGraphErrors(64);
  for (int k = 0; k < 64; ++k) {
    channelErrors[k] = channelSig[k]->GetStdDev();
    graph->SetPoint(k, k, baseline[k]);
    graph->SetPointError(k, 0, channelErrors[k]);
  }
  graph->SetTitle("");
  graph->SetName("baseline");
  graph->GetXaxis()->SetTitle("channel");
  graph->GetYaxis()->SetTitle(TString::Format("adc counts / %d #mus", intTime));
  graph->Draw("AP");
  canvas->SetName("baseline");
  return canvas;
}

TH1D* Scintor::GetBaselineHist() {
  TH1D* hist = new TH1D("baseline", "baseline", 64, 0.5, 64.5);
  for (int n = 1; n <= 64; ++n) hist->SetBinContent(n, baseline[n - 1]);
  return hist;
}

// ---- preliminary profile and beam-on tests -----------------------------------------------------

// The beam profile summed over (almost) the whole run, fitted with a Gaussian: its centre is the
// channel the beam-on tests look at. Each contribution is divided by nPrelimEvents, whatever the
// number of samples, so the profile is a scaled sum; only its shape matters for the fit.
void Scintor::prelimProfile() {
  highVal = 0;
  std::array<double, 65> profile{};
  for (int b = 1; b <= 64; ++b) profile[b] = prelimBeam->GetBinContent(b);
  // Sample 0 and the beam-free tail, which gave the baselines, stay out. Each channel's sum takes
  // the samples in order; the channels are summed side by side on the layer's threads, a block of
  // samples at a time (ReadSample's values: one that is not a number is the baseline).
  const Long64_t last = nevents - 1001;
  const double* map = timePosHist->GetArray();
  constexpr int kChannelGroup = 8;
  rootlite::ProgressBar bar("beamscan: preliminary profile", last, "samples");
  for (Long64_t blockStart = 1; blockStart <= last; blockStart += kSampleBlock) {
    const Long64_t blockEnd = std::min(last + 1, blockStart + kSampleBlock);
    OnLayerThreads(0, 64 / kChannelGroup, [&](Long64_t group) {
      for (int k = static_cast<int>(group) * kChannelGroup; k < (static_cast<int>(group) + 1) * kChannelGroup; ++k) {
        const int cell = MapChannel(isSipm, k);
        // SiPM arrays count their channels the other way round.
        double& sum = profile[static_cast<size_t>(isSipm ? 64 - k : k + 1)];
        for (Long64_t i = blockStart; i < blockEnd; ++i) {
          const double read = map[66 * i + cell];
          const double value = (std::isfinite(read) ? read : baseline[k]) - baseline[k];
          sum += value / nPrelimEvents;
        }
      }
    });
    bar.Update(blockEnd - 1);
  }
  // The channels and reference values hold the last sample read, as after one sample at a time.
  if (last >= 1) ReadSample(last);
  for (int b = 1; b <= 64; ++b) prelimBeam->SetBinContent(b, profile[b]);

  TF1* fitFunction = new TF1("fitfunc", "gaus", 1, 64);
  fitFunction->SetParameter(1, prelimBeam->GetMean());
  fitFunction->SetParameter(2, prelimBeam->GetStdDev());
  prelimBeam->Fit("fitfunc", "Q", "", 1, 64);
  prelimMean = fitFunction->GetParameter(1);
  prelimSigma = fitFunction->GetParameter(2);

  // Used as an index into the 64 channels: a centre outside the mat (or no fit at all) is
  // clamped to its edge channels.
  if (!(prelimMean >= 0))
    highestChannelBin = 0;
  else if (prelimMean >= 63)
    highestChannelBin = 63;
  else
    highestChannelBin = static_cast<int>(std::floor(prelimMean));
  delete fitFunction;
  std::printf("\ncenter channel: %d \n", highestChannelBin);
}

TH1D* Scintor::GetPrelimProfile() {
  if (!prelimBeam) std::printf("WARNING: preliminary profile not yet generated");
  return prelimBeam;
}

bool Scintor::isAboveThreshold(double val) { return val > beamOnAdcVal; }

bool Scintor::isAboveThreshold(TH1D* slice) { return slice->GetBinContent(highestChannelBin) > beamOnAdcVal; }

bool Scintor::isAboveThreshold(TGraphErrors* slice) {
  double x = 0, y = 0;
  slice->GetPoint(highestChannelBin, x, y);
  return y > beamOnAdcVal;
}

double Scintor::calcBeamTime() {
  beamOnTime = 0;
  for (const auto& [first, second] : spillTimes) beamOnTime += second - first;
  return beamOnTime;
}

double Scintor::GetIntSignal() { return intSignal; }

int Scintor::GetBeamOnTime() { return beamOnTime; }

double Scintor::GetSignalStd() { return signalDist->GetStdDev(); }

// ---- event processing --------------------------------------------------------------------------

// One pass over every sample: the channel x sample map, the reference-monitor histories, the
// spills and the sample with the largest summed signal.
void Scintor::ProcessData() {
  bool beamOnNow = false;
  bool previousBeamStatus = false;
  int lastSpillOn = 0;
  int lastSpillOff = 0;
  int highestSigVal = 0;
  const int h = highestChannelBin;

  // The channel axis is reordered once: SiPM arrays count backwards with neighbours swapped.
  std::array<int, 64> histChannelOf{};
  for (int j = 0; j < 64; ++j) histChannelOf[j] = MapChannel(isSipm, j);

  // The map takes the baseline-subtracted values, each sample's own bins on the layer's threads;
  // a value that is not a number takes the channel's baseline, i.e. 0 (ReadSample's rule). The
  // channel values bound to the run tree are left at the last sample's, as ReadSample leaves them.
  // Each sample's summed signal is kept in whole counts, truncated after every channel.
  if (nevents > 1) ReadSample(nevents - 1);
  const std::array<double, 64> lastChannels = channels;
  double* map = timePosHist->GetArray();
  std::vector<int> summedSignal(static_cast<size_t>(std::max<Long64_t>(nevents, 1)));
  const Long64_t samplesPerTask = 4096;
  OnLayerThreads(0, (nevents + samplesPerTask - 1) / samplesPerTask, [&](Long64_t task) {
    const Long64_t end = std::min(nevents, (task + 1) * samplesPerTask);
    for (Long64_t i = std::max<Long64_t>(1, task * samplesPerTask); i < end; ++i) {
      double* row = map + 66 * i;
      int sigVal = 0;
      for (int j = 0; j < 64; ++j) {
        double& cell = row[histChannelOf[j]];
        cell = (std::isfinite(cell) ? cell : baseline[j]) - baseline[j];
        sigVal = static_cast<int>(sigVal + cell);
      }
      summedSignal[static_cast<size_t>(i)] = sigVal;
    }
  });
  channels = lastChannels;

  // The reference histories, each filled sample after sample by a thread of its own while this
  // one follows the beam: bin i holds sample i. Missing facility readings arrive as NaN; the
  // histories marked so keep 0 there. Wire-chamber positions of 100 mm and more are the
  // facility's "no reading" marker: no entry in the MW1 distributions.
  struct History {
    TH1D* hist;
    int reference;  // index into a sample's ten reference values
    bool skipNaN;
    double scale;
  };
  const History histories[] = {{ic1Hist, 0, true, chargeToParts},   {ic2Hist, 1, true, chargeToParts},
                               {mw1_focusxHist, 2, true, 1.0},      {mw1_focusyHist, 3, false, 1.0},
                               {mw2_focusxHist, 4, false, 1.0},     {mw2_focusyHist, 5, false, 1.0},
                               {mw1_posxHist, 6, true, 1.0},        {mw1_posyHist, 7, false, 1.0},
                               {mw2_posxHist, 8, false, 1.0},       {mw2_posyHist, 9, false, 1.0}};
  constexpr int kMw1PosX = 6, kMw1FocusX = 2;
  auto fillHistory = [&](int task) {
    if (task == 10) {
      for (Long64_t i = 1; i < nevents; ++i) {
        const std::array<double, 10>& r = sampleReferences[static_cast<size_t>(i)];
        if (r[kMw1PosX] < 100) mwPosX->Fill(r[kMw1PosX]);
      }
      return;
    }
    if (task == 11) {
      for (Long64_t i = 1; i < nevents; ++i) {
        const std::array<double, 10>& r = sampleReferences[static_cast<size_t>(i)];
        if (r[kMw1PosX] < 100) mwFocusX->Fill(r[kMw1FocusX]);
      }
      return;
    }
    const History& h = histories[task];
    for (Long64_t i = 1; i < nevents; ++i) {
      const double value = sampleReferences[static_cast<size_t>(i)][static_cast<size_t>(h.reference)];
      if (h.skipNaN && std::isnan(value)) continue;
      h.hist->SetBinContent(static_cast<int>(i), h.scale == 1.0 ? value : value * h.scale);
    }
  };
  constexpr int kHistoryTasks = 12;

  auto followBeam = [&] {
    rootlite::ProgressBar bar("beamscan: events", nevents - 1, "samples");
    for (int i = 1; i < nevents; ++i) {
      bar.Update(i);
      if (i % 10000 == 0) {
        bar.Clear();
        std::printf("Event: %d / %ld \n", i, static_cast<long>(nevents));
      }
      const double* row = map + 66 * static_cast<Long64_t>(i);

      // A spill starts at a beam-on sample after a pause longer than minSpillTime; shorter pauses
      // belong to the spill. The noise stretch at the start is never beam-on.
      const double maxSignal = row[histChannelOf[h]];
      if (isAboveThreshold(maxSignal) && i > nBaselineEvents) {
        beamOnNow = true;
        if (i - lastSpillOff > minSpillTime && !previousBeamStatus) {
          if (lastSpillOff != 0) spillTimes.emplace_back(lastSpillOn, lastSpillOff);
          lastSpillOn = i;
        }
      } else {
        beamOnNow = false;
        if (previousBeamStatus) lastSpillOff = i;
      }
      previousBeamStatus = beamOnNow;
      if (beamOnNow) ++beamOnSamples;

      for (int j = 0; j < 64; ++j) completeIntegral += row[histChannelOf[j]];
      const int sigVal = summedSignal[static_cast<size_t>(i)];
      if (sigVal > highestSigVal) {
        highestSigVal = sigVal;
        highestTimeBin = i;
      }
    }
  };
  if (ROOT::GetThreadPoolSize() > 1) {
    ROOT::Internal::ImplicitMTArena().execute([&] {
      tbb::task_group histories;
      for (int task = 0; task < kHistoryTasks; ++task) histories.run([&, task] { fillHistory(task); });
      followBeam();
      histories.wait();
    });
  } else {
    followBeam();
    for (int task = 0; task < kHistoryTasks; ++task) fillHistory(task);
  }
  // The reference values hold the last sample's, as after reading one sample after the other.
  if (nevents > 1) LoadReferences(nevents - 1);
  spillTimes.emplace_back(lastSpillOn, lastSpillOff);
  // Each sample's 64 values were set as bin contents: the entries count them, and the statistics
  // come from the bins (the last one is set through SetBinContent, which says so).
  if (nevents > 1) {
    const int lastBin = timePosHist->GetBin(histChannelOf[63], static_cast<int>(nevents - 1));
    timePosHist->SetEntries(timePosHist->GetEntries() + 64.0 * static_cast<double>(nevents - 1) - 1);
    timePosHist->SetBinContent(lastBin, map[lastBin]);
  }
  // Every reference value is in its history now.
  std::vector<std::array<double, 10>>().swap(sampleReferences);
  if (nonFiniteValues > 0) {
    // Channel k of the analysed mat is branch k of the first mat, or branch 63 - k of the mirrored second.
    const int n = firstMat ? firstNonFiniteChannel : 63 - firstNonFiniteChannel;
    std::fprintf(stderr,
                 "beamscan: %s: %lld channel values are not numbers (NaN or infinite), the first in sample %lld "
                 "(%s); each is left out: it adds 0 to every sum and map\n",
                 runTreePath.Data(), static_cast<long long>(nonFiniteValues),
                 static_cast<long long>(firstNonFiniteSample), ChannelBranchName(firstMat, n).Data());
  }

  // The profile of the peak sample sets the scale of the signal distributions.
  TH1D* tmp = GetChannelSlice(-1, 0);
  tmp->Fit("gaus", "", "");
  TF1* fit = tmp->GetFunction("gaus");
  // A peak sample without any signal leaves no fitted function: the distributions then take
  // their range from their first entries.
  referenceIntegral = fit ? fit->GetParameter(0) : 0;
  const double fittedSigma = fit ? fit->GetParameter(2) : 0;
  // Area of the fitted Gaussian: amplitude x sigma x sqrt(2 pi).
  const double signalRange = referenceIntegral * 2.51 * fittedSigma;
  signalDist = new TH1D("signalDist", "signal distribution", 200, 0, signalRange);
  signalNoiseDist = new TH1D("signalNoiseDist", "", 200, 0, signalRange);
  signalNoiseChannel = new TH1D("signalNoiseChannel", "", 200, 0, tmp->GetMaximum());
  delete tmp;

  calcBeamTime();
  std::printf("HighestBin: %d \n", highestTimeBin);
}

// Beam profile of one sample, cut from the channel x sample map and fitted with a Gaussian.
TH1D* Scintor::GetChannelSlice(int time, int offset) {
  if (time == -1) time = highestTimeBin + offset;
  TH1D* slice = timePosHist->ProjectionX("_px", time, time);
  slice->SetTitle("single measurement (1ms)");
  slice->SetName(TString::Format("Channel_%d", time));
  slice->Fit("gaus", "Q0", "");
  return slice;
}
