// Threads of the layer, as ROOT's implicit multithreading offers them (ROOT::EnableImplicitMT),
// on oneTBB like ROOT's own. The rule every user of these threads keeps: workers compute, one
// thread applies the results in input order, so output never depends on the thread count.
#pragma once
#include <tbb/task_arena.h>

namespace rootlite {
// The CPUs this process may run on (sched_getaffinity: honours taskset, cgroups' cpusets and a
// Slurm allocation), at least 1.
unsigned AvailableCpus();

// The thread count a program's setting asks for: the environment variable `setting` (e.g.
// "BEAMSCAN_THREADS") when it holds a positive integer, otherwise AvailableCpus(). A value that
// is not a positive integer is named on standard error once and the default is used.
unsigned ThreadsFromSetting(const char* setting);
}  // namespace rootlite

namespace ROOT {
// Use `numthreads` threads for the layer's parallel work (0: AvailableCpus()).
void EnableImplicitMT(unsigned numthreads = 0);
void DisableImplicitMT();
bool IsImplicitMTEnabled();
// Threads the layer's parallel work runs on: 1 while implicit multithreading is off.
unsigned GetThreadPoolSize();

namespace Internal {
// The arena the layer's parallel work runs in (its size is GetThreadPoolSize()): run parallel
// algorithms inside ImplicitMTArena().execute([&] { ... }).
tbb::task_arena& ImplicitMTArena();
}  // namespace Internal
}  // namespace ROOT
