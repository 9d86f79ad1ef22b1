// The beamscan program: which names it takes, what it prints, its exit status, and a generated
// run converted by runmerge and analysed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "DamagedBasket.h"
#include "JsrootCheck.h"
#include "RunFixture.h"
#include "TFile.h"
#include "TTree.h"

using namespace beamscan_test;

namespace {

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs `command` through the shell with `environment` ("NAME=value ...") in front.
ProgramRun RunCommand(const std::string& environment, const std::string& command, const testfiles::ScratchDir& scratch) {
  const std::string out = scratch.File("program.out"), err = scratch.File("program.err");
  const std::string line = environment + " " + command + " >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(line.c_str());
  ProgramRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const auto read = [](const std::string& path) {
    const std::vector<char> bytes = testfiles::ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
  };
  run.out = read(out);
  run.err = read(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

ProgramRun Beamscan(const testfiles::ScratchDir& scratch, const std::string& arguments) {
  return RunCommand("BEAMSCAN_DIRNAME='" + scratch.Path().string() + "/'",
             std::string(BEAMSCAN_EXECUTABLE) + " " + arguments, scratch);
}

std::vector<std::string> Listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

SyntheticBeam OneSpill() {
  SyntheticBeam beam;
  beam.beamOn = {{4000, 4300}};
  return beam;
}

}  // namespace

// Result files, other extensions, other prefixes and no name at all: nothing happens.
TEST(Program, SkipsNamesThatAreNotRunTrees) {
  testfiles::ScratchDir scratch;
  std::filesystem::create_directories(scratch.Path() / "pin");
  for (const char* name : {"PiN_run32.root", "SAVE_PiN_run32.root", "PiN_run32.csv"})
    WriteRunTree(scratch.File(std::string("pin/") + name), 10, [](int, RunSample&) {});
  const auto before = Listing(scratch.Path());
  for (const char* arguments : {"SAVE_PiN_run32.root", "PiN_run32.csv", "pin_run32.root", "PiN_run32.ROOT", ""}) {
    SCOPED_TRACE(arguments);
    const ProgramRun run = Beamscan(scratch, arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Listing(scratch.Path()), before);
  }
}

TEST(Program, AnalysesARunTree) {
  testfiles::ScratchDir scratch;
  std::filesystem::create_directories(scratch.Path() / "pin");
  // Long enough for the built-in baseline and noise stretches of 5000 samples each.
  SyntheticBeam beam;
  beam.beamOn = {{6000, 6300}};
  const std::string runTree = scratch.File("pin/PiN_run32.root");
  WriteRunTree(runTree, 12000, beam);
  // Raw data as a read-only data set holds it: analysed, and left exactly as it was.
  const std::vector<char> rawBytes = testfiles::ReadAll(runTree);
  std::filesystem::permissions(runTree, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read);
  // Only the first argument counts.
  const ProgramRun run = Beamscan(scratch, "PiN_run32.root SAVE_x.root extra");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("File name: PiN_run32.root \n\ncenter channel: 32 \n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("HighestBin: 6000 \n"), std::string::npos) << run.out;

  // The result file is a ROOT file that jsroot reads whole (its contents: test_result_file.cpp).
  const std::string result = scratch.File("SAVE_PiN_run32.root");
  ASSERT_TRUE(std::filesystem::exists(result));
  const std::string diff = JsrootCrosscheck(result, R"({ "readAll": true })");
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");

  EXPECT_TRUE(testfiles::ReadAll(runTree) == rawBytes) << "the run tree was written";
  EXPECT_EQ(std::filesystem::status(runTree).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

// The data directory is a prefix of the file names: a "/" is added where the setting lacks it.
TEST(Program, DataDirectoryWithoutTrailingSlash) {
  testfiles::ScratchDir scratch;
  std::filesystem::create_directories(scratch.Path() / "pin");
  WriteRunTree(scratch.File("pin/PiN_run32.root"), 1500, OneSpill());
  const ProgramRun run = RunCommand("BEAMSCAN_DIRNAME='" + scratch.Path().string() + "'",
                             std::string(BEAMSCAN_EXECUTABLE) + " PiN_run32.root", scratch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(scratch.File("SAVE_PiN_run32.root")));
}

// A run that cannot be analysed: a message naming the file, no result file, status 1.
TEST(Program, FailsOnRunsItCannotRead) {
  testfiles::ScratchDir scratch;
  std::filesystem::create_directories(scratch.Path() / "pin");
  WriteRunTree(scratch.File("pin/PiN_run33.root"), 1200, OneSpill(), {{"ch40"}, true});
  testfiles::WriteAll(scratch.File("pin/PiN_run34.root"), {'n', 'o', 't', ' ', 'R', 'O', 'O', 'T'});
  // One damaged basket in a long run: the values of its samples are unknown, so is the result.
  WriteRunTree(scratch.File("pin/PiN_run35.root"), 12000, OneSpill());
  ASSERT_GT(testfiles::DamageBasket(scratch.File("pin/PiN_run35.root"), "t", "ch40", 1), 0);
  const struct {
    const char* name;
    const char* message;
  } cases[] = {{"PiN_run31.root", "does not exist"},
               {"PiN_run33.root", "lacks the branches ch40"},
               {"PiN_run34.root", "cannot open the run tree file"},
               {"PiN_run35.root", "is damaged: branch ch40 cannot be read from entry "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Beamscan(scratch, c.name);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, std::string("File name: ") + c.name + " \n");
    EXPECT_NE(run.err.find(scratch.File(std::string("pin/") + c.name)), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(scratch.File(std::string("SAVE_") + c.name)));
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.File("pin/PiN_run31.root")));
}

#if defined(BEAMGEN_EXECUTABLE) && defined(RUNMERGE_EXECUTABLE)

// A run of the sample-data generator, converted by runmerge: the analysis finds the generator's
// spills (its extraction gate, recorded in the run tree's "sync_in") and its beam centre (from the
// wire chamber MW1, which measures from the mat's centre with a fixed mounting offset).
//
// The beam-on threshold is the largest noise value of the centre channel in the first 5000
// samples, so Gaussian noise crosses it about once in 5000 beam-off samples; a crossing more than
// 3000 samples after a spill makes a short extra spill, one soon after a spill lengthens it. With
// this seed the pauses of the generated run hold no such crossing.
TEST(GeneratedRun, SpillsAndBeamCentreOfTheGenerator) {
  testfiles::ScratchDir scratch;
  const std::string root = scratch.Path().string() + "/";
  const ProgramRun generated = RunCommand("", std::string(BEAMGEN_EXECUTABLE) + " --root '" + root +
                                           "' --seed 5 --runs 1 --samples 60000 --only recordings", scratch);
  ASSERT_EQ(generated.status, 0) << generated.err;
  const std::string beamTime = root + "SOLWEN_01-12-2016/";
  const ProgramRun converted =
      RunCommand("RUNMERGE_DBASENAME='" + beamTime + "database.csv' RUNMERGE_DIRNAME='" + beamTime +
              "with_timestamp/csv/' RUNMERGE_OUTPUTDIRNAME='" + beamTime + "with_timestamp/pin/' RUNMERGE_DIRCSV='" +
              beamTime + "solwen_csv/with_timestamp/'",
          std::string(RUNMERGE_EXECUTABLE) + " PiN_run1.csv", scratch);
  ASSERT_EQ(converted.status, 0) << converted.err;
  const std::string dataDir = beamTime + "with_timestamp/";

  // The generator's truth, from the run tree.
  std::vector<std::pair<int, int>> gate;  // [first, end) of each extraction
  double centreSum = 0;
  long centreSamples = 0;
  {
    TFile file((dataDir + "pin/PiN_run1.root").c_str(), "READ");
    TTree* tree = nullptr;
    file.GetObject("t", tree);
    ASSERT_NE(tree, nullptr);
    double syncIn = 0, mw1PosX = 0;
    tree->SetBranchAddress("sync_in", &syncIn);
    tree->SetBranchAddress("mw1_posx", &mw1PosX);
    bool on = false;
    for (Long64_t i = 0; i < tree->GetEntries(); ++i) {
      tree->GetEntry(i);
      if (syncIn > 0 && !on) gate.emplace_back(static_cast<int>(i), -1);
      if (syncIn <= 0 && on) gate.back().second = static_cast<int>(i);
      on = syncIn > 0;
      if (on && mw1PosX != 0) {
        centreSum += mw1PosX;
        ++centreSamples;
      }
    }
    ASSERT_FALSE(on) << "the generator ends its runs without beam";
  }
  ASSERT_GE(gate.size(), 2u);
  ASSERT_GT(centreSamples, 0);
  // MW1 x = (channel index - 31.5) * 0.8 mm + 0.35 mm; the analysis numbers channels from 1.
  const double centreBin = (centreSum / centreSamples - 0.35) / 0.8 + 31.5 + 1;

  Scintor scintor;
  testing::internal::CaptureStdout();
  scintor.Initialize(dataDir.c_str(), "PiN_run1.root", 5000, 10000, 1.0, true, 3000.0, 312);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(scintor.jobFailed);

  EXPECT_NEAR(scintor.prelimMean, centreBin, 0.1);
  EXPECT_LE(std::abs(scintor.highestChannelBin - static_cast<int>(std::floor(centreBin))), 1);

  // Spill edges within 5 ms of the gate's.
  ASSERT_EQ(scintor.spillTimes.size(), gate.size());
  for (size_t s = 0; s < gate.size(); ++s) {
    SCOPED_TRACE(s);
    EXPECT_NEAR(scintor.spillTimes[s].first, gate[s].first, 15);
    EXPECT_NEAR(scintor.spillTimes[s].second, gate[s].second, 15);
  }
  scintor.Save();
}

#endif
