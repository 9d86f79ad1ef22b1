/*
 * Decodes raw little-endian frames into board records, either from the frame file or from bytes
 * already in memory. A frame is a board count, one channel count per board, then for each board a
 * 16-byte sync block followed by its samples. One set of templates serves both sources, the
 * readBytes overloads choosing where the bytes come from and a message object deciding where
 * complaints go. Each step returns 0 on failure and the caller passes that straight up, so the
 * source then stands somewhere inside the frame.
 */
#include "solwenreader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iostream>

namespace {

uint16_t littleEndian16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t littleEndian32(const unsigned char* p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Where the reader takes its bytes from: the file, or frame bytes read ahead into memory.
bool readBytes(std::ifstream* file, void* into, std::size_t n) {
  // A short read sets the stream's fail state, so later reads fail as well until the caller clears
  // it.
  return static_cast<bool>(file->read(static_cast<char*>(into), static_cast<std::streamsize>(n)));
}
bool readBytes(FrameBytes* bytes, void* into, std::size_t n) { return bytes->read(into, n); }

// One little-endian word; false (word untouched) when the source cannot deliver two bytes.
template <class Source> bool readWord(Source* source, uint16_t& word) {
  unsigned char bytes[2];
  if (!readBytes(source, bytes, 2)) return false;
  word = littleEndian16(bytes);
  return true;
}

// The reader's messages: straight to the error stream, or kept for a caller that prints them
// later in frame order.
struct ErrorStream {
  void line(const std::string& text) { std::cerr << text << std::endl; }
};
struct KeptMessages {
  std::string* messages;
  void line(const std::string& text) { messages->append(text).append("\n"); }
};

template <class Source> int readSyncframe(Syncframe& sync, Source* source) {
  unsigned char block[16];
  // The block is fetched whole before any field is assigned, so a failed read leaves sync as it
  // was.
  if (!readBytes(source, block, sizeof block)) return 0;
  sync.local_ctr = littleEndian16(block + 0);
  sync.global_ctr = littleEndian16(block + 2);
  sync.sma_state = littleEndian16(block + 4);
  sync.dummy = littleEndian16(block + 6);
  sync.device_nr = static_cast<int32_t>(littleEndian32(block + 8));
  sync.data_ok = littleEndian32(block + 12);
  return 1;
}

template <class Source> int readBoardframe(Boardframe& board, Source* source) {
  if (!board.syncframe.read(source)) return 0;
  // A board without channels still has its sync block, but owns no sample array to read into.
  if (board.nrChannels == 0) return 1;
  // The count is not part of the board's own bytes: resize must have set it, and allocated the
  // array, beforehand.
  if (!readBytes(source, board.data.get(), 2 * static_cast<std::size_t>(board.nrChannels))) return 0;
  if constexpr (std::endian::native == std::endian::big)
    for (int i = 0; i < board.nrChannels; ++i)
      board.data[i] = littleEndian16(reinterpret_cast<const unsigned char*>(&board.data[i]));
  return 1;
}

template <class Source, class Messages> int readFullframe(Fullframe& frame, Source* source, Messages report) {
  uint16_t boardCount = 0;
  if (!readWord(source, boardCount)) {
    report.line("File read failed.");
    return 0;
  }
  if (boardCount != boardsPerFrame) {
    report.line("Unrealistic number(!=) of boards to be read:" + std::to_string(boardCount));
    report.line("Will try to resync frame.");
    // Look for the next board count within one frame length. A failed read keeps the last
    // word, so running into the end of the file ends the scan without a match.
    for (int words = 0; words < frameStride / 2 && boardCount != boardsPerFrame; ++words) readWord(source, boardCount);
    if (boardCount != boardsPerFrame) {
      report.line("Resync failed.");
      return 0;
    }
  }

  uint16_t channelCounts[boardsPerFrame];
  for (uint16_t& count : channelCounts)
    if (!readWord(source, count)) return 0;
  // All counts are checked before the frame is resized, so a rejected header leaves the frame's
  // previous contents intact.
  for (int b = 0; b < boardCount; ++b) {
    if (channelCounts[b] > maxBoardChannels) {
      report.line("Unrealistic number of channels on board " + std::to_string(b) + ": " +
                  std::to_string(channelCounts[b]) + " (at most " + std::to_string(maxBoardChannels) + ").");
      return 0;
    }
  }

  // From here on the old boards are gone; a failure further down leaves the frame only partly
  // filled.
  frame.resize(boardCount);
  for (int b = 0; b < frame.nrBoards; ++b) {
    frame.boards[b].resize(channelCounts[b]);
    if (!frame.boards[b].read(source)) return 0;
  }
  return 1;
}

}  // namespace

bool FrameBytes::read(void* into, std::size_t n) {
  // Failure sticks, as with a file stream: asking for 4 bytes when 3 are left copies nothing,
  // drops those 3 and makes every later read fail.
  if (failed || n > size) {
    failed = true;
    size = 0;
    return false;
  }
  std::memcpy(into, data, n);
  data += n;
  size -= n;
  return true;
}

int Syncframe::read(std::ifstream* file) { return readSyncframe(*this, file); }
int Syncframe::read(FrameBytes* bytes) { return readSyncframe(*this, bytes); }

Boardframe::Boardframe(int nr_channels) { resize(nr_channels); }

Boardframe::Boardframe(const Boardframe& other) { *this = other; }

Boardframe& Boardframe::operator=(const Boardframe& other) {
  // Without this test, resize would free the very samples about to be copied.
  if (this == &other) return *this;
  resize(other.nrChannels);
  std::copy_n(other.data.get(), nrChannels, data.get());
  syncframe = other.syncframe;
  return *this;
}

// Earlier samples are dropped even when the size stays the same, and the new ones are
// uninitialised until read or copied into. A negative count becomes 0, with no array.
void Boardframe::resize(int nr_channels) {
  data.reset();
  nrChannels = std::max(nr_channels, 0);
  if (nrChannels > 0) data = std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(nrChannels));
}

