// Run set-up by Scintor::Initialize: the settings it takes from the run name, the branches it
// binds for either fibre mat, the result objects it books, what it prints, and runs it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunFixture.h"
#include "TGraphErrors.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TList.h"

using namespace beamscan_test;

namespace {

SyntheticBeam OneSpill() {
  SyntheticBeam beam;
  beam.beamOn = {{4000, 4300}};
  return beam;
}

}  // namespace

TEST(Setup, RunParameters) {
  AnalysisSettings settings;
  settings.baselineEvents = 200;
  settings.prelimEvents = 5000;
  settings.beamLevel = 1.5;
  AnalysedRun run("PiN_run32.root", 6000, OneSpill(), settings);
  ASSERT_FALSE(run->jobFailed) << run.Errors();
  EXPECT_EQ(run->nevents, 6000);
  EXPECT_EQ(run->startTime, 0);
  EXPECT_EQ(run->stopTime, 5999);
  EXPECT_EQ(run->nBaselineEvents, 200);
  EXPECT_EQ(run->nPrelimEvents, 5000);
  EXPECT_EQ(run->beamOnLevel, 1.5);
  EXPECT_EQ(run->readOutFreq, 3000.0);
  EXPECT_EQ(run->intTime, 312);
  EXPECT_TRUE(run->firstMat);
  EXPECT_FALSE(run->isSipm);
  EXPECT_EQ(run->channelWidth, 0.8);
  EXPECT_EQ(run->signalToParticles, 0.55003465003465);
  EXPECT_EQ(run->signalDistScale, 1.0);
  EXPECT_EQ(run->icIntegral, 0.0);
  EXPECT_EQ(run->intSignal, 0.0);
  EXPECT_EQ(run->sigma_pos, 0.1);
  EXPECT_EQ(run->mean_ave, 0.0);
  EXPECT_EQ(run->sigma_ave, 0.0);
  EXPECT_EQ(run->Fit_Fail_Number, 200);
  EXPECT_EQ(run->event_count, 0);
  EXPECT_EQ(run->objectArray.GetSize(), 16);
  EXPECT_EQ(run->objectArray.GetLowerBound(), 0);

  // The result file is open and current; it appears under its name once it is closed complete.
  ASSERT_NE(run->fileOut, nullptr);
  EXPECT_TRUE(run->fileOut->IsOpen());
  EXPECT_EQ(std::string(run->fileOut->GetName()), run.ResultFile());
  EXPECT_FALSE(std::filesystem::exists(run.ResultFile()));
  EXPECT_EQ(gDirectory, static_cast<TDirectory*>(run->fileOut));
  ASSERT_NE(run->newdata, nullptr);
  EXPECT_STREQ(run->newdata->GetName(), "newdata");
  EXPECT_STREQ(run->newdata->GetTitle(), "newdata");
  EXPECT_EQ(run->newdata->GetEntries(), 0);
  EXPECT_EQ(run->newdata->GetListOfBranches()->GetEntries(), 0);
}

