// The per-sample fits (calcTimeCenters) and the time-centre summary over the spills
// (GetTimeCenters): on constructed beam profiles written into the channel x sample map, on small
// synthetic runs, and on a generated run converted by runmerge.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "JsrootCheck.h"
#include "RunFixture.h"
#include "TF1.h"
#include "TFile.h"
#include "TGraphErrors.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TKey.h"
#include "TList.h"
#include "TTree.h"

using namespace beamscan_test;

namespace {

constexpr double kSignalToParticles = 0.55003465003465;
constexpr double kChargeToParticles = 94.87115992422711;
constexpr double kPitch = 0.8;  // mm per channel of the fibre mat

// A synthetic beam with reference monitors whose readings change from sample to sample, so that
// the sample a reading was taken from can be told by its value. IC1 reads above 5000 particles,
// so the signal maps against it get fixed ranges.
struct BeamWithReferences {
  SyntheticBeam beam;
  void operator()(int i, RunSample& s) const {
    beam(i, s);
    s.ic1 = 60.0 + 1e-3 * i;
    s.ic2 = 2.0 + 1e-3 * i;
    s.mw1_posx = 5.0 + 1e-5 * i;
    s.mw1_focusx = 2.5 + 1e-5 * i;
    s.mw2_posx = 6.0 + 1e-5 * i;
    s.mw2_focusx = 3.0 + 1e-5 * i;
  }
  static double Ic1(int i) { return (60.0 + 1e-3 * i) * kChargeToParticles; }
  static double Ic2(int i) { return (2.0 + 1e-3 * i) * kChargeToParticles; }
  static double Mw1PosX(int i) { return 5.0 + 1e-5 * i; }
  static double Mw1FocusX(int i) { return 2.5 + 1e-5 * i; }
};

// One entry of the result tree.
struct Entry {
  double beamPosX_1, beamFocusX_1, beamSignal_1, ic1_1, ic2_1, mw1_focusx_1, mw1_posx_1, mw2_focusx_1, mw2_posx_1,
      beamOn;
};

// The entries of "newdata" in the closed result file.
std::vector<Entry> ReadResultTree(const std::string& path) {
  std::vector<Entry> entries;
  TFile file(path.c_str(), "READ");
  TTree* tree = nullptr;
  file.GetObject("newdata", tree);
  if (!tree) {
    ADD_FAILURE() << "no tree newdata in " << path;
    return entries;
  }
  Entry e{};
  const std::pair<const char*, double*> branches[] = {
      {"beamPosX_1", &e.beamPosX_1}, {"beamFocusX_1", &e.beamFocusX_1}, {"beamSignal_1", &e.beamSignal_1},
      {"ic1_1", &e.ic1_1},           {"ic2_1", &e.ic2_1},               {"mw1_focusx_1", &e.mw1_focusx_1},
      {"mw1_posx_1", &e.mw1_posx_1}, {"mw2_focusx_1", &e.mw2_focusx_1}, {"mw2_posx_1", &e.mw2_posx_1},
      {"beamOn", &e.beamOn}};
  for (const auto& [name, address] : branches) tree->SetBranchAddress(name, address);
  for (Long64_t i = 0; i < tree->GetEntries(); ++i) {
    tree->GetEntry(i);
    entries.push_back(e);
  }
  return entries;
}

// Keys of a file in their order, as "name;cycle class".
std::vector<std::string> KeyList(const std::string& path) {
  std::vector<std::string> keys;
  TFile file(path.c_str(), "READ");
  for (TObject* obj : *file.GetListOfKeys()) {
    const auto* key = static_cast<const TKey*>(obj);
    keys.push_back(std::string(key->GetName()) + ";" + std::to_string(key->GetCycle()) + " " + key->GetClassName());
  }
  return keys;
}

// A run with one spill of the synthetic beam, analysed up to the time-centre summary as the
// report does it: the five single-sample slices, then GetTimeCenters. Constructed profiles can
// then be written into samples after the spill and scanned one by one.
class ScannedRun {
 public:
  static constexpr int kSamples = 6000;
  static constexpr int kSpillStart = 4000, kSpillEnd = 4600;
  // Samples after the spill, free for constructed profiles.
  static constexpr int kFreeSample = 5000;

  explicit ScannedRun(std::vector<std::pair<int, int>> beamOn = {{kSpillStart, kSpillEnd}}, int samples = kSamples)
      : fBeam(MakeBeam(std::move(beamOn))), fRun("PiN_run1.root", samples, fBeam) {
    for (int k = 0; k < 5; ++k) delete fRun->GetChannelSlice2(-1, k);
    fSliceCentres = fRun->mean_ave;
    testing::internal::CaptureStdout();
    fRun->GetTimeCenters();
    fSummaryOutput = testing::internal::GetCapturedStdout();
  }

