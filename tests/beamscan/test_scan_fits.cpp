// The per-sample Gaussian fits on realistic beam profiles (a generated run): the fixed-size solver
// of the built-in shapes against the general minimiser, which finds the minimum far inside
// Minuit's tolerance, sample by sample, including samples without beam, beams cut by the edge of
// the mat and fits whose width limit is active.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>

#include "HistFitter.h"
#include "TF1.h"
#include "TFile.h"
#include "TGraphErrors.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TestFiles.h"
#include "scintor.h"

#if defined(BEAMGEN_EXECUTABLE)
namespace {

struct FitOutcome {
  int status = 0;
  double params[3]{}, errors[3]{}, chi2 = 0;
  int ndf = 0;
  bool atWidthLimit = false;
};

// Fits `graph` from the same state of the function, with the solver the tuning selects.
FitOutcome FitFromScratch(TGraphErrors& graph, TF1& f, double start[3], double low, double high, bool shapeSolver) {
  rootlite::fit::GetTuning().shapeSolver = shapeSolver;
  f.SetParameters(start[0], start[1], start[2]);
  const double noErrors[3] = {0, 0, 0};
  f.SetParErrors(noErrors);
  for (int i = 0; i < 3; ++i) f.SetParLimits(i, 0, 0);
  FitOutcome out;
  out.status = graph.Fit(&f, "Q0N", "", low, high);
  rootlite::fit::GetTuning().shapeSolver = true;
  for (int i = 0; i < 3; ++i) {
    out.params[i] = f.GetParameter(i);
    out.errors[i] = f.GetParError(i);
  }
  out.chi2 = f.GetChisquare();
  out.ndf = f.GetNDF();
  double lo = 0, hi = 0;
  f.GetParLimits(2, lo, hi);
  out.atWidthLimit = lo < hi && (out.params[2] - lo < 0.01 * (hi - lo) || hi - out.params[2] < 0.01 * (hi - lo));
  return out;
}

TEST(ScanFits, ShapeSolverAgreesWithTheGeneralMinimiserOnGeneratedProfiles) {
  testfiles::ScratchDir scratch;
  const std::string root = scratch.Path().string() + "/";
  const std::string command = std::string(BEAMGEN_EXECUTABLE) + " --root '" + root +
                              "' --seed 8 --runs 1 --samples 20000 --only runtrees >/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  const std::string dataDir = root + "SOLWEN_26-11-2016/with_timestamp/";

  auto scintor = std::make_unique<Scintor>();
  testing::internal::CaptureStdout();
  scintor->Initialize(dataDir.c_str(), "PiN_run1.root", 5000, 10000, 1.0, true, 3000.0, 312);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(scintor->jobFailed);
  const double centre = scintor->prelimBeam->GetMean(1), width = scintor->prelimBeam->GetStdDev(1);

  TF1 f("agreement_gaus", "gaus", 1, 64);
  // The scan's window, all 65 points, and the beam moved to the edge of the mat (its tail cut off).
  struct Case {
    const char* what;
    int shift;  // channels the profile is moved by
    double low, high;
  } cases[] = {{"window", 0, centre - 3 * width, centre + 3 * width},
               {"all points", 0, 0, 0},
               {"beam at the edge", 27, 0, 0}};
  int fits = 0, beamless = 0, edge = 0, limited = 0, failed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int t = 1; t < scintor->nevents; t += 13) {
      std::unique_ptr<TGraphErrors> graph(scintor->GetChannelGraph(t, 0));
      if (c.shift != 0) {
        for (int ch = 64; ch >= 1; --ch) {
          const int from = ch - c.shift;
          graph->SetPoint(ch, ch, from >= 1 ? graph->GetY()[from] : graph->GetY()[1]);
        }
      }
      double start[3] = {2000, centre, width};
      const FitOutcome reference = FitFromScratch(*graph, f, start, c.low, c.high, false);
      const FitOutcome fast = FitFromScratch(*graph, f, start, c.low, c.high, true);
      SCOPED_TRACE(t);
      ++fits;
      // A sample the scan would use: in a spill's scanned stretch, beam-on at the centre channel.
      bool inSpill = false;
      for (const auto& [first, second] : scintor->spillTimes) inSpill = inSpill || (t >= first + 200 && t <= second);
      const bool beam = inSpill && graph->GetY()[scintor->highestChannelBin + c.shift] > scintor->beamOnAdcVal;
      beamless += !beam;
      edge += c.shift != 0;
      limited += reference.atWidthLimit;
      EXPECT_EQ(fast.ndf, reference.ndf);
      // Without beam the chi2 is flat and has many shallow minima: any of them will do (the scan
      // does not use such fits).
      if (!beam) continue;
      if (reference.status != 0) {
        // No minimum to Minuit's precision: the fast fit must not claim one either.
        ++failed;
        EXPECT_NE(fast.status, 0);
        continue;
      }
      EXPECT_EQ(fast.status, 0);
      EXPECT_NEAR(fast.chi2, reference.chi2, 1e-5 * reference.chi2 + 1e-9);
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(fast.params[i], reference.params[i], 0.01 * reference.errors[i]);
        EXPECT_NEAR(fast.errors[i], reference.errors[i], 1e-3 * reference.errors[i]);
      }
      if (HasFailure()) return;
    }
  }
  // The run holds all the kinds of fits the comparison is for.
  EXPECT_GT(fits, 3000);
  EXPECT_GT(beamless, 100);
  EXPECT_GT(edge, 1000);
  std::printf("fits %d, without beam %d, beam at the edge %d, width limit active %d, failed %d\n", fits, beamless, edge,
              limited, failed);
  scintor->fileIn->Close();
  scintor->Close();
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The run tree is read, the baselines subtracted, the preliminary profile summed, the summed
// signals and reference histories of the event pass taken and the fits of the scan made on worker
// threads (the fits of one block while the one before is applied in sample order), and the
// histograms only the scan fills are filled one per thread: the result file is the same, byte for
// byte, whatever the number of threads (2: a single worker beside the applying thread), for the
// fibre mat and for a SiPM read-out (its channels reordered in the map).
TEST(ScanFits, ResultFileIsTheSameForOneAndManyThreads) {
  testfiles::ScratchDir scratch;
  const std::string root = scratch.Path().string() + "/";
  const std::string generate = std::string(BEAMGEN_EXECUTABLE) + " --root '" + root +
                               "' --seed 4 --runs 1 --samples 30000 --only runtrees >/dev/null";
  int status = std::system(generate.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << generate;
  const std::string dataDir = root + "SOLWEN_26-11-2016/with_timestamp/";
  for (const std::string run : {"PiN_run1.root", "PiN_run5_sipm.root"}) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(std::filesystem::exists(dataDir + "pin/" + run));
    std::string previous;
    for (const char* threads : {"1", "4", "2", "1"}) {
      SCOPED_TRACE(threads);
      const std::string command = std::string("SOURCE_DATE_EPOCH=1500000000 BEAMSCAN_THREADS=") + threads +
                                  " BEAMSCAN_DIRNAME='" + dataDir + "' " + BEAMSCAN_EXECUTABLE + " " + run +
                                  " >/dev/null 2>&1";
      status = std::system(command.c_str());
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
      const std::string result = Bytes(dataDir + "SAVE_" + run);
      ASSERT_GT(result.size(), 100000u);
      if (!previous.empty()) {
        EXPECT_TRUE(result == previous) << "the result file differs";
      }
      previous = result;
      std::filesystem::remove(dataDir + "SAVE_" + run);
    }
  }
}

}  // namespace
#endif
