// The forms the shared parser accepts, and how it refuses what it does not know.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

namespace {

// The options of a typical tool, parsed from `args`.
struct Parsed {
  int status = 0;
  std::string err;
  bool list = false, recursive = false;
  int jobs = 0;
  double offset = 0.0;
  std::string output;
  std::vector<std::string> formats, arguments;
};

Parsed Parse(std::vector<std::string> args) {
  Parsed p;
  commandline::CommandLine cli("tool", "A tool.");
  cli.Flag("-l", p.list, "long listing");
  cli.Flag("-r,--recursive", p.recursive, "into subdirectories");
  cli.Option("-j,--jobs N", p.jobs, "processes");
  cli.Option("--offset T", p.offset, "a time offset");
  cli.Option("-o,--output FILE", p.output, "where to");
  cli.Option("-f,--format F", p.formats, "a format, repeatable");
  cli.Arguments("FILE", p.arguments, "inputs");
  args.insert(args.begin(), "tool");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  testing::internal::CaptureStderr();
  p.status = cli.Parse(static_cast<int>(argv.size()), argv.data());
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

TEST(CommandLineParser, AcceptsEveryUsualForm) {
  const std::vector<std::string> oneFile{"a.root"};
  struct Case {
    std::vector<std::string> args;
    int jobs;
    std::string output;
  };
  for (const Case& c : std::vector<Case>{{{"-j4", "a.root"}, 4, ""},
                                         {{"-j", "4", "a.root"}, 4, ""},
                                         {{"--jobs=4", "a.root"}, 4, ""},
                                         {{"--jobs", "4", "a.root"}, 4, ""},
                                         {{"a.root", "--jobs", "2", "-j3"}, 3, ""},  // the last one holds
                                         {{"-o", "x.pdf", "a.root"}, 0, "x.pdf"},
                                         {{"--output=x=y.pdf", "a.root"}, 0, "x=y.pdf"},
                                         {{"-ox.pdf", "a.root"}, 0, "x.pdf"}}) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.status, commandline::CommandLine::kRun) << p.err;
    EXPECT_EQ(p.jobs, c.jobs);
    EXPECT_EQ(p.output, c.output);
    EXPECT_EQ(p.arguments, oneFile);
  }
}

TEST(CommandLineParser, CombinedFlagsRepeatedOptionsNegativeNumbersAndDoubleDash) {
  const Parsed combined = Parse({"-lr", "a.root", "b.root"});
  EXPECT_EQ(combined.status, commandline::CommandLine::kRun) << combined.err;
  EXPECT_TRUE(combined.list && combined.recursive);
  EXPECT_EQ(combined.arguments, (std::vector<std::string>{"a.root", "b.root"}));

  const Parsed formats = Parse({"-f", "svg", "a.root", "--format=png", "-fpdf"});
  EXPECT_EQ(formats.formats, (std::vector<std::string>{"svg", "png", "pdf"}));
  EXPECT_EQ(formats.arguments, (std::vector<std::string>{"a.root"}));

  // Negative numbers are arguments or values, exactly as typed.
  const Parsed numbers = Parse({"PiN_run32.csv", "-0.25", "2", "-.312", "-1e-2", "-inf", "--offset", "-.5"});
  EXPECT_EQ(numbers.status, commandline::CommandLine::kRun) << numbers.err;
  EXPECT_EQ(numbers.arguments, (std::vector<std::string>{"PiN_run32.csv", "-0.25", "2", "-.312", "-1e-2", "-inf"}));
  EXPECT_EQ(numbers.offset, -0.5);

  const Parsed dashed = Parse({"--", "-odd-name.root", "--help"});
  EXPECT_EQ(dashed.status, commandline::CommandLine::kRun) << dashed.err;
  EXPECT_EQ(dashed.arguments, (std::vector<std::string>{"-odd-name.root", "--help"}));
}

TEST(CommandLineParser, RefusesWithTheReasonAndTheUsageLine) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{{{"--colour", "a.root"}, "tool: unknown option --colour"},
                                         {{"-x"}, "tool: unknown option -x"},
                                         {{"-lx"}, "tool: unknown option -x"},
                                         {{"-j", "four"}, "tool: --jobs takes a number, not 'four'"},
                                         {{"-j2.5"}, "tool: --jobs takes a number, not '2.5'"},
                                         {{"a.root", "-o"}, "tool: --output needs a value"}}) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err.rfind(c.reason + "\n", 0), 0u) << p.err;
    EXPECT_NE(p.err.find("\nusage: tool [OPTIONS] [FILE...]\n"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("tool --help"), std::string::npos) << p.err;
  }
}

TEST(CommandLineParser, DirectoryPrefix) {
  EXPECT_EQ(commandline::DirectoryPrefix("/data/run"), "/data/run/");
  EXPECT_EQ(commandline::DirectoryPrefix("/data/run/"), "/data/run/");
  EXPECT_EQ(commandline::DirectoryPrefix("/"), "/");
  EXPECT_EQ(commandline::DirectoryPrefix(""), "");
}

}  // namespace
