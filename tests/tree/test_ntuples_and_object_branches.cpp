// Ntuples read and write like any tree; the members of split object branches read as columns
// under ROOT's names, and a tree holding branches the layer has no reader for is still read, each
// such branch named in a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JsrootCheck.h"
#include "TFile.h"
#include "TH1D.h"
#include "TNtuple.h"
#include "TBranchElement.h"
#include "TNtupleD.h"
#include "TStreamerInfo.h"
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
  // rootls lists and scans their columns as those of any tree.
  const std::string rootls = std::string(BEAM_BINARY_DIR) + "/tools/rootls";
  if (std::filesystem::exists(rootls)) {
    const auto listing = jsroot_check_detail::RunCapturingOutput({rootls, "-t", path});
    ASSERT_EQ(listing.status, 0) << listing.output;
    for (const char* column : {"x/F (Float_t)", "z/F (Float_t)", "a/D (Double_t)", "b/D (Double_t)"})
      EXPECT_NE(listing.output.find(column), std::string::npos) << column << "\n" << listing.output;
    EXPECT_NE(listing.output.find("TNtupleD"), std::string::npos) << listing.output;
    struct Scan {
      const char* tree;
      std::vector<std::string> columns, header, entry9;
    };
    const Scan scans[] = {{"nt", {"y", "x"}, {"entry", "y", "x"}, {"9", "81", "4.5"}},
                          {"ntd", {}, {"entry", "a", "b"}, {"9", "3", "9.000000000000001e-09"}}};
    for (const Scan& s : scans) {
      std::vector<std::string> args = {rootls, "--scan", path, s.tree};
      args.insert(args.end(), s.columns.begin(), s.columns.end());
      const auto scan = jsroot_check_detail::RunCapturingOutput(args);
      ASSERT_EQ(scan.status, 0) << scan.output;
      std::istringstream lines(scan.output);
      std::vector<std::string> rows;
      for (std::string line; std::getline(lines, line);) rows.push_back(line);
      ASSERT_EQ(rows.size(), 51u) << scan.output;
      auto join = [](const std::vector<std::string>& fields) {
        std::string line;
        for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + f;
        return line;
      };
      EXPECT_EQ(rows[0], join(s.header)) << s.tree;
      EXPECT_EQ(rows[10], join(s.entry9)) << s.tree;
    }
  }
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
    EXPECT_NE(messages.find(std::string("branch ") + b + " is not read (the layer has no reader for branches of class TBrunch)"),
              std::string::npos)
        << messages;
  EXPECT_EQ(t->GetEntries(), 5);
  EXPECT_EQ(t->GetListOfBranches()->GetEntriesFast(), 0);
}

// A detector hit as a user's class would hold it, described to the layer as ROOT's dictionary
// would describe it, so that the file carries its layout.
const bool kHitDescribed = rootlite::io::RegisterSchema(R"schema(
Hit 2
  8 double fEnergy "deposited energy"
  3 int fChannel ""
  25 float fPos[3] "position"
  18 bool fGood ""
  12 'unsigned short' fFlags ""
  16 Long64_t fTime ""
  9 Double32_t fGain ""
  65 TString fLabel ""
  500 string fDetector "" stl=365:61
  500 vector<double> fSamples "" stl=1:8
  500 vector<int> fCells "" stl=1:3
)schema");

struct HitValues {
  Double_t energy = 0;
  Int_t channel = 0;
  Float_t pos[3] = {};
  Bool_t good = kFALSE;
  UShort_t flags = 0;
  Long64_t time = 0;
  Double_t gain = 0;
  TString label;
  std::string detector;
  std::vector<double> samples;
  std::vector<int> cells;
};

