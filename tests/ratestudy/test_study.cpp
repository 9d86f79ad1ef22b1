// The whole study on small result files with known linear relations: tables and summary line
// against statistics worked out here, the calibrations against the lines the files were made
// from, the plot file's contents (read back by jsroot too), skipped runs and the programs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "JsrootCheck.h"
#include "RateStudy.h"
#include "StudyFixture.h"
#include "TF1.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TString.h"
#include "TestFiles.h"

using namespace ratestudy;
using namespace studyfixture;

namespace {

double Power(double p0, double p1, double p2, double energy) { return p0 * std::pow(energy, p1) + p2; }
double ProtonAir(double e) { return Power(303.746, -0.873697, 1.01335, e); }
double ProtonPs(double e) { return Power(361.936, -0.892255, 1.19133, e); }
double HeliumAir(double e) { return Power(1236.51, -0.880225, 4.17041, e); }
double HeliumPs(double e) { return Power(1387.08, -0.882686, 4.60833, e); }
double CarbonAir(double e) { return Power(13291.2, -0.925464, 45.3876, e); }
double CarbonPs(double e) { return Power(14538.9, -0.922423, 49.2859, e); }

// One run of a test: its run-list record and the result file behind it.
struct TestRun {
  RunRecord record;
  Truth truth;
  ResultFile file;
};

TestRun MakeRun(const std::string& name, double energy, double intensity, int id, double air, double ps,
                unsigned seed) {
  TestRun run;
  run.record.EList = static_cast<int>(seed);
  run.record.Energy = energy;
  run.record.F1 = 8.5 + seed;
  run.record.Intensity = intensity;
  run.record.SP = 1.5;
  run.record.Filename = name;
  run.record.id = id;
  run.truth.sp_air = air * intensity / 1e6;
  run.truth.sp_ps = ps * intensity / 1e6;
  run.truth.seed = seed;
  run.file.samples = MakeSamples(run.truth);
  run.file.background = MakeBackground(seed);
  run.file.icinfo = {1500.0 + 100 * seed, 30000.0 + 1000 * seed};
  return run;
}

std::string RecordLine(const RunRecord& r) {
  std::ostringstream line;
  line.precision(10);
  line << r.EList << ' ' << r.Energy << '\t' << r.F1 << ' ' << r.Intensity << ' ' << r.SP << ' ' << r.Filename << ' '
       << r.id << '\n';
  return line.str();
}

// What the tables and the summary line hold for one run, from the samples alone.
struct Expected {
  Moments signal{-5000, 50000}, ic1{-50, 1000}, ratio{0, 500};
  Moments focus{0, 50}, skew{0, 50}, kurt{0, 50}, focusFit{0, 50}, chi2{0, 50}, noise{0, 50};
  Correlation monitorVsIc1{-5000, 50000, -5000, 50000};
  double sp_air, sp_ps, sp2_air, sp2_ps, intcorr;
  double totalcurrent, totaltime;
};

Expected Expect(const TestRun& run, double sp2_air, double sp2_ps, const Binning& chambers) {
  Expected e;
  e.ic1 = Moments{chambers.low, chambers.high};
  for (const Sample& s : run.file.samples) {
    if (s.beamon == 1 && s.ic1_1 > 0.001 && s.beamChi2_fit < 200 && s.beamPeakX_fit > 20)
      e.signal.Add(s.beamPeakX_fit * std::sqrt(2) * s.beamFocusX_fit / 2.3548);
    if (s.ic1_1 > 0.01) {
      e.ic1.Add(s.ic1_1);
      e.ratio.Add(s.beamSignal_1 / s.ic1_1);
      e.focus.Add(s.beamFocusX_1);
      e.skew.Add(s.beamSkewX_1);
      e.kurt.Add(s.beamKurtX_1);
      if (s.beamChi2_fit < 1000) {
        e.focusFit.Add(s.beamFocusX_fit);
        e.chi2.Add(s.beamChi2_fit);
      }
    }
    if (s.ic2_1 > 0.01) e.monitorVsIc1.Add(s.ic1_1, s.beamSignal_1);
  }
  for (const auto& [x, y] : run.file.background) e.noise.Add(y);
  e.sp2_air = sp2_air;
  e.sp2_ps = sp2_ps;
  e.sp_air = sp2_air * run.record.Intensity / 1e6;
  e.sp_ps = sp2_ps * run.record.Intensity / 1e6;
  e.totalcurrent = run.file.icinfo[0];
  e.totaltime = run.file.icinfo[1];
  e.intcorr = (run.record.Intensity / 19800000) / (e.totalcurrent / sp2_air / e.totaltime);
  return e;
}

class StudyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir.Path().string() + "/data/";
    output = dir.Path().string() + "/out/";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(output);
  }

  void Add(const TestRun& run) {
    WriteResultFile(data + run.record.Filename, run.file);
    runList += RecordLine(run.record);
  }
  int Study(Species species) {
    WriteText(data + SettingsFor(species).runListName, runList);
    Settings settings = SettingsFor(species);
    settings.dataDirectory = data;
    settings.outputDirectory = output;
    std::ostringstream outStream, errStream;
    const int status = RunStudy(settings, outStream, errStream);
    out = outStream.str();
    err = errStream.str();
    outLines = Lines(out);
    return status;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> Table(const char* handle, const char* suffix = "_int_p") const {
    return ReadLines(output + handle + suffix + ".txt");
  }
  std::string PlotFile(const std::string& filename) const { return output + "plots/" + filename + "_plots"; }

  testfiles::ScratchDir dir;
  std::string data, output, runList;
  std::string out, err;
  std::vector<std::string> outLines;
};

