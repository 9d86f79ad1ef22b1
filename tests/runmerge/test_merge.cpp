// The merged values of hand-made runs: which facility records land in which sample, through the
// chamber window, the wire-chamber window, the forward-only cursor and the averaging rules. Every
// expected value was worked out by hand from the record times (comments give the reasoning).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "ImplicitMT.h"

#include "BeamTimeDir.h"

namespace {

using runmerge_test::BeamTimeDir;
using runmerge_test::Expected;
using runmerge_test::MergedValues;
using runmerge_test::ReadRunTree;
using runmerge_test::Record;

struct MergeCase {
  const char* name;
  std::vector<Record> records;
  std::vector<double> sampleTimes;
  std::vector<std::string> parameters;  // the five numbers of the six-argument form; empty: defaults
  std::vector<Expected> expected;       // per sample
};
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

// Default windows: a sample at time S runs the loop while the record loaded last lies before
// S - 0.5; the chamber test passes records after S - 0.599 (tested on the record loaded last),
// the wire-chamber test records after S - 0.55 (tested on the record at the cursor).
const std::vector<Record> kDenseWindow = {
    {0, 0.00, 99, 99},  // record 0 is never used
    {1, 1.00, 1, 1},     {2, 1.46, 9, 9},   {3, 1.47, 2, 4},
    {4, 1.48, -1, 6},    // IC1 not positive: its IC2 counts, the record does not
    {5, 1.49, 0, -3},    // neither reading positive
    {6, 5.00, 4, 8},     // far after the sample, but taken up in its last pass
};

const std::vector<Record> kShortRun = {{0, 0.0, 99, 99}, {1, 1.00, 1, 1}, {2, 1.49, 2, 2}, {3, 1.70, 3, 3}};

const MergeCase kCases[] = {
    {"windows_and_cursor",
     {{0, 0.00, 99, 99}, {1, 1.00, 1, 1}, {2, 1.30, 2, 2}, {3, 1.45, 3, 3}, {4, 1.52, 4, 4}, {5, 1.60, 5, 50},
      {6, 3.00, 6, 6}},
     {1.40, 2.05, 2.08, 2.30, 4.00},
     {},
     {
         // S = 1.40: record 1 (1.00) is not before 0.90, the loop does not run.
         {0, 0, {}, 1},
         // S = 2.05: passes at cursor 1..5. Chamber: only the pass at cursor 5 sees a record
         // (4, at 1.52) after 1.451 and adds record 5. Wire: records 4 (1.52) and 5 (1.60) are
         // after 1.50. Record 4's own chamber pass looked at record 3 (1.45) and failed.
         {5, 50, {4, 5}, 5},
         // S = 2.08: record 5 (1.60) is not before 1.58: nothing.
         {0, 0, {}, 5},
         // S = 2.30: one pass at cursor 6; its chamber test sees record 5 (1.60 < 1.701) and
         // fails, the wire test sees record 6 (3.00 > 1.75) and takes it.
         {0, 0, {6}, 6},
         // S = 4.00: the cursor is past the last record.
         {0, 0, {}, 6},
     }},
    {"dense_window_averages",
     kDenseWindow,
     {2.00},
     {},
     // Passes at cursor 1..6. Chamber: cursors 3..6 (they see records 2..5, all after 1.401) add
     // records 3..6; positive IC1 in 3 and 6: (2 + 4) / 2; positive IC2 in 3, 4, 6: (4 + 6 + 8) / 2.
     // Record 2's IC is never added: its pass looked at record 1. Wire: records 2..6.
     {{3, 9, {2, 3, 4, 5, 6}, 6}}},
    {"wide_chamber_window_closed_wire_window",
     kDenseWindow,
     {2.00},
     {"-0.5", "0", "-10", "-0.5", "10"},
     // Every chamber pass is taken: records 1..6; IC1 positive in 1, 2, 3, 6: 16 / 4; IC2 positive
     // in 1, 2, 3, 4, 6: 28 / 4. No record is more than 10 after S - 0.5.
     {{4, 7, {}, 6}}},
    {"wire_window_moved_by_its_own_offset",
     kDenseWindow,
     {2.00},
     {"-0.5", "0", "-0.099", "-1.0", "-0.05"},
     // The chamber side is as with the defaults; the wire window now starts at 0.95: records 1..6.
     {{3, 9, {1, 2, 3, 4, 5, 6}, 6}}},
    {"ic2_without_positive_ic1_stays_a_sum",
     {{0, 0.0, 99, 99}, {1, 1.42, -2, 5}, {2, 1.46, 0, 7}, {3, 9.00, 0, 0}},
     {2.00},
     {},
     // Chamber passes at cursors 1..3 (records 1, 1, 2 seen, all after 1.401) add records 1..3:
     // no IC1 positive, so ic1 = 0 and ic2 = 5 + 7 undivided. Wire: records 2 and 3.
     {{0, 12, {2, 3}, 3}}},
    // Wire-chamber record shifted by mwoffset: passes at cursors 1..3, the wire test passes at
    // cursors 2 (1.49) and 3 (1.70); the chamber test at cursor 3 only (adds record 3).
    {"mwoffset_0", kShortRun, {2.00}, {"-0.5", "0", "-0.099", "-0.5", "-0.05"}, {{3, 3, {2, 3}, 3}}},
    // Cursor 2 takes record 3; record 4 does not exist, so cursor 3 takes its own record 3.
    {"mwoffset_1_runs_past_the_end", kShortRun, {2.00}, {"-0.5", "1", "-0.099", "-0.5", "-0.05"}, {{3, 3, {3, 3}, 3}}},
    {"mwoffset_past_the_end", kShortRun, {2.00}, {"-0.5", "5", "-0.099", "-0.5", "-0.05"}, {{3, 3, {2, 3}, 3}}},
    {"mwoffset_negative", kShortRun, {2.00}, {"-0.5", "-1", "-0.099", "-0.5", "-0.05"}, {{3, 3, {1, 2}, 3}}},
    {"mwoffset_before_the_start", kShortRun, {2.00}, {"-0.5", "-10", "-0.099", "-0.5", "-0.05"}, {{3, 3, {2, 3}, 3}}},
    {"mwoffset_beyond_int", kShortRun, {2.00}, {"-0.5", "99999999999", "-0.099", "-0.5", "-0.05"},
     {{3, 3, {2, 3}, 3}}},
    // Only record 0, which is never used: nothing is merged and nothing was ever loaded.
    {"one_record_facility_file", {{0, 1.0, 5, 5}}, {2.0, 3.0}, {}, {{0, 0, {}, -1}, {0, 0, {}, -1}}},
};

class Merge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge, SamplesGetTheRecordsOfTheirWindows) {
  const MergeCase& c = GetParam();
  BeamTimeDir dir;
  dir.WriteDatabase("PiN_run5\tsolwen_run5\n");
  dir.WriteRecording("PiN_run5.csv", c.sampleTimes);
  dir.WriteFacility("solwen_run5", c.records);

