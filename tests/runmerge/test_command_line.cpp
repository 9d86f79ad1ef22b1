// The converter's command line, printed lines, output names, exit statuses and failure cases, and
// the settings taken from the environment.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cstdlib>

#include "BeamTimeDir.h"
#include "TKey.h"

extern char** environ;

namespace {

using runmerge_test::BeamTimeDir;
using runmerge_test::ReadRunTree;
using runmerge_test::Record;

const std::string kUsage =
    "./runmerge PiN_run32.csv \n"
    "or\n"
    "./runmerge PiN_run32.csv -0.25 2 -0.312 -0.21 0.05\n";

const std::vector<Record> kRecords = {{0, 0.0, 99, 99}, {1, 1.42, -2, 5}, {2, 1.46, 0, 7}, {3, 9.00, 0, 0}};

// A run PiN_run32 with facility file solwen32 and one sample at 2.0.
void WriteRun32(const BeamTimeDir& dir) {
  dir.WriteDatabase("PiN_run31\tnothing\nPiN_run32\tsolwen32\nPiN_run33\tnothing\n");
  dir.WriteRecording("PiN_run32.csv", {2.0});
  dir.WriteFacility("solwen32", kRecords);
}

TEST(CommandLine, WrongArgumentCountsPrintTheUsageAndTouchNothing) {
  BeamTimeDir dir;
  WriteRun32(dir);
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"PiN_run32.csv", "-0.25"}, {"PiN_run32.csv", "-0.25", "2"}, {"PiN_run32.csv", "-0.25", "2", "-0.312", "-0.21"},
      {"PiN_run32.csv", "-0.25", "2", "-0.312", "-0.21", "0.05", "7"}};
  for (const auto& args : wrong) {
    SCOPED_TRACE(args.size());
    const auto result = dir.Convert(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(dir.OutputFiles(), 0);
  }
}

// One sample at 2.0 against records 1 (1.42), 2 (1.46), 3 (9.00): the loop passes at cursors 1..3,
// the wire test takes records 2 and 3 (MW1_POSX 24 and 34, MW2_POSX 26 and 36).
TEST(CommandLine, PrintsEveryLineOfAConversion) {
  BeamTimeDir dir;
  WriteRun32(dir);
  const auto result = dir.Convert({"PiN_run32.csv"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Default timeoffsets:-0.500000\n"
            "Default mwoffset:0\n"
            "PiN_run32.csv\n"
            "solwen32\n"
            "name1: PiN_run32 , name2: " + dir.settings.dirCsv + "solwen32.csv\n"
            "merging event 0 ,Time 2.000000 \n"
            "Entry solwen 1 ,Time solwen 1.420000 \n"
            "0 24.000 26.000  1.460  2.000  -0.500 -0.040 0 \n"
            "1 34.000 36.000  9.000  2.000  -0.500 7.500 0 \n"
            "29 31\n");
}

// Progress lines come every 10000 samples, wire-chamber lines and averages every 2000. For each
// sample b = 2000, 4000, ... a record X lies just inside b's loop limit (S_b - 0.5001) and a record
// Y after it (S_b - 0.47): X is taken up by an earlier sample (the one after the previous Y), Y by
// sample b. So eleven wire-chamber records are taken, six of them (X_2000 by sample 0 and every Y)
// on samples whose number is a multiple of 2000.
TEST(CommandLine, ProgressEvery10000AndWireChamberLinesEvery2000Samples) {
  BeamTimeDir dir;
  dir.WriteDatabase("PiN_run32 solwen32");
  std::vector<double> times;
  for (int i = 0; i <= 10000; ++i) times.push_back(2.0 + i / 3000.0);
  dir.WriteRecording("PiN_run32.csv", times);
  std::vector<Record> records{{0, 0.0, 1, 1}, {1, 1.0, 1, 1}};
  for (int b = 2000; b <= 10000; b += 2000) {
    const int id = static_cast<int>(records.size());
    records.push_back({id, times[b] - 0.5001, 1, 1});
    records.push_back({id + 1, times[b] - 0.47, 1, 1});
  }
  dir.WriteFacility("solwen32", records);
  const auto result = dir.Convert({"PiN_run32.csv"});
  ASSERT_EQ(result.status, 0);

  std::istringstream lines(result.out);
  std::vector<std::string> merging;
  int wireChamberLines = 0, averages = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto blanks = std::count(line.begin(), line.end(), ' ');
    if (line.rfind("merging event ", 0) == 0) merging.push_back(line);
    else if (blanks == 1 && line.find(':') == std::string::npos) ++averages;
    else if (blanks == 11) ++wireChamberLines;
  }
  EXPECT_EQ(merging, (std::vector<std::string>{"merging event 0 ,Time 2.000000 ", "merging event 10000 ,Time 5.333333 "}));
  EXPECT_EQ(averages, 6);  // samples 0, 2000, ..., 10000
  EXPECT_EQ(wireChamberLines, 6);
}

