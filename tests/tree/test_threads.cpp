// Files written with the layer's worker threads are the files one thread writes: text parsed in
// chunks on several threads and baskets compressed while filling goes on give the same bytes and
// the same messages for any thread count, and the bytes this writer gave before it used threads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ImplicitMT.h"
#include "TBranch.h"
#include "TError.h"
#include "TFile.h"
#include "TH1D.h"
#include "TROOT.h"
#include "TTree.h"
#include "TestFiles.h"

namespace {

std::string Descriptor(const char* first, int columns) {
  std::string d = std::string(first) + "/D";
  for (int c = 1; c < columns; ++c) d += ":c" + std::to_string(c);
  return d;
}

// A detector-like recording (135 tab-separated columns, integer ADC counts, a fractional time
// stamp) of `lines` lines, a few of them unreadable, short, or with trailing text; more than one
// chunk of text, so that the import runs on several threads.
std::string Recording(int lines) {
  std::string text;
  char buf[40];
  uint64_t noise = 88172645463325252ULL;
  for (int i = 0; i < lines; ++i) {
    std::snprintf(buf, sizeof buf, "%.6f", 36900.5 + i / 3000.0);
    text += buf;
    const int columns = i == 700 ? 90 : 135;  // too few columns
    for (int c = 1; c < columns; ++c) {
      noise ^= noise << 13;
      noise ^= noise >> 7;
      noise ^= noise << 17;
      text += '\t';
      if (i == 1200 && c == 40) text += "n/a";       // unreadable
      else if (i == 1900 && c == 3) text += "12x";   // trailing text in a field
      else text += std::to_string(300 + static_cast<int>(noise % 600));
    }
    if (i == 2100) text += "\textra";  // a column too many
    text += '\n';
  }
  return text;
}

// Facility-like records: 19 columns with fixed decimals.
std::string Facility(int lines) {
  std::string text;
  char buf[200];
  for (int i = 0; i < lines; ++i) {
    const double beam = (i / 700) % 2 ? 1.0 : 0.0;
    std::snprintf(buf, sizeof buf, "%.4f\t%.4f\t%.4f\t6.1\t6.3\t6.6\t6.8\t%.3f\t-0.2\t0.4\t-0.1\t1\t0\t0\t0.000\t0.000\t221.06\t80000000\t1\n",
                  36899.5 + i / 1000.0, 120 * beam + (i % 7) * 0.01, 117 * beam, 0.35 + (i % 11) * 0.001);
    text += buf;
  }
  return text;
}

struct Written {
  std::vector<char> bytes;
  std::string messages;
  Long64_t entries = 0;
  double lastTime = 0;
};

// What the converter does with its two texts, with `threads` threads: a tree held in memory read
// from the recording, a tree in the output file read from the facility records, a branch appended
// and filled entry by entry, a tree of counted arrays filled in the file, all written and closed.
Written Write(unsigned threads, const testfiles::ScratchDir& dir) {
  if (threads > 1) ROOT::EnableImplicitMT(threads);
  else ROOT::DisableImplicitMT();
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  // The file's name is part of its bytes: the same relative name for every run.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  const std::string out = "out.root";
  Written w;
  rootlite::EndRepeatedMessages();
  ::testing::internal::CaptureStderr();
  gROOT->cd();
  auto* t = new TTree("t", "t", 99);
  w.entries = t->ReadFile(dir.File("recording.csv").c_str(), Descriptor("time", 135).c_str(), '\t');
  {
    TFile file(out.c_str(), "recreate", "", 1);
    file.cd();
    auto* t2 = new TTree("t2", "t2", 99);
    t2->ReadFile(dir.File("facility.csv").c_str(), Descriptor("TIME2", 19).c_str(), '\t');
    double time = 0, time2 = 0, sum = 0;
    t->SetBranchAddress("time", &time);
    t2->SetBranchAddress("TIME2", &time2);
    TBranch* merged = t->Branch("sum", &sum, "sum/D");
    for (Long64_t i = 0; i < t->GetEntries(); ++i) {
      t->GetEntry(i);
      t2->GetEntry(i % t2->GetEntries());
      sum = time - time2;
      merged->Fill();
    }
    w.lastTime = time;
    auto* frames = new TTree("frames", "frames");
    Int_t n = 0;
    double values[40];
    frames->Branch("n", &n, "n/I");
    frames->Branch("values", values, "values[n]/D");
    for (int i = 0; i < 20000; ++i) {
      n = i % 40;
      for (int k = 0; k < n; ++k) values[k] = std::sin(i * 0.01 + k);
      frames->Fill();
    }
    frames->Write();
    file.cd();
    t->Write();
    file.Close();
  }
  delete t;
  w.messages = ::testing::internal::GetCapturedStderr();
  w.bytes = testfiles::ReadAll(out);
  std::filesystem::current_path(cwd);
  ROOT::DisableImplicitMT();
  unsetenv("SOURCE_DATE_EPOCH");
  return w;
}

uint64_t Fnv1a(const std::vector<char>& bytes) {
  uint64_t h = 14695981039346656037ULL;
  for (char c : bytes) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ULL;
  return h;
}

TEST(Threads, FilesAndMessagesAreTheSameForAnyThreadCount) {
  testfiles::ScratchDir dir;
  std::ofstream(dir.File("recording.csv")) << Recording(2600);
  std::ofstream(dir.File("facility.csv")) << Facility(12000);
  const Written one = Write(1, dir);
  EXPECT_EQ(one.entries, 2598);
  EXPECT_EQ(one.lastTime, 36901.366333);  // the last line, as printed
  for (const char* message :
       {"Read too few columns (90 < 135) in line 701; ignoring line",
        "Couldn't read formatted data in \"n/a\" for branch c40 on line 1201; ignoring line",
        "Ignoring trailing \"x\" while reading data for branch c3 on line 1901",
        "Ignoring trailing \"extra\" while reading line 2101"})
    EXPECT_NE(one.messages.find(message), std::string::npos) << message << "\n" << one.messages;
  // The bytes this writer gave before its work was spread over threads (same input, same time
  // stamp). A deliberate change of what is written (a class version, say) changes these two
  // numbers; the comparisons below still show that threads change nothing.
  EXPECT_EQ(one.bytes.size(), 3202891u);
  EXPECT_EQ(Fnv1a(one.bytes), 13513457656266507647ULL);
  for (unsigned threads : {2u, 4u, 15u}) {
    SCOPED_TRACE(threads);
    const Written many = Write(threads, dir);
    EXPECT_EQ(many.entries, one.entries);
    EXPECT_EQ(many.messages, one.messages);
    EXPECT_TRUE(many.bytes == one.bytes) << "the file written with " << threads << " threads differs";
  }
}

// For the time of one write: `threads` threads, a fixed time stamp, and the scratch folder as the
// working folder (the file's name is part of its bytes: the same relative name in every run).
class WriteSetting {
 public:
  WriteSetting(unsigned threads, const testfiles::ScratchDir& dir) : fCwd(std::filesystem::current_path()) {
    if (threads > 1) ROOT::EnableImplicitMT(threads);
    else ROOT::DisableImplicitMT();
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    std::filesystem::current_path(dir.Path());
  }
  ~WriteSetting() {
    std::filesystem::current_path(fCwd);
    ROOT::DisableImplicitMT();
    unsetenv("SOURCE_DATE_EPOCH");
  }
  WriteSetting(const WriteSetting&) = delete;
  WriteSetting& operator=(const WriteSetting&) = delete;