// Every object booked in the result file before the processing chain, with its exact name,
// title and binning (N = samples of the run).
TEST(Setup, ResultObjectsBooked) {
  constexpr int N = 1500;
  AnalysedRun run("PiN_run32.root", N, OneSpill());
  const struct Booking {
    TH1* hist;
    const char* className;
    const char* name;
    const char* title;
    int nx;
    double xmin, xmax;
    int ny = 0;
    double ymin = 0, ymax = 0;
  } bookings[] = {
      {run->timePosHist, "TH2D", "timePosHist", "beam position", 64, 0.5, 64.5, N, 0, N - 1},
      {run->SignalErrHist, "TH2D", "SignalErrHist", "SignalErrHist", 64, 0.5, 64.5, 200, 0, -1},
      {run->chisquareDist, "TH1D", "chiqsuareDist", "chiqsuareDist", 100, -1, -1},
      {run->prelimBeam, "TH1D", "prelimBeam", "preliminary beam profile", 64, 0.5, 64.5},
      {run->beamPosHist, "TH1D", "beamPosHist", "mean positions", 3000, 0, 51.2},
      {run->beamWidthHist, "TH1D", "beamWidthHist", "beam width", 500, 0, 50},
      {run->signalComp, "TH1D", "signalComp", "signalComp", 200, -1, 1},
      {run->positionComp, "TH1D", "positionComp", "positionComp", 200, -3, 3},
      {run->widthComp, "TH1D", "widthComp", "widthComp", 200, 0, 3.5},
      {run->ic1Hist, "TH1D", "ic1Hist", "ic1Hist", N, 0, N - 1},
      {run->ic2Hist, "TH1D", "ic2Hist", "ic2Hist", N, 0, N - 1},
      {run->sigHist, "TH1D", "sigHist", "sigHist", N, 0, N - 1},
      {run->sigHist_weighted, "TH1D", "sigHist_weighted", "sigHist_weighted", N, 0, N - 1},
      {run->fibreHist, "TH1D", "fibreHist", "fibreHist", N, 0, N - 1},
      {run->fibreHist_weighted, "TH1D", "fibreHist_weighted", "fibreHist_weighted", N, 0, N - 1},
      {run->mwpcHist, "TH1D", "mwpcHist", "mwpcHist", N, 0, N - 1},
      {run->mw1_focusxHist, "TH1D", "mw1_focusxHist", "mw1_focusxHist", N, 0, N - 1},
      {run->mw1_focusyHist, "TH1D", "mw1_focusyHist", "mw1_focusyHist", N, 0, N - 1},
      {run->mw2_focusxHist, "TH1D", "mw2_focusxHist", "mw2_focusxHist", N, 0, N - 1},
      {run->mw2_focusyHist, "TH1D", "mw2_focusyHist", "mw2_focusyHist", N, 0, N - 1},
      {run->mw1_posxHist, "TH1D", "mw1_posxHist", "mw1_posxHist", N, 0, N - 1},
      {run->mw1_posyHist, "TH1D", "mw1_posyHist", "mw1_posyHist", N, 0, N - 1},
      {run->mw2_posxHist, "TH1D", "mw2_posxHist", "mw2_posxHist", N, 0, N - 1},
      {run->mw2_posyHist, "TH1D", "mw2_posyHist", "mw2_posyHist", N, 0, N - 1},
      {run->mwPosX, "TH1D", "mwPosX", "", 200, 0, 20},
      {run->mwFocusX, "TH1D", "mwFocusX", "", 200, 2, 3.5},
      {run->beamPosX, "TH1D", "beamPosX", "", 200, 20, 30},
      {run->beamFocusX, "TH1D", "beamFocusX", "", 200, 0, 20},
  };

  // In this order in the result file's directory, after the result tree and before what the
  // processing chain creates.
  std::vector<std::string> listed;
  TIter next(run->fileOut->GetList());
  while (TObject* obj = next()) listed.push_back(obj->GetName());
  std::vector<std::string> expected{"newdata"};
  for (const auto& b : bookings) expected.push_back(b.name);
  ASSERT_GE(listed.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + expected.size()), expected);

  for (const auto& b : bookings) {
    SCOPED_TRACE(b.name);
    ASSERT_NE(b.hist, nullptr);
    EXPECT_STREQ(b.hist->ClassName(), b.className);
    EXPECT_STREQ(b.hist->GetName(), b.name);
    EXPECT_STREQ(b.hist->GetTitle(), b.title);
    EXPECT_EQ(b.hist->GetNbinsX(), b.nx);
    // Automatic ranges (upper limit not above the lower) are fixed only by the first entries.
    if (b.xmax > b.xmin) {
      EXPECT_DOUBLE_EQ(b.hist->GetXaxis()->GetXmin(), b.xmin);
      EXPECT_DOUBLE_EQ(b.hist->GetXaxis()->GetXmax(), b.xmax);
    }
    if (b.ny) {
      EXPECT_EQ(b.hist->GetNbinsY(), b.ny);
      if (b.ymax > b.ymin) {
        EXPECT_DOUBLE_EQ(b.hist->GetYaxis()->GetXmin(), b.ymin);
        EXPECT_DOUBLE_EQ(b.hist->GetYaxis()->GetXmax(), b.ymax);
      }
    }
  }

  // Graphs: two with a point per sample, named; two empty ones without a name.
  const struct {
    TGraphErrors* graph;
    const char* name;
    int points;
  } graphs[] = {{run->beamPosTimeGraph, "beamPosTimeGraph", N},
                {run->signalTimeGraph, "signalTimeGraph", N},
                {run->sigIcScatterGraph, "", 0},
                {run->mwPosScatterGraph, "", 0}};
  for (const auto& g : graphs) {
    SCOPED_TRACE(g.name);
    ASSERT_NE(g.graph, nullptr);
    EXPECT_STREQ(g.graph->GetName(), g.name);
    EXPECT_EQ(g.graph->GetN(), g.points);
  }
}

