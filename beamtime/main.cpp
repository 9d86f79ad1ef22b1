// beamtime [OPTIONS] [BEAM-TIME-DIRECTORY]
// Processes a whole beam time: runmerge for every run of the run database that has a recording,
// beamscan for every run tree, framerecon for every raw frame file, then both intensity studies;
// on a pool of local worker processes, or as a Slurm job array.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "ImplicitMT.h"
#include "Layout.h"
#include "Local.h"
#include "Plan.h"
#include "Slurm.h"
#include "Step.h"

namespace {

struct Options {
  std::string root = "/data/fibretest/";
  int jobs = -1;  // not given: the CPUs this process may use
  bool force = false, list = false, noProgress = false, slurm = false, noWait = false, collect = false;
  std::string frames, work, programs;
  std::vector<std::string> sbatch;
};

// Returns CommandLine::kRun, or the status to exit with.
int Parse(int argc, char** argv, Options& o) {
  commandline::CommandLine cli("beamtime",
                               "Processes a whole beam time: runmerge for every run of the run database that has a "
                               "recording, beamscan for every run tree, framerecon for every raw frame file, then "
                               "both intensity studies; on local worker processes or as a Slurm job array.",
                               "[OPTIONS] [BEAM-TIME-DIRECTORY]      (default /data/fibretest/)");
  std::vector<std::string> roots;
  cli.Arguments("BEAM-TIME-DIRECTORY", roots, "the beam time (default /data/fibretest/)");
  cli.Option("-j,--jobs N", o.jobs, "programs run at once (default: the CPUs this process may use; their threads share them)");
  cli.Flag("--force", o.force, "redo every run, also those that are up to date");
  cli.Flag("--list", o.list, "show the runs and which are up to date, run nothing");
  cli.Option("--frames DIR", o.frames, "raw frame files (default DIRECTORY/fdx/)");
  cli.Option("--work DIR", o.work, "logs, completion records, study tables (default DIRECTORY/beamtime/)");
  cli.Option("--programs DIR", o.programs, "where runmerge, beamscan, ... are (default: beside beamtime, then PATH)");
  cli.Flag("--no-progress", o.noProgress, "no progress line on standard error");
  cli.Flag("--slurm", o.slurm, "submit the runs to Slurm as a job array, one task per run");
  cli.Flag("--no-wait", o.noWait, "with --slurm: return once submitted");
  cli.Option("--sbatch ARG", o.sbatch, "with --slurm: pass ARG to sbatch (repeatable, e.g. --sbatch=--partition=long)");
  cli.Flag("--collect", o.collect, "print the summary of the latest Slurm submission");
  if (const int status = cli.Parse(argc, argv); status != commandline::CommandLine::kRun) return status;
  if (o.jobs != -1 && (o.jobs < 1 || o.jobs > 4096))
    return cli.Refuse("--jobs wants a number from 1 to 4096, not \"" + std::to_string(o.jobs) + "\"");
  if (roots.size() > 1)
    return cli.Refuse("one beam-time directory only (got \"" + roots[0] + "\" and \"" + roots[1] + "\")");
  if (!roots.empty()) o.root = roots[0];
  if (!o.slurm && (o.noWait || !o.sbatch.empty())) return cli.Refuse("--no-wait and --sbatch go with --slurm");
  return commandline::CommandLine::kRun;
}

void List(const beamtime::Plan& plan, const beamtime::Layout& layout) {
  for (const beamtime::Run& run : plan.runs)
    for (const beamtime::Step& step : run.steps)
      std::cout << beamtime::Printable(run.name) << "  " << beamtime::NameOf(step.program) << "  "
                << (beamtime::UpToDate(step, layout) ? "up to date" : "to do") << "\n";
  for (const beamtime::Note& n : plan.notes)
    std::cout << beamtime::Printable(n.run) << "  not processed: " << beamtime::Printable(n.text) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace beamtime;
  if (argc == 4 && std::strcmp(argv[1], "--slurm-task") == 0) return RunSlurmTask(argv[2], argv[3]);

  Options o;
  if (const int status = Parse(argc, argv, o); status != commandline::CommandLine::kRun) return status;
  std::error_code ec;
  if (!std::filesystem::is_directory(o.root, ec)) {
    std::fprintf(stderr, "beamtime: beam-time directory %s does not exist\n", o.root.c_str());
    return 2;
  }
  for (const std::string* path : {&o.root, &o.frames, &o.work, &o.programs})
    if (path->find('\n') != std::string::npos) {
      std::fprintf(stderr, "beamtime: a path with a line break cannot be used: %s\n", Printable(*path).c_str());
      return 2;
    }
  const Layout layout = LayoutFor(o.root, o.frames, o.work);
  if (o.collect) return CollectFromSlurm(layout, "", std::cout);

  const Programs programs = FindPrograms(o.programs);
  std::string missing;
  const Plan plan = MakePlan(layout, programs, &missing);
  if (o.list) {
    List(plan, layout);
    return 0;
  }
  if (!missing.empty()) {
    std::fprintf(stderr, "beamtime: program%s not found: %s (give their folder with --programs)\n",
                 missing.find(',') == std::string::npos ? "" : "s", missing.c_str());
    return 2;
  }
  std::filesystem::create_directories(layout.work, ec);
  if (ec) {
    std::fprintf(stderr, "beamtime: cannot create %s: %s\n", layout.work.c_str(), ec.message().c_str());
    return 2;
  }
  // One beamtime at a time per beam time: two would start the same programs on the same files.
  const std::filesystem::path lock = layout.work / "beamtime.lock";
  const int lockFd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "beamtime: another beamtime is processing %s (it holds %s)\n", layout.root.c_str(), lock.c_str());
    return 2;
  }
  RemoveLeftovers(layout);
  const bool terminal = !o.noProgress && ::isatty(STDERR_FILENO);

  if (o.slurm) {
    SlurmOptions options;
    options.wait = !o.noWait;
    options.force = o.force;
    options.progress = terminal;
    options.sbatchArguments = o.sbatch;
    return SubmitToSlurm(plan, layout, programs, options, std::cout);
  }
  LocalOptions options;
  options.workers = o.jobs > 0 ? o.jobs : static_cast<int>(rootlite::AvailableCpus());
  options.force = o.force;
  options.progress = terminal;
  const Summary summary = RunLocally(plan, layout, programs, options);
  Print(summary, std::cout);
  if (summary.interrupted) return 130;
  for (const RunResult& r : summary.runs)
    if (RealFailure(r)) return 1;
  return 0;
}