 private:
  std::filesystem::path fCwd;
};

// Text read into a tree in its file with `threads` threads, written and closed: the file's bytes.
std::vector<char> ReadTextIntoFile(unsigned threads, const testfiles::ScratchDir& dir) {
  const WriteSetting setting(threads, dir);
  {
    TFile file("mixed.root", "RECREATE", "", 1);
    auto* tree = new TTree("t", "t");
    EXPECT_EQ(tree->ReadFile(dir.File("mixed.txt").c_str(), "x/D:n/I:f/F:triple[3]/L:s/S:b/B"), 30011);
    // Read again into the same branches: filling goes on in the baskets the first reading left.
    EXPECT_EQ(tree->ReadFile(dir.File("mixed.txt").c_str()), 30011);
    file.cd();
    tree->Write();
    file.Close();
  }
  return testfiles::ReadAll("mixed.root");
}

// Text read into a tree in its file, twice, with branches of different entry sizes (their baskets
// fill up after different numbers of lines, so they finish in different groups of lines): the
// baskets reach the file in the order one thread gives them, whichever threads filled the branches.
TEST(Threads, TextReadIntoATreeInAFileIsTheSameForAnyThreadCount) {
  testfiles::ScratchDir dir;
  {
    std::ofstream text(dir.File("mixed.txt"));
    for (int i = 0; i < 30011; ++i)
      text << i * 0.25 << ' ' << i % 977 << ' ' << i * 0.5f << ' ' << i << ' ' << -i << ' ' << i + 1 << ' '
           << (i * 7) % 30000 << ' ' << i % 120 << '\n';
  }
  const std::vector<char> one = ReadTextIntoFile(1, dir);
  for (unsigned threads : {2u, 4u, 15u}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(ReadTextIntoFile(threads, dir) == one) << "the file written with " << threads << " threads differs";
  }
  TFile in(dir.File("mixed.root").c_str());
  TTree* back = in.Get<TTree>("t");
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->GetEntries(), 2 * 30011);
  Long64_t triple[3];
  back->SetBranchAddress("triple", triple);
  for (const Long64_t entry : {Long64_t{30010}, Long64_t{2 * 30011 - 1}}) {
    ASSERT_GT(back->GetEntry(entry), 0);
    EXPECT_EQ(triple[0], 30010);
    EXPECT_EQ(triple[2], 30011);
  }
}