TEST(Setup, SipmRun) {
  AnalysedRun run("PiN_run32_sipm.root", 1500, OneSpill());
  ASSERT_FALSE(run->jobFailed) << run.Errors();
  EXPECT_TRUE(run->isSipm);
  EXPECT_EQ(run->channelWidth, 0.25);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(run->baseline[k], 0.0) << k;
  EXPECT_DOUBLE_EQ(run->beamPosHist->GetXaxis()->GetXmax(), 16.0);
  ASSERT_NE(run->fileOut, nullptr);
  EXPECT_EQ(std::string(run->fileOut->GetName()), run.ResultFile());
}

// The second mat is read mirrored: "ch127" is channel 0, "ch64" channel 63.
TEST(Setup, SecondMatMirrored) {
  AnalysisSettings settings;
  settings.firstMat = false;
  AnalysedRun run("PiN_run32.root", 1500, [](int i, RunSample& s) {
    for (int c = 0; c < 128; ++c) s.ch[c] = (c < 64 ? 5000.0 : 1000.0 * c) + (i == 1499 ? 0.5 : 0.0);
  }, settings);
  ASSERT_FALSE(run->jobFailed) << run.Errors();
  EXPECT_FALSE(run->firstMat);
  // The last sample read is the last one of the baseline stretch.
  for (int n = 0; n < 64; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(run->channels[63 - n], 1000.0 * (64 + n) + 0.5);
    EXPECT_NEAR(run->baseline[63 - n], 1000.0 * (64 + n) + 0.005, 1e-9);
    ASSERT_NE(run->b_channels[n], nullptr);
    EXPECT_EQ(std::string(run->b_channels[n]->GetName()), "ch" + std::to_string(64 + n));
  }
  std::string names;
  for (int c = 64; c < 128; ++c) names += "ch" + std::to_string(c) + "\n";
  EXPECT_EQ(run.Output().substr(0, names.size()), names);
  ASSERT_NE(run->fileOut, nullptr);
  EXPECT_EQ(std::string(run->fileOut->GetName()), run.ResultFile("SAVE_mat2_"));
}

TEST(Setup, FirstMatBranches) {
  AnalysedRun run("PiN_run32.root", 1500, OneSpill());
  for (int n = 0; n < 64; ++n) {
    ASSERT_NE(run->b_channels[n], nullptr);
    EXPECT_EQ(std::string(run->b_channels[n]->GetName()), ChannelBranch(n));
  }
  const std::pair<TBranch*, const char*> references[] = {
      {run->b_time, "time"},         {run->b_ic1, "ic1"},           {run->b_ic2, "ic2"},
      {run->b_mw1_focusx, "mw1_focusx"}, {run->b_mw1_focusy, "mw1_focusy"}, {run->b_mw2_focusx, "mw2_focusx"},
      {run->b_mw2_focusy, "mw2_focusy"}, {run->b_mw1_posx, "mw1_posx"},     {run->b_mw1_posy, "mw1_posy"},
      {run->b_mw2_posx, "mw2_posx"},     {run->b_mw2_posy, "mw2_posy"}};
  for (const auto& [branch, name] : references) {
    ASSERT_NE(branch, nullptr) << name;
    EXPECT_STREQ(branch->GetName(), name);
  }
  // Nothing printed before the centre channel for the first mat.
  EXPECT_EQ(run.Output().rfind("\ncenter channel: ", 0), 0u) << run.Output();
}

