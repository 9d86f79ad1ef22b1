// The per-sample fits of beamscan (calcTimeCenters over every spill) on a generated run tree
// (beamgen) of a million samples, against two baselines measured in the same run on the same samples: building each
// sample's channel graph alone, and building and fitting it. Prints the samples fitted per
// second and the share of the scan's time that the fits take.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TF1.h"
#include "TFile.h"
#include "TGraphErrors.h"
#include "TH1D.h"
#include "TString.h"
#include "TTree.h"
#include "scintor.h"

#include "BenchReporter.h"
#include "SyntheticBeamRun.h"

namespace {

using beambench::QuietStdout;

constexpr long kSamples = 1'000'000;
// The scan of a spill starts this many samples after its first beam-on sample.
constexpr int kSpillRise = 200;



std::string Generate() { return beambench::GenerateBeamgenRun("bench_beamscan_fits", kSamples).dir; }


// The analysed run, up to and including one time-centre summary (which books what the scan
// fills), and the scan's fit window.
struct ScanSetup {
  std::string dir;
  Scintor scintor;
  double windowCentre = 0, windowSigma = 0;
  long scannedSamples = 0;  // samples one scan of every spill visits
  bool ok = false;
};

ScanSetup& Setup() {
  static ScanSetup* setup = [] {
    auto* s = new ScanSetup;
    s->dir = Generate();
    QuietStdout quiet;
    s->scintor.Initialize(s->dir.c_str(), "PiN_run1.root", 5000, 10000, 1.0, true, beambench::kSampleRate, 312);
    if (s->scintor.jobFailed) return s;
    s->scintor.fileOut->cd();
    for (int k = 0; k < 5; ++k) delete s->scintor.GetChannelSlice2(-1, k);
    s->scintor.GetTimeCenters();
    s->windowCentre = s->scintor.prelimBeam->GetMean(1);
    s->windowSigma = s->scintor.prelimBeam->GetStdDev(1);
    for (const auto& [first, second] : s->scintor.spillTimes)
      if (second >= first + kSpillRise) s->scannedSamples += second - first - kSpillRise + 1;
    s->ok = true;
    return s;
  }();
  return *setup;
}

// The scan as the time-centre summary runs it: every spill, fit window of the preliminary profile.
void Scan(benchmark::State& state) {
  ScanSetup& s = Setup();
  if (!s.ok) {
    state.SkipWithError("the run could not be analysed");
    return;
  }
  for (auto _ : state) {
    QuietStdout quiet;
    for (const auto& [first, second] : s.scintor.spillTimes) {
      s.scintor.mean_ave = s.windowCentre;
      s.scintor.sigma_ave = s.windowSigma;
      delete s.scintor.calcTimeCenters(first + kSpillRise, second);
    }
  }
  state.counters["samples"] = static_cast<double>(s.scannedSamples);
}

// The same samples: each channel graph built and, with `fit`, fitted as the scan fits it.
void GraphsOfTheScan(benchmark::State& state, bool fit) {
  ScanSetup& s = Setup();
  if (!s.ok) {
    state.SkipWithError("the run could not be analysed");
    return;
  }
  TF1* function = new TF1("gaus_2", "gaus", 1, 64);
  const double low = s.windowCentre - 3 * s.windowSigma, high = s.windowCentre + 3 * s.windowSigma;
  for (auto _ : state) {
    double sum = 0;
    for (const auto& [first, second] : s.scintor.spillTimes) {
      for (int t = first + kSpillRise; t <= second; ++t) {
        TGraphErrors* graph = s.scintor.GetChannelGraph(t, 0);
        if (fit) {
          graph->Fit("gaus_2", "Q0", "", low, high);
          if (const TF1* f = graph->GetFunction("gaus_2")) sum += f->GetParameter(1);
        }
        sum += graph->GetN();
        delete graph;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  delete function;
}

void Graphs(benchmark::State& state) { GraphsOfTheScan(state, false); }
void GraphsAndFits(benchmark::State& state) { GraphsOfTheScan(state, true); }

BENCHMARK(Graphs)->Name("scan/graphs_only")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(GraphsAndFits)->Name("scan/graphs_and_fits")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Scan)->Name("scan/calcTimeCenters")->Unit(benchmark::kMillisecond)->Iterations(1);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ScanSetup& s = Setup();
  std::printf("run tree: %ld samples, %zu spills, %ld samples scanned per pass\n", kSamples, s.scintor.spillTimes.size(),
              s.scannedSamples);
  SecondsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double graphs = reporter.Seconds("scan/graphs_only");
  const double fits = reporter.Seconds("scan/graphs_and_fits");
  const double scan = reporter.Seconds("scan/calcTimeCenters");
  const double n = static_cast<double>(s.scannedSamples);
  std::printf("\nscan of every spill        %7.2f s  %8.0f samples/s  %6.2f us/sample\n", scan, n / scan, 1e6 * scan / n);
  std::printf("channel graphs alone       %7.2f s  (%.2f x the scan)\n", graphs, graphs / scan);
  std::printf("channel graphs and fits    %7.2f s  (%.2f x the scan)\n", fits, fits / scan);
  std::printf("share of the scan in the fits: %.0f %%\n", 100.0 * (fits - graphs) / scan);
  // Closes both files; the result file is of no interest here.
  if (!s.scintor.jobFailed) {
    s.scintor.fileIn->Close();
    s.scintor.Close();
  }
  // s.dir is ROOT/SOLWEN_26-11-2016/with_timestamp/: the generated tree goes as a whole.
  std::filesystem::remove_all(std::filesystem::path(s.dir).parent_path().parent_path().parent_path());
  return 0;
}