  // The rest of the report does not run: it would repeat the summary.
  ~ScannedRun() { fRun.CloseWithoutReport(); }
  ScannedRun(const ScannedRun&) = delete;
  ScannedRun& operator=(const ScannedRun&) = delete;

  Scintor* operator->() { return &*fRun; }
  double SliceCentres() const { return fSliceCentres; }
  AnalysedRun& Run() { return fRun; }
  const BeamWithReferences& Beam() const { return fBeam; }
  const std::string& SummaryOutput() const { return fSummaryOutput; }

  // Replaces the profile of sample t in the channel x sample map: channel c (1 ... 64) gets
  // profile(c).
  void SetProfile(int t, const std::function<double(int)>& profile) {
    for (int c = 1; c <= 64; ++c) fRun->timePosHist->SetBinContent(c, t, profile(c));
  }
  // Scans samples [first, last] with the fit window centre +- 3 sigma (channels).
  std::string Scan(int first, int last, double centre, double sigma) {
    fRun->mean_ave = centre;
    fRun->sigma_ave = sigma;
    testing::internal::CaptureStdout();
    TH1D* result = fRun->calcTimeCenters(first, last);
    EXPECT_NE(result, nullptr);
    delete result;
    return testing::internal::GetCapturedStdout();
  }
  std::vector<Entry> CloseAndReadTree() {
    fRun.CloseWithoutReport();
    return ReadResultTree(fRun.ResultFile());
  }

 private:
  static BeamWithReferences MakeBeam(std::vector<std::pair<int, int>> beamOn) {
    BeamWithReferences beam;
    beam.beam.beamOn = std::move(beamOn);
    return beam;
  }

  BeamWithReferences fBeam;
  AnalysedRun fRun;
  std::string fSummaryOutput;
  double fSliceCentres = 0;
};

// A Gaussian profile over channel numbers.
std::function<double(int)> Gaussian(double amplitude, double centre, double sigma) {
  return [=](int c) { return amplitude * std::exp(-0.5 * std::pow((c - centre) / sigma, 2)); };
}

}  // namespace

