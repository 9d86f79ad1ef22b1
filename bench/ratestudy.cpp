// TTree::Project on beamgen's intensity-study result tree of a million samples ("newdata", eleven
// double branches), with the projections the study really makes, each against the same histogram
// filled by a hand-written loop over the same branches (SetBranchStatus, SetBranchAddress,
// GetEntry, the expression in C++), both measured in this run. The two histograms must agree bin
// by bin. Prints wall and CPU time, entries per second, the ratio Project/loop and peak memory.
// Project runs on one thread (as the study calls it), so one thread is all there is to compare.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TString.h"
#include "TTree.h"

#include "BenchReporter.h"

namespace {

// Stopping powers and calibration constants of the size the study prints into its expressions.
constexpr double kSpPs = 106.6, kSpAir = 96.5, kP0 = 0.1, kP1 = 0.6;

// The constant as the expression text carries it (six decimals).
double AsPrinted(double v) { return std::stod(Form("%f", v)); }

struct Branches {
  double beamon = 0, ic1 = 0, ic2 = 0, signal = 0, peak = 0, focusFit = 0, chi2 = 0, focus = 0, skew = 0, kurt = 0;
};

// One projection of the study: the histogram, the expression and selection Project gets, and the
// same computation written out for the hand-written loop (false: the entry is not filled).
struct Projection {
  const char* label;
  int nx;
  double xlow, xup;
  int ny;  // 0: a 1-D histogram
  double ylow, yup;
  std::string varexp, selection;
  std::vector<const char*> branches;
  std::function<bool(const Branches&, double* x, double* y)> hand;
};

std::vector<Projection> Projections() {
  const double sp = AsPrinted(kSpPs), air = AsPrinted(kSpAir), p0 = AsPrinted(kP0), p1 = AsPrinted(kP1);
  return {
      {"beam_signal", 5100, -5000, 50000, 0, 0, 0, "beamPeakX_fit*sqrt(2)*beamFocusX_fit/2.3548",
       "beamon==1&&ic1_1>0.001&&beamChi2_fit<200&&beamPeakX_fit>20",
       {"beamon", "ic1_1", "beamChi2_fit", "beamPeakX_fit", "beamFocusX_fit"},
       [](const Branches& b, double* x, double*) {
         if (!(b.beamon == 1 && b.ic1 > 0.001 && b.chi2 < 200 && b.peak > 20)) return false;
         *x = b.peak * std::sqrt(2.0) * b.focusFit / 2.3548;
         return true;
       }},
      {"focus", 200, 0, 50, 0, 0, 0, "beamFocusX_1", "ic1_1>0.01", {"ic1_1", "beamFocusX_1"},
       [](const Branches& b, double* x, double*) {
         if (!(b.ic1 > 0.01)) return false;
         *x = b.focus;
         return true;
       }},
      {"ic1_normalised", 210, -0.04, 8, 0, 0, 0, Form("ic1_1/%f", kSpAir), "ic1_1>0.01", {"ic1_1"},
       [air](const Branches& b, double* x, double*) {
         if (!(b.ic1 > 0.01)) return false;
         *x = b.ic1 / air;
         return true;
       }},
      {"signal_ic_ratio", 500, 0, 500, 0, 0, 0, "(beamSignal_1/ic1_1)", "ic1_1>0.01", {"beamSignal_1", "ic1_1"},
       [](const Branches& b, double* x, double*) {
         if (!(b.ic1 > 0.01)) return false;
         *x = b.signal / b.ic1;
         return true;
       }},
      {"signal_vs_ic_corrected", 210, -0.05, 8, 410, -3, 3,
       Form("((beamSignal_1/%f-%f)/%f-(ic2_1)/%f)/(ic2_1/%f):(ic2_1)/%f", kSpPs, kP0, kP1, kSpAir, kSpAir, kSpAir),
       "ic2_1>0.01", {"beamSignal_1", "ic2_1"},
       [=](const Branches& b, double* x, double* y) {
         if (!(b.ic2 > 0.01)) return false;
         *x = b.ic2 / air;
         *y = ((b.signal / sp - p0) / p1 - b.ic2 / air) / (b.ic2 / air);
         return true;
       }},
  };
}

struct Input {
  std::filesystem::path root;
  std::string file;
  Long64_t entries = 0;
};

// beamgen's study inputs with a million samples per result file, written once per process.
const Input& StudyFile() {
  static const Input input = [] {
    Input in;
    in.root = std::filesystem::temp_directory_path() / ("bench_project_" + std::to_string(getpid()));
    const std::string command = std::string(BEAMGEN_PROGRAM) + " --root " + in.root.string() +
                                " --runs 1 --frames 0 --only study --study-samples 1000000 >/dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "beamgen failed: %s\n", command.c_str());
    in.file = (in.root / "SOLWEN_26-11-2016" / "with_timestamp" / "SAVE_int_p_run01.root").string();
    TFile file(in.file.c_str());
    if (auto* tree = file.Get<TTree>("newdata")) in.entries = tree->GetEntries();
    return in;
  }();
  return input;
}

TH1* Book(const Projection& p, const char* name) {
  if (p.ny == 0) return new TH1D(name, name, p.nx, p.xlow, p.xup);
  return new TH2D(name, name, p.nx, p.xlow, p.xup, p.ny, p.ylow, p.yup);
}

std::map<std::string, std::vector<double>> gContents;  // by benchmark name, to compare
std::map<std::string, double> gPeakMegabytes;

std::vector<double> Contents(const TH1* h) {
  std::vector<double> c;
  const int cells = (h->GetNbinsX() + 2) * (h->GetNbinsY() + 2);
  for (int i = 0; i < cells; ++i) c.push_back(h->GetBinContent(i));
  return c;
}

void RunProject(benchmark::State& state, const Projection& p, const std::string& name) {
  const Input& in = StudyFile();
  TFile file(in.file.c_str());
  auto* tree = file.Get<TTree>("newdata");
  TH1* h = tree ? Book(p, "h_project") : nullptr;
  if (!h) {
    state.SkipWithError("no tree newdata");
    return;
  }
  PeakMemory memory;
  memory.Start();
  for (auto _ : state)
    if (tree->Project("h_project", p.varexp.c_str(), p.selection.c_str(), "", 1000000000, 0) < 0)
      state.SkipWithError("Project failed");
  gPeakMegabytes[name] = memory.StopMegabytes();
  gContents[name] = Contents(h);
  state.SetItemsProcessed(state.iterations() * in.entries);
  file.Close();
}

void RunLoop(benchmark::State& state, const Projection& p, const std::string& name) {
  const Input& in = StudyFile();
  TFile file(in.file.c_str());
  auto* tree = file.Get<TTree>("newdata");
  TH1* h = tree ? Book(p, "h_loop") : nullptr;
  if (!h) {
    state.SkipWithError("no tree newdata");
    return;
  }
  Branches b;
  const std::map<std::string, double*> address = {
      {"beamon", &b.beamon},         {"ic1_1", &b.ic1},         {"ic2_1", &b.ic2},
      {"beamSignal_1", &b.signal},   {"beamPeakX_fit", &b.peak}, {"beamFocusX_fit", &b.focusFit},
      {"beamChi2_fit", &b.chi2},     {"beamFocusX_1", &b.focus}, {"beamSkewX_1", &b.skew},
      {"beamKurtX_1", &b.kurt}};
  tree->SetBranchStatus("*", 0);
  for (const char* branch : p.branches) {
    tree->SetBranchStatus(branch, 1);
    tree->SetBranchAddress(branch, address.at(branch));
  }
  auto* h2 = dynamic_cast<TH2*>(h);
  PeakMemory memory;
  memory.Start();
  for (auto _ : state) {
    h->Reset();
    const Long64_t n = tree->GetEntries();
    double x = 0, y = 0;
    for (Long64_t i = 0; i < n; ++i) {
      tree->GetEntry(i);
      if (!p.hand(b, &x, &y)) continue;
      if (h2) h2->Fill(x, y);
      else h->Fill(x);
    }
  }
  gPeakMegabytes[name] = memory.StopMegabytes();
  gContents[name] = Contents(h);
  state.SetItemsProcessed(state.iterations() * in.entries);
  file.Close();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Input& in = StudyFile();
  std::printf("tree: beamgen's study result file, %lld entries, 11 double branches\n",
              static_cast<long long>(in.entries));
  const std::vector<Projection> projections = Projections();
  for (const Projection& p : projections) {
    const std::string project = std::string("project/") + p.label, loop = std::string("loop/") + p.label;
    benchmark::RegisterBenchmark(project.c_str(), [&p, project](benchmark::State& s) { RunProject(s, p, project); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark(loop.c_str(), [&p, loop](benchmark::State& s) { RunLoop(s, p, loop); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  SecondsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-24s %9s %9s %9s %9s %12s %8s %8s\n", "projection", "Proj ms", "Proj CPU", "loop ms", "loop CPU",
              "Proj entr/s", "ratio", "peak MB");
  double projectSum = 0, loopSum = 0, projectCpu = 0, loopCpu = 0;
  for (const Projection& p : projections) {
    const std::string project = std::string("project/") + p.label, loop = std::string("loop/") + p.label;
    const double pw = reporter.Seconds(project), lw = reporter.Seconds(loop);
    const double pc = reporter.CpuSeconds(project), lc = reporter.CpuSeconds(loop);
    projectSum += pw;
    loopSum += lw;
    projectCpu += pc;
    loopCpu += lc;
    const bool same = gContents.count(project) && gContents[project] == gContents[loop];
    std::printf("%-24s %9.1f %9.1f %9.1f %9.1f %12.3g %7.2fx %8.0f%s\n", p.label, 1e3 * pw, 1e3 * pc, 1e3 * lw,
                1e3 * lc, double(in.entries) / pw, lw / pw, gPeakMegabytes[project],
                same ? "" : "  HISTOGRAMS DIFFER");
  }
  std::printf("%-24s %9.1f %9.1f %9.1f %9.1f %12s %7.2fx  (CPU: %.2fx)\n", "all", 1e3 * projectSum, 1e3 * projectCpu,
              1e3 * loopSum, 1e3 * loopCpu, "", loopSum / projectSum, loopCpu / projectCpu);
  std::printf("(ratio: hand-written loop time / Project time; above 1 Project is faster)\n");
  std::error_code ec;
  std::filesystem::remove_all(in.root, ec);
  return 0;
}
