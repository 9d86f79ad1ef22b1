#include "ImplicitMT.h"

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <tbb/global_control.h>

namespace {
std::mutex gArenaMutex;
std::unique_ptr<tbb::task_arena> gArena;
// oneTBB keeps its workers to the CPUs the process may use unless told otherwise, and names every
// larger request on standard error ("TBB Warning: The number of workers is currently limited
// ..."), then runs it on fewer threads. A thread count that was asked for (a program's setting)
// is what the layer runs with, as under ROOT, which sets the same limit.
std::unique_ptr<tbb::global_control> gParallelismLimit;
unsigned gPoolSize = 1;
bool gEnabled = false;
}  // namespace

unsigned rootlite::AvailableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return 1;
}

unsigned rootlite::ThreadsFromSetting(const char* setting) {
  const char* text = std::getenv(setting);
  if (text == nullptr || *text == '\0') return AvailableCpus();
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno == 0 && end != text && *end == '\0' && value > 0 && value <= 4096)
    return static_cast<unsigned>(value);
  std::fprintf(stderr, "Warning: %s=\"%s\" is not a positive number of threads; using %u\n",
               setting, text, AvailableCpus());
  return AvailableCpus();
}

void ROOT::EnableImplicitMT(unsigned numthreads) {
  std::lock_guard<std::mutex> lock(gArenaMutex);
  gPoolSize = numthreads == 0 ? rootlite::AvailableCpus() : numthreads;
  gEnabled = true;
  gArena.reset();
  gParallelismLimit.reset();  // limits combine by their minimum: the earlier one goes first
  gParallelismLimit =
      std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, gPoolSize);
  gArena = std::make_unique<tbb::task_arena>(static_cast<int>(gPoolSize));
}

void ROOT::DisableImplicitMT() {
  std::lock_guard<std::mutex> lock(gArenaMutex);
  gEnabled = false;
  gPoolSize = 1;
  gArena = std::make_unique<tbb::task_arena>(1);
}

bool ROOT::IsImplicitMTEnabled() {
  std::lock_guard<std::mutex> lock(gArenaMutex);
  return gEnabled;
}

unsigned ROOT::GetThreadPoolSize() {
  std::lock_guard<std::mutex> lock(gArenaMutex);
  return gEnabled ? gPoolSize : 1;
}

tbb::task_arena& ROOT::Internal::ImplicitMTArena() {
  std::lock_guard<std::mutex> lock(gArenaMutex);
  if (!gArena) gArena = std::make_unique<tbb::task_arena>(gEnabled ? static_cast<int>(gPoolSize) : 1);
  return *gArena;
}