const char* const kTables[] = {"ic1energyfile", "ic2energyfile", "beamenergyfile",  "beamenergyfile_iccorr",
                               "noisefile",     "focusfile",     "focusSOLWENfile", "skewfile",
                               "kurtfile",      "focusFitfile",  "chi2Fitfile"};

}  // namespace

// Two runs of different species in one proton study: one line per run in every table, each
// value the statistic worked out from the samples.
TEST_F(StudyTest, TablesAndSummaryLineFromTheRunsStatistics) {
  const TestRun proton = MakeRun("run1.root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), 1);
  const TestRun helium = MakeRun("run2.root", 120, 1e7, 30, HeliumAir(120), HeliumPs(120), 2);
  Add(proton);
  Add(helium);
  ASSERT_EQ(Study(Species::kLight), 0) << err;

  const Binning chambers = SettingsFor(Species::kLight).chambers;
  const std::vector<Expected> expected = {Expect(proton, ProtonAir(150), ProtonPs(150), chambers),
                                          Expect(helium, HeliumAir(120), HeliumPs(120), chambers)};
  const std::vector<const TestRun*> runs = {&proton, &helium};

  // Standard output: the run list, then per run its name, its stopping powers and its summary.
  ASSERT_EQ(outLines.size(), 2u + 3 * runs.size()) << out;
  EXPECT_EQ(outLines[0], "Trying to open: " + data + "intensitylist_protons.prn... ");
  EXPECT_EQ(outLines[1], data + "intensitylist_protons.prn opened.");

  for (size_t k = 0; k < runs.size(); ++k) {
    SCOPED_TRACE(runs[k]->record.Filename);
    const Expected& e = expected[k];
    const RunRecord& r = runs[k]->record;
    EXPECT_EQ(outLines[2 + 3 * k], r.Filename);
    const auto sp = Fields(outLines[3 + 3 * k]);
    ASSERT_EQ(sp.size(), 4u);
    EXPECT_TRUE(Printed(sp[0], e.sp_air));
    EXPECT_TRUE(Printed(sp[1], e.sp_ps));
    EXPECT_TRUE(Printed(sp[2], e.sp2_air));
    EXPECT_TRUE(Printed(sp[3], e.sp2_ps));

    const double I = r.Intensity / 1e6 * e.intcorr;
    const auto summary = Fields(outLines[4 + 3 * k]);
    ASSERT_EQ(summary.size(), 8u);
    const double summaryValues[] = {I,
                                    e.totalcurrent,
                                    e.totaltime / 1000,
                                    e.totalcurrent / e.sp2_air,
                                    e.totalcurrent / e.sp2_air / e.totaltime,
                                    r.Intensity,
                                    e.ic1.Mean() / 0.312 / (e.totalcurrent / e.totaltime),
                                    e.intcorr};
    for (size_t i = 0; i < summary.size(); ++i) EXPECT_TRUE(Printed(summary[i], summaryValues[i])) << "field " << i;

    const double iccorr = e.sp2_air / e.sp2_ps / 84.5;
    const std::map<std::string, std::vector<double>> tables = {
        {"ic1energyfile", {I, e.ic1.Mean() * e.intcorr, e.ic1.MeanError() * e.intcorr}},
        {"ic2energyfile", {I, e.monitorVsIc1.Factor()}},
        {"beamenergyfile", {I, e.signal.Mean() * e.intcorr, e.signal.MeanError() * e.intcorr}},
        {"beamenergyfile_iccorr", {I, e.ratio.Mean() * iccorr, e.ratio.RMS() * iccorr}},
        {"noisefile", {I, e.noise.Mean(), e.noise.RMS()}},
        {"focusfile", {I, e.focus.Mean() * 0.8, e.focus.RMS() * 0.8}},
        {"focusSOLWENfile", {I, r.F1}},
        {"skewfile", {I, e.skew.Mean(), e.skew.RMS()}},
        {"kurtfile", {I, e.kurt.Mean(), e.kurt.RMS()}},
        {"focusFitfile", {I, e.focusFit.Mean() * 0.8, e.focusFit.RMS() * 0.8}},
        {"chi2Fitfile", {I, e.chi2.Mean(), e.chi2.RMS()}},
    };
    for (const auto& [handle, values] : tables) {
      const auto lines = Table(handle.c_str());
      ASSERT_EQ(lines.size(), runs.size()) << handle;
      const auto fields = Fields(lines[k]);
      const size_t extra = handle == "ic1energyfile" ? 1 : 0;  // the file name ends that line
      ASSERT_EQ(fields.size(), values.size() + extra) << handle << ": " << lines[k];
      for (size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(Printed(fields[i], values[i])) << handle << " field " << i;
      if (extra) {
        EXPECT_EQ(fields.back(), r.Filename);
      }
    }
  }
  // The skewness below 0 went to the underflow and is not in the mean.
  EXPECT_GT(expected[0].skew.Mean(), 0.2);
}

// The slice fits and straight lines recover the lines the chamber and monitor signals were
// made from, and the corrected monitor signal is the normalised IC2 signal again.
TEST_F(StudyTest, CalibrationsRecoverTheLinesOfTheRun) {
  TestRun run = MakeRun("run3.root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), 3);
  Add(run);
  ASSERT_EQ(Study(Species::kLight), 0) << err;

  TFile plots(PlotFile("run3.root").c_str());
  ASSERT_TRUE(plots.IsOpen());
  auto* icSlices = plots.Get<TH1D>("h_ic_v_ic_pscorr_1");
  auto* monitorSlices = plots.Get<TH1D>("h_beamSignal_v_ic_pscorr_1");
  ASSERT_NE(icSlices, nullptr);
  ASSERT_NE(monitorSlices, nullptr);
  TF1* f2 = icSlices->GetFunction("f2");
  TF1* f1 = monitorSlices->GetFunction("f1");
  ASSERT_NE(f2, nullptr);
  ASSERT_NE(f1, nullptr);
  EXPECT_NEAR(f2->GetParameter(0), run.truth.a, 0.01);
  EXPECT_NEAR(f2->GetParameter(1), run.truth.b, 0.01);
  EXPECT_NEAR(f1->GetParameter(0), run.truth.c, 0.01);
  EXPECT_NEAR(f1->GetParameter(1), run.truth.d, 0.01);

  // With the true line, the monitor's difference from IC2 is its 2 % spread alone.
  Moments u{-0.05, 8}, spread{-4, 4};
  for (const Sample& s : run.file.samples)
    if (s.ic2_1 > 0.01) {
      u.Add(s.u);
      spread.Add((s.beamSignal_1 / run.truth.sp_ps - run.truth.c) / run.truth.d - s.u);
    }
  auto* corrected = plots.Get<TH1D>("h_beamSignal_corr");
  auto* difference = plots.Get<TH1D>("h_ic_beam_diff");
  ASSERT_NE(corrected, nullptr);
  ASSERT_NE(difference, nullptr);
  EXPECT_NEAR(corrected->GetMean(), u.Mean(), 0.01 * u.Mean());
  EXPECT_NEAR(difference->GetMean(), 0, 0.01);
  EXPECT_NEAR(difference->GetRMS(), spread.RMS(), 0.05 * spread.RMS());
  // IC1 on the IC2 scale differs from IC2 by the 2 % spread only.
  auto* icDifference = plots.Get<TH2D>("h_ic_v_ic_corr");
  ASSERT_NE(icDifference, nullptr);
  EXPECT_NEAR(icDifference->GetMean(2), 0, 0.005);
  EXPECT_NEAR(icDifference->GetRMS(2), 0.02, 0.005);
}

// Every histogram of the run, with its binning and its title, and the slice-fit results.
TEST_F(StudyTest, PlotFileHoldsTheRunsHistograms) {
  Add(MakeRun("run4.root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), 4));
  ASSERT_EQ(Study(Species::kLight), 0) << err;
  TFile plots(PlotFile("run4.root").c_str());
  ASSERT_TRUE(plots.IsOpen());
  const struct {
    const char* name;
    int nx;
    double xlow, xhigh;
    int ny;
    double ylow, yhigh;
  } cases[] = {
      {"h_beamSignal_1", 5100, -5000, 50000, 0, 0, 0},
      {"h_ic1_1", 5100, -50, 1000, 0, 0, 0},
      {"h_ic2_1", 5100, -50, 1000, 0, 0, 0},
      {"h_ic1_corr", 210, -0.04, 8, 0, 0, 0},
      {"h_ic2_corr", 210, -0.04, 8, 0, 0, 0},
      {"h_beamSignal_v_ic_pscorr", 400, -0.05, 8, 400, -0.05, 3},
      {"h_beamSignal_offsetcorr", 210, -0.05, 8, 0, 0, 0},
      {"h_beamSignal_corr", 210, -0.05, 8, 0, 0, 0},
      {"h_ic_beam_diff", 400, -4, 4, 0, 0, 0},
      {"h_beamSignal_v_ic_corr", 210, -0.05, 8, 410, -3, 3},
      {"h_ic_v_ic_pscorr", 400, -0.05, 8, 400, -0.05, 8},
      {"h_ic_v_ic_corr", 210, -0.05, 8, 410, -3, 3},
      {"h_ic_beam_ratio", 500, 0, 500, 0, 0, 0},
      {"h_beamSignal_v_ic", 510, -5000, 50000, 510, -5000, 50000},
      {"h_beamFocusX_1", 200, 0, 50, 0, 0, 0},
      {"h_beamSkewX_1", 200, 0, 50, 0, 0, 0},
      {"h_beamKurtX_1", 200, 0, 50, 0, 0, 0},
      {"h_beamFocusX_fit", 200, 0, 50, 0, 0, 0},
      {"h_beamChi2_fit", 200, 0, 50, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TH1* h = c.ny ? static_cast<TH1*>(plots.Get<TH2D>(c.name)) : static_cast<TH1*>(plots.Get<TH1D>(c.name));
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->GetTitle(), c.name);
    EXPECT_EQ(h->GetNbinsX(), c.nx);
    EXPECT_DOUBLE_EQ(h->GetXaxis()->GetXmin(), c.xlow);
    EXPECT_DOUBLE_EQ(h->GetXaxis()->GetXmax(), c.xhigh);
    if (c.ny) {
      EXPECT_EQ(h->GetNbinsY(), c.ny);
      EXPECT_DOUBLE_EQ(h->GetYaxis()->GetXmin(), c.ylow);
      EXPECT_DOUBLE_EQ(h->GetYaxis()->GetXmax(), c.yhigh);
    }
    EXPECT_GT(h->GetEntries(), 0);
  }
  for (const char* sliced :
       {"h_ic_v_ic_pscorr", "h_ic_v_ic_corr", "h_beamSignal_v_ic_pscorr", "h_beamSignal_v_ic_corr"})
    for (const char* ending : {"_0", "_1", "_2", "_chi2"})
      EXPECT_NE(plots.Get<TH1D>((std::string(sliced) + ending).c_str()), nullptr) << sliced << ending;
}

// ROOT's own JavaScript reader reads the plot file: histograms, a 2-D histogram's statistics,
// and the fitted calibration line stored on the slice means.
TEST_F(StudyTest, PlotFileReadBackByJsroot) {
  Add(MakeRun("run5.root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), 5));
  ASSERT_EQ(Study(Species::kLight), 0) << err;
  const std::string path = PlotFile("run5.root");
  std::string expectation;
  {
    TFile plots(path.c_str());
    ASSERT_TRUE(plots.IsOpen());
    auto* ic1 = plots.Get<TH1D>("h_ic1_1");
    auto* monitor = plots.Get<TH2D>("h_beamSignal_v_ic_pscorr");
    auto* slices = plots.Get<TH1D>("h_beamSignal_v_ic_pscorr_1");
    ASSERT_TRUE(ic1 && monitor && slices && slices->GetFunction("f1"));
    Double_t stats[TH1::kNstat];
    ic1->GetStats(stats);
    Double_t stats2[TH1::kNstat];
    monitor->GetStats(stats2);
    std::vector<double> sliceMeans;
    for (int bin = 0; bin <= slices->GetNbinsX() + 1; ++bin) sliceMeans.push_back(slices->GetBinContent(bin));
    const TF1* f1 = slices->GetFunction("f1");
    using jsroot_json::Number;
    expectation = R"({"objects": [
      {"name": "h_ic1_1;1", "expect": {"_typename": "TH1D", "fTitle": "h_ic1_1", "fXaxis": {"fNbins": 5100, "fXmin": -50, "fXmax": 1000},
        "fEntries": )" +
                  Number(ic1->GetEntries()) + R"(, "fTsumw": )" + Number(stats[0]) + R"(, "fTsumwx": )" +
                  Number(stats[2]) + R"(, "fTsumwx2": )" + Number(stats[3]) + R"(}},
      {"name": "h_beamSignal_v_ic_pscorr;1", "expect": {"_typename": "TH2D", "fEntries": )" +
                  Number(monitor->GetEntries()) + R"(, "fTsumwy": )" + Number(stats2[4]) + R"(, "fTsumwxy": )" +
                  Number(stats2[6]) + R"(}},
      {"name": "h_beamSignal_v_ic_pscorr_1;1", "expect": {"_typename": "TH1D", "fArray": )" +
                  jsroot_json::Array(sliceMeans) + R"(,
        "fFunctions": {"arr": [{"_typename": "TF1", "fName": "f1",
          "fFormula": {"fClingParameters": [)" +
                  Number(f1->GetParameter(0)) + ", " + Number(f1->GetParameter(1)) +
                  R"(]}}]}}}],
      "readAll": true})";
  }
  const std::string diff = JsrootCrosscheck(path, expectation);
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

// A run without a stopping-power pair: everything is divided by -1 (printed "-1.000000"), the
// normalised chamber signals change sign and the intensity correction is negative.
TEST_F(StudyTest, RunWithoutStoppingPowerPairChangesSign) {
  TestRun run = MakeRun("run6.root", 150, 2e7, 100, ProtonAir(150), ProtonPs(150), 6);
  Add(run);
  ASSERT_EQ(Study(Species::kLight), 0) << err;
  ASSERT_GE(outLines.size(), 5u) << out;
  EXPECT_EQ(outLines[3], "-1 -1 -1 -1");
  const auto summary = Fields(outLines[4]);
  ASSERT_EQ(summary.size(), 8u);
  EXPECT_LT(std::stod(summary[0]), 0);  // I
  EXPECT_LT(std::stod(summary[7]), 0);  // intcorr
  EXPECT_TRUE(Printed(summary[7], (2e7 / 19800000) / (run.file.icinfo[0] / -1 / run.file.icinfo[1])));
  const auto lines = Table("focusSOLWENfile");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(std::stod(Fields(lines[0])[0]), 0);

  TFile plots(PlotFile("run6.root").c_str());
  auto* ic1corr = plots.Get<TH1D>("h_ic1_corr");
  ASSERT_NE(ic1corr, nullptr);
  double selected = 0;
  for (const Sample& s : run.file.samples) selected += s.ic1_1 > 0.01;
  EXPECT_EQ(ic1corr->GetEntries(), selected);
  EXPECT_EQ(ic1corr->GetBinContent(0), selected);  // all negative: below the range
}

// The values in the expressions are printed with six decimals: a stopping power of 0.0125004
// divides as 0.012500.
TEST_F(StudyTest, ExpressionsCarryValuesWithSixDecimals) {
  const double wanted = 0.0125004;
  TestRun run = MakeRun("run7.root", 150, wanted / ProtonAir(150) * 1e6, 5, ProtonAir(150), ProtonPs(150), 7);
  Add(run);
  ASSERT_EQ(Study(Species::kLight), 0) << err;
  const double printed = std::stod(Form("%f", run.truth.sp_air));
  ASSERT_EQ(printed, 0.0125);
  Moments asPrinted{-0.04, 8}, exact{-0.04, 8};
  for (const Sample& s : run.file.samples) {
    if (s.ic1_1 <= 0.01) continue;
    asPrinted.Add(s.ic1_1 / printed);
    exact.Add(s.ic1_1 / run.truth.sp_air);
  }
  ASSERT_GT(std::abs(asPrinted.Mean() - exact.Mean()), 1e-5);
  TFile plots(PlotFile("run7.root").c_str());
  auto* ic1corr = plots.Get<TH1D>("h_ic1_corr");
  ASSERT_NE(ic1corr, nullptr);
  EXPECT_NEAR(ic1corr->GetMean(), asPrinted.Mean(), 1e-9);
}

// The heavy study ignores the table index (carbon always), bins the signals coarser and writes
// the "_int_c" tables.
TEST_F(StudyTest, HeavyStudyUsesCarbonWhateverTheIndex) {
  TestRun run = MakeRun("run8.root", 300, 5e6, 5, CarbonAir(300), CarbonPs(300), 8);
  Add(run);
  ASSERT_EQ(Study(Species::kHeavy), 0) << err;
  ASSERT_GE(outLines.size(), 5u) << out;
  EXPECT_EQ(outLines[0], "Trying to open: " + data + "intensitylist_carbon.prn... ");
  const auto sp = Fields(outLines[3]);
  ASSERT_EQ(sp.size(), 4u);
  EXPECT_TRUE(Printed(sp[0], CarbonAir(300) * 5));
  EXPECT_TRUE(Printed(sp[1], CarbonPs(300) * 5));
  EXPECT_TRUE(Printed(sp[2], CarbonAir(300)));
  EXPECT_TRUE(Printed(sp[3], CarbonPs(300)));
  for (const char* table : kTables) EXPECT_EQ(Table(table, "_int_c").size(), 1u) << table;
  EXPECT_FALSE(std::filesystem::exists(output + "ic1energyfile_int_p.txt"));

  const Expected e = Expect(run, CarbonAir(300), CarbonPs(300), SettingsFor(Species::kHeavy).chambers);
  const auto ic1 = Fields(Table("ic1energyfile", "_int_c")[0]);
  ASSERT_EQ(ic1.size(), 4u);
  EXPECT_TRUE(Printed(ic1[1], e.ic1.Mean() * e.intcorr));
  TFile plots(PlotFile("run8.root").c_str());
  auto* signal = plots.Get<TH1D>("h_beamSignal_1");
  auto* ic2 = plots.Get<TH1D>("h_ic2_1");
  ASSERT_TRUE(signal && ic2);
  EXPECT_EQ(signal->GetNbinsX(), 510);
  EXPECT_EQ(ic2->GetNbinsX(), 510);
  EXPECT_DOUBLE_EQ(ic2->GetXaxis()->GetXmin(), -5000);
}

TEST_F(StudyTest, MissingRunListLeavesEmptyTables) {
  Settings settings = SettingsFor(Species::kLight);
  settings.dataDirectory = data + "nowhere/";
  settings.outputDirectory = output;
  std::ostringstream outStream, errStream;
  EXPECT_EQ(RunStudy(settings, outStream, errStream), 1);
  const std::string list = data + "nowhere/intensitylist_protons.prn";
  EXPECT_EQ(outStream.str(), "Trying to open: " + list + "... \n" + list + " not found.\n");
  for (const char* table : kTables) {
    const std::string path = output + table + "_int_p.txt";
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << path;
  }
}

// A run that cannot be analysed is skipped with a message naming the file and what is missing;
// the study goes on with the next run and ends with status 1.
TEST_F(StudyTest, RunsThatCannotBeAnalysedAreSkipped) {
  const struct {
    const char* what;
    void (*damage)(ResultFile&);
    const char* message;
  } cases[] = {
      {"no result file", nullptr, "cannot open"},
      {"no tree", [](ResultFile& f) { f.withTree = false; }, "no tree \"newdata\""},
      {"no background", [](ResultFile& f) { f.withBackground = false; }, "no 2-D histogram \"th2d_bkg_channel\""},
      {"no icinfo", [](ResultFile& f) { f.withIcinfo = false; }, "no vector \"icinfo\""},
      {"short icinfo", [](ResultFile& f) { f.icinfo = {1500}; }, "\"icinfo\" has 1 element(s), 2 are needed"},
      {"no chi-square leaf", [](ResultFile& f) { f.omitLeaf = "beamChi2_fit"; },
       "tree \"newdata\" has no leaf \"beamChi2_fit\""},
      {"damaged basket", [](ResultFile& f) { f.damagedBasket = true; },
       "is damaged: branch ic1_1 of \"newdata\" cannot be read from entry "},
  };
  int seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runList.clear();
    TestRun bad = MakeRun("bad" + std::to_string(seed) + ".root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), seed);
    if (c.damage) {
      c.damage(bad.file);
      Add(bad);
    } else {
      runList += RecordLine(bad.record);
    }
    const TestRun good =
        MakeRun("good" + std::to_string(seed) + ".root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), seed);
    Add(good);
    EXPECT_EQ(Study(Species::kLight), 1);
    EXPECT_NE(err.find("Skipping " + bad.record.Filename + ": "), std::string::npos) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    const auto lines = Table("ic1energyfile");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Fields(lines[0]).back(), good.record.Filename);
    EXPECT_EQ(out.find(bad.record.Filename), std::string::npos) << "no progress line for a skipped run";
    ++seed;
  }
}

TEST_F(StudyTest, MissingPlotsDirectoryIsCreated) {
  Add(MakeRun("run9.root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), 9));
  ASSERT_FALSE(std::filesystem::exists(output + "plots"));
  ASSERT_EQ(Study(Species::kLight), 0) << err;
  EXPECT_TRUE(std::filesystem::is_regular_file(PlotFile("run9.root")));
}

TEST_F(StudyTest, PlotFileThatCannotBeCreatedFailsTheRun) {
  Add(MakeRun("run10.root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), 10));
  Add(MakeRun("run11.root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), 11));
  std::filesystem::create_directories(PlotFile("run10.root"));  // a directory where the file goes
  EXPECT_EQ(Study(Species::kLight), 1);
  EXPECT_NE(err.find("Skipping run10.root: cannot create the plot file"), std::string::npos) << err;
  const auto lines = Table("ic1energyfile");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Fields(lines[0]).back(), "run11.root");
}

// A name too long for the run list's format is rejected and the list goes on; a last record
// without a line end is not processed.
TEST_F(StudyTest, RecordsThatCannotBeHeldAreRejectedAndTheListGoesOn) {
  runList = "1 150 9 2e7 0 " + std::string(50, 'x') + " 5\n";
  Add(MakeRun("run12.root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), 12));
  runList += "3 150 9 2e7 0 run12.root 5";  // the end of the file comes before a line end
  EXPECT_EQ(Study(Species::kLight), 1);
  EXPECT_NE(err.find("record 1: file name " + std::string(50, 'x') + " is longer than 49 characters"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("the last record (run12.root) has no line end and is not processed"), std::string::npos) << err;
  EXPECT_EQ(Table("noisefile").size(), 1u);
}

// A record that cannot be read ends the run list there, as it always did, but the study now says
// which line of which list it was and fails: the runs after it were not done.
TEST_F(StudyTest, UnreadableRecordEndsTheStudyWithAFailure) {
  const struct {
    const char* what;
    std::string third;  // the third line of the run list
    int line;           // the line reading stops at
  } cases[] = {
      {"nan as the energy", "3 nan 9 2e7 0 run23.root 5\n", 3},
      {"text as the intensity", "3 150 9 high 0 run23.root 5\n", 3},
      {"a field missing", "3 150 9 2e7 run23.root 5\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runList.clear();
    Add(MakeRun("run21.root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), 21));
    Add(MakeRun("run22.root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), 22));
    runList += c.third;
    Add(MakeRun("run24.root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), 24));
    EXPECT_EQ(Study(Species::kLight), 1);
    const std::string list = data + "intensitylist_protons.prn";
    EXPECT_NE(err.find(list + ", line " + std::to_string(c.line) + " (record 3): a field that cannot be read"),
              std::string::npos)
        << err;
    const auto lines = Table("ic1energyfile");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Fields(lines[1]).back(), "run22.root");
  }
  // A run list that is not one at all gives no run, and says so.
  runList = "\x7f\x45LF garbage \x01\x02\n";
  EXPECT_EQ(Study(Species::kLight), 1);
  EXPECT_NE(err.find(", line 1 (record 1): a field that cannot be read"), std::string::npos) << err;
}

// ---- the programs -----------------------------------------------------------------------------

namespace {
struct ProgramRun {
  int status = -1;
  std::string out;
};
// Runs `program` in `workdir` with RATESTUDY_DIRNAME set to `dataDir`; standard output captured.
ProgramRun RunProgram(const std::string& program, const std::string& workdir, const std::string& dataDir) {
  ProgramRun result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::chdir(workdir.c_str()) != 0) ::_exit(127);
    ::setenv(kDataDirectoryVariable, dataDir.c_str(), 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}
}  // namespace

TEST_F(StudyTest, ProgramsWriteTablesAndPlotsBelowTheWorkingDirectory) {
  Add(MakeRun("run13.root", 150, 2e7, 5, ProtonAir(150), ProtonPs(150), 13));
  WriteText(data + "intensitylist_protons.prn", runList);
  const std::string data2 = data.substr(0, data.size() - 1);  // the "/" is added
  const ProgramRun light = RunProgram(RATESTUDY_LIGHT_PROGRAM, output, data2);
  EXPECT_EQ(light.status, 0) << light.out;
  EXPECT_EQ(light.out.rfind("Trying to open: " + data + "intensitylist_protons.prn... \n" + data +
                                "intensitylist_protons.prn opened.\nrun13.root\n",
                            0),
            0u)
      << light.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(output + "plots/run13.root_plots"));
  EXPECT_EQ(ReadLines(output + "chi2Fitfile_int_p.txt").size(), 1u);

  // No carbon run list here: the heavy program says so, leaves its tables empty and fails.
  const ProgramRun heavy = RunProgram(RATESTUDY_HEAVY_PROGRAM, output, data2);
  EXPECT_EQ(heavy.status, 1);
  EXPECT_NE(heavy.out.find(data + "intensitylist_carbon.prn not found.\n"), std::string::npos) << heavy.out;
  EXPECT_EQ(std::filesystem::file_size(output + "chi2Fitfile_int_c.txt"), 0u);
}
