// The raw frame reader: byte layout, resynchronisation and its messages, copies.
#include <gtest/gtest.h>

#include <string>

#include "FrameWriter.h"
#include "TestFiles.h"
#include "solwenreader.h"

using framefiles::Board;
using framefiles::Encode;
using framefiles::UniformFrame;

namespace {

// A frame whose every field differs, so a field read from the wrong place shows.
std::vector<Board> DistinctFrame() {
  // Each field gets its own run of numbers and each board its own offset within it, so a swapped
  // field or board shows up. Board 1, for example, has counters 101 and 201 and samples from 1005
  // on, while board 0's samples start at 5.
  std::vector<Board> boards = UniformFrame(0);
  for (size_t b = 0; b < boards.size(); ++b) {
    boards[b].local_ctr = static_cast<uint16_t>(100 + b);
    boards[b].global_ctr = static_cast<uint16_t>(200 + b);
    boards[b].sma_state = static_cast<uint16_t>(300 + b);
    boards[b].dummy = static_cast<uint16_t>(400 + b);
    // The top bit is set, so a reader that takes in fewer than 32 bits of this field fails the
    // comparison.
    boards[b].data_ok = 0x80000000u + static_cast<uint32_t>(b);
    for (size_t j = 0; j < boards[b].samples.size(); ++j) boards[b].samples[j] = static_cast<uint16_t>(1000 * b + j + 5);
  }
  return boards;
}

// The ASSERT on the board count guards the indexing of expected, and the one on the channel count
// guards the sample loop. A failed ASSERT leaves only this function, so the calling test goes on.
// A board without channels never has its data pointer touched, which may be null.
void ExpectFrameEquals(const Fullframe& frame, const std::vector<Board>& expected) {
  ASSERT_EQ(frame.nrBoards, static_cast<int>(expected.size()));
  for (int b = 0; b < frame.nrBoards; ++b) {
    SCOPED_TRACE("board " + std::to_string(b));
    const Boardframe& board = frame.boards[b];
    EXPECT_EQ(board.syncframe.local_ctr, expected[b].local_ctr);
    EXPECT_EQ(board.syncframe.global_ctr, expected[b].global_ctr);
    EXPECT_EQ(board.syncframe.sma_state, expected[b].sma_state);
    EXPECT_EQ(board.syncframe.dummy, expected[b].dummy);
    EXPECT_EQ(board.syncframe.device_nr, expected[b].device_nr);
    EXPECT_EQ(board.syncframe.data_ok, expected[b].data_ok);
    ASSERT_EQ(board.nrChannels, static_cast<int>(expected[b].samples.size()));
    for (int j = 0; j < board.nrChannels; ++j) ASSERT_EQ(board.data[j], expected[b].samples[j]) << "channel " << j;
  }
}

struct ReadResult {
  int status;
  std::string messages;
  std::streamoff position;  // stream position after the read, -1 when the stream failed
};

// Runs one read on a file holding just these bytes. The caller supplies the frame, so it can be
// inspected afterwards or passed in again to test reuse.
ReadResult ReadFirstFrame(const std::string& bytes, Fullframe& frame) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("frames.da2");
  framefiles::Write(path, bytes);
  std::ifstream in(path, std::ios::binary);
  // The capture encloses the read alone, so messages holds nothing but the reader's output. It has
  // to be ended before the next call, as googletest allows one stderr capture at a time.
  testing::internal::CaptureStderr();
  const int status = frame.read(&in);
  const std::string messages = testing::internal::GetCapturedStderr();
  return {status, messages, in ? static_cast<std::streamoff>(in.tellg()) : -1};
}

// Only the start of the message: each test appends the first word read and the lines that follow,
// and compares the whole text, so a repeated message fails too.
const std::string kResyncMessages = "Unrealistic number(!=) of boards to be read:";

}  // namespace

TEST(SolwenReader, CleanFrameIsReadSilentlyFieldByField) {
  const auto boards = DistinctFrame();
  // A second frame follows so that reading too far would succeed and show in the position. The
  // expected 1482 bytes are 2 for the board count, 8 for four channel counts, 4 * 16 for the
  // synchronisation blocks and 2 * 704 for the samples.
  const std::string bytes = Encode(boards) + Encode(UniformFrame(7));
  ASSERT_EQ(Encode(boards).size(), framefiles::kFrameBytes);
  Fullframe frame(0);
  const ReadResult r = ReadFirstFrame(bytes, frame);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.messages, "");
  EXPECT_EQ(r.position, 1482);
  ExpectFrameEquals(frame, boards);
  EXPECT_EQ(frame.sizeInFile(), 1482);
}

