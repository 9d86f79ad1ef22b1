// Thread counts: a program's setting wins when it is a positive number; anything else falls back
// to the CPUs the process may use, which is what an unset setting means too.
#include <gtest/gtest.h>

#include <cstdlib>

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