// A constructed sample with an exact Gaussian profile: the fit gives its centre, width and area,
// and the accepted sample fills its tree entry (references one sample back) and the histories.
TEST(TimeCentreFit, AcceptedSampleGivesPositionWidthAndSignal) {
  ScannedRun run;
  const int t = ScannedRun::kFreeSample;
  const double amplitude = 800, centre = 30.6, sigma = 3.5;
  run.SetProfile(t, Gaussian(amplitude, centre, sigma));
  const Long64_t entriesBefore = run->newdata->GetEntries();
  const int eventsBefore = run->event_count, beamOnBefore = run->beamOnTime;
  const double icIntegralBefore = run->icIntegral;
  const double chi2Entries = run->chisquareDist->GetEntries();
  const int sigIcPoints = run->sigIcScatterGraph->GetN(), mwPoints = run->mwPosScatterGraph->GetN();

  run.Scan(t, t, 31, 3.5);

  const double mean = centre * kPitch, width = sigma * kPitch;
  const double signal = 2.51 * width * amplitude * kSignalToParticles;
  EXPECT_NEAR(run->beamPosX_1, mean, 1e-6);
  EXPECT_NEAR(run->beamFocusX_1, 2.35 * width, 1e-6);
  EXPECT_NEAR(run->beamSignal_1, signal, 1e-6 * signal);
  EXPECT_EQ(run->beamOn, 1.0);
  EXPECT_DOUBLE_EQ(run->ic1_1, BeamWithReferences::Ic1(t - 1));
  EXPECT_DOUBLE_EQ(run->ic2_1, BeamWithReferences::Ic2(t - 1));
  EXPECT_DOUBLE_EQ(run->mw1_posx_1, BeamWithReferences::Mw1PosX(t - 1));
  EXPECT_DOUBLE_EQ(run->mw1_focusx_1, BeamWithReferences::Mw1FocusX(t - 1));
  EXPECT_EQ(run->newdata->GetEntries(), entriesBefore + 1);
  EXPECT_EQ(run->event_count, eventsBefore + 1);
  EXPECT_EQ(run->beamOnTime, beamOnBefore + 1);
  EXPECT_NEAR(run->icIntegral - icIntegralBefore, BeamWithReferences::Ic1(t), 1e-9 * run->icIntegral);

  // Histories: the position at bin t + 1, the signal at bin t - 1.
  EXPECT_NEAR(run->fibreHist->GetBinContent(t + 1), mean, 1e-6);
  EXPECT_DOUBLE_EQ(run->mwpcHist->GetBinContent(t + 1), BeamWithReferences::Mw1PosX(t - 1));
  EXPECT_NEAR(run->sigHist->GetBinContent(t - 1), signal, 1e-6 * signal);
  double x = 0, y = 0;
  run->beamPosTimeGraph->GetPoint(t, x, y);
  EXPECT_EQ(x, t);
  EXPECT_NEAR(y, mean, 1e-6);
  run->signalTimeGraph->GetPoint(t, x, y);
  EXPECT_NEAR(y, signal, 1e-6 * signal);
  // The errors come from the fit: the same fit once more gives them. The noise of the channels
  // makes the errors; the signal error is below the signal and kept.
  TGraphErrors* graph = run->GetChannelGraph(t, 0);
  TF1 check("gaus_check", "gaus", 1, 64);
  graph->Fit("gaus_check", "Q0", "", 31 - 3 * 3.5, 31 + 3 * 3.5);
  const TF1* fit = graph->GetFunction("gaus_check");
  ASSERT_NE(fit, nullptr);
  // The sigma error enters in channels, as the fit gives it.
  const double e0 = fit->GetParError(0), e2 = fit->GetParError(2);
  const double sigError = std::sqrt(std::pow(fit->GetParameter(2) * kPitch * e0, 2) +
                                    std::pow(fit->GetParameter(0) * e2, 2)) *
                          2.51 * kSignalToParticles;
  EXPECT_GT(sigError, 0);
  EXPECT_NEAR(run->signalTimeGraph->GetErrorY(t), sigError, 1e-6 * sigError);
  EXPECT_NEAR(run->beamPosTimeGraph->GetErrorY(t), fit->GetParError(1), 1e-6 * fit->GetParError(1));
  EXPECT_EQ(run->chisquareDist->GetEntries(), chi2Entries + 1);
  delete graph;

  // The centroid and the summed signal of the plain profile.
  double sum = 0, weighted = 0;
  for (int c = 1; c <= 64; ++c) {
    sum += Gaussian(amplitude, centre, sigma)(c);
    weighted += c * Gaussian(amplitude, centre, sigma)(c);
  }
  EXPECT_NEAR(run->fibreHist_weighted->GetBinContent(t + 1), kPitch * weighted / sum, 1e-9);
  EXPECT_DOUBLE_EQ(run->sigHist_weighted->GetBinContent(t - 1), std::floor(sum + 0.5) * kSignalToParticles);

  // One point more in each scatter graph: summed signal against IC1, position against MW1.
  ASSERT_EQ(run->sigIcScatterGraph->GetN(), sigIcPoints + 1);
  run->sigIcScatterGraph->GetPoint(sigIcPoints, x, y);
  EXPECT_DOUBLE_EQ(x, BeamWithReferences::Ic1(t - 1));
  ASSERT_EQ(run->mwPosScatterGraph->GetN(), mwPoints + 1);
  run->mwPosScatterGraph->GetPoint(mwPoints, x, y);
  EXPECT_DOUBLE_EQ(x, BeamWithReferences::Mw1PosX(t - 1));
  EXPECT_NEAR(y, mean, 1e-6);
}

// Samples that fail one acceptance test each leave no tree entry and are not counted; the
// centroid and summed-signal histories are set for them all the same.
TEST(TimeCentreFit, RejectedSamples) {
  // Channel 32 (the beam-centre channel of the run) carries the beam-on test: a spike there lets
  // a beam far from it pass that test, the fit window staying off the spike.
  auto withSpike = [](std::function<double(int)> beam) {
    return [beam](int c) { return c == 32 ? 100.0 : beam(c); };
  };
  const struct {
    const char* what;
    std::function<double(int)> profile;
    double windowCentre, windowSigma;
    int failedFits;  // how much of the allowance the sample uses
    double pitch = kPitch;
    bool accepted = false;
  } cases[] = {
      {"no fit: the window holds no channel", Gaussian(800, 30, 3.5), 100, 1, 0},
      {"below the beam-on threshold", Gaussian(800, 10, 2), 10, 2, 0},
      {"centre before the mat", withSpike(Gaussian(3000, -1, 4)), 3, 4, 0},
      // With a pitch of 1.25 mm channel 60 lies at 75 mm; with 0.8 mm at 48 mm.
      {"centre beyond 64 mm", withSpike(Gaussian(800, 60, 3)), 60, 3, 0, 1.25},
      {"the same centre within 64 mm", withSpike(Gaussian(800, 60, 3)), 60, 3, 0, kPitch, true},
      {"amplitude above 100000", Gaussian(2e5, 30, 3.5), 31, 3.5, 1},
  };
  ScannedRun run;
  const int t = ScannedRun::kFreeSample;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run.SetProfile(t, c.profile);
    run->fibreHist_weighted->SetBinContent(t + 1, -1);
    run->sigHist_weighted->SetBinContent(t - 1, -1);
    const Long64_t entries = run->newdata->GetEntries();
    const int events = run->event_count, allowance = run->Fit_Fail_Number;
    run->channelWidth = c.pitch;
    run.Scan(t, t, c.windowCentre, c.windowSigma);
    run->channelWidth = kPitch;
    EXPECT_EQ(run->newdata->GetEntries(), entries + (c.accepted ? 1 : 0));
    EXPECT_EQ(run->event_count, events + (c.accepted ? 1 : 0));
    EXPECT_EQ(run->Fit_Fail_Number, allowance - c.failedFits);
    EXPECT_NE(run->fibreHist_weighted->GetBinContent(t + 1), -1);
    EXPECT_NE(run->sigHist_weighted->GetBinContent(t - 1), -1);
  }
}