// A result file as an analysis writes it: a tree that lives in the file, filled entry by entry
// with other objects written meanwhile, auto-saved at the end so that the basket each branch is
// still filling goes inside the tree record, image and all. A basket image starts with the key
// header of the record it will become, and that header must not depend on whether the basket
// object is new or one whose earlier contents a worker has compressed.
std::vector<char> WriteAnalysisFile(unsigned threads, const testfiles::ScratchDir& dir, int entries) {
  const WriteSetting setting(threads, dir);
  {
    TFile file("result.root", "RECREATE", "", 1);
    file.cd();
    auto* tree = new TTree("newdata", "newdata", 99);
    double values[10] = {};
    for (int b = 0; b < 10; ++b) tree->Branch(("v" + std::to_string(b)).c_str(), &values[b]);
    auto* hist = new TH1D("dist", "dist", 100, -5, 5);
    for (int i = 0; i < entries; ++i) {
      for (int b = 0; b < 10; ++b) values[b] = std::sin(0.37 * i + b) * (b + 1);
      hist->Fill(values[0]);
      tree->Fill();
      if (i % 1500 == 1499) hist->Write();  // records of the file placed while baskets are pending
    }
    tree->AutoSave("");
    file.Close();
  }
  return testfiles::ReadAll(dir.File("result.root"));
}

TEST(Threads, AutoSavedTreeInItsFileIsTheSameForAnyThreadCount) {
  testfiles::ScratchDir dir;
  // 1.5 baskets per branch (the second one, still filling, is kept inside the tree record), and
  // 6.5 baskets, where spare baskets come back from the workers at times that vary from run to run.
  for (int entries : {6000, 26000}) {
    SCOPED_TRACE(entries);
    const std::vector<char> one = WriteAnalysisFile(1, dir, entries);
    ASSERT_GT(one.size(), 10000u);
    for (int round = 0; round < 4; ++round)
      for (unsigned threads : {2u, 4u, 15u}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(WriteAnalysisFile(threads, dir, entries) == one) << "the file written with " << threads << " threads differs";
        if (HasFailure()) return;
      }
  }
}

// A tree filled in memory and moved into a file half way: the baskets still being compressed
// for memory are stored before those for the file, and every one of them is written.
TEST(Threads, TreeMovedIntoAFileWhileBasketsArePendingKeepsThemAll) {
  testfiles::ScratchDir dir;
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  std::vector<std::vector<char>> files;
  for (unsigned threads : {1u, 4u}) {
    if (threads > 1) ROOT::EnableImplicitMT(threads);
    else ROOT::DisableImplicitMT();
    gROOT->cd();
    auto* tree = new TTree("t", "t", 99);
    double x = 0;
    tree->Branch("x", &x);
    TFile file("moved.root", "RECREATE", "", 1);
    for (int i = 0; i < 40000; ++i) {
      if (i == 20000) tree->SetDirectory(&file);
      x = std::sqrt(i + 0.5);
      tree->Fill();
    }
    file.cd();
    tree->Write();
    file.Close();
    ROOT::DisableImplicitMT();
    files.push_back(testfiles::ReadAll("moved.root"));

    TFile in("moved.root");
    TTree* back = in.Get<TTree>("t");
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetEntries(), 40000);
    back->SetBranchAddress("x", &x);
    for (int i = 0; i < 40000; ++i) {
      ASSERT_GT(back->GetEntry(i), 0) << "entry " << i << " with " << threads << " threads";
      ASSERT_EQ(x, std::sqrt(i + 0.5)) << "entry " << i << " with " << threads << " threads";
    }
  }
  EXPECT_TRUE(files[0] == files[1]);
  unsetenv("SOURCE_DATE_EPOCH");
  std::filesystem::current_path(cwd);
}

