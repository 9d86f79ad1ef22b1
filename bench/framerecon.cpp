// Throughput of framerecon on beamgen's raw frame file of a million frames (1.48 GB): spills of
// a drifting beam on two boards, pedestals and noise per channel, faulty channels. Against the
// time `cat` needs to read the same file to /dev/null in this run (the file in the page cache for
// both), it prints frames per second, the ratio cat / program (the larger the better; 1 would be
// reading speed), CPU seconds and peak memory for
//   - the frame reader alone (every frame read at its stride, as the plain loop reads it),
//   - the whole program on one thread and on every CPU this process may use
//     (FRAMERECON_THREADS), and the speed-up between the two,
// with the machine's load average before and after (the machine is shared; CPU seconds are the
// steadier figure then), and whether the two outputs are the same file byte for byte
// (SOURCE_DATE_EPOCH set for both). With --repeat R every program runs R times and the fastest
// run counts.
//
//   bench_framerecon [--frames N] [--dir DIR] [--repeat R]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ImplicitMT.h"
#include "framerecon.h"

extern char** environ;

namespace {

double Seconds(const std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Usage {
  bool ok = false;
  double seconds = 0, cpuSeconds = 0;
  long peakKilobytes = 0;
};

// Runs a program with `environment` added, its standard output and error sent to `output`.
Usage RunProgram(const std::vector<std::string>& args, const std::string& output,
                 const std::vector<std::string>& environment = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText(environment);
  for (char** e = environ; *e; ++e) envText.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  Usage usage;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return usage;
  int status = 0;
  rusage resources{};
  while (::wait4(pid, &status, 0, &resources) < 0 && errno == EINTR) {
  }
  usage.seconds = Seconds(std::chrono::steady_clock::now() - start);
  usage.cpuSeconds = resources.ru_utime.tv_sec + resources.ru_stime.tv_sec +
                     1e-6 * (resources.ru_utime.tv_usec + resources.ru_stime.tv_usec);
  usage.peakKilobytes = resources.ru_maxrss;
  usage.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return usage;
}

// The fastest of `repeat` runs.
Usage Fastest(int repeat, const std::vector<std::string>& args, const std::string& output,
              const std::vector<std::string>& environment = {}) {
  Usage best;
  for (int i = 0; i < repeat; ++i) {
    const Usage run = RunProgram(args, output, environment);
    if (i == 0 || (run.ok && run.seconds < best.seconds) || !best.ok) best = run;
  }
  return best;
}

double CpuSecondsOfThisProcess() {
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  return self.ru_utime.tv_sec + self.ru_stime.tv_sec + 1e-6 * (self.ru_utime.tv_usec + self.ru_stime.tv_usec);
}

// Whether two files hold the same bytes, read a block at a time (the programs' peak memory is
// measured while this process runs them: it holds no whole file).
bool SameFile(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1 << 20), q(1 << 20);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    if (x.gcount() == 0) return true;
  }
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 1'000'000;
  int repeat = 1;
  std::string dir = std::filesystem::temp_directory_path().string() + "/bench_framerecon-" + std::to_string(::getpid());
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--frames") frames = std::atol(argv[i + 1]);
    if (std::string(argv[i]) == "--dir") dir = argv[i + 1];
    if (std::string(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  if (frames < 1000) {
    std::fprintf(stderr, "bench_framerecon: the background needs at least 1000 frames\n");
    return 1;
  }
  const std::string input = dir + "/fdx/fdx_run1.da2";
  std::printf("beamgen: %ld frames (%.2f GB) into %s\n", frames, frames * 1482e-9, input.c_str());
  if (!RunProgram({BEAMGEN_PROGRAM, "--root", dir, "--frames", std::to_string(frames), "--only", "frames"}, dir + ".beamgen.log").ok) {
    std::fprintf(stderr, "bench_framerecon: beamgen failed (log in %s.beamgen.log)\n", dir.c_str());
    return 1;
  }

  const unsigned cores = rootlite::AvailableCpus();
  std::printf("CPUs this process may use: %u; load average before: %s\n", cores, LoadAverage().c_str());

  // Warm the page cache, then time cat (best of three).
  RunProgram({"cat", input}, "/dev/null");
  const Usage cat = Fastest(3, {"cat", input}, "/dev/null");

  long readerFrames = 0;
  const double readerCpuStart = CpuSecondsOfThisProcess();
  const auto readerStart = std::chrono::steady_clock::now();
  {
    std::ifstream in(input, std::ios::binary);
    Fullframe frame(0);
    for (long f = 0; f < frames; ++f) {
      in.seekg(static_cast<std::streamoff>(f) * frameStride);
      readerFrames += frame.read(&in);
    }
  }
  Usage reader;
  reader.seconds = Seconds(std::chrono::steady_clock::now() - readerStart);
  reader.cpuSeconds = CpuSecondsOfThisProcess() - readerCpuStart;

  const std::string data = dir + "/fdx/";
  const std::string output = data + "root/fdx_run1.root", oneOutput = output + ".one-thread";
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
  const Usage one = Fastest(repeat, {FRAMERECON_PROGRAM, data, "fdx_run1"}, dir + "/framerecon-1.log", {"FRAMERECON_THREADS=1", epoch});
  std::error_code renamed;
  std::filesystem::rename(output, oneOutput, renamed);
  const Usage all = Fastest(repeat, {FRAMERECON_PROGRAM, data, "fdx_run1"}, dir + "/framerecon-all.log",
                            {"FRAMERECON_THREADS=" + std::to_string(cores), epoch});
  const bool sameOutput = !renamed && SameFile(output, oneOutput);

  std::printf("%-30s %9s %9s %12s %12s %9s\n", "", "seconds", "CPU s", "frames/s", "cat / this", "peak MB");
  auto row = [&](const std::string& label, const Usage& usage, bool memory) {
    std::printf("%-30s %9.3f %9.3f %12.0f %12.4f", label.c_str(), usage.seconds, usage.cpuSeconds, frames / usage.seconds,
                cat.seconds / usage.seconds);
    if (memory) std::printf(" %9.1f", usage.peakKilobytes / 1024.0);
    std::printf("\n");
  };
  row("cat > /dev/null", cat, true);
  row("frame reader (one frame a read)", reader, false);
  row("framerecon, 1 thread", one, true);
  row("framerecon, " + std::to_string(cores) + " threads", all, true);
  std::printf("speed-up %u threads / 1 thread: %.2f (%.2f per thread); CPU seconds %u threads / 1 thread: %.2f\n", cores,
              one.seconds / all.seconds, one.seconds / all.seconds / cores, cores, all.cpuSeconds / one.cpuSeconds);
  std::printf("output of %u threads the same file as of 1 thread, byte for byte: %s\n", cores, sameOutput ? "yes" : "NO");
  std::printf("aims: cat / framerecon >= 0.05 on one thread (>= 200000 frames/s), >= 0.3 with 15 cores, speed-up >= 0.8 per core\n");
  std::printf("load average after: %s\n", LoadAverage().c_str());
  const bool ok = one.ok && all.ok && readerFrames == frames && sameOutput;
  if (!ok) std::fprintf(stderr, "bench_framerecon: a run failed (frames read %ld of %ld; logs in %s)\n", readerFrames, frames, dir.c_str());
  else std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