constexpr int kHits = 6;
HitValues HitOfEntry(int i) {
  HitValues h;
  h.energy = 0.1 + 1.5 * i;
  h.channel = 7 - i;
  h.pos[0] = 0.25f * i;
  h.pos[1] = -1.0f * i;
  h.pos[2] = 1e3f + i;
  h.good = i % 2 == 0;
  h.flags = static_cast<UShort_t>(65535 - i);
  h.time = 5000000000LL + i;
  h.gain = 1.0 / 3 + i;
  // A label longer than 254 characters takes the long form of a stored string.
  h.label = i == 3 ? TString(std::string(300, 'x')) : TString("hit" + std::to_string(i));
  h.detector = i == 1 ? "" : "fibre " + std::to_string(i);
  for (int k = 0; k < i; ++k) h.samples.push_back(k * 0.5 - i);  // entry 0: no samples
  for (int k = 0; k < i % 3; ++k) h.cells.push_back(100 * i + k);
  return h;
}

const char* const kMembers[] = {"fEnergy", "fChannel", "fPos", "fGood", "fFlags", "fTime",
                                "fGain",   "fLabel",   "fDetector", "fSamples", "fCells"};

// A tree as ROOT writes one for `tree->Branch("run", &run, "run/I")` and `tree->Branch("hit.", &hit)`
// (split): a plain branch and the object's branch with one branch per member below it, and a
// branch of whole vectors. With
// `wholeObjects`, one more branch holds whole Hit objects, not split.
void WriteHitTree(const std::string& path, bool wholeObjects, Int_t compression = 101) {
  ASSERT_TRUE(kHitDescribed);
  TFile f(path.c_str(), "RECREATE", "", compression);
  auto* tree = new TTree("events", "hits");
  Int_t run = 0;
  HitValues hit;
  tree->Branch("run", &run, "run/I");
  auto* top = new TBranchElement(tree, "hit.", "Hit", kTRUE);
  void* addresses[] = {&hit.energy, &hit.channel, hit.pos,   &hit.good,     &hit.flags,  &hit.time,
                       &hit.gain,   &hit.label,   &hit.detector, &hit.samples, &hit.cells};
  std::vector<TBranch*> members;
  for (size_t m = 0; m < std::size(kMembers); ++m) {
    const std::string name = std::string("hit.") + kMembers[m] + (std::string(kMembers[m]) == "fPos" ? "[3]" : "");
    auto* b = new TBranchElement(tree, name.c_str(), "Hit", kMembers[m], addresses[m]);
    ASSERT_TRUE(b->IsValid()) << name;
    members.push_back(b);
  }
  // Filled as top-level branches, then placed below the object's branch as ROOT keeps them.
  std::vector<TBranch*> filled = members;
  filled.insert(filled.begin(), top);
  // As ROOT writes `tree->Branch("weights", &weights)` for a std::vector<float>.
  std::vector<float> weights;
  filled.push_back(new TBranchElement(tree, "weights", "vector<float>", kFALSE, &weights));
  if (wholeObjects) filled.push_back(new TBranchElement(tree, "raw", "Hit", kFALSE));
  for (TBranch* b : filled) {
    tree->GetListOfBranches()->Add(b);
    for (TObject* leaf : *b->GetListOfLeaves()) tree->GetListOfLeaves()->Add(leaf);
  }
  for (int i = 0; i < kHits; ++i) {
    run = 100 + i;
    hit = HitOfEntry(i);
    weights.assign(static_cast<size_t>(i % 4), 0.5f * static_cast<float>(i));
    tree->Fill();
  }
  tree->FlushBaskets();
  for (TBranch* b : members) {
    tree->GetListOfBranches()->Remove(b);
    top->GetListOfBranches()->Add(b);
  }
  tree->GetListOfBranches()->Compress();
  tree->Write();
  f.Close();
}

// The tree `name` of `file`, with what reading it printed.
TTree* ReadTree(TFile& file, const char* name, std::string& messages) {
  ::testing::internal::CaptureStderr();
  auto* tree = file.Get<TTree>(name);
  messages = ::testing::internal::GetCapturedStderr();
  return tree;
}