int Boardframe::read(std::ifstream* file) { return readBoardframe(*this, file); }
int Boardframe::read(FrameBytes* bytes) { return readBoardframe(*this, bytes); }

Fullframe::Fullframe(int nr_boards) { resize(nr_boards); }

Fullframe::Fullframe(const Fullframe& other) { *this = other; }

Fullframe& Fullframe::operator=(const Fullframe& other) {
  if (this == &other) return *this;
  resize(other.nrBoards);
  for (int b = 0; b < nrBoards; ++b) boards[b] = other.boards[b];
  return *this;
}

void Fullframe::resize(int nr_boards) {
  boards.reset();
  nrBoards = std::max(nr_boards, 0);
  if (nrBoards > 0) boards = std::make_unique<Boardframe[]>(static_cast<size_t>(nrBoards));
}

int Fullframe::nrChannels() const {
  int total = 0;
  for (int b = 0; b < nrBoards; ++b) total += boards[b].nrChannels;
  return total;
}

// Numbers the channels through all boards in order: with 320 on each, channel 330 passes board 0
// and becomes channel 10 of board 1. Outside the frame the result is 0, which a real sample may
// also be.
uint16_t Fullframe::operator[](int channel) const {
  if (channel < 0) return 0;
  for (int b = 0; b < nrBoards; ++b) {
    if (channel < boards[b].nrChannels) return boards[b].data[channel];
    channel -= boards[b].nrChannels;
  }
  return 0;
}

int Fullframe::read(std::ifstream* file) { return readFullframe(*this, file, ErrorStream{}); }

// The text is appended to what messages already holds, one line per message, so one string can
// collect several frames.
int Fullframe::read(FrameBytes* bytes, std::string* messages) {
  return readFullframe(*this, bytes, KeptMessages{messages});
}