TEST(SolwenReader, ResynchronisesOnGarbageBeforeTheFrame) {
  const auto boards = DistinctFrame();
  struct Case {
    const char* name;
    std::string garbage;
    const char* firstWord;  // as the message prints it
  };
  // Each garbage has an even length, which keeps the 16-bit scan in step with the frame behind it,
  // and none contains the word 4. The explicit lengths are needed because a plain literal would
  // end at its first zero byte.
  const Case cases[] = {
      {"ten bytes without a 4", std::string("\x01\x00\x02\x01\x00\x00\xff\xff\x05\x00", 10), "1"},
      {"a board count of 65535", std::string("\xff\xff\xff\xff", 4), "65535"},
      {"a board count of 0", std::string("\x00\x00", 2), "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fullframe frame(0);
    const ReadResult r = ReadFirstFrame(c.garbage + Encode(boards), frame);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.messages, kResyncMessages + c.firstWord + "\nWill try to resync frame.\n");
    EXPECT_EQ(r.position, static_cast<std::streamoff>(c.garbage.size() + 1482));
    ExpectFrameEquals(frame, boards);
  }
}

TEST(SolwenReader, FailuresAndTheirMessages) {
  // Both bytes of 0x0101 are equal, so such a word reads as 257 at even and at odd offsets and
  // cannot pass for a board count of 4.
  const std::string frame = Encode(UniformFrame(0x0101, 7));
  struct Case {
    const char* name;
    std::string bytes;
    std::string messages;
  };
  // Two kinds of failure are told apart: a bad or absent board count is reported, while a frame
  // that ends after a valid count returns 0 silently. The cuts fall inside each later part: 3 of
  // the 8 count bytes, 15 of the 16 bytes of the first synchronisation block, and one byte short
  // of 1482.
  const Case cases[] = {
      {"empty file", "", "File read failed.\n"},
      {"one byte", "\x04", "File read failed.\n"},
      // At odd parity the scan reads words that straddle the real ones and never meets the 4.
      {"odd garbage", std::string("\x01\x01\x01", 3) + frame,
       kResyncMessages + "257\nWill try to resync frame.\nResync failed.\n"},
      // The frame behind one frame length of garbage is out of the scan's reach.
      {"no 4 within one frame length", std::string(2 + 1482, '\x01') + frame,
       kResyncMessages + "257\nWill try to resync frame.\nResync failed.\n"},
      {"end of file during the scan", std::string("\x09\x00\x08\x00", 4),
       kResyncMessages + "9\nWill try to resync frame.\nResync failed.\n"},
      {"channel counts cut short", frame.substr(0, 5), ""},
      {"synchronisation block cut short", frame.substr(0, 10 + 15), ""},
      {"samples cut short", frame.substr(0, 1481), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fullframe reader(0);
    const ReadResult r = ReadFirstFrame(c.bytes, reader);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.messages, c.messages);
  }
}

TEST(SolwenReader, MoreChannelsThanABoardHoldsIsRejected) {
  auto boards = UniformFrame(3);
  // All 321 samples are in the file, so the limit causes the rejection and not a short read. The
  // board number in the message counts from 0.
  boards[2].samples.assign(321, 3);
  Fullframe frame(0);
  const ReadResult r = ReadFirstFrame(Encode(boards), frame);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.messages, "Unrealistic number of channels on board 2: 321 (at most 320).\n");

  // The limit itself is accepted, and by the same frame object, so a rejected read does not spoil
  // the next one.
  boards[2].samples.assign(320, 3);
  EXPECT_EQ(ReadFirstFrame(Encode(boards), frame).status, 1);
  EXPECT_EQ(frame.boards[2].nrChannels, 320);
}

TEST(SolwenReader, ZeroChannelBoardConsumesOnlyItsSynchronisationBlock) {
  auto boards = DistinctFrame();
  boards[1].samples.clear();
  boards[1].device_nr = 77;
  Fullframe frame(0);
  const ReadResult r = ReadFirstFrame(Encode(boards), frame);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.messages, "");
  // This comes to 1098 bytes: board 1 still has its count and its 16-byte block but adds no
  // samples.
  EXPECT_EQ(r.position, static_cast<std::streamoff>(2 + 8 + 4 * 16 + 2 * (192 + 192 + 128)));
  EXPECT_EQ(frame.boards[1].data, nullptr);
  EXPECT_EQ(frame.boards[1].syncframe.device_nr, 77);
  ExpectFrameEquals(frame, boards);
  // The stride is the reader's constant, whatever the counts were.
  EXPECT_EQ(frame.sizeInFile(), 1482);
}