TEST(CommandLine, SixArgumentsSetTheParametersAndTagTheOutputName) {
  struct NameCase {
    std::vector<std::string> args;
    std::string offsetsLine;
    std::string output;
  };
  const NameCase cases[] = {
      {{"PiN_run32.csv"}, "Default timeoffsets:-0.500000\nDefault mwoffset:0\n", "PiN_run32.root"},
      {{"PiN_run32.csv", "-0.25", "2", "-0.312", "-0.21", "0.05"}, "Time offsets: -0.250000 -0.210000\n",
       "PiN_run32-0.25.root"},
      // Lenient conversion: leading numeric text counts, anything else is 0; the tag is the text.
      {{"PiN_run32.csv", "-.5e0s", "x", "-0.1", "abc", "0"}, "Time offsets: -0.500000 0.000000\n",
       "PiN_run32-.5e0s.root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    BeamTimeDir dir;
    WriteRun32(dir);
    const auto result = dir.Convert(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.substr(0, c.offsetsLine.size()), c.offsetsLine);
    EXPECT_TRUE(dir.HasOutput(c.output));
    EXPECT_EQ(dir.OutputFiles(), 1);
  }
}

TEST(CommandLine, LenientNumbers) {
  EXPECT_EQ(runmerge::LenientDouble("-0.25"), -0.25);
  EXPECT_EQ(runmerge::LenientDouble("  1e1x"), 10.0);
  EXPECT_EQ(runmerge::LenientDouble("x1"), 0.0);
  EXPECT_EQ(runmerge::LenientInt("2.7"), 2);
  EXPECT_EQ(runmerge::LenientInt("-3 apples"), -3);
  EXPECT_EQ(runmerge::LenientInt("apples"), 0);
  EXPECT_EQ(runmerge::LenientInt("99999999999"), INT_MAX);
  EXPECT_EQ(runmerge::LenientInt("-99999999999"), INT_MIN);
}

TEST(RunDatabase, TokensPairUpAcrossLinesAndLaterPairsWin) {
  BeamTimeDir dir;
  dir.WriteDatabase("PiN_run1 solwen1\tPiN_run2\n  solwen2,a\nPiN_run1 solwen1b\n\nodd_token");
  const auto database = runmerge::ReadRunDatabase(dir.settings.dbasename);
  ASSERT_TRUE(database.has_value());
  EXPECT_EQ(*database, (runmerge::RunDatabase{{"PiN_run1", "solwen1b"}, {"PiN_run2", "solwen2,a"}}));
  EXPECT_FALSE(runmerge::ReadRunDatabase(dir.scratch.File("missing.csv")).has_value());
  EXPECT_FALSE(runmerge::ReadRunDatabase(dir.scratch.File("csv")).has_value());  // a directory
}

TEST(Failures, RunMarkedNothingLeavesAnEmptyFileAndFails) {
  BeamTimeDir dir;
  WriteRun32(dir);
  dir.WriteRecording("PiN_run33.csv", {2.0});
  const auto result = dir.Convert({"PiN_run33.csv"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Default timeoffsets:-0.500000\nDefault mwoffset:0\nPiN_run33.csv\n");
  const auto run = ReadRunTree(dir.Output("PiN_run33.root"));
  ASSERT_TRUE(run.opened);
  EXPECT_EQ(run.keys, 0);
}

TEST(Failures, ExistingOutputIsReplacedEvenForARunMarkedNothing) {
  BeamTimeDir dir;
  WriteRun32(dir);
  dir.WriteRecording("PiN_run33.csv", {2.0});
  BeamTimeDir::WriteText(dir.Output("PiN_run33.root"), "an older file");
  EXPECT_EQ(dir.Convert({"PiN_run33.csv"}).status, 1);
  EXPECT_EQ(ReadRunTree(dir.Output("PiN_run33.root")).keys, 0);
}

TEST(Failures, NameWithoutCsvEndingIsSkipped) {
  BeamTimeDir dir;
  WriteRun32(dir);
  for (const char* name : {"PiN_run32.CSV", "PiN_run32.root", "csv", ""}) {
    SCOPED_TRACE(name);
    const auto result = dir.Convert({name});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Default timeoffsets:-0.500000\nDefault mwoffset:0\n");
    EXPECT_EQ(dir.OutputFiles(), 0);
  }
}

TEST(Failures, RunWithoutDatabaseEntryIsConvertedWithoutFacilityData) {
  BeamTimeDir dir;
  WriteRun32(dir);
  dir.WriteRecording("PiN_run40.csv", {2.0, 3.0});
  const auto result = dir.Convert({"PiN_run40.csv"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("PiN_run40.csv\n\nname1: PiN_run40 , name2: " + dir.settings.dirCsv + ".csv\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(ReadRunTree(dir.Output("PiN_run40.root")).entries, 2);
}

TEST(Failures, MissingDatabaseConvertsWithoutFacilityData) {
  BeamTimeDir dir;
  dir.WriteRecording("PiN_run32.csv", {2.0});
  dir.WriteFacility("solwen32", kRecords);
  EXPECT_EQ(dir.Convert({"PiN_run32.csv"}).status, 0);
  const auto run = ReadRunTree(dir.Output("PiN_run32.root"));
  ASSERT_EQ(run.entries, 1);
  EXPECT_EQ(run.merged[0], (std::array<double, 13>{}));
}

// An empty recording is a run without samples and gives its empty tree; a missing or unreadable
// one is a failed conversion that writes nothing.
TEST(Failures, RecordingWithoutSamples) {
  struct RecordingCase {
    const char* name;
    int status;
    bool written;
  };
  for (const auto& c : {RecordingCase{"empty", 0, true}, RecordingCase{"missing", 1, false},
                        RecordingCase{"directory", 1, false}, RecordingCase{"malformed", 0, true}}) {
    SCOPED_TRACE(c.name);
    BeamTimeDir dir;
    WriteRun32(dir);
    const std::string recording = dir.settings.dirname + "PiN_run32.csv";
    std::filesystem::remove(recording);
    if (std::string(c.name) == "empty") BeamTimeDir::WriteText(recording, "");
    if (std::string(c.name) == "directory") std::filesystem::create_directory(recording);
    if (std::string(c.name) == "malformed") BeamTimeDir::WriteText(recording, "1.0\t2.0\tthree\n");
    const auto result = dir.Convert({"PiN_run32.csv"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(dir.OutputFiles(), c.written ? 1 : 0);
    if (!c.written) continue;
    const auto run = ReadRunTree(dir.Output("PiN_run32.root"));
    ASSERT_TRUE(run.opened);
    EXPECT_EQ(run.keys, 1);
    EXPECT_EQ(run.entries, 0);
  }
}

// A mistyped recordings directory must not cost the good run tree made before.
TEST(Failures, MistypedRecordingPathKeepsTheEarlierRunTree) {
  BeamTimeDir dir;
  WriteRun32(dir);
  ASSERT_EQ(dir.Convert({"PiN_run32.csv"}).status, 0);
  const std::string output = dir.Output("PiN_run32.root");
  const std::vector<char> good = testfiles::ReadAll(output);
  dir.settings.dirname += "typo/";
  testing::internal::CaptureStderr();
  const auto result = dir.Convert({"PiN_run32.csv"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(err.find(dir.settings.dirname + "PiN_run32.csv"), std::string::npos) << err;
  EXPECT_TRUE(testfiles::ReadAll(output) == good) << "the earlier run tree was touched";
  EXPECT_EQ(dir.OutputFiles(), 1);
}

// Bad input is named on the error stream, with what it means for the run.
TEST(Failures, BadInputIsNamedOnTheErrorStream) {
  struct MessageCase {
    const char* name;
    const char* recording;
    std::vector<std::string> mentions;
  };
  BeamTimeDir dir;
  WriteRun32(dir);
  dir.WriteRecording("PiN_run33.csv", {2.0});
  dir.WriteRecording("PiN_run40.csv", {2.0});
  dir.WriteDatabase("PiN_run32 solwen32 PiN_run33 nothing PiN_run34 solwen34 PiN_run35 solwen35");
  dir.WriteRecording("PiN_run34.csv", {2.0});
  dir.WriteFacility("solwen34", {{0, 1.0, 1, 1}});
  dir.WriteRecording("PiN_run35.csv", {2.0});
  const std::string facility = dir.settings.dirCsv;
  const MessageCase cases[] = {
      {"run not in the database", "PiN_run40.csv", {"PiN_run40", dir.settings.dbasename}},
      {"run marked nothing", "PiN_run33.csv", {"nothing", dir.Output("PiN_run33.root")}},
      {"not a recording", "PiN_run32.txt", {"PiN_run32.txt", ".csv"}},
      {"recording missing", "PiN_run36.csv", {dir.settings.dirname + "PiN_run36.csv"}},
      {"one facility record", "PiN_run34.csv", {facility + "solwen34.csv", "fewer than two records"}},
      {"facility file missing", "PiN_run35.csv", {facility + "solwen35.csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    dir.Convert({c.recording});
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const auto& mention : c.mentions) EXPECT_NE(err.find(mention), std::string::npos) << err;
  }
  std::filesystem::remove(dir.settings.dbasename);
  ::testing::internal::CaptureStderr();
  dir.Convert({"PiN_run32.csv"});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot read the run database " + dir.settings.dbasename), std::string::npos) << err;
}

TEST(Failures, UnwritableOutputFails) {
  BeamTimeDir dir;
  WriteRun32(dir);
  dir.settings.outputdirname = dir.scratch.File("no-such-directory") + "/";
  const auto result = dir.Convert({"PiN_run32.csv"});
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.settings.outputdirname));
}

// A full disk: /dev/full accepts the file but every write fails.
TEST(Failures, FailedWriteFails) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  BeamTimeDir dir;
  WriteRun32(dir);
  std::filesystem::create_symlink("/dev/full", dir.Output("PiN_run32.root"));
  EXPECT_EQ(dir.Convert({"PiN_run32.csv"}).status, 1);
}

TEST(Settings, DefaultsAndEnvironmentOverrides) {
  struct Variable {
    const char* name;
    std::string runmerge::Settings::*member;
    const char* builtIn;
  };
  const Variable variables[] = {
      {"RUNMERGE_DBASENAME", &runmerge::Settings::dbasename, "/data/fibretest/SOLWEN_01-12-2016/database.csv"},
      {"RUNMERGE_DIRNAME", &runmerge::Settings::dirname, "/data/fibretest/SOLWEN_01-12-2016/with_timestamp/csv/"},
      {"RUNMERGE_OUTPUTDIRNAME", &runmerge::Settings::outputdirname,
       "/data/fibretest/SOLWEN_01-12-2016/with_timestamp/pin/"},
      {"RUNMERGE_DIRCSV", &runmerge::Settings::dirCsv,
       "/data/fibretest/SOLWEN_01-12-2016/solwen_csv/with_timestamp/"},
      {"RUNMERGE_EXT", &runmerge::Settings::ext, ".csv"},
  };
  for (const auto& v : variables) ::unsetenv(v.name);
  const runmerge::Settings defaults = runmerge::SettingsFromEnvironment();
  for (const auto& v : variables) EXPECT_EQ(defaults.*v.member, v.builtIn) << v.name;

  for (const auto& v : variables) {
    ::setenv(v.name, "/elsewhere/", 1);
    const runmerge::Settings s = runmerge::SettingsFromEnvironment();
    ::unsetenv(v.name);
    for (const auto& other : variables)
      EXPECT_EQ(s.*other.member, &other == &v ? std::string("/elsewhere/") : std::string(other.builtIn))
          << v.name << " set, " << other.name << " read";
  }

  // Directories are prefixes: a missing final "/" is added to them, never to a file's name.
  for (const auto& v : variables) {
    ::setenv(v.name, "/elsewhere", 1);
    const runmerge::Settings s = runmerge::SettingsFromEnvironment();
    ::unsetenv(v.name);
    const bool directory = std::string(v.name).find("DIR") != std::string::npos;
    EXPECT_EQ(s.*v.member, directory ? "/elsewhere/" : "/elsewhere") << v.name;
  }
}

// The program itself, its directories given by the environment.
TEST(Program, ConvertsWithDirectoriesFromTheEnvironment) {
  BeamTimeDir dir;
  WriteRun32(dir);
  // The directories as given, or without their final "/".
  bool withSlash = true;
  const auto directory = [&](const std::string& d) { return withSlash ? d : d.substr(0, d.size() - 1); };
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), RUNMERGE_EXECUTABLE);
    std::vector<std::string> env{"RUNMERGE_DBASENAME=" + dir.settings.dbasename,
                                 "RUNMERGE_DIRNAME=" + directory(dir.settings.dirname),
                                 "RUNMERGE_OUTPUTDIRNAME=" + directory(dir.settings.outputdirname),
                                 "RUNMERGE_DIRCSV=" + directory(dir.settings.dirCsv)};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (const bool slash : {true, false}) {
    SCOPED_TRACE(slash ? "directories end in /" : "directories without the final /");
    withSlash = slash;
    std::filesystem::remove(dir.Output("PiN_run32.root"));
    EXPECT_EQ(run({"PiN_run32.csv"}), 0);
    const auto tree = ReadRunTree(dir.Output("PiN_run32.root"));
    ASSERT_EQ(tree.entries, 1);
    EXPECT_EQ(tree.merged[0][6], 29.0);  // mw1_posx: records 2 and 3
    EXPECT_FALSE(std::filesystem::exists(dir.scratch.File("pinPiN_run32.root")));
  }
  EXPECT_EQ(run({"PiN_run32.csv", "1"}), 1);
  dir.WriteRecording("PiN_run31.csv", {2.0});
  EXPECT_EQ(run({"PiN_run31.csv"}), 1);  // marked "nothing"
}

}  // namespace