// The baskets of some branches of a tree held in memory written into the output file ahead of
// the tree's Write, as the run converter writes its detector branches while it merges: the file
// is the one Write alone gives. Each case writes the tree twice, into `first` and then into the
// same file again or into another one.
struct AheadCase {
  const char* name;
  bool aheadIntoOtherFile;  // written ahead into a file the tree is not written into
  bool writeTwice;          // a second cycle of the tree in the same file
  bool release;             // the memory copies dropped as they are written
};

// `branches` double branches of `entries` entries in a tree in memory, then branch "late" added
// and filled; with `ahead`, the first branches' baskets go into the file (or another one) before
// "late" is filled.
std::vector<char> WriteWithAhead(unsigned threads, const testfiles::ScratchDir& dir, const AheadCase* ahead) {
  const WriteSetting setting(threads, dir);
  constexpr int kBranches = 5, kEntries = 9000;
  gROOT->cd();
  auto* tree = new TTree("t", "t", 99);
  double values[kBranches] = {};
  for (int b = 0; b < kBranches; ++b) tree->Branch(("v" + std::to_string(b)).c_str(), &values[b]);
  for (int i = 0; i < kEntries; ++i) {
    for (int b = 0; b < kBranches; ++b) values[b] = std::sin(0.11 * i + b) * (b + 1);
    tree->Fill();
  }
  {
    TFile file("tree.root", "RECREATE", "", 1);
    TFile other("other.root", "RECREATE", "", 1);
    std::vector<TBranch*> early;
    for (TObject* b : *tree->GetListOfBranches()) early.push_back(static_cast<TBranch*>(b));
    for (TBranch* b : early) {
      if (!ahead) break;
      b->FlushBaskets();
      EXPECT_TRUE(b->WriteStoredBasketsAhead(ahead->aheadIntoOtherFile ? &other : &file, ahead->release));
    }
    double late = 0;
    TBranch* lateBranch = tree->Branch("late", &late);
    for (int i = 0; i < kEntries; ++i) {
      late = std::sqrt(i + 0.25);
      lateBranch->Fill();
    }
    file.cd();
    const int cycles = ahead && ahead->writeTwice ? 2 : 1;
    if (ahead && ahead->release && ahead->aheadIntoOtherFile) {
      // What was let go is in the other file only: this one cannot have it.
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(tree->Write(), 0);
      const std::string messages = ::testing::internal::GetCapturedStderr();
      EXPECT_NE(messages.find("branch v0: its first"), std::string::npos) << messages;
      EXPECT_NE(messages.find("were written into another file and are no longer in memory"), std::string::npos)
          << messages;
    } else {
      for (int cycle = 0; cycle < cycles; ++cycle) EXPECT_GT(tree->Write(), 0);
    }
    file.Close();
    other.Close();
  }
  delete tree;
  return testfiles::ReadAll(dir.File("tree.root"));
}

TEST(Threads, BasketsWrittenAheadAreWhereTheTreesWritePutsThem) {
  testfiles::ScratchDir dir;
  const AheadCase cases[] = {
      {"ahead into the tree's file", false, false, false},
      {"ahead into the tree's file, let go", false, false, true},
      {"ahead into another file", true, false, false},
      {"ahead into another file, let go", true, false, true},
      {"ahead, then two cycles", false, true, false},
  };
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const std::vector<char> plain = WriteWithAhead(threads, dir, nullptr);
    for (const AheadCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<char> written = WriteWithAhead(threads, dir, &c);
      if (c.release && c.aheadIntoOtherFile) continue;
      if (!c.writeTwice) {
        EXPECT_TRUE(written == plain);
        continue;
      }
      // The second cycle holds every basket once more, as a second Write without the early one;
      // both cycles read back whole.
      ASSERT_GT(written.size(), plain.size() + 9000 * 6 * sizeof(double) / 8);
      TFile in(dir.File("tree.root").c_str());
      for (const char* cycle : {"t;1", "t;2"}) {
        TTree* back = in.Get<TTree>(cycle);
        ASSERT_NE(back, nullptr) << cycle;
        double v4 = 0, late = 0;
        back->SetBranchAddress("v4", &v4);
        back->SetBranchAddress("late", &late);
        ASSERT_GT(back->GetEntry(8999), 0);
        EXPECT_EQ(v4, std::sin(0.11 * 8999 + 4) * 5);
        EXPECT_EQ(late, std::sqrt(8999.25));
        EXPECT_NE(back->GetBranch("v0")->GetBasketSeek(0), 0);
      }
    }
  }
}

}  // namespace
