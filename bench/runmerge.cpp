// The run converter on beamgen's million-sample recording (about 574 MB of text): the whole
// conversion (text import, merge, compressed write) with one thread and with every CPU this
// process may use, against reading the same text once with `std::istream >> double`, all measured
// in this run. Prints wall and CPU time, the ratios against the plain read, and peak memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BeamgenRecording.h"
#include "BenchReporter.h"
#include "ImplicitMT.h"
#include "RunMerge.h"

namespace {

std::map<std::string, double> gPeakMegabytes;

void NaiveRead(benchmark::State& state) {
  const BeamgenRecording& r = Recording();
  PeakMemory memory;
  memory.Start();
  for (auto _ : state) {
    std::ifstream in(r.recording);
    double value = 0, sum = 0;
    long values = 0;
    while (in >> value) {
      sum += value;
      ++values;
    }
    benchmark::DoNotOptimize(sum);
    if (values != 1000000L * 135) state.SkipWithError("the recording did not read back whole");
  }
  gPeakMegabytes["read/istream_double"] = memory.StopMegabytes();
  state.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * r.bytes));
}

void Convert(benchmark::State& state, unsigned threads, const char* name) {
  const BeamgenRecording& r = Recording();
  ROOT::EnableImplicitMT(threads);
  const char* argv[] = {"runmerge", "PiN_run1.csv"};
  PeakMemory memory;
  memory.Start();
  for (auto _ : state) {
    std::ostringstream progress;
    if (runmerge::Convert(2, argv, r.settings, progress) != 0) state.SkipWithError("the conversion failed");
  }
  gPeakMegabytes[name] = memory.StopMegabytes();
  ROOT::DisableImplicitMT();
  state.SetBytesProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * r.bytes));
}

BENCHMARK(NaiveRead)->Name("read/istream_double")->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();

void ConvertOneThread(benchmark::State& state) { Convert(state, 1, "convert/runmerge_1_thread"); }
void ConvertAllCpus(benchmark::State& state) { Convert(state, rootlite::AvailableCpus(), "convert/runmerge_all_cpus"); }
BENCHMARK(ConvertOneThread)->Name("convert/runmerge_1_thread")->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(ConvertAllCpus)->Name("convert/runmerge_all_cpus")->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();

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

  const double naive = reporter.Seconds("read/istream_double");
  const double naiveCpu = reporter.CpuSeconds("read/istream_double");
  std::printf("\n%-28s %9s %9s %8s %9s %10s\n", "", "wall s", "CPU s", "MB/s", "ratio", "peak MB");
  std::printf("%-28s %9.2f %9.2f %8.1f %9s %10.0f\n", "istream >> double", naive, naiveCpu, r.bytes / naive / 1e6, "1",
              gPeakMegabytes["read/istream_double"]);
  for (const char* name : {"convert/runmerge_1_thread", "convert/runmerge_all_cpus"}) {
    const double wall = reporter.Seconds(name);
    const double cpu = reporter.CpuSeconds(name);
    const std::string label = std::string("runmerge, ") + (std::string(name).back() == 'd'
                                                               ? std::string("1 thread")
                                                               : std::to_string(rootlite::AvailableCpus()) + " threads");
    std::printf("%-28s %9.2f %9.2f %8.1f %8.2fx %10.0f\n", label.c_str(), wall, cpu, r.bytes / wall / 1e6, naive / wall,
                gPeakMegabytes[name]);
  }
  std::printf("(ratio: istream read wall time / conversion wall time; with the CPU time of one thread the\n"
              " one-thread ratio is %.2fx)\n",
              naiveCpu / reporter.CpuSeconds("convert/runmerge_1_thread"));
  std::error_code ec;
  std::filesystem::remove_all(r.root, ec);
  return 0;
}