// What Initialize prints, in order: the centre channel, a progress line every 10000 samples, the
// fit of the peak sample (ROOT's fit summary), the peak sample.
TEST(Setup, PrintedLines) {
  SyntheticBeam beam;
  beam.beamOn = {{6000, 9000}, {13000, 16000}};
  AnalysedRun run("PiN_run32.root", 20001, beam);
  const std::string& out = run.Output();
  const auto centre = out.find("\ncenter channel: 32 \n");
  const auto progress = out.find("Event: 10000 / 20001 \n");
  const auto second = out.find("Event: 20000 / 20001 \n");
  const std::string last = "HighestBin: " + std::to_string(run->highestTimeBin) + " \n";
  ASSERT_EQ(centre, 0u) << out;
  ASSERT_NE(progress, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(progress, second);
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
  EXPECT_EQ(out.find("Event: ", second + 1), std::string::npos) << out;
  EXPECT_EQ(run->highestTimeBin, 6000);
}

// ---- runs that cannot be analysed --------------------------------------------------------------

// The run is refused before the result file is created, with a message naming the file and
// what is wrong on standard error.
TEST(Setup, UnusableRunTrees) {
  const struct {
    const char* what;
    RunTreeLayout layout;
    std::vector<std::string> message;
  } cases[] = {
      {"no tree", {{}, false}, {"holds no tree \"t\""}},
      {"no channel branch", {{"ch17"}, true}, {"lacks the branches ch17"}},
      {"no reference branches", {{"time", "mw2_posy", "ic1"}, true}, {"time", "ic1", "mw2_posy"}},
      // Branches of the other mat are not needed.
      {"second mat missing", {{"ch64", "ch127"}, true}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnalysedRun run("PiN_run32.root", 1200, OneSpill(), {}, c.layout);
    const bool refused = !c.message.empty();
    EXPECT_EQ(run->jobFailed, refused);
    EXPECT_EQ(run->fileOut != nullptr, !refused);
    EXPECT_FALSE(std::filesystem::exists(run.ResultFile()));
    for (const auto& text : c.message) EXPECT_NE(run.Errors().find(text), std::string::npos) << run.Errors();
    if (refused) {
      EXPECT_NE(run.Errors().find(run.Scratch().File("pin/PiN_run32.root")), std::string::npos) << run.Errors();
      EXPECT_EQ(run->fileOut, nullptr);
    }
  }
}

TEST(Setup, MissingRunTreeFileIsNotCreated) {
  testfiles::ScratchDir scratch;
  std::filesystem::create_directories(scratch.Path() / "pin");
  const std::string dir = scratch.Path().string() + "/";
  Scintor scintor;
  testing::internal::CaptureStderr();
  scintor.Initialize(dir.c_str(), "PiN_run9.root", 100, 10000, 1.0, true, 3000.0, 312);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(scintor.jobFailed);
  EXPECT_NE(errors.find(scratch.File("pin/PiN_run9.root") + " does not exist"), std::string::npos) << errors;
  EXPECT_FALSE(std::filesystem::exists(scratch.File("pin/PiN_run9.root")));
  EXPECT_FALSE(std::filesystem::exists(scratch.File("SAVE_PiN_run9.root")));
}

TEST(Setup, ResultFileThatCannotBeCreated) {
  testfiles::ScratchDir scratch;
  std::filesystem::create_directories(scratch.Path() / "pin");
  WriteRunTree(scratch.File("pin/PiN_run9.root"), 1200, OneSpill());
  // A directory where the result file should go.
  std::filesystem::create_directories(scratch.Path() / "SAVE_PiN_run9.root");
  const std::string dir = scratch.Path().string() + "/";
  Scintor scintor;
  testing::internal::CaptureStderr();
  scintor.Initialize(dir.c_str(), "PiN_run9.root", 100, 10000, 1.0, true, 3000.0, 312);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(scintor.jobFailed);
  EXPECT_NE(errors.find("cannot create the result file " + scratch.File("SAVE_PiN_run9.root")), std::string::npos)
      << errors;
  EXPECT_EQ(scintor.fileOut, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(scratch.File("SAVE_PiN_run9.root")));
}

// Runs too short for anything: the chain still runs through, with the defaults it starts from.
TEST(Setup, RunsOfAlmostNoSamples) {
  for (int samples : {0, 1, 2}) {
    SCOPED_TRACE(samples);
    AnalysedRun run("PiN_run32.root", samples, OneSpill());
    ASSERT_FALSE(run->jobFailed) << run.Errors();
    EXPECT_EQ(run->nevents, samples);
    EXPECT_EQ(run->stopTime, samples - 1);
    EXPECT_EQ(run->highestChannelBin, 0);
    EXPECT_EQ(run->spillTimes, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(run->timePosHist->GetNbinsY(), std::max(samples, 1));
  }
}
