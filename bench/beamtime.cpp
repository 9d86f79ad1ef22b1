// A generated beam time of 20 full-length runs (recordings, run trees, result files, a raw frame
// file of 100 000 frames, or as many as the first argument says, both studies) processed by
// beamtime on one CPU (one worker, one thread per program: the serial baseline) and on every CPU
// this process may use, both in this run. Prints wall and CPU seconds of each, the speed-up and
// the speed-up per CPU, how busy the CPUs were kept, the machine's load beside it, and the peak
// memory of the largest program; then the scheduling alone, with stand-ins for the programs that
// wait as long as each took on one CPU (optionally also for another beamtime, the second argument).
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ImplicitMT.h"
#include "Process.h"

namespace {

struct Pass {
  double seconds = 0, cpuSeconds = 0;
  double loadBefore = 0;  // the machine's one-minute load average when the pass started
};

double LoadAverage() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

double ChildrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

Pass Run(const std::vector<std::string>& arguments, const std::filesystem::path& beamtime = BEAMTIME_PROGRAM,
         const std::map<std::string, std::string>& environment = {}) {
  beamtime::Command command;
  command.program = beamtime;
  command.arguments = arguments;
  command.environment = environment;
  command.log = "/dev/null";
  std::string error;
  Pass pass;
  pass.loadBefore = LoadAverage();
  const double cpuBefore = ChildrenCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const beamtime::Ending ending = beamtime::RunToEnd(command, &error);
  pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pass.cpuSeconds = ChildrenCpuSeconds() - cpuBefore;
  if (!ending.Succeeded()) std::fprintf(stderr, "beamtime: %s %s\n", ending.Describe().c_str(), error.c_str());
  return pass;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// From beamtime's timeline (logs/timeline.txt): one line per program after two heading lines.
struct TimelineFigures {
  int programs = 0;
  double threadSeconds = 0, end = 0, lastStart = 0;  // threadSeconds: threads given times wall time
  std::string longest;
  double longestSeconds = 0;
  unsigned longestThreads = 0;
  // CPU-seconds no program's thread held: until every CPU first held one, from then until the last
  // program started, and after that (the ragged end).
  double idleAtStart = 0, idleBetween = 0, idleAtEnd = 0;
};

struct Span {
  double start, end;
  unsigned threads;
};

TimelineFigures FiguresOf(const std::string& timeline, unsigned cpus) {
  TimelineFigures f;
  std::istringstream lines(timeline);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  std::vector<Span> spans;
  while (std::getline(lines, line) && line.rfind("all: ", 0) != 0) {
    std::istringstream fields(line);
    double start, end, wall, cpu, busy;
    unsigned threads;
    std::string program, run;
    if (!(fields >> start >> end >> wall >> cpu >> busy >> threads >> program >> run)) continue;
    ++f.programs;
    spans.push_back({start, end, threads});
    f.threadSeconds += threads * wall;
    f.end = std::max(f.end, end);
    f.lastStart = std::max(f.lastStart, start);
    if (wall > f.longestSeconds) {
      f.longestSeconds = wall;
      f.longest = program + " " + run;
      f.longestThreads = threads;
    }
  }
  std::vector<double> moments = {0, f.end};
  for (const Span& s : spans) moments.insert(moments.end(), {s.start, s.end});
  std::sort(moments.begin(), moments.end());
  bool filled = false;
  for (std::size_t i = 0; i + 1 < moments.size(); ++i) {
    unsigned held = 0;
    for (const Span& s : spans) held += s.start <= moments[i] && s.end >= moments[i + 1] ? s.threads : 0;
    filled = filled || held >= cpus;
    const double idle = (held < cpus ? cpus - held : 0) * (moments[i + 1] - moments[i]);
    (!filled ? f.idleAtStart : moments[i] >= f.lastStart ? f.idleAtEnd : f.idleBetween) += idle;
  }
  return f;
}

// The CPU seconds of each program call on one CPU, by "program run", from a timeline.
std::map<std::string, double> SecondsOf(const std::string& timeline) {
  std::map<std::string, double> seconds;
  std::istringstream lines(timeline);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line) && line.rfind("all: ", 0) != 0) {
    std::istringstream fields(line);
    double start, end, wall, cpu, busy;
    unsigned threads;
    std::string program, run;
    if (fields >> start >> end >> wall >> cpu >> busy >> threads >> program >> run) seconds[program + " " + run] = cpu;
  }
  return seconds;
}