// A negative fitted signal still gives its tree entry, but fills nothing else.
TEST(TimeCentreFit, NegativeSignalGivesOnlyItsEntry) {
  ScannedRun run;
  const int t = ScannedRun::kFreeSample;
  run.SetProfile(t, [](int c) { return c == 32 ? 100.0 : -Gaussian(500, 15, 3)(c); });  // a dip
  const Long64_t entries = run->newdata->GetEntries();
  const int beamOnTime = run->beamOnTime;
  const double posEntries = run->beamPosX->GetEntries(), chi2Entries = run->chisquareDist->GetEntries();
  run.Scan(t, t, 15, 3);
  EXPECT_EQ(run->newdata->GetEntries(), entries + 1);
  EXPECT_LT(run->beamSignal_1, 0);
  EXPECT_NEAR(run->beamPosX_1, 15 * kPitch, 1e-3);
  EXPECT_EQ(run->beamOnTime, beamOnTime);
  EXPECT_EQ(run->beamPosX->GetEntries(), posEntries);
  EXPECT_EQ(run->chisquareDist->GetEntries(), chi2Entries);
}

// The residual screening drops channels far off the fitted shape and the later points move
// down: the summed signal of the IC scatter graph covers the first 63 points left. Outliers
// sit outside the fit window, so the fit itself is that of the exact Gaussian.
TEST(TimeCentreFit, ScreeningRemovesOutlierChannels) {
  const struct {
    const char* what;
    std::set<int> outliers;  // channels with a large excess (a deficit at channel 55)
  } cases[] = {
      {"no outlier: channels 1 to 62", {}},
      {"one outlier: channel 63 moves in", {50}},
      {"two outliers, one low", {50, 55}},
      {"adjacent outliers: the second, moved down, is screened too", {50, 51}},
      {"four outliers: the graph is shorter than 63 points", {48, 50, 55, 58}},
      {"channel 64 is never screened", {64}},
  };
  ScannedRun run;
  const int t = ScannedRun::kFreeSample;
  const auto exact = Gaussian(800, 30.6, 3.5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto profile = [&](int ch) {
      if (!c.outliers.count(ch)) return exact(ch);
      return ch == 55 ? -200.0 : 300.0;
    };
    run.SetProfile(t, profile);
    // The graph as the screening leaves it: point 0 and channels 1 ... 64 without the screened
    // ones (channel 64 is not visited).
    std::vector<int> left = {0};
    for (int ch = 1; ch <= 64; ++ch)
      if (ch == 64 || !c.outliers.count(ch)) left.push_back(ch);
    double total = 0, error2 = 0;
    for (size_t k = 0; k < left.size() && k < 63; ++k) {
      if (left[k] == 0) continue;
      total += profile(left[k]) * kSignalToParticles;
      error2 += std::pow(run->channelErrors[left[k] - 1], 2);
    }
    const double residualsBefore = run->SignalErrHist->GetEntries();
    const int point = run->sigIcScatterGraph->GetN();
    run.Scan(t, t, 31, 3.5);
    // Every one of the 64 visits fills the residual map.
    EXPECT_EQ(run->SignalErrHist->GetEntries(), residualsBefore + 64);
    ASSERT_EQ(run->sigIcScatterGraph->GetN(), point + 1);
    double x = 0, y = 0;
    run->sigIcScatterGraph->GetPoint(point, x, y);
    EXPECT_NEAR(y, total, 1e-9 * total);
    EXPECT_NEAR(run->sigIcScatterGraph->GetErrorY(point), std::sqrt(error2) * kSignalToParticles, 1e-9);
    // The screening changes the sums only, never the fit.
    EXPECT_NEAR(run->beamPosX_1, 30.6 * kPitch, 1e-6);
  }
}