TEST(ObjectBranches, SplitMembersReadAsColumnsByTheLayerAndByJsroot) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("hits.root");
  WriteHitTree(path, false);
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  std::string messages;
  TTree* tree = ReadTree(*f, "events", messages);
  ASSERT_NE(tree, nullptr) << messages;
  EXPECT_EQ(messages, "");
  std::vector<std::string> names;
  for (TObject* b : *tree->GetListOfBranches()) names.push_back(b->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"run", "hit.fEnergy", "hit.fChannel", "hit.fPos[3]", "hit.fGood",
                                             "hit.fFlags", "hit.fTime", "hit.fGain", "hit.fLabel", "hit.fDetector",
                                             "hit.fSamples", "hit.fCells", "weights"}));
  EXPECT_EQ(tree->GetListOfLeaves()->GetEntriesFast(), 13);

  // GetEntry fills variables of the members' types, the array member found without its dimensions.
  Double_t energy = 0;
  Float_t pos[3] = {};
  Long64_t time = 0;
  ASSERT_EQ(tree->SetBranchAddress("hit.fEnergy", &energy), 0);
  ASSERT_EQ(tree->SetBranchAddress("hit.fPos", pos), 0);
  ASSERT_EQ(tree->SetBranchAddress("hit.fTime", &time), 0);
  for (int i : {4, 1}) {
    const HitValues want = HitOfEntry(i);
    ASSERT_GT(tree->GetEntry(i), 0);
    EXPECT_EQ(energy, want.energy);
    EXPECT_EQ(pos[2], want.pos[2]);
    EXPECT_EQ(time, want.time);
    TLeaf* samples = tree->GetLeaf("hit.fSamples");
    ASSERT_NE(samples, nullptr);
    ASSERT_GE(samples->GetBranch()->GetEntry(i), 0);
    ASSERT_EQ(samples->GetNdata(), static_cast<Int_t>(want.samples.size()));
    for (size_t k = 0; k < want.samples.size(); ++k) EXPECT_EQ(samples->GetValue(static_cast<Int_t>(k)), want.samples[k]);
    TLeaf* detector = tree->GetLeaf("hit.fDetector");
    ASSERT_GE(detector->GetBranch()->GetEntry(i), 0);
    EXPECT_EQ(detector->GetValueString(), want.detector);
  }
  // A vector is read into the leaf, never into a variable that would need ROOT's pointer binding.
  std::vector<double> bound{42};
  ::testing::internal::CaptureStderr();
  tree->SetBranchAddress("hit.fSamples", &bound);
  const std::string bindMessages = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(bindMessages.find("leaf hit.fSamples (vector<double>): a variable cannot be bound to it"), std::string::npos)
      << bindMessages;
  ASSERT_GT(tree->GetEntry(5), 0);
  EXPECT_EQ(bound, std::vector<double>{42});
  EXPECT_EQ(tree->GetLeaf("hit.fSamples")->GetNdata(), 5);
  EXPECT_EQ(tree->GetLeaf("hit.fSamples")->GetValue(4), HitOfEntry(5).samples[4]);

  // Project sees the columns by name, in expressions and selections.
  auto* h = new TH1D("henergy", "energy", 20, 0, 10);
  EXPECT_EQ(tree->Project("henergy", "hit.fEnergy", "hit.fChannel > 3 && run >= 101"), 3);
  EXPECT_DOUBLE_EQ(h->GetMean(), (HitOfEntry(1).energy + HitOfEntry(2).energy + HitOfEntry(3).energy) / 3);

  // jsroot reads the same values from the same branches.
  const std::string expected = "{\"trees\":[" + treetest::TreeJson(tree, "events;1") + "]}";
  const std::string diff = JsrootCrosscheck(path, expected);
  if (IsJsrootSkip(diff)) GTEST_SKIP() << diff;
  EXPECT_EQ(diff, "");
}

