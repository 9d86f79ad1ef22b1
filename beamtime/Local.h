// Processing a beam time on this machine with a pool of worker processes.
#pragma once
#include "Layout.h"
#include "Plan.h"
#include "Results.h"

namespace beamtime {

struct LocalOptions {
  int workers = 1;
  bool force = false;     // redo what is up to date too
  bool progress = false;  // one progress line on standard error
};

// Runs every run of `plan`, at most `workers` programs at a time, the longest expected first; a
// study starts once the runs that write the result files of its run list are through. Programs
// that use threads get a share of the CPUs this process may use.
// SIGINT, SIGTERM and SIGHUP stop the running programs (their outputs are not kept) and end with
// `summary.interrupted` set.
Summary RunLocally(const Plan& plan, const Layout& layout, const Programs& programs, const LocalOptions& options);

}  // namespace beamtime