// Of the first 200 failed fits of a run, 199 write the diagnostic canvas; later ones are only
// counted.
TEST(TimeCentreFit, DiagnosticCanvasesWhileTheAllowanceLasts) {
  ScannedRun run;
  ASSERT_EQ(run->Fit_Fail_Number, 200);
  const int first = ScannedRun::kFreeSample, failures = 201;
  for (int t = first; t < first + failures; ++t) run.SetProfile(t, Gaussian(2e5, 30, 3.5));
  run.Scan(first, first + failures - 1, 31, 3.5);
  EXPECT_EQ(run->Fit_Fail_Number, 200 - failures);
  run.Run().CloseWithoutReport();
  int canvases = 0;
  for (const std::string& key : KeyList(run.Run().ResultFile()))
    if (key.size() > 8 && key.compare(key.size() - 8, 8, " TCanvas") == 0) ++canvases;
  EXPECT_EQ(canvases, 199);
}

// Accepted samples among failed ones: the tree entries, taken a group at a time and handed over
// before each diagnostic canvas is written, are those of the accepted samples in sample order
// (over more than one group), and the canvases are all there.
TEST(TimeCentreFit, EntriesBetweenDiagnosticCanvasesKeepTheirOrder) {
  ScannedRun run;
  const int first = ScannedRun::kFreeSample, samples = 900;
  auto centreOf = [](int k) { return 28.0 + 0.004 * k; };
  for (int k = 0; k < samples; ++k)
    run.SetProfile(first + k, k % 3 == 0 ? Gaussian(2e5, 30, 3.5) : Gaussian(800, centreOf(k), 3.5));
  const size_t before = static_cast<size_t>(run->newdata->GetEntries());
  run.Scan(first, first + samples - 1, 31, 3.5);
  EXPECT_EQ(run->Fit_Fail_Number, 200 - samples / 3);
  const std::vector<Entry> entries = run.CloseAndReadTree();
  ASSERT_EQ(entries.size(), before + 2 * samples / 3);
  size_t index = before;
  for (int k = 0; k < samples; ++k) {
    if (k % 3 == 0) continue;
    ASSERT_NEAR(entries[index].beamPosX_1, centreOf(k) * kPitch, 1e-6) << k;
    ASSERT_EQ(entries[index].beamOn, 1.0) << k;
    ++index;
  }
  int canvases = 0;
  for (const std::string& key : KeyList(run.Run().ResultFile()))
    if (key.size() > 8 && key.compare(key.size() - 8, 8, " TCanvas") == 0) ++canvases;
  EXPECT_EQ(canvases, 199);
}

TEST(TimeCentreFit, EmptyRangeScansNothing) {
  ScannedRun run;
  const Long64_t entries = run->newdata->GetEntries();
  run.Scan(ScannedRun::kFreeSample + 1, ScannedRun::kFreeSample, 31, 3.5);
  EXPECT_EQ(run->newdata->GetEntries(), entries);
}

// ---- the time-centre summary --------------------------------------------------------------------

// Three spills, the last too short for the scan (which starts 200 samples into a spill): the
// accepted samples of each spill, then its separator entry. The separator zeroes the fitted
// values, IC1 and MW1 but carries IC2 and MW2 of the spill's last accepted sample.
TEST(TimeCentreSummary, EntriesPerSpillAndSeparators) {
  ScannedRun run({{4000, 4600}, {8000, 8500}, {12000, 12100}}, 16000);
  ASSERT_EQ(run->spillTimes, (std::vector<std::pair<int, int>>{{4000, 4600}, {8000, 8500}, {12000, 12100}}));
  // Every beam-on sample of a scanned stretch is accepted; its end, the first beam-off sample,
  // is not.
  const int accepted[] = {400, 300, 0};
  EXPECT_EQ(run->event_count, 700);
  EXPECT_EQ(run->beamOnTime, 700);
  const std::vector<Entry> entries = run.CloseAndReadTree();
  ASSERT_EQ(entries.size(), 703u);

  const SyntheticBeam& beam = run.Beam().beam;
  size_t index = 0;
  int spillStart = 4200;
  for (int spill = 0; spill < 3; ++spill) {
    SCOPED_TRACE(spill);
    for (int k = 0; k < accepted[spill]; ++k, ++index) {
      const Entry& e = entries[index];
      const int t = spillStart + k;
      ASSERT_EQ(e.beamOn, 1.0) << index;
      // The alternating noise moves the fitted centre and width a little, sample by sample.
      ASSERT_NEAR(e.beamPosX_1, beam.centreBin * kPitch, 0.01) << index;
      ASSERT_NEAR(e.beamFocusX_1, 2.35 * beam.sigma * kPitch, 0.1) << index;
      ASSERT_NEAR(e.beamSignal_1, 2.51 * beam.sigma * kPitch * beam.amplitude * kSignalToParticles, 0.02 * e.beamSignal_1);
      ASSERT_DOUBLE_EQ(e.ic1_1, BeamWithReferences::Ic1(t - 1)) << index;
      ASSERT_DOUBLE_EQ(e.mw1_posx_1, BeamWithReferences::Mw1PosX(t - 1)) << index;
    }
    const Entry& separator = entries[index];
    EXPECT_EQ(separator.beamOn, 0.0);
    for (double zeroed : {separator.beamPosX_1, separator.beamFocusX_1, separator.beamSignal_1, separator.ic1_1,
                          separator.mw1_focusx_1, separator.mw1_posx_1})
      EXPECT_EQ(zeroed, 0.0);
    // The last accepted sample before it (of this or, for an empty spill, the previous one).
    const Entry& last = entries[index - 1 - (accepted[spill] == 0 ? 1 : 0)];
    EXPECT_EQ(separator.ic2_1, last.ic2_1);
    EXPECT_EQ(separator.mw2_focusx_1, last.mw2_focusx_1);
    EXPECT_EQ(separator.mw2_posx_1, last.mw2_posx_1);
    ++index;
    spillStart = spill == 0 ? 8200 : 12200;
  }
}