TEST(ObjectBranches, MixedTreeKeepsItsReadableBranchesAndNamesTheOther) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("mixed.root");
  WriteHitTree(path, true);
  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  std::string messages;
  TTree* tree = ReadTree(*f, "events", messages);
  ASSERT_NE(tree, nullptr) << messages;
  EXPECT_NE(messages.find("tree events: branch raw is not read (it holds whole objects of class Hit, not split into members)"),
            std::string::npos)
      << messages;
  EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
  EXPECT_EQ(tree->GetBranch("raw"), nullptr);
  ASSERT_NE(tree->GetBranch("run"), nullptr);
  EXPECT_EQ(tree->GetListOfBranches()->GetEntriesFast(), 13);
  Int_t run = 0;
  Int_t channel = 0;
  tree->SetBranchAddress("run", &run);
  tree->SetBranchAddress("hit.fChannel", &channel);
  ASSERT_GT(tree->GetEntry(5), 0);
  EXPECT_EQ(run, 105);
  EXPECT_EQ(channel, 2);
}

TEST(ObjectBranches, AVectorClaimingMoreValuesThanItsEntryHoldsIsDamage) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("damaged.root");
  WriteHitTree(path, false, 0);
  // Entry 5 of hit.fSamples: its count 5, then the first value -5.0; the count is made huge.
  std::vector<char> bytes = testfiles::ReadAll(path);
  const std::string entry("\0\0\0\x05\xc0\x14\0\0\0\0\0\0", 12);
  auto at = std::search(bytes.begin(), bytes.end(), entry.begin(), entry.end());
  ASSERT_NE(at, bytes.end());
  testfiles::SetBig32(bytes, static_cast<size_t>(at - bytes.begin()), 0x7fffffff);
  testfiles::WriteAll(path, bytes);

  std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
  ASSERT_TRUE(f);
  std::string messages;
  TTree* tree = ReadTree(*f, "events", messages);
  ASSERT_NE(tree, nullptr) << messages;
  TBranch* samples = tree->GetBranch("hit.fSamples");
  ASSERT_NE(samples, nullptr);
  EXPECT_GT(samples->GetEntry(4), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(samples->GetEntry(5), -1);
  messages = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("branch hit.fSamples: entry 5 is damaged"), std::string::npos) << messages;
}

TEST(ObjectBranches, RootlsListsAndScansTheMemberColumns) {
  const std::string rootls = std::string(BEAM_BINARY_DIR) + "/tools/rootls";
  if (!std::filesystem::exists(rootls)) GTEST_SKIP() << "rootls is not built";
  testfiles::ScratchDir dir;
  const std::string path = dir.File("hits.root");
  WriteHitTree(path, false);
  const auto scan = jsroot_check_detail::RunCapturingOutput({rootls, "--scan", path, "events", "run", "hit.fPos", "hit.fLabel", "hit.fSamples"});
  ASSERT_EQ(scan.status, 0) << scan.output;
  std::istringstream lines(scan.output);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "entry\trun\thit.fPos[3]\thit.fLabel\thit.fSamples");
  std::getline(lines, line);
  EXPECT_EQ(line, "0\t100\t[0,-0,1000]\thit0\t[]");
  std::getline(lines, line);
  EXPECT_EQ(line, "1\t101\t[0.25,-1,1001]\thit1\t[-1]");
  const auto listing = jsroot_check_detail::RunCapturingOutput({rootls, "-t", path});
  ASSERT_EQ(listing.status, 0) << listing.output;
  EXPECT_NE(listing.output.find("hit.fSamples/D (vector<double>)"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("hit.fPos[3]/F (Float_t)"), std::string::npos) << listing.output;
  const auto json = jsroot_check_detail::RunCapturingOutput({rootls, "--json", path, "events"});
  ASSERT_EQ(json.status, 0) << json.output;
  EXPECT_NE(json.output.find("\"hit.fDetector\""), std::string::npos) << json.output;
}

}  // namespace
