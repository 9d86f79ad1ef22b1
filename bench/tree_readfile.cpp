// TTree::ReadFile on beamgen's million-sample recording (135 tab-separated columns, read with the
// converter's descriptor into a tree held in memory, its baskets compressed), with one thread and
// with every CPU this process may use, against the plainest reader of the same file, a
// std::istream >> double loop that keeps nothing. All measured in this run; the summary prints
// wall and CPU time, the ratios and peak memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "BeamgenRecording.h"
#include "BenchReporter.h"
#include "ImplicitMT.h"
#include "RunMerge.h"
#include "TTree.h"

namespace {

std::map<std::string, double> gPeakMegabytes;

void ReadFileIntoTree(benchmark::State& state, unsigned threads, const char* name) {
  const BeamgenRecording& r = Recording();
  ROOT::EnableImplicitMT(threads);
  Long64_t lines = 0;
  PeakMemory memory;
  memory.Start();
  for (auto _ : state) {
    TTree tree("t", "t", 99, nullptr);
    lines = tree.ReadFile(r.recording.c_str(), runmerge::DetectorDescriptor().c_str(), '\t');
    benchmark::DoNotOptimize(tree.GetZipBytes());
  }
  gPeakMegabytes[name] = memory.StopMegabytes();
  ROOT::DisableImplicitMT();
  if (lines != 1000000) state.SkipWithError("ReadFile accepted the wrong number of lines");
}
void ReadFileOneThread(benchmark::State& state) { ReadFileIntoTree(state, 1, "readfile/TTree_ReadFile_1_thread"); }
void ReadFileAllCpus(benchmark::State& state) {
  ReadFileIntoTree(state, rootlite::AvailableCpus(), "readfile/TTree_ReadFile_all_cpus");
}

void IstreamDoubles(benchmark::State& state) {
  const BeamgenRecording& r = Recording();
  long long values = 0;
  PeakMemory memory;
  memory.Start();
  for (auto _ : state) {
    std::ifstream in(r.recording);
    double v, sum = 0;
    values = 0;
    while (in >> v) {
      sum += v;
      ++values;
    }
    benchmark::DoNotOptimize(sum);
  }
  gPeakMegabytes["readfile/istream_double"] = memory.StopMegabytes();
  if (values != 135LL * 1000000) state.SkipWithError("the plain reader did not read every value");
}

BENCHMARK(IstreamDoubles)->Name("readfile/istream_double")->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(ReadFileOneThread)->Name("readfile/TTree_ReadFile_1_thread")->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(ReadFileAllCpus)->Name("readfile/TTree_ReadFile_all_cpus")->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const BeamgenRecording& r = Recording();
  std::printf("recording: beamgen, 1000000 samples x 135 columns, %.1f MB of text; %u CPUs available\n", r.bytes / 1e6,
              rootlite::AvailableCpus());
  SecondsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double plain = reporter.Seconds("readfile/istream_double");
  std::printf("\n%-30s %9s %9s %8s %9s %10s\n", "", "wall s", "CPU s", "MB/s", "ratio", "peak MB");
  for (const char* name :
       {"readfile/istream_double", "readfile/TTree_ReadFile_1_thread", "readfile/TTree_ReadFile_all_cpus"}) {
    const double wall = reporter.Seconds(name);
    std::printf("%-30s %9.2f %9.2f %8.1f %8.2fx %10.0f\n", name + 9, wall, reporter.CpuSeconds(name),
                r.bytes / wall / 1e6, plain / wall, gPeakMegabytes[name]);
  }
  std::printf("(ratio: istream read wall time / wall time; one thread by CPU time: %.2fx)\n",
              reporter.CpuSeconds("readfile/istream_double") / reporter.CpuSeconds("readfile/TTree_ReadFile_1_thread"));
  std::error_code ec;
  std::filesystem::remove_all(r.root, ec);
  return 0;
}