// The summary's own products: what it prints, books and writes, in order, and the run-level
// values it leaves behind.
TEST(TimeCentreSummary, BookingsWritesAndRunLevelValues) {
  ScannedRun run;
  const double prelimMean = run->prelimBeam->GetMean(), prelimSigma = run->prelimBeam->GetStdDev();
  EXPECT_EQ(run.SummaryOutput(), std::string(TString::Format("Mean: %f \nSigma: %f \n", prelimMean, prelimSigma)) +
                                     "Fit_Fail_Counts=0\n");

  // Shift: the five slices' mean centre in millimetres against the mean MW1 position.
  EXPECT_DOUBLE_EQ(run->shift, 0.8 * run.SliceCentres() / 5 - run->mwPosX->GetMean());
  EXPECT_DOUBLE_EQ(run->mean_ave, run->beamPosX->GetMean());
  EXPECT_DOUBLE_EQ(run->sigma_pos, run->beamPosX->GetStdDev());
  EXPECT_DOUBLE_EQ(run->sigma_ave, run->beamFocusX->GetMean());
  EXPECT_NEAR(run->mean_ave, run.Beam().beam.centreBin * kPitch, 0.01);
  EXPECT_NEAR(run->sigma_ave, 2.35 * run.Beam().beam.sigma * kPitch, 0.1);

  // Bookings (before any fill: the ranges of the automatic ones are still open).
  const double T = (ScannedRun::kSamples - 1) / 3000.0;
  const int nt = (ScannedRun::kSamples - 1) / 100;
  const double centre = 0.8 * prelimMean, sigmaPos = 0.1;
  const double mwMean = run->mwPosX->GetMean(), maxIc1 = run->ic1Hist->GetMaximum();
  const struct {
    const TH1* hist;
    const char* name;
    const char* title;
    int nx;
    double xlow, xup;
    int ny;
    double ylow, yup;
  } bookings[] = {
      {run->timeCenters, "timeCenters", "", nt, 0, T, 200, centre - 6 * sigmaPos, centre + 6 * sigmaPos},
      {run->timeWidths, "timeWidths", "", nt, 0, T, 200, 2.35 * 0.4 * prelimSigma, 2.35 * 0.95 * prelimSigma},
      {run->timeIntSignal, "timeIntSignal", "time integrated signal", 64, 0.5, 64.5, 1, 0, 1},
      {run->timeCenters_MWPC, "timeCenters_MWPC", "", nt, 0, T, 200, mwMean - 5 * sigmaPos, mwMean + 5 * sigmaPos},
      {run->timeWidths_MWPC, "timeWidths_MWPC", "", nt, 0, T, 200, 1.5, 1.05 * run->mw1_focusxHist->GetMaximum()},
      {run->timeIntSignal_MWPC, "timeIntSignal_MWPC", "time integrated signal", 64, 0.5, 64.5, 1, 0, 1},
      {run->mwPosScatterPlot[3], "mwPosScatterPlot3", "mwPosScatterPlot3", 200, mwMean - 0.1 * prelimSigma,
       mwMean + 0.1 * prelimSigma, 200, 0.8 * (prelimMean - 0.15 * prelimSigma), 0.8 * (prelimMean + 0.15 * prelimSigma)},
      {run->Center_Signal, "Center_Signal", "", 200, 0, maxIc1 - 5000, 200, centre - 5 * sigmaPos, centre + 5 * sigmaPos},
      {run->Diff_timeCenters, "Diff_time", "", nt, 0, T, 200, -6 * sigmaPos, 6 * sigmaPos},
      {run->Diff_hist, "Diff_hist", "l", 200, -2, 2, 1, 0, 1},
      {run->Diff_Signal, "Diff_Signal", "", 200, 0, maxIc1 - 5000, 200, -6 * sigmaPos, 6 * sigmaPos},
      {run->Diff_ic1, "Diff_ic1", "", 200, 0, maxIc1 - 5000, 200, -6 * sigmaPos, 6 * sigmaPos},
  };
  for (const auto& b : bookings) {
    SCOPED_TRACE(b.name);
    ASSERT_NE(b.hist, nullptr);
    EXPECT_STREQ(b.hist->GetName(), b.name);
    EXPECT_STREQ(b.hist->GetTitle(), b.title);
    EXPECT_EQ(b.hist->GetNbinsX(), b.nx);
    EXPECT_DOUBLE_EQ(b.hist->GetXaxis()->GetXmin(), b.xlow);
    EXPECT_DOUBLE_EQ(b.hist->GetXaxis()->GetXmax(), b.xup);
    EXPECT_EQ(b.hist->GetNbinsY(), b.ny);
    EXPECT_DOUBLE_EQ(b.hist->GetYaxis()->GetXmin(), b.ylow);
    EXPECT_DOUBLE_EQ(b.hist->GetYaxis()->GetXmax(), b.yup);
  }
  for (int j = 0; j < 20; ++j) {
    EXPECT_EQ(std::string(run->sigIcScatterPlot[j]->GetName()), "sigIcScatterPlot" + std::to_string(j));
    EXPECT_EQ(std::string(run->mwPosScatterPlot[j]->GetName()), "mwPosScatterPlot" + std::to_string(j));
    EXPECT_EQ(run->sigIcScatterPlot[j]->GetNbinsX(), 200);
  }
  EXPECT_STREQ(run->sigIcScatterPlot_ic2->GetName(), "sigIcScatterPlot_ic2");
  EXPECT_STREQ(run->timeCenters->GetYaxis()->GetTitle(), "mean position[mm]");
  EXPECT_STREQ(run->timeWidths->GetYaxis()->GetTitle(), "width fiber[mm]");
  EXPECT_STREQ(run->timeWidths_MWPC->GetYaxis()->GetTitle(), "width MWPC[mm]");
  EXPECT_STREQ(run->Center_Signal->GetXaxis()->GetTitle(), "Signal [particles]");
  EXPECT_STREQ(run->Diff_ic1->GetXaxis()->GetTitle(), "ic1");
  EXPECT_STREQ(run->Diff_ic1->GetYaxis()->GetTitle(), "mean position diff[mm]");

  // What the summary wrote, in order, then the result tree the test saved.
  const std::string path = run.Run().ResultFile();
  run.Run().CloseWithoutReport();
  const std::vector<std::string> expected = {
      "SignalErrHist;1 TH2D",   "timeCenters;1 TH2D",     "timeCenters_MWPC;1 TH2D", "timeWidths;1 TH2D",
      "timeWidths_MWPC;1 TH2D", "Center_Signal;1 TH2D",   "Center_Signal_pfx;1 TProfile", "Diff_time;1 TH2D",
      "Diff_Signal;1 TH2D",     "Diff_ic1;1 TH2D",        "Diff_Signal_0;1 TH1D",    "Diff_Signal_1;1 TH1D",
      "Diff_Signal_2;1 TH1D",   "Diff_Signal_chi2;1 TH1D", "Diff_ic1_0;1 TH1D",      "Diff_ic1_1;1 TH1D",
      "Diff_ic1_2;1 TH1D",      "Diff_ic1_chi2;1 TH1D",   "newdata;1 TTree"};
  EXPECT_EQ(KeyList(path), expected);

  // ROOT's own reader reads the result tree: its branches in order, one entry per accepted sample
  // and the separator.
  std::string beamOn = "[";
  for (int k = 0; k < 400; ++k) beamOn += "1, ";
  beamOn += "0]";
  const std::string diff = JsrootCrosscheck(path, R"({
    "trees": [{"name": "newdata;1", "entries": 401, "branches": {"beamOn": )" + beamOn + R"(},
               "leaves": {"beamPosX_1": "TLeafD", "beamFocusX_1": "TLeafD", "beamSignal_1": "TLeafD",
                          "ic1_1": "TLeafD", "ic2_1": "TLeafD", "mw1_focusx_1": "TLeafD",
                          "mw1_posx_1": "TLeafD", "mw2_focusx_1": "TLeafD", "mw2_posx_1": "TLeafD",
                          "beamOn": "TLeafD"}}],
    "readAll": true })");
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

