// Processing a beam time on this machine with a pool of worker processes.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "Layout.h"
#include "Plan.h"
#include "Results.h"

namespace beamtime {

// Where a local beam time leaves the timeline of its programs.
inline std::filesystem::path TimelineOf(const Layout& layout) { return layout.Logs() / "timeline.txt"; }

struct LocalOptions {
  int workers = 1;
  bool force = false;     // redo what is up to date too
  bool progress = false;  // one progress line on standard error
};

// The threads a program that uses several gets when it starts. `freeCpus` are the CPUs no running
// program holds; they are split evenly with the `startingBeside` programs that can start at the
// same time, except that a program expected to run longer than the rest of the beam time would on
// all `cpus` (`remainingCost`: expected CPU seconds of everything not finished, spread over them)
// gets the threads that bring it to about that length, the others starting in what is left:
// otherwise it would be the one still running, alone, at the end.
unsigned ThreadShare(double cost, double remainingCost, unsigned cpus, unsigned freeCpus, std::size_t startingBeside);

// Which of the steps that can start now goes on a CPU that has just become free: the one after
// which the rest, each put longest first on the CPU free soonest, would end soonest (ties: the
// longest). Longest first alone leaves the end ragged: programs of the last round finish one
// after the other while the CPUs of the first to finish stay idle. `ready`: expected seconds of
// the steps that can start now, longest first; `later`: of the steps that wait for others;
// `busyFor`: seconds until each other CPU is free (0: free now). Returns an index into `ready`.
std::size_t NextToStart(const std::vector<double>& ready, const std::vector<double>& later,
                        const std::vector<double>& busyFor);

// One program call of a local beam time: when it ran (seconds from the beam time's start), the
// threads it was given and the CPU time it used.
struct ProgramSpan {
  Program program;
  std::string run;
  unsigned threads = 1;
  double start = 0, end = 0, cpuSeconds = 0;
  double size = 0;  // bytes of the inputs its work grows with (Step::size)
  Status status = Status::kDone;
};

// The timeline of a beam time as text, one program a line in the order they started, with the
// CPUs each kept busy and the totals: where the time went, and how well the CPUs were used.
std::string TimelineText(const std::vector<ProgramSpan>& spans, unsigned cpus, int workers, double seconds);

// Runs every run of `plan`, at most `workers` programs at a time, the longest expected first; a
// study starts once the runs that write the result files of its run list are through. Programs
// that use threads get a share of the CPUs this process may use.
// SIGINT, SIGTERM and SIGHUP stop the running programs (their outputs are not kept) and end with
// `summary.interrupted` set. The timeline of the programs goes to TimelineOf(layout), the CPU
// seconds per byte they took to the records the next plan is costed by (KeepSecondsPerByte).
Summary RunLocally(const Plan& plan, const Layout& layout, const Programs& programs, const LocalOptions& options);

}  // namespace beamtime
