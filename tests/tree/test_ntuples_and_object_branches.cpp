// Ntuples read and write like any tree, and a tree holding branches the layer has no reader for
// is still read, each such branch named in a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "JsrootCheck.h"
#include "TFile.h"
#include "TH1D.h"
#include "TNtuple.h"
#include "TNtupleD.h"
#include "TestFiles.h"
#include "TreeExpectation.h"

namespace {

TEST(Ntuples, ReadLikeAnyTreeByTheLayerAndByJsroot) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("ntuples.root");
  {
    TFile f(path.c_str(), "RECREATE");
    auto* nt = new TNtuple("nt", "float columns", "x:y:z");
    auto* ntd = new TNtupleD("ntd", "double columns", "a:b");
    for (int i = 0; i < 50; ++i) {
      nt->Fill(0.5f * static_cast<float>(i), static_cast<float>(i * i), -1.25f);
      const Double_t ab[2] = {i / 3.0, 1e-9 * i};
      ntd->Fill(ab);
    }
    f.Write();
    f.Close();
  }
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  auto* nt = f->Get<TNtuple>("nt");
  auto* ntd = f->Get<TNtupleD>("ntd");
  ASSERT_NE(nt, nullptr);
  ASSERT_NE(ntd, nullptr);
  EXPECT_EQ(nt->GetNvar(), 3);
  EXPECT_EQ(ntd->GetNvar(), 2);
  EXPECT_EQ(nt->GetEntries(), 50);
  // GetEntry fills the columns, Project histograms them, as with any tree.
  nt->GetEntry(7);
  EXPECT_EQ(nt->GetArgs()[0], 3.5f);
  EXPECT_EQ(nt->GetArgs()[1], 49.f);
  ntd->GetEntry(9);
  EXPECT_EQ(ntd->GetArgs()[0], 3.0);
  auto* h = new TH1D("hy", "y", 10, 0, 2500);
  EXPECT_EQ(nt->Project("hy", "y", "x > 10"), 29);
  EXPECT_EQ(h->GetEntries(), 29);
  // jsroot reads the same columns.
  const std::string expected = "{\"trees\":[" + treetest::TreeJson(nt, "nt;1") + "," + treetest::TreeJson(ntd, "ntd;1") + "]}";
  const std::string diff = JsrootCrosscheck(path, expected);
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

// Replaces every `from` by `to` (of the same length) in the bytes.
void Patch(std::vector<char>& bytes, const std::string& from, const std::string& to) {
  for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), from.begin(), from.end())) != bytes.end(); it += static_cast<long>(from.size()))
    std::copy(to.begin(), to.end(), it);
}

TEST(ObjectBranches, UnreadableBranchesAreNamedAndTheTreeIsStillRead) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("branches.root");
  {
    TFile f(path.c_str(), "RECREATE", "", 0);
    auto* t = new TTree("t", "t");
    Double_t x = 0;
    Int_t n = 0;
    t->Branch("x", &x, "x/D");
    t->Branch("n", &n, "n/I");
    for (n = 0; n < 5; ++n) {
      x = n * 1.5;
      t->Fill();
    }
    t->Write();
    f.Close();
  }
  // The branches become of a class the file describes (with TBranch's layout) but the layer has
  // no reader for, as a TBranchElement of an object branch is: the description and the class tag
  // renamed (the second branch refers to the first one's tag).
  std::vector<char> bytes = testfiles::ReadAll(path);
  Patch(bytes, std::string("TBranch\0", 8), std::string("TBrunch\0", 8));
  Patch(bytes, "\x07TBranch", "\x07TBrunch");
  testfiles::WriteAll(path, bytes);

  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  ::testing::internal::CaptureStderr();
  auto* t = f->Get<TTree>("t");
  const std::string messages = ::testing::internal::GetCapturedStderr();
  // The tree is read, not refused; each branch it cannot read is named.
  ASSERT_NE(t, nullptr) << messages;
  for (const char* b : {"x", "n"})
    EXPECT_NE(messages.find(std::string("branch ") + b + " of class TBrunch is not read"), std::string::npos) << messages;
  EXPECT_EQ(t->GetEntries(), 5);
  EXPECT_EQ(t->GetListOfBranches()->GetEntriesFast(), 0);
}

}  // namespace