// Stand-ins for the programs that wait as long as each call took on one CPU and then write the
// outputs beamtime expects: a beam time of them shows the scheduling alone, with the same work
// as the real one, whatever load the machine carries (waiting takes no CPU).
void WriteStandIns(const std::filesystem::path& folder, const std::map<std::string, double>& seconds) {
  std::filesystem::create_directories(folder);
  std::ofstream table(folder / "seconds");
  for (const auto& [call, s] : seconds) table << call << " " << s << "\n";
  const std::filesystem::path script = folder / "stand-in";
  std::ofstream(script) << "#!/bin/sh\n"
                           "name=$(basename \"$0\")\n"
                           "[ \"$1\" = \"--\" ] && shift\n"
                           "case $name in\n"
                           "  runmerge) run=${1%.csv}; out=$run.root ;;\n"
                           "  beamscan) run=${1%.root}; out=SAVE_$1 ;;\n"
                           "  framerecon) run=$2; out=root/$2.root ;;\n"
                           "  *) run=$name; out= ;;\n"
                           "esac\n"
                           "sleep $(awk -v call=\"$name $run\" '$1 \" \" $2 == call { print $3 }' \"$0.seconds\") 2>/dev/null\n"
                           "[ -z \"$out\" ] || : > \"$out\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  for (const char* program : {"runmerge", "beamscan", "framerecon", "ratestudy_light", "ratestudy_heavy"}) {
    std::filesystem::create_symlink("stand-in", folder / program);
    std::filesystem::create_symlink("seconds", folder / (std::string(program) + ".seconds"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string frames = argc > 1 ? argv[1] : "100000";
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("bench_beamtime_" + std::to_string(::getpid()));
  beamtime::Command generate;
  generate.program = BEAMGEN_PROGRAM;
  generate.arguments = {"--root", root.string(), "--runs", "20", "--samples", "45000", "--frames", frames};
  generate.log = "/dev/null";
  std::string error;
  if (!beamtime::RunToEnd(generate, &error).Succeeded()) {
    std::fprintf(stderr, "beamgen failed %s\n", error.c_str());
    return 1;
  }
  const unsigned cpus = rootlite::AvailableCpus();
  std::printf("beam time: 20 runs of 45000 samples (+ beamgen's edge-case runs), %s raw frames, two studies\n",
              frames.c_str());
  // A first pass fills the page cache, so that both measured passes read from memory.
  Run({"--no-progress", root.string()});

  // The baseline on one CPU of those this process may use: beamtime then runs one program at a
  // time with one thread.
  cpu_set_t all, one;
  CPU_ZERO(&all);
  ::sched_getaffinity(0, sizeof all, &all);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  ::sched_setaffinity(0, sizeof one, &one);
  const Pass serial = Run({"--force", "--no-progress", root.string()});
  const std::string serialTimeline = ReadText(root / "beamtime" / "logs" / "timeline.txt");
  ::sched_setaffinity(0, sizeof all, &all);
  const Pass parallel = Run({"--force", "--no-progress", root.string()});
  const std::string timeline = ReadText(root / "beamtime" / "logs" / "timeline.txt");
  const Pass skipping = Run({"--no-progress", root.string()});

  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  std::printf("%-26s %9s %9s %11s %9s\n", "", "seconds", "CPU s", "CPUs busy", "load");
  std::printf("%-26s %9.2f %9.2f %11.2f %9.1f\n", "1 CPU (1 worker)", serial.seconds, serial.cpuSeconds,
              serial.cpuSeconds / serial.seconds, serial.loadBefore);
  std::printf("%-26s %9.2f %9.2f %11.2f %9.1f\n", (std::to_string(cpus) + " CPUs").c_str(), parallel.seconds,
              parallel.cpuSeconds, parallel.cpuSeconds / parallel.seconds, parallel.loadBefore);
  std::printf("speed-up %.2f, per CPU %.2f\n", serial.seconds / parallel.seconds, serial.seconds / parallel.seconds / cpus);
  // On a loaded machine the passes get fewer CPUs than asked for: how much of what they got the
  // parallel pass turned into speed-up is the part the scheduling answers for.
  const double busySerial = serial.cpuSeconds / serial.seconds, busyParallel = parallel.cpuSeconds / parallel.seconds;
  std::printf("CPU seconds, 1 CPU / all: %.2f; speed-up per CPU the passes were given (%.2f against %.2f): %.2f\n",
              serial.cpuSeconds / parallel.cpuSeconds, busyParallel, busySerial,
              serial.seconds / parallel.seconds / (busyParallel / busySerial));
  std::printf("(CPUs busy: CPU seconds of the programs per wall second; load: the machine's one-minute load\n"
              " average as the pass began, other users' work included)\n");
  // How well the parallel pass kept its CPUs filled: the threads its programs were given over the
  // time they ran, against all CPUs over the whole pass. The rest is the scheduler's loss (CPUs
  // left without a program, a program alone at the end), whatever the machine's load made of
  // the programs' speed.
  const TimelineFigures figures = FiguresOf(timeline, cpus);
  if (figures.programs > 0) {
    std::printf("parallel pass: %d programs; CPUs holding a program's thread %.0f %% of the time (%.2f of %.2f "
                "CPU-seconds idle: %.2f until all were first held, %.2f between, %.2f after the last start)\n",
                figures.programs, 100 * figures.threadSeconds / (cpus * parallel.seconds),
                cpus * parallel.seconds - figures.threadSeconds, cpus * parallel.seconds, figures.idleAtStart,
                figures.idleBetween, figures.idleAtEnd);
    std::printf("longest program: %s, %.2f s with %u thread(s); the last program started at %.2f s of %.2f s\n",
                figures.longest.c_str(), figures.longestSeconds, figures.longestThreads, figures.lastStart,
                figures.end);
  }
  std::printf("nothing to redo           %9.3f s\n", skipping.seconds);
  std::printf("peak memory of one program: %.1f MB\n", usage.ru_maxrss / 1024.0);

  // The scheduling alone: the parallel pass again with stand-ins that wait each program's time on
  // one CPU, by this beamtime and by the one named as the second argument, from the same records.
  const std::map<std::string, double> seconds = SecondsOf(serialTimeline);
  double work = 0, longest = 0;
  for (const auto& [call, s] : seconds) {
    work += s;
    longest = std::max(longest, s);
  }
  const std::filesystem::path standIns = root / "stand-ins", records = root / "beamtime" / "records";
  WriteStandIns(standIns, seconds);
  std::filesystem::copy(records, root / "records-kept", std::filesystem::copy_options::recursive);
  const double bound = std::max(work / cpus, longest);
  std::printf("scheduling alone (programs that wait their one-CPU time, %.2f s of work): at least %.2f s on %u CPUs\n",
              work, bound, cpus);
  struct Scheduler {
    std::string what;
    std::filesystem::path program;
    bool stepRecords;  // with the CPU seconds of each step from the passes before
  };
  std::vector<Scheduler> schedulers = {{"this beamtime", BEAMTIME_PROGRAM, true},
                                       {"this beamtime, by rates per byte only", BEAMTIME_PROGRAM, false}};
  if (argc > 2) schedulers.push_back({argv[2], argv[2], true});
  for (const Scheduler& scheduler : schedulers) {
    std::filesystem::remove_all(records);
    std::filesystem::copy(root / "records-kept", records, std::filesystem::copy_options::recursive);
    if (!scheduler.stepRecords) std::filesystem::remove(records / "cpu-seconds-per-step");
    Run({"--force", "--no-progress", "--programs", standIns.string(), root.string()}, scheduler.program);
    const TimelineFigures replay = FiguresOf(ReadText(root / "beamtime" / "logs" / "timeline.txt"), cpus);
    std::printf("  %-40s %6.2f s, %.2f of the least; CPU-seconds idle %.2f until all were held, %.2f between, "
                "%.2f after the last start\n",
                scheduler.what.c_str(), replay.end, replay.end / bound, replay.idleAtStart, replay.idleBetween,
                replay.idleAtEnd);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
