// The whole run analysis as users run it: the beamscan program on a realistic generated run of a
// million samples (beamgen's run tree, about 5.5 minutes of beam), on one thread, on four and on
// every CPU this process may use, each in a process of its own. Prints wall and CPU time,
// samples per second and peak memory of each, the speed-up of the threads over one thread, and
// whether the result files are the same byte for byte; beside them the figures of the analysis
// before its fits, map and reading were reworked, measured on this machine on the same kind of
// run (89 s of CPU, 1009 MB). Given another beamscan executable (an earlier build), it runs that one
// too, back to back with this build on each thread count, and compares the two result files.
//
//   bench_beamscan [SAMPLES [BASELINE_BEAMSCAN]]   (default 1000000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ImplicitMT.h"
#include "SyntheticBeamRun.h"

namespace {

struct ProcessRun {
  bool ok = false;
  double wall = 0, cpu = 0, peakMB = 0;
};

// Runs beamscan on the run with `threads` threads, SOURCE_DATE_EPOCH set; its times and peak
// resident memory from the kernel's account of the child.
ProcessRun Beamscan(const beambench::RunFile& run, unsigned threads, const char* executable = BEAMSCAN_EXECUTABLE) {
  ProcessRun result;
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("BEAMSCAN_THREADS", std::to_string(threads).c_str(), 1);
    ::setenv("BEAMSCAN_DIRNAME", run.dir.c_str(), 1);
    ::setenv("SOURCE_DATE_EPOCH", "1500000000", 1);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) ::_exit(127);
    ::execl(executable, executable, run.name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return result;
  result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  result.peakMB = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void Print(const char* what, const ProcessRun& r, long samples) {
  if (!r.ok) {
    std::printf("%-22s failed\n", what);
    return;
  }
  std::printf("%-22s wall %7.2f s   CPU %7.2f s   %9.0f samples/s   peak %6.0f MB\n", what, r.wall, r.cpu,
              samples / r.wall, r.peakMB);
}

}  // namespace

int main(int argc, char** argv) {
  const long samples = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  const char* baseline = argc > 2 ? argv[2] : nullptr;
  const unsigned cpus = rootlite::AvailableCpus();
  const beambench::RunFile run = beambench::GenerateBeamgenRun("bench_beamscan", samples);
  const std::string result = run.dir + "SAVE_" + run.name;
  // The load average says how much of the machine the threads had.
  auto loadNow = [] {
    double now = 0;
    if (std::ifstream loadavg("/proc/loadavg"); loadavg) loadavg >> now;
    return now;
  };
  std::printf("beamgen run tree: %ld samples, %.1f MB on disk; %u CPUs for this process, load %.1f\n", samples,
              run.bytes / 1e6, cpus, loadNow());

  // One thread, four, and every CPU; the baseline build right before this one on each.
  bool identical = true, allOk = true, sameAsBaseline = true;
  std::string oneResult;
  ProcessRun one;
  for (const unsigned threads : {1u, 4u, cpus}) {
    if ((threads == 4 && cpus <= 4) || (threads == cpus && cpus <= 1)) continue;
    const std::string label = "beamscan, " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
    ProcessRun before;
    std::string beforeResult;
    if (baseline) {
      const double loadBefore = loadNow();
      before = Beamscan(run, threads, baseline);
      beforeResult = Bytes(result);
      Print((label + ", baseline").c_str(), before, samples);
      std::printf("%22s (load average before the run %.1f)\n", "", loadBefore);
    }
    const double loadBefore = loadNow();
    const ProcessRun now = Beamscan(run, threads);
    const std::string nowResult = Bytes(result);
    Print(label.c_str(), now, samples);
    std::printf("%22s (load average before the run %.1f)\n", "", loadBefore);
    if (baseline) {
      sameAsBaseline = sameAsBaseline && before.ok && now.ok && beforeResult == nowResult;
      if (before.ok && now.ok)
        std::printf("%22s %.2f x the baseline's wall time, %.2f x its CPU\n", "", now.wall / before.wall,
                    now.cpu / before.cpu);
    }
    if (threads == 1) {
      one = now;
      oneResult = nowResult;
    }
    identical = identical && now.ok && !nowResult.empty() && nowResult == oneResult;
    allOk = allOk && now.ok;
    if (threads > 1 && one.ok && now.ok)
      std::printf("%22s speed-up over one thread %.2f (wall), %.2f x the thread count\n", "", one.wall / now.wall,
                  one.wall / now.wall / threads);
  }
  if (baseline && allOk)
    std::printf("result files of this build and the baseline: %s\n", sameAsBaseline ? "identical" : "DIFFERENT");
  if (allOk) {
    std::printf("result files of every thread count: %s\n", identical ? "identical" : "DIFFERENT");
    std::printf("before the rework (same kind of run): CPU 89 s, peak 1009 MB; now on one thread: %.2f x the CPU, "
                "%.2f x the memory\n",
                one.cpu / 89.0, one.peakMB / 1009.0);
  }
  std::printf("load after the runs %.1f (a loaded machine stretches CPU time and takes the threads' cores)\n",
              loadNow());
  // run.dir is ROOT/SOLWEN_26-11-2016/with_timestamp/: the generated tree goes as a whole.
  std::filesystem::remove_all(std::filesystem::path(run.dir).parent_path().parent_path().parent_path());
  return allOk ? 0 : 1;
}