// A run shorter than 100 samples: the time maps get no time bin of their own (ROOT makes it one).
TEST(TimeCentreSummary, ShortRunHasOneTimeBin) {
  AnalysedRun run("PiN_run1.root", 80, [](int, RunSample& s) { s.ch.fill(100.0); }, {10, 10000, 1.0, true});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run->GetTimeCenters();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nbins is <=0 - set to nbins = 1"), std::string::npos);
  EXPECT_EQ(run->timeCenters->GetNbinsX(), 1);
  EXPECT_EQ(run->Diff_timeCenters->GetNbinsX(), 1);
  run.CloseWithoutReport();
}

#if defined(BEAMGEN_EXECUTABLE) && defined(RUNMERGE_EXECUTABLE)

// A run of the sample-data generator converted by runmerge, analysed up to the time-centre
// summary. MW1 measures the beam centre from the middle of the mat, (index - 31.5) x 0.8 mm,
// plus a mounting offset of 0.35 mm, and its width as 1.03 x the beam's FWHM; the fibre
// monitor counts channels from 1. So fibre minus MW1 is 32.5 x 0.8 - 0.35 = 25.65 mm.
TEST(TimeCentreSummary, GeneratedRunMatchesTheGeneratorsBeam) {
  testfiles::ScratchDir scratch;
  const std::string root = scratch.Path().string() + "/";
  const auto run = [&](const std::string& command) {
    const std::string log = scratch.File("command.log");
    return std::system((command + " >'" + log + "' 2>&1").c_str());
  };
  ASSERT_EQ(run(std::string(BEAMGEN_EXECUTABLE) + " --root '" + root +
                "' --seed 5 --runs 1 --samples 60000 --only recordings"), 0);
  const std::string beamTime = root + "SOLWEN_01-12-2016/";
  ASSERT_EQ(run("RUNMERGE_DBASENAME='" + beamTime + "database.csv' RUNMERGE_DIRNAME='" + beamTime +
                "with_timestamp/csv/' RUNMERGE_OUTPUTDIRNAME='" + beamTime + "with_timestamp/pin/' RUNMERGE_DIRCSV='" +
                beamTime + "solwen_csv/with_timestamp/' " + RUNMERGE_EXECUTABLE + " PiN_run1.csv"), 0);
  const std::string dataDir = beamTime + "with_timestamp/";

  Scintor scintor;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  scintor.Initialize(dataDir.c_str(), "PiN_run1.root", 5000, 10000, 1.0, true, 3000.0, 312);
  ASSERT_FALSE(scintor.jobFailed);
  for (int k = 0; k < 5; ++k) delete scintor.GetChannelSlice2(-1, k);
  scintor.GetTimeCenters();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  scintor.fileIn->Close();
  scintor.fileOut->cd();
  scintor.newdata->AutoSave();
  const int spills = static_cast<int>(scintor.spillTimes.size());
  long scanned = 0;
  for (const auto& [first, second] : scintor.spillTimes) scanned += std::max(0, second - first - 200);
  const int accepted = scintor.event_count;
  scintor.Close();
  ASSERT_GE(spills, 2);
  // Nearly every beam-on sample of a scanned stretch is accepted.
  EXPECT_GT(accepted, 0.95 * scanned);
  EXPECT_LE(accepted, scanned + spills);

  const std::vector<Entry> entries = ReadResultTree(dataDir + "SAVE_PiN_run1.root");
  ASSERT_EQ(entries.size(), static_cast<size_t>(accepted + spills));
  int separators = 0;
  double offsetSum = 0, widthRatioSum = 0;
  int compared = 0;
  for (const Entry& e : entries) {
    if (e.beamOn == 0) {
      ++separators;
      continue;
    }
    // The chamber records come slower than the samples: most samples carry no reading.
    if (e.mw1_posx_1 == 0 || e.mw1_focusx_1 == 0) continue;
    offsetSum += e.beamPosX_1 - e.mw1_posx_1;
    widthRatioSum += e.beamFocusX_1 / (e.mw1_focusx_1 / 1.03 * 2.35 / 2.3548);
    ++compared;
  }
  EXPECT_EQ(separators, spills);
  EXPECT_EQ(entries.back().beamOn, 0.0);
  ASSERT_GT(compared, accepted / 10);
  EXPECT_NEAR(offsetSum / compared, 32.5 * 0.8 - 0.35, 0.05);
  // The generator's beam has a faint wide halo, which widens a single Gaussian a little.
  EXPECT_GT(widthRatioSum / compared, 1.0);
  EXPECT_LT(widthRatioSum / compared, 1.06);
}

#endif
