// Shared by the benchmarks: Google Benchmark's usual table, plus each benchmark's seconds per
// iteration by name, so that a benchmark can print its ratio against the baseline it measured in
// the same run.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

class SecondsReporter : public benchmark::ConsoleReporter {
 public:
  SecondsReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      fSeconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
      fCpuSeconds[run.run_name.function_name] = run.cpu_accumulated_time / static_cast<double>(run.iterations);
    }
  }
  // Seconds per iteration of the benchmark registered under `name`; NaN when it did not run.
  double Seconds(const std::string& name) const {
    const auto found = fSeconds.find(name);
    return found == fSeconds.end() ? std::nan("") : found->second;
  }
  // CPU seconds per iteration (of the whole process for benchmarks that MeasureProcessCPUTime).
  double CpuSeconds(const std::string& name) const {
    const auto found = fCpuSeconds.find(name);
    return found == fCpuSeconds.end() ? std::nan("") : found->second;
  }

 private:
  std::map<std::string, double> fSeconds;
  std::map<std::string, double> fCpuSeconds;
};

// Kilobytes of a "Vm..." line of /proc/self/status (VmRSS:, VmHWM:), -1 when absent.
inline long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// Peak resident memory of what runs between Start and Stop, in MB (Linux: the high-water mark is
// reset through /proc/self/clear_refs); NaN where the mark cannot be reset.
class PeakMemory {
 public:
  void Start() {
    fBefore = StatusKilobytes("VmRSS:");
    fReset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
  }
  double StopMegabytes() const {
    const long peak = StatusKilobytes("VmHWM:");
    return fReset && peak >= 0 ? static_cast<double>(peak) * 1024.0 / 1e6 : std::nan("");
  }

 private:
  long fBefore = 0;
  bool fReset = false;
};
