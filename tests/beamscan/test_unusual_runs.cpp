// Runs whose numbers would mean nothing without a word: channel values that are not numbers, a
// run shorter than the baseline stretch, a run without beam; and the profile label of a SiPM run,
// whose pitch differs from the 0.8 mm of the drawn axis.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "RunFixture.h"
#include "TCanvas.h"
#include "TF1.h"
#include "TGraphErrors.h"
#include "TH2D.h"
#include "TList.h"
#include "TText.h"

using namespace beamscan_test;

namespace {

SyntheticBeam BeamIn(int first, int end) {
  SyntheticBeam beam;
  beam.beamOn = {{first, end}};
  return beam;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// Ten values of ch40 that are not numbers (in the beam and in the baseline stretch): each counts
// as 0, the results stay finite, and one message gives the count and the first sample.
TEST(UnusualRuns, ChannelValuesThatAreNotNumbers) {
  const SyntheticBeam beam = BeamIn(4000, 4300);
  AnalysedRun run("PiN_run1.root", 6000, [&](int i, RunSample& s) {
    beam(i, s);
    if (i >= 4100 && i < 4105) s.ch[40] = std::numeric_limits<double>::quiet_NaN();
    if (i >= 5995) s.ch[40] = i % 2 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  });
  ASSERT_FALSE(run->jobFailed) << run.Errors();
  EXPECT_EQ(Occurrences(run.Errors(), "not numbers"), 1u) << run.Errors();
  EXPECT_NE(run.Errors().find(run.Scratch().File("pin/PiN_run1.root") +
                              ": 10 channel values are not numbers (NaN or infinite), the first in sample 4100 (ch40)"),
            std::string::npos)
      << run.Errors();
  EXPECT_TRUE(std::isfinite(run->completeIntegral));
  EXPECT_TRUE(std::isfinite(run->baseline[40]));
  EXPECT_TRUE(std::isfinite(run->prelimMean));
  EXPECT_EQ(run->highestChannelBin, beam.CentreIndex());
  EXPECT_EQ(run->spillTimes, (std::vector<std::pair<int, int>>{{4000, 4300}}));
  // Baseline subtracted, the missing value adds nothing to the map; its baseline is the pedestal.
  EXPECT_EQ(run->timePosHist->GetBinContent(41, 4100), 0.0);
  EXPECT_NE(run->timePosHist->GetBinContent(41, 4099), 0.0);
  EXPECT_NEAR(run->baseline[40], beam.Pedestal(40), 0.1);
}

// Shorter than the baseline stretch: the threshold comes from the whole run and no sample can be
// beam-on, which the warning says; the average profile then has no beam to fit.
TEST(UnusualRuns, RunShorterThanTheBaselineStretch) {
  AnalysisSettings settings;
  settings.baselineEvents = 200;
  AnalysedRun run("PiN_run1.root", 150, BeamIn(60, 120), settings);
  ASSERT_FALSE(run->jobFailed) << run.Errors();
  EXPECT_NE(run.Errors().find("PiN_run1.root holds 150 samples, fewer than the 200 of the baseline stretch"),
            std::string::npos)
      << run.Errors();
  EXPECT_NE(run.Errors().find("no sample is beam-on"), std::string::npos) << run.Errors();

  run->fwhm = 5;
  testing::internal::CaptureStderr();
  delete run->FitAverage();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run->fwhm, 0);
  EXPECT_NE(errors.find("avgGraph: the run has no beam-on sample"), std::string::npos) << errors;
}

// A long run that never goes beam-on: no fit to its noise, fwhm 0 and a warning; a run with beam
// gets neither warning.
TEST(UnusualRuns, RunWithoutBeam) {
  const struct {
    const char* name;
    SyntheticBeam beam;
    bool beamless;
  } cases[] = {{"no beam", SyntheticBeam{}, true}, {"one spill", BeamIn(4000, 4300), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysedRun run("PiN_run1.root", 5000, c.beam);
    ASSERT_FALSE(run->jobFailed) << run.Errors();
    EXPECT_EQ(run.Errors().find("baseline stretch"), std::string::npos) << run.Errors();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    TCanvas* average = run->FitAverage();
    const std::string errors = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(average->GetName(), "avgGraph");
    EXPECT_EQ(errors.find("no beam-on sample") != std::string::npos, c.beamless) << errors;
    if (c.beamless) EXPECT_EQ(run->fwhm, 0);
    else EXPECT_GT(run->fwhm, 0);
    delete average;
  }
}

// SiPM read-out (0.25 mm pitch): the profile is drawn at 0.8 mm per channel like a fibre mat's,
// and its label gives the width in millimetres of the SiPM array.
TEST(UnusualRuns, SipmProfileLabelInMillimetres) {
  SyntheticBeam beam = BeamIn(4000, 4300);
  beam.pedestal = 0;  // SiPM channels have no pedestal
  beam.noiseScale = 0;
  AnalysedRun run("PiN_run1_sipm.root", 5000, beam);
  ASSERT_TRUE(run->isSipm);
  TCanvas* canvas = run->PrintProfile(0);
  auto* graph = dynamic_cast<TGraphErrors*>(canvas->GetListOfPrimitives()->First());
  ASSERT_NE(graph, nullptr);
  const TF1* gaus = graph->GetFunction("gaus");
  ASSERT_NE(gaus, nullptr);
  const double fittedFwhmMm = 2 * std::sqrt(2 * std::log(2.0)) * gaus->GetParameter(2) / 0.8 * 0.25;
  EXPECT_NEAR(run->fwhm, fittedFwhmMm, 0.01 * fittedFwhmMm);
  const TText* label = nullptr;
  for (TObject* obj : *canvas->GetListOfPrimitives())
    if (auto* text = dynamic_cast<TText*>(obj)) label = text;
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label->GetTitle(), TString::Format("fwhm = %.3f mm", run->fwhm).Data());
  delete canvas;
}
