// Basket writing on beamgen's recording: the first 200000 samples of its million-sample run (135
// doubles each: time, six status fields, 128 ADC counts) filled entry by entry into a tree in a
// file at setting 1, with the baskets compressed where they are finished (one thread) and on
// every CPU this process may use while filling goes on, against writing the same doubles raw to
// a file. All measured in this run: wall and CPU time, the ratios, peak memory, and whether the
// two tree files are the same bytes. Then the peak memory of a tree of a million such samples
// held without a file (the converter's in-memory tree, its baskets compressed) against the raw
// size of its values.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "BeamgenRecording.h"
#include "BenchReporter.h"
#include "ImplicitMT.h"
#include "TFile.h"
#include "TTree.h"

namespace {

constexpr int kColumns = 135;
constexpr size_t kSamples = 200000;  // per benchmark iteration
constexpr Long64_t kMemorySamples = 1000000;

std::map<std::string, double> gPeakMegabytes;
std::map<std::string, std::string> gFileBytes;  // the last tree file each benchmark wrote

// The recording's first kSamples lines as doubles, sample after sample.
const std::vector<double>& Samples() {
  static const std::vector<double> samples = [] {
    std::vector<double> v;
    v.reserve(kSamples * kColumns);
    std::ifstream in(Recording().recording);
    std::string line;
    while (v.size() < kSamples * kColumns && std::getline(in, line)) {
      const char* p = line.c_str();
      for (int c = 0; c < kColumns; ++c) {
        char* end = nullptr;
        v.push_back(std::strtod(p, &end));
        p = end;
      }
    }
    if (v.size() != kSamples * kColumns) std::fprintf(stderr, "the recording holds fewer than %zu samples\n", kSamples);
    return v;
  }();
  return samples;
}

std::string Path(const std::string& what) {
  return (std::filesystem::temp_directory_path() / ("bench_tree_write_" + what + std::to_string(getpid()))).string();
}

void MakeBranches(TTree& tree, double* values) {
  for (int c = 0; c < kColumns; ++c) {
    const std::string name = "c" + std::to_string(c);
    tree.Branch(name.c_str(), &values[c], (name + "/D").c_str());
  }
}

void TreeIntoFile(benchmark::State& state, unsigned threads, const char* name) {
  const std::vector<double>& samples = Samples();
  if (threads > 1) ROOT::EnableImplicitMT(threads);
  else ROOT::DisableImplicitMT();
  double values[kColumns];
  PeakMemory memory;
  memory.Start();
  for (auto _ : state) {
    TFile f(Path("tree").c_str(), "RECREATE", "", 1);
    auto* tree = new TTree("t", "t");
    MakeBranches(*tree, values);
    for (size_t i = 0; i < kSamples; ++i) {
      std::copy_n(samples.data() + i * kColumns, kColumns, values);
      tree->Fill();
    }
    tree->Write();
    f.Close();
  }
  gPeakMegabytes[name] = memory.StopMegabytes();
  ROOT::DisableImplicitMT();
  std::ifstream written(Path("tree"), std::ios::binary);
  gFileBytes[name].assign(std::istreambuf_iterator<char>(written), {});
  std::remove(Path("tree").c_str());
}

void RawDoubles(benchmark::State& state) {
  const std::vector<double>& samples = Samples();
  for (auto _ : state) {
    std::FILE* out = std::fopen(Path("raw").c_str(), "wb");
    for (size_t i = 0; i < kSamples; ++i) std::fwrite(samples.data() + i * kColumns, sizeof(double), kColumns, out);
    std::fclose(out);
  }
  std::remove(Path("raw").c_str());
}

void OneThread(benchmark::State& state) { TreeIntoFile(state, 1, "write/tree_1_thread"); }
void AllCpus(benchmark::State& state) { TreeIntoFile(state, rootlite::AvailableCpus(), "write/tree_all_cpus"); }

BENCHMARK(RawDoubles)->Name("write/raw_doubles")->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(OneThread)->Name("write/tree_1_thread")->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(AllCpus)->Name("write/tree_all_cpus")->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

void MeasureInMemoryTree() {
  const std::vector<double>& samples = Samples();
  ROOT::EnableImplicitMT(rootlite::AvailableCpus());  // as the converter fills it
  PeakMemory memory;
  memory.Start();
  double values[kColumns];
  Long64_t held = 0;
  {
    TTree tree("m", "m", 99, nullptr);
    MakeBranches(tree, values);
    for (Long64_t i = 0; i < kMemorySamples; ++i) {
      std::copy_n(samples.data() + static_cast<size_t>(i % static_cast<Long64_t>(kSamples)) * kColumns, kColumns, values);
      tree.Fill();
    }
    for (TObject* o : *tree.GetListOfBranches()) held += static_cast<TBranch*>(o)->GetMemoryBytes();
  }
  const double peak = memory.StopMegabytes();
  ROOT::DisableImplicitMT();
  const double raw = double(kMemorySamples) * kColumns * sizeof(double);
  std::printf("in-memory tree of %lld samples x %d doubles (the recording's first %zu, repeated): raw %.0f MB, "
              "baskets held %.0f MB (%.2f of raw), peak resident %.0f MB\n\n",
              static_cast<long long>(kMemorySamples), kColumns, kSamples, raw / 1e6, double(held) / 1e6,
              double(held) / raw, peak);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Files written in the same second with the same names: byte for byte comparable.
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  const double megabytes = double(kSamples) * kColumns * sizeof(double) / 1e6;
  Samples();
  std::printf("writing beamgen's first %zu samples x %d doubles = %.1f MB per iteration; %u CPUs available\n",
              kSamples, kColumns, megabytes, rootlite::AvailableCpus());
  MeasureInMemoryTree();
  SecondsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double raw = reporter.Seconds("write/raw_doubles");
  const double oneThread = reporter.Seconds("write/tree_1_thread");
  std::printf("\n%-26s %9s %9s %9s %12s %12s %10s\n", "", "wall s", "CPU s", "MB/s", "vs raw", "vs 1 thread",
              "peak MB");
  for (const char* name : {"write/raw_doubles", "write/tree_1_thread", "write/tree_all_cpus"}) {
    const double wall = reporter.Seconds(name);
    std::printf("%-26s %9.3f %9.3f %9.1f %11.2fx %11.2fx %10.0f\n", name + 6, wall, reporter.CpuSeconds(name),
                megabytes / wall, raw / wall, oneThread / wall, gPeakMegabytes[name]);
  }
  std::printf("(ratios: wall time of the raw write or of the one-thread tree write / wall time)\n");
  const std::string& one = gFileBytes["write/tree_1_thread"];
  const std::string& all = gFileBytes["write/tree_all_cpus"];
  const bool compared = !one.empty() && !all.empty();
  const bool same = !compared || one == all;
  std::printf("tree files written with 1 and %u threads: %s\n", rootlite::AvailableCpus(),
              !compared ? "not both written" : same ? "the same bytes" : "DIFFERENT");
  std::error_code ec;
  std::filesystem::remove_all(Recording().root, ec);
  return same ? 0 : 1;
}
