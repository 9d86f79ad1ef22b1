// The set-up command installs what building and running the programs needs; what only the tests
// need (a browser, a local Slurm with munge, the test libraries) comes with --tests, which the
// test command asks for. Checked on the package lists it prints and, where apt is there, on
// everything those packages pull in on a fresh machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "TestFiles.h"

namespace {

// The lines a shell command prints; *ok says whether it ran and succeeded.
std::set<std::string> LinesOf(const std::string& command, bool* ok) {
  std::set<std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    *ok = false;
    return lines;
  }
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  *ok = ::pclose(pipe) == 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

const std::string kSetup = std::string(BEAM_SOURCE_DIR) + "/scripts/setup";

TEST(SetUpCommand, ProgramsNeedNoBrowserNoSlurmAndNoTestLibraries) {
  bool ok = false;
  const std::set<std::string> programs = LinesOf(kSetup + " --list", &ok);
  ASSERT_TRUE(ok);
  const std::set<std::string> withTests = LinesOf(kSetup + " --tests --list", &ok);
  ASSERT_TRUE(ok);
  ASSERT_FALSE(programs.empty());
  for (const std::string& p : programs) EXPECT_TRUE(withTests.count(p)) << p << " is needed by the tests too";
  for (const char* testOnly : {"chromium", "slurm-wlm", "munge", "libgtest-dev", "libbenchmark-dev", "zlib1g-dev", "clang"}) {
    EXPECT_FALSE(programs.count(testOnly)) << testOnly;
    EXPECT_TRUE(withTests.count(testOnly)) << testOnly;
  }
  for (const char* unused : {"libmuparser-dev", "libgmock-dev", "google-mock"}) EXPECT_FALSE(withTests.count(unused)) << unused;

  // The JavaScript side: jsroot for the programs, playwright-core (which drives the browser) only
  // for the tests, as a development dependency that set-up without --tests leaves out.
  const auto bytes = testfiles::ReadAll(std::string(BEAM_SOURCE_DIR) + "/package.json");
  const std::string json(bytes.begin(), bytes.end());
  const size_t runtime = json.find("\"dependencies\""), dev = json.find("\"devDependencies\"");
  ASSERT_NE(runtime, std::string::npos);
  ASSERT_NE(dev, std::string::npos);
  const std::string runtimePart = json.substr(runtime, json.find('}', runtime) - runtime);
  EXPECT_NE(runtimePart.find("\"jsroot\""), std::string::npos) << runtimePart;
  EXPECT_EQ(runtimePart.find("playwright"), std::string::npos) << runtimePart;
  EXPECT_NE(json.substr(dev, json.find('}', dev) - dev).find("\"playwright-core\""), std::string::npos) << json;

  // What the programs' packages bring with them, as apt installs them (no recommended packages).
  LinesOf("command -v apt-cache", &ok);
  if (!ok) GTEST_SKIP() << "no apt-cache to follow the dependencies";
  std::string list;
  for (const std::string& p : programs) list += " " + p;
  const std::set<std::string> pulledIn = LinesOf(
      "apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances" + list +
          " nodejs npm 2>/dev/null | grep -v '^ '",
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_GT(pulledIn.size(), programs.size());
  for (const char* heavy : {"chromium", "chromium-common", "slurm-wlm", "slurmd", "slurmctld", "munge"})
    EXPECT_FALSE(pulledIn.count(heavy)) << heavy << " comes with the programs' packages";
}

}  // namespace
