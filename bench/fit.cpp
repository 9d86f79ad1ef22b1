// The per-sample Gaussian fit of the run analysis on realistic beam profiles: the samples that
// beamscan's scan fits in the spills of a generated run (beamgen), 65-point channel graphs with
// x errors 0.8/sqrt(12) and the channel noise as y errors, fitted over the scan's window, on one
// thread. Measured in the same run on the same profiles:
//   - the fixed-size solver as the scan calls it (no object touched; Gaussian sums over four
//     points at a time, analytic Hessian),
//   - the same through TGraph::Fit (a graph and a stored function per fit),
//   - the general minimiser (GSL's trust-region driver, analytic Jacobian) that fitted them before,
//   - a generic use of GSL's driver: numerical Jacobian, a fresh workspace per fit.
// Prints fits per second (wall and CPU) and the ratios against the generic driver.
//
//   bench_fit [SAMPLES]   (samples of the generated run, default 150000)
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HistFitter.h"
#include "TF1.h"
#include "TFile.h"
#include "TGraphErrors.h"
#include "TH1D.h"
#include "scintor.h"

#include "SyntheticBeamRun.h"

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct Profiles {
  std::vector<std::array<double, 65>> y;
  std::array<double, 65> x{}, ex{}, ey{};
  double low = 0, high = 0, centre = 0, width = 0;
};

// The profiles the scan fits: every sample from 200 after a spill's start to its end.
Profiles ScanProfiles(long samples) {
  const beambench::RunFile run = beambench::GenerateBeamgenRun("bench_fit", samples);
  Profiles p;
  auto scintor = std::make_unique<Scintor>();
  {
    beambench::QuietStdout quiet;
    scintor->Initialize(run.dir.c_str(), run.name.c_str(), 5000, 10000, 1.0, true, beambench::kSampleRate, 312);
  }
  if (scintor->jobFailed) std::exit(1);
  p.centre = scintor->prelimBeam->GetMean(1);
  p.width = scintor->prelimBeam->GetStdDev(1);
  p.low = p.centre - 3 * p.width;
  p.high = p.centre + 3 * p.width;
  for (int c = 1; c <= 64; ++c) {
    p.x[static_cast<size_t>(c)] = c;
    p.ex[static_cast<size_t>(c)] = 0.8 / std::sqrt(12.0);
    p.ey[static_cast<size_t>(c)] = scintor->channelErrors[static_cast<size_t>(c - 1)];
  }
  for (const auto& [first, second] : scintor->spillTimes)
    for (int t = first + 200; t <= second; ++t) {
      std::array<double, 65> y{};
      const double* bins = scintor->SampleChannels(t);
      for (int c = 1; c <= 64; ++c) y[static_cast<size_t>(c)] = bins ? bins[c] : 0.0;
      p.y.push_back(y);
    }
  scintor->fileIn->Close();
  scintor->Close();
  std::filesystem::remove_all(std::filesystem::path(run.dir).parent_path().parent_path().parent_path());
  return p;
}

struct Rate {
  double wallPerSecond = 0, cpuPerSecond = 0;
  long failed = 0;
};

// Fits the profiles (as many as `count`) with `fit`, which returns the fit status.
Rate Measure(const Profiles& p, size_t count, const std::function<int(const std::array<double, 65>&)>& fit) {
  Rate rate;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadCpuSeconds();
  for (size_t i = 0; i < count; ++i) rate.failed += fit(p.y[i % p.y.size()]) != 0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ThreadCpuSeconds() - cpuStart;
  rate.wallPerSecond = static_cast<double>(count) / wall;
  rate.cpuPerSecond = static_cast<double>(count) / cpu;
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const long samples = argc > 1 ? std::atol(argv[1]) : 150'000;
  const Profiles p = ScanProfiles(samples);
  if (p.y.empty()) {
    std::printf("the generated run has no scanned sample\n");
    return 1;
  }
  double load = 0;
  if (std::ifstream loadavg("/proc/loadavg"); loadavg) loadavg >> load;
  std::printf("%zu beam profiles of the spills of a generated run of %ld samples, window %.2f +- 3 x %.2f channels, "
              "one thread, load %.1f\n",
              p.y.size(), samples, p.centre, p.width, load);

  TF1 gaus("gaus_2", "gaus", 1, 64);
  gaus.SetParameters(2000, p.centre, p.width);
  const rootlite::fit::ShapeModel model = rootlite::fit::TakeShapeModel(gaus);
  rootlite::fit::Tuning& tuning = rootlite::fit::GetTuning();
  auto configure = [&](bool shapeSolver, bool analytic, bool reuse) {
    tuning.shapeSolver = shapeSolver;
    tuning.analyticDerivatives = analytic;
    tuning.reuseWorkspaces = reuse;
  };
  auto graphFit = [&](const std::array<double, 65>& y) {
    TGraphErrors graph(65, p.x.data(), y.data(), p.ex.data(), p.ey.data());
    return graph.Fit(&gaus, "Q0", "", p.low, p.high);
  };

  const size_t all = p.y.size();
  configure(true, true, true);
  rootlite::fit::ShapeFitResult result;
  long passes = 0;
  const size_t scanFits = std::max<size_t>(all, 100000);
  const Rate scan = Measure(p, scanFits, [&](const std::array<double, 65>& y) {
    rootlite::fit::FitGraphPoints(model, 65, p.x.data(), y.data(), p.ex.data(), p.ey.data(), "Q0", p.low, p.high,
                                  result);
    passes += result.calls;
    return result.status;
  });
  const Rate viaGraph = Measure(p, std::max<size_t>(all, 50000), graphFit);
  configure(false, true, true);
  const Rate general = Measure(p, std::min<size_t>(all, 20000), graphFit);
  configure(false, false, false);
  const Rate generic = Measure(p, std::min<size_t>(all, 5000), graphFit);
  configure(true, true, true);

  auto line = [&](const char* what, const Rate& r) {
    std::printf("%-58s %9.0f fits/s wall %9.0f fits/s CPU  %6.1f x generic (CPU)  failed %ld\n", what,
                r.wallPerSecond, r.cpuPerSecond, r.cpuPerSecond / generic.cpuPerSecond, r.failed);
  };
  line("fixed-size Levenberg-Marquardt, as the scan calls it", scan);
  line("the same through TGraph::Fit (graph and stored function)", viaGraph);
  line("GSL trust-region driver, analytic Jacobian (before)", general);
  line("GSL trust-region driver, numerical Jacobian (generic)", generic);
  std::printf("the fixed-size solver makes %.1f passes over the points per fit\n",
              static_cast<double>(passes) / static_cast<double>(scanFits));
  return 0;
}
