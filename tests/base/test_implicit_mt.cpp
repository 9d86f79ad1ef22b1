// Thread counts: a program's setting wins when it is a positive number; anything else falls back
// to the CPUs the process may use, which is what an unset setting means too.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <tbb/parallel_for.h>

#include "ImplicitMT.h"

TEST(ThreadSetting, PositiveNumberWinsAnythingElseMeansAvailableCpus) {
  const unsigned cpus = rootlite::AvailableCpus();
  ASSERT_GE(cpus, 1u);
  struct Case { const char* value; unsigned expected; };
  const Case cases[] = {{"3", 3}, {"1", 1}, {"", cpus}, {"0", cpus}, {"-2", cpus}, {"four", cpus}, {"4x", cpus}};
  for (const Case& c : cases) {
    setenv("TEST_PROGRAM_THREADS", c.value, 1);
    EXPECT_EQ(rootlite::ThreadsFromSetting("TEST_PROGRAM_THREADS"), c.expected) << '"' << c.value << '"';
  }
  unsetenv("TEST_PROGRAM_THREADS");
  EXPECT_EQ(rootlite::ThreadsFromSetting("TEST_PROGRAM_THREADS"), cpus);
}

TEST(ImplicitMT, PoolSizeFollowsEnableAndDisable) {
  ROOT::EnableImplicitMT(2);
  EXPECT_TRUE(ROOT::IsImplicitMTEnabled());
  EXPECT_EQ(ROOT::GetThreadPoolSize(), 2u);
  EXPECT_EQ(ROOT::Internal::ImplicitMTArena().max_concurrency(), 2);
  ROOT::DisableImplicitMT();
  EXPECT_FALSE(ROOT::IsImplicitMTEnabled());
  EXPECT_EQ(ROOT::GetThreadPoolSize(), 1u);
  EXPECT_EQ(ROOT::Internal::ImplicitMTArena().max_concurrency(), 1);
}

// A thread count asked for beyond the CPUs the process may use (a setting on a small machine, or
// taskset) gets its threads, and oneTBB's complaint about it does not reach the program's messages.
TEST(ImplicitMT, MoreThreadsThanCpusAreGivenWithoutAWarning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: oneTBB not yet started
  EXPECT_EXIT(
      {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) std::_Exit(3);
        const std::string log = "implicit-mt-" + std::to_string(getpid()) + ".stderr";
        if (!std::freopen(log.c_str(), "w", stderr)) std::_Exit(3);
        constexpr int kThreads = 4;
        ROOT::EnableImplicitMT(kThreads);
        // Each task waits until all are running at once: only kThreads threads get there.
        std::atomic<int> running{0};
        std::atomic<bool> alone{false};  // a task gave up waiting for the others
        ROOT::Internal::ImplicitMTArena().execute([&] {
          tbb::parallel_for(tbb::blocked_range<int>(0, kThreads, 1), [&](const tbb::blocked_range<int>&) {
            ++running;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (running.load() < kThreads && std::chrono::steady_clock::now() < giveUp)
              std::this_thread::yield();
            if (running.load() < kThreads) alone = true;
          }, tbb::simple_partitioner());
        });
        std::fflush(stderr);
        std::ifstream in(log);
        const std::string messages((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(log.c_str());
        std::_Exit(alone ? 1 : !messages.empty() ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
