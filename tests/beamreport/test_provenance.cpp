// Which facility record file a result's run tree was merged from: from beamtime's record of that
// very file, or from a run database whose file holds records of the run's own time; "none merged"
// and "not known" with the reason otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "Provenance.h"
#include "Summaries.h"
#include "TFile.h"
#include "TTree.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;

// A run tree "t" of samples 1/3000 s apart from `start`, with the facility's energy, intensity and
// ion species as runmerge merges them (all 0 when it merged no record).
void WriteRunTree(const fs::path& path, double start, bool merged) {
  fs::create_directories(path.parent_path());
  TFile file(path.c_str(), "RECREATE");
  auto* tree = new TTree("t", "t");  // the file owns it
  double time = 0, energy = merged ? 150 : 0, intensity = merged ? 8e7 : 0, ionsort = merged ? 1 : 0;
  tree->Branch("time", &time, "time/D");
  tree->Branch("energy", &energy, "energy/D");
  tree->Branch("intensity", &intensity, "intensity/D");
  tree->Branch("ionsort", &ionsort, "ionsort/D");
  for (int i = 0; i < 6000; ++i) {
    time = start + i / 3000.0;
    tree->Fill();
  }
  file.Write();
  file.Close();
}

// Facility records every 2 ms from `first` to `last` (19 tab-separated columns, time first).
void WriteFacilityFile(const fs::path& path, double first, double last) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path);
  for (double t = first; t <= last + 1e-9; t += 0.002) {
    char line[160];
    std::snprintf(line, sizeof line, "%.4f\t0.010\t0.011\t5.1\t5.2\t5.3\t5.4\t0.1\t0.2\t0.3\t0.4\t0\t0\t0\t0\t0\t150.00\t80000000\t1\n", t);
    out << line;
  }
}

struct Layout {
  fs::path root;  // the beam-time directory: SOLWEN_A holds the run tree, SOLWEN_B is another beam time
  fs::path RunTree() const { return root / "SOLWEN_A" / "with_timestamp" / "pin" / "PiN_run1.root"; }
  fs::path Facility(const char* beamTime, const char* name) const {
    return root / beamTime / "solwen_csv" / "with_timestamp" / (std::string(name) + ".csv");
  }
  void Database(const char* beamTime, const std::string& text) const { std::ofstream(root / beamTime / "database.csv") << text; }
  // What beamtime keeps after merging the run tree from `facility`; `sameFile`: for the run tree as
  // it is now (else for an earlier file of that name).
  void Record(const fs::path& facility, bool sameFile) const {
    struct stat info {};
    ::stat(RunTree().c_str(), &info);
    const long long mtime = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    const fs::path path = root / "beamtime" / "records" / "runmerge" / "PiN_run1.record";
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "r\trunmerge\nr\t/build/runmerge\nr\t" << (root / "rec" / "PiN_run1.csv").string() << "\nr\t"
                        << facility.string() << "\ni\t5 10\t/build/runmerge\ni\t-1 -1\t" << facility.string() << "\no\t"
                        << (sameFile ? mtime : mtime - 1000) << " " << info.st_size << "\t" << RunTree().string()
                        << "\nend\n";
  }
};

struct Case {
  const char* name;
  bool merged;  // facility values in the run tree
  std::function<void(const Layout&)> arrange;
  const char* value;
  const char* explained;  // part of the explanation
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FacilityFile : public ::testing::TestWithParam<Case> {};

TEST_P(FacilityFile, IsToldByTheFilesThemselves) {
  testfiles::ScratchDir scratch;
  const Layout layout{scratch.Path()};
  const Case& c = GetParam();
  WriteRunTree(layout.RunTree(), 1000.5, c.merged);
  fs::create_directories(layout.root / "SOLWEN_B");
  c.arrange(layout);
  const beamreport::RunMetadata meta = beamreport::ReadRunMetadata(layout.RunTree(), "");
  ASSERT_TRUE(meta.haveRunTree);
  ASSERT_TRUE(meta.haveTimes);
  EXPECT_DOUBLE_EQ(meta.firstTime, 1000.5);
  EXPECT_NEAR(meta.lastTime, 1000.5 + 5999 / 3000.0, 1e-9);
  const beamreport::FacilityOrigin origin = beamreport::FacilityFileOf(layout.RunTree(), meta);
  EXPECT_EQ(origin.value, c.value) << origin.explanation;
  EXPECT_NE(origin.explanation.find(c.explained), std::string::npos) << origin.explanation;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FacilityFile,
    ::testing::Values(
        // A long file starting well before the run: only its last records reach the samples.
        Case{"OwnRunDatabase", true,
             [](const Layout& l) {
               l.Database("SOLWEN_A", "PiN_run1 solwen_a0_aborted\nPiN_run1\tsolwen_a1\n");
               WriteFacilityFile(l.Facility("SOLWEN_A", "solwen_a1"), 990, 1001);
             },
             "solwen_a1.csv", "reach the run tree's samples"},
        // The run database of the other beam time names a file of the same run name, recorded at
        // another hour: not the run's.
        Case{"DatabaseOfAnotherBeamTime", true,
             [](const Layout& l) {
               l.Database("SOLWEN_B", "PiN_run1 solwen_b1\n");
               WriteFacilityFile(l.Facility("SOLWEN_B", "solwen_b1"), 3096, 3104);
             },
             "not known", "are far from the run tree's samples"},
        Case{"DatabaseBesideOnTheSameClock", true,
             [](const Layout& l) {
               l.Database("SOLWEN_B", "PiN_run1 solwen_b1\n");
               WriteFacilityFile(l.Facility("SOLWEN_B", "solwen_b1"), 996, 1004);
             },
             "solwen_b1.csv", "SOLWEN_B/database.csv names solwen_b1 for PiN_run1"},
        Case{"NamedFileGone", true, [](const Layout& l) { l.Database("SOLWEN_A", "PiN_run1 solwen_a1\n"); }, "not known",
             "solwen_a1.csv is not there"},
        Case{"NoDatabaseAnywhere", true, [](const Layout&) {}, "not known",
             "no run database beside it or in the beam-time folders next to it names PiN_run1"},
        // beamtime's record outweighs a database that says otherwise.
        Case{"BeamtimeRecordOfThisFile", true,
             [](const Layout& l) {
               l.Database("SOLWEN_A", "PiN_run1 solwen_a1\n");
               WriteFacilityFile(l.Facility("SOLWEN_A", "solwen_a1"), 996, 1004);
               l.Record(l.Facility("SOLWEN_B", "solwen_b7"), true);
             },
             "solwen_b7.csv", "as beamtime recorded when it made this run tree"},
        Case{"BeamtimeRecordOfAnEarlierFile", true,
             [](const Layout& l) { l.Record(l.Facility("SOLWEN_B", "solwen_b7"), false); }, "not known",
             "beamtime has no record of making this run tree"},
        Case{"NothingMerged", false,
             [](const Layout& l) {
               l.Database("SOLWEN_A", "PiN_run1 solwen_a1\n");
               WriteFacilityFile(l.Facility("SOLWEN_A", "solwen_a1"), 996, 1004);
             },
             "none merged", "are 0 in every sample"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FacilityFileOfAMissingRunTree, IsNotKnown) {
  const beamreport::FacilityOrigin origin = beamreport::FacilityFileOf("/nowhere/pin/PiN_run1.root", {});
  EXPECT_EQ(origin.value, "not known");
  EXPECT_NE(origin.explanation.find("not there"), std::string::npos) << origin.explanation;
}

}  // namespace