  std::vector<std::string> args{"PiN_run5.csv"};
  args.insert(args.end(), c.parameters.begin(), c.parameters.end());
  const auto result = dir.Convert(args);
  ASSERT_EQ(result.status, 0) << result.out;

  const std::string output = c.parameters.empty() ? "PiN_run5.root" : "PiN_run5" + c.parameters[0] + ".root";
  const auto run = ReadRunTree(dir.Output(output));
  ASSERT_TRUE(run.opened) << output;
  ASSERT_EQ(run.entries, static_cast<Long64_t>(c.sampleTimes.size()));
  ASSERT_EQ(run.merged.size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); ++i) {
    const auto want = MergedValues(c.expected[i]);
    for (int k = 0; k < 13; ++k)
      EXPECT_EQ(run.merged[i][k], want[k]) << "sample " << i << " branch " << runmerge::kMergedBranches[k];
    EXPECT_EQ(run.time[i], c.sampleTimes[i]) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(HandMadeRuns, Merge, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The recording's own columns go through unchanged, in their order, followed by the 13 merged
// branches; every leaf is a double.
TEST(RunTree, Holds148DoubleBranchesWithTheRecordingsValues) {
  BeamTimeDir dir;
  dir.WriteDatabase("PiN_run5 solwen_run5");
  dir.WriteRecording("PiN_run5.csv", {10.0, 10.001, 10.002});
  dir.WriteFacility("solwen_run5", kShortRun);
  ASSERT_EQ(dir.Convert({"PiN_run5.csv"}).status, 0);

  const auto run = ReadRunTree(dir.Output("PiN_run5.root"));
  ASSERT_EQ(run.keys, 1);  // the tree "t" only: the facility tree is never written
  ASSERT_EQ(run.branches.size(), 148u);
  std::vector<std::string> names{"time", "event_id", "sync_out", "sync_in", "data_ok", "led_voltage", "current"};
  for (int ch = 0; ch < 128; ++ch) names.push_back(Form("ch%02d", ch));
  for (const char* merged : runmerge::kMergedBranches) names.push_back(merged);
  EXPECT_EQ(run.branches, names);
  EXPECT_EQ(run.leafTypes, std::vector<std::string>(148, "Double_t"));
  ASSERT_EQ(run.entries, 3);
  for (long i = 0; i < 3; ++i)
    for (int c = 0; c < 134; ++c) ASSERT_EQ(run.detector[i][c], runmerge_test::DetectorValue(i, c + 1)) << i << " " << c;
}

// A run without usable facility data still yields the complete tree, all averages 0.
TEST(RunTree, WithoutFacilityRecordsEveryAverageIsZero) {
  const std::vector<Record> none;
  struct NoRecords {
    const char* name;
    const char* database;
    const std::vector<Record>* facility;  // nullptr: no facility file
  };
  const NoRecords cases[] = {
      {"facility file missing", "PiN_run5 solwen_run5", nullptr},
      {"run not in the database", "PiN_run6 solwen_run5", &kShortRun},
      {"database empty", "", &kShortRun},
      {"facility file empty", "PiN_run5 solwen_run5", &none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BeamTimeDir dir;
    dir.WriteDatabase(c.database);
    dir.WriteRecording("PiN_run5.csv", {1.0, 2.0, 3.0});
    if (c.facility) dir.WriteFacility("solwen_run5", *c.facility);
    ASSERT_EQ(dir.Convert({"PiN_run5.csv"}).status, 0);
    const auto run = ReadRunTree(dir.Output("PiN_run5.root"));
    ASSERT_EQ(run.branches.size(), 148u);
    ASSERT_EQ(run.entries, 3);
    for (const auto& sample : run.merged) EXPECT_EQ(sample, (std::array<double, 13>{}));
  }
}

// The run tree file is the same, byte for byte, whether the text is parsed and the baskets are
// compressed on one thread or on several: a recording of many text blocks and many baskets per
// branch, records merged into most samples.
TEST(RunTree, IsTheSameFileForAnyThreadCount) {
  BeamTimeDir dir;
  dir.WriteDatabase("PiN_run7 solwen_run7");
  std::vector<double> times;
  for (int i = 0; i < 6000; ++i) times.push_back(20.0 + i / 3000.0);
  dir.WriteRecording("PiN_run7.csv", times);
  std::vector<Record> records;
  for (int id = 0; id < 2500; ++id) records.push_back({id, 19.0 + id / 1000.0, 100.0 + id % 13, 90.0 + id % 7});
  dir.WriteFacility("solwen_run7", records);
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  std::vector<char> one;
  for (unsigned threads : {1u, 2u, 4u, 15u}) {
    SCOPED_TRACE(threads);
    if (threads > 1) ROOT::EnableImplicitMT(threads);
    else ROOT::DisableImplicitMT();
    ASSERT_EQ(dir.Convert({"PiN_run7.csv"}).status, 0);
    ROOT::DisableImplicitMT();
    std::vector<char> bytes = testfiles::ReadAll(dir.Output("PiN_run7.root"));
    if (one.empty()) {
      one = bytes;
      const auto run = ReadRunTree(dir.Output("PiN_run7.root"));
      ASSERT_EQ(run.entries, 6000);
      // One record per 3 samples: about a third of them get wire-chamber averages (mw1_posx).
      const auto merged = std::count_if(run.merged.begin(), run.merged.end(), [](const auto& m) { return m[6] > 0; });
      EXPECT_GT(merged, 1500);
    } else {
      EXPECT_TRUE(bytes == one) << "the run tree written with " << threads << " threads differs";
    }
  }
  unsetenv("SOURCE_DATE_EPOCH");
}

}  // namespace
