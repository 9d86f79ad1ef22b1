// Reading branches as columns (beamscan's reading of its run tree): the values GetEntry gives,
// bit for bit, across basket boundaries and on any number of threads; a tree it cannot read so
// (other leaf types, entries past the end, a damaged basket) is refused without a message, so
// that the reader entry by entry reports it once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BranchColumns.h"
#include "ImplicitMT.h"
#include "TBranch.h"
#include "TFile.h"
#include "TTree.h"
#include "TestFiles.h"

namespace {

constexpr int kDoubles = 5;
constexpr Long64_t kEntries = 20000;

// kDoubles double branches d0 ... (small baskets: many of them), a float and an int branch.
void WriteColumns(const std::string& path) {
  TFile f(path.c_str(), "RECREATE", "", 1);
  auto* tree = new TTree("t", "t");
  double d[kDoubles] = {};
  float fl = 0;
  int in = 0;
  for (int b = 0; b < kDoubles; ++b)
    tree->Branch(("d" + std::to_string(b)).c_str(), &d[b], ("d" + std::to_string(b) + "/D").c_str(), 1000 + 700 * b);
  tree->Branch("fl", &fl, "fl/F");
  tree->Branch("in", &in, "in/I");
  for (Long64_t i = 0; i < kEntries; ++i) {
    for (int b = 0; b < kDoubles; ++b) d[b] = std::sin(0.001 * static_cast<double>(i) * (b + 1)) * 1e3 + b;
    d[0] = static_cast<double>(i % 100);  // compressed baskets
    if (i == 4321) d[2] = std::numeric_limits<double>::quiet_NaN();
    if (i == 9876) d[3] = -std::numeric_limits<double>::infinity();
    fl = static_cast<float>(i) / 7;
    in = static_cast<int>(i);
    tree->Fill();
  }
  tree->Write();
  f.Close();
}

std::vector<TBranch*> Branches(TTree& tree, const std::vector<std::string>& names) {
  std::vector<TBranch*> branches;
  for (const std::string& name : names) branches.push_back(tree.GetBranch(name.c_str()));
  return branches;
}

TEST(BranchColumns, GiveWhatGetEntryGivesOnAnyThreads) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("columns.root");
  WriteColumns(path);
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    ROOT::EnableImplicitMT(threads);
    std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
    auto* tree = file->Get<TTree>("t");
    ASSERT_TRUE(tree);
    std::vector<std::string> names;
    for (int b = 0; b < kDoubles; ++b) names.push_back("d" + std::to_string(b));
    const std::vector<TBranch*> branches = Branches(*tree, names);
    // Chunks that start and end inside baskets, the last one at the last entry.
    for (const auto& [first, n] : {std::pair<Long64_t, Long64_t>{0, 1}, {137, 9000}, {9137, kEntries - 9137}}) {
      SCOPED_TRACE(first);
      std::vector<double> store(static_cast<size_t>(kDoubles * n));
      std::vector<double*> columns;
      for (int b = 0; b < kDoubles; ++b) columns.push_back(store.data() + b * n);
      ASSERT_TRUE(rootlite::ReadBranchColumns(branches, first, n, columns));
      double value[kDoubles] = {};
      for (int b = 0; b < kDoubles; ++b) tree->SetBranchAddress(names[static_cast<size_t>(b)].c_str(), &value[b]);
      for (Long64_t k = 0; k < n; ++k) {
        ASSERT_GT(tree->GetEntry(first + k), 0);
        for (int b = 0; b < kDoubles; ++b)
          ASSERT_EQ(std::memcmp(&value[b], &columns[static_cast<size_t>(b)][k], sizeof(double)), 0)
              << "entry " << first + k << " branch " << b;
      }
    }
  }
  ROOT::DisableImplicitMT();
}

TEST(BranchColumns, RefuseWhatTheyCannotReadAndSayNothing) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("columns.root");
  WriteColumns(path);
  // The sizes in the compression block header of d0's second basket damaged.
  {
    std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
    const Long64_t seek = f->Get<TTree>("t")->GetBranch("d0")->GetBasketSeek(1);
    ASSERT_GT(seek, 0);
    std::vector<char> bytes = testfiles::ReadAll(path);
    const int keylen = (static_cast<uint8_t>(bytes[static_cast<size_t>(seek) + 14]) << 8) |
                       static_cast<uint8_t>(bytes[static_cast<size_t>(seek) + 15]);
    for (int k = 0; k < 9; ++k) bytes[static_cast<size_t>(seek + keylen + k)] ^= 0x5a;
    testfiles::WriteAll(path, bytes);
  }
  struct Case {
    const char* what;
    std::vector<std::string> names;
    Long64_t first, n;
  } cases[] = {
      {"a float leaf", {"d1", "fl"}, 0, 100},
      {"an integer leaf", {"in", "d1"}, 0, 100},
      {"past the last entry", {"d1", "d2"}, kEntries - 50, 100},
      {"a damaged basket", {"d1", "d0"}, 0, kEntries},
  };
  for (const unsigned threads : {1u, 4u}) {
    ROOT::EnableImplicitMT(threads);
    std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
    auto* tree = file->Get<TTree>("t");
    ASSERT_TRUE(tree);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      std::vector<double> store(c.names.size() * static_cast<size_t>(c.n));
      std::vector<double*> columns;
      for (size_t b = 0; b < c.names.size(); ++b) columns.push_back(store.data() + b * static_cast<size_t>(c.n));
      testing::internal::CaptureStderr();
      EXPECT_FALSE(rootlite::ReadBranchColumns(Branches(*tree, c.names), c.first, c.n, columns));
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // Entry by entry, the damage is reported.
    double v = 0;
    tree->SetBranchAddress("d0", &v);
    testing::internal::CaptureStderr();
    Long64_t failed = -1;
    for (Long64_t i = 0; i < kEntries && failed < 0; ++i)
      if (tree->GetEntry(i) < 0) failed = i;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GT(failed, 0);
    EXPECT_NE(err.find("branch d0"), std::string::npos) << err;
  }
  ROOT::DisableImplicitMT();
}

}  // namespace