TEST(SolwenReader, ReusedReaderFollowsTheFileFrameByFrame) {
  testfiles::ScratchDir dir;
  const std::string path = dir.File("run.da2");
  const auto first = DistinctFrame();
  const auto second = UniformFrame(42, 9);
  framefiles::Write(path, Encode(first) + Encode(second));
  std::ifstream in(path, std::ios::binary);
  Fullframe frame(0);
  EXPECT_EQ(frame.sizeInFile(), 0);
  // Starts with the second frame, then goes back, so each read must replace what the object held
  // before. Seeking back relies on the read before it having succeeded, since seekg does nothing
  // on a stream whose failbit is set.
  in.seekg(frameStride);
  ASSERT_EQ(frame.read(&in), 1);
  ExpectFrameEquals(frame, second);
  in.seekg(0);
  ASSERT_EQ(frame.read(&in), 1);
  ExpectFrameEquals(frame, first);
}

TEST(SolwenReader, SyncframeReadLeavesFieldsOnFailure) {
  Syncframe sync;
  EXPECT_EQ(sync.local_ctr, 0);
  EXPECT_EQ(sync.device_nr, -1);
  EXPECT_EQ(sync.data_ok, 0u);
  EXPECT_EQ(sync.sizeInFile(), 16);

  testfiles::ScratchDir dir;
  const std::string path = dir.File("short.da2");
  // One byte less than the block's 16. Had the bytes present been stored, local_ctr would be
  // 0x0505 instead of its initial 0.
  framefiles::Write(path, std::string(15, '\x05'));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(sync.read(&in), 0);
  EXPECT_EQ(sync.local_ctr, 0);
  EXPECT_EQ(sync.device_nr, -1);
}

TEST(SolwenReader, CopiesAreDeep) {
  Fullframe original(2);
  original.boards[0].resize(3);
  original.boards[1].resize(0);
  for (int j = 0; j < 3; ++j) original.boards[0][j] = static_cast<uint16_t>(10 + j);
  original.boards[0].syncframe.device_nr = 5;

  Fullframe copy(original);
  // Starts with seven boards, so the assignment has to replace the count as well as the contents.
  Fullframe assigned(7);
  assigned = original;
  // Changed only after both copies exist: shared samples would make the copies show 999 instead of
  // 11.
  original.boards[0][1] = 999;
  original.boards[0].syncframe.device_nr = 6;
  for (const Fullframe* f : {&copy, &assigned}) {
    ASSERT_EQ(f->nrBoards, 2);
    ASSERT_EQ(f->boards[0].nrChannels, 3);
    EXPECT_NE(f->boards[0].data.get(), original.boards[0].data.get());
    EXPECT_EQ(f->boards[0][1], 11);
    EXPECT_EQ(f->boards[0].syncframe.device_nr, 5);
    EXPECT_EQ(f->boards[1].data, nullptr);
  }

  Boardframe board(100);
  board = original.boards[0];
  EXPECT_EQ(board.nrChannels, 3);
  EXPECT_EQ(board[1], 999);
  // The size follows the three channels taken over, not the 100 the board was built with: 16 + 2 *
  // 3 = 22.
  EXPECT_EQ(board.sizeInFile(), 16 + 6);
  const Boardframe& itself = board;
  board = itself;  // assigning a board to itself keeps its samples
  EXPECT_EQ(board[2], 12);

  Fullframe empty(0);
  EXPECT_EQ(empty.boards, nullptr);
  // Assigning an empty frame to a filled one must drop the old boards and leave a null pointer.
  copy = empty;
  EXPECT_EQ(copy.nrBoards, 0);
  EXPECT_EQ(copy.boards, nullptr);
}

TEST(SolwenReader, ChannelIndexRunsOverAllBoards) {
  // Board 1 is left without channels, so the index has to step over it: 2 is past board 0's two
  // channels and lands on board 2's first, value 3. Indices outside 0 to 4 give 0, as 5 and -1
  // show.
  Fullframe frame(3);
  frame.boards[0].resize(2);
  frame.boards[2].resize(3);
  frame.boards[0][0] = 1, frame.boards[0][1] = 2;
  frame.boards[2][0] = 3, frame.boards[2][1] = 4, frame.boards[2][2] = 5;
  EXPECT_EQ(frame.nrChannels(), 5);
  const uint16_t expected[] = {1, 2, 3, 4, 5, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(frame[i], expected[i]) << i;
  EXPECT_EQ(frame[-1], 0);
}
