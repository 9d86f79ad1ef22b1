// The reconstruction tree filled a block of frames at a time, from the entries in the form the
// baskets store them, against the same tree filled frame by frame: the same file byte for byte,
// whatever the block sizes, with a branch disabled and with baskets compressed on worker threads.
// The four records (60 bytes an entry) and the frame index (4 bytes) close their baskets at
// different entries, and several blocks end exactly where a basket closes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ImplicitMT.h"
#include "TFile.h"
#include "TLeaf.h"
#include "TTree.h"
#include "TestFiles.h"
#include "framerecon.h"

namespace {

constexpr const char* kLeaves = "Position/D:Focus:Peak:Rsqr:Skew:Kurtosis:Sum:n_channels/I";
constexpr int kFrames = 20000;

struct Frame {
  beamRecon boards[4];
  int eventID;
};

std::vector<Frame> Frames() {
  std::mt19937 engine(11);
  std::normal_distribution<double> value(0, 300);
  std::vector<Frame> frames(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    for (beamRecon& r : frames[f].boards) {
      if (f % 3 == 0) {
        r = noBeamRecon;
        continue;
      }
      r = {value(engine), value(engine), value(engine), std::nan(""), value(engine), value(engine), std::floor(value(engine)),
           static_cast<int>(engine() % 320)};
    }
    frames[f].eventID = f;
  }
  return frames;
}

struct Booked {
  std::unique_ptr<TFile> file;
  TTree* tree;
  Frame buffers;
};

// The tree as the frame analysis books it, in a file of its own.
void Book(Booked& out, const std::string& path, const char* disabled) {
  out.file = std::make_unique<TFile>(path.c_str(), "RECREATE", "", 1);
  out.tree = new TTree("t", "SOLWEN Data Root Tree", 99);
  for (int b = 0; b < 4; ++b) out.tree->Branch(("FDXbeamrecon_" + std::to_string(b)).c_str(), &out.buffers.boards[b], kLeaves, 32000);
  out.tree->Branch("eventID", &out.buffers.eventID, "eventID/I", 32000);
  if (disabled) out.tree->SetBranchStatus(disabled, false);
}

void Close(Booked& booked) {
  booked.file->Write();
  booked.file->Close();
}

// Frames [first, first + n) branch by branch in stored form.
std::vector<std::vector<uint8_t>> Stored(const std::vector<Frame>& frames, int first, int n) {
  std::vector<std::vector<uint8_t>> stored(5);
  for (int f = first; f < first + n; ++f) {
    for (int b = 0; b < 4; ++b) {
      const beamRecon& r = frames[f].boards[b];
      const double fields[7] = {r.Position, r.Focus, r.Peak, r.Rsqr, r.Skew, r.Kurtosis, r.Sum};
      uint8_t entry[60];
      for (int k = 0; k < 7; ++k) rootlite::StoreBigEndian<double>(entry + 8 * k, reinterpret_cast<const char*>(&fields[k]));
      rootlite::StoreBigEndian<int32_t>(entry + 56, reinterpret_cast<const char*>(&r.n_channels));
      stored[b].insert(stored[b].end(), entry, entry + 60);
    }
    uint8_t entry[4];
    rootlite::StoreBigEndian<int32_t>(entry, reinterpret_cast<const char*>(&frames[f].eventID));
    stored[4].insert(stored[4].end(), entry, entry + 4);
  }
  return stored;
}

struct Case {
  const char* what;
  std::vector<int> blocks;  // sizes, repeated until every frame is filled
  const char* disabled;
  unsigned threads;
};

}  // namespace

TEST(ReconstructionTree, FilledABlockAtATimeIsTheTreeFilledFrameByFrame) {
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  const std::vector<Frame> frames = Frames();
  // 533 entries fill a record basket, 7999 one of the frame index.
  const std::vector<Case> cases = {
      {"blocks of 128", {128}, nullptr, 1},
      {"blocks ending where baskets close", {533, 1, 532, 533, 6400}, nullptr, 1},
      {"single frames and large blocks", {1, 7, 3000, 2, 999}, nullptr, 1},
      {"a disabled record branch", {128, 1000}, "FDXbeamrecon_2", 1},
      {"baskets compressed on four threads", {128, 533, 5000}, nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.threads > 1) ROOT::EnableImplicitMT(c.threads);
    testfiles::ScratchDir dir;
    Booked byFrame, byBlock;
    // One path for both: the file's name is part of its bytes.
    const std::string path = dir.File("t.root");
    Book(byFrame, path, c.disabled);
    for (const Frame& f : frames) {
      byFrame.buffers = f;
      ASSERT_GE(byFrame.tree->Fill(), 0);
    }
    Close(byFrame);
    const std::vector<char> want = testfiles::ReadAll(path);

    Book(byBlock, path, c.disabled);
    int first = 0;
    for (size_t k = 0; first < kFrames; ++k) {
      const int n = std::min(c.blocks[k % c.blocks.size()], kFrames - first);
      const std::vector<std::vector<uint8_t>> stored = Stored(frames, first, n);
      const uint8_t* entries[5];
      for (int b = 0; b < 5; ++b) entries[b] = stored[b].data();
      // A disabled branch's entries are not read.
      if (c.disabled) entries[2] = nullptr;
      ASSERT_EQ(byBlock.tree->FillEncoded(entries, n), 0);
      first += n;
    }
    EXPECT_EQ(byBlock.tree->GetEntries(), kFrames);
    Close(byBlock);
    if (c.threads > 1) ROOT::DisableImplicitMT();

    const std::vector<char> got = testfiles::ReadAll(path);
    ASSERT_GT(want.size(), 100000u);
    EXPECT_TRUE(got == want) << "the files differ (" << got.size() << " and " << want.size() << " bytes)";
  }
}
