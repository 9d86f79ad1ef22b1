// Reader of the raw frame files (".da2") of the newer read-out electronics. A file is a flat
// sequence of frames without header or trailer, all integers little-endian:
//
//   frame:  u16 number of boards N (4 in a valid frame), N x u16 channel count C(b),
//           then N board blocks
//   board:  16-byte synchronisation block, then C(b) x u16 raw ADC samples
//
// Every frame is taken to occupy frameStride bytes (a 4-board frame of 704 channels); callers
// seek to frameStride * k before reading frame k. When the expected board count is not found,
// Fullframe::read scans ahead one frame length for the next word 4 and reads from there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

// Bytes of one frame in the file: 2 + 4 * 2 + 4 * 16 + 2 * 704.
constexpr int frameStride = 1482;
// Boards a valid frame holds.
constexpr int boardsPerFrame = 4;
// Most channels one board record can hold; frames declaring more are rejected.
constexpr int maxBoardChannels = 320;
// Bytes one frame read may take from its start at most: the board count, a resynchronisation
// scan of one frame length, the channel counts and four boards of the most channels.
constexpr std::size_t maxFrameReach = 2 + frameStride + 2 * boardsPerFrame + boardsPerFrame * (16 + 2 * maxBoardChannels);

// Frame bytes already in memory, read like the file from `data` on: a read that wants more than
// `size` bytes fails, and so does every read after it, as on a stream at its end.
struct FrameBytes {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  bool failed = false;
  bool read(void* into, std::size_t n);
};

// Per-board synchronisation block; the electronics' counters and status are carried as read.
class Syncframe {
 public:
  Syncframe() = default;

  // Reads the 16-byte block. 0 (fields untouched) when the stream fails, else 1.
  int read(std::ifstream* file);
  int read(FrameBytes* bytes);
  int sizeInFile() const { return 16; }

  uint16_t local_ctr = 0;
  uint16_t global_ctr = 0;
  uint16_t sma_state = 0;
  uint16_t dummy = 0;
  int32_t device_nr = -1;
  uint32_t data_ok = 0;
};

// One board of a frame: its synchronisation block and one raw sample per channel.
class Boardframe {
 public:
  explicit Boardframe(int nr_channels = 0);
  Boardframe(const Boardframe& other);
  Boardframe& operator=(const Boardframe& other);
  ~Boardframe() = default;

  // Drops the samples and makes room for nr_channels new ones (unset until read).
  void resize(int nr_channels);
  // Synchronisation block, then nrChannels samples. 0 when either read fails, else 1.
  int read(std::ifstream* file);
  int read(FrameBytes* bytes);
  int sizeInFile() const { return 16 + 2 * nrChannels; }
  // Sample of channel i; 0 <= i < nrChannels.
  uint16_t& operator[](int i) { return data[i]; }

  Syncframe syncframe;
  int nrChannels = 0;
  std::unique_ptr<uint16_t[]> data;  // null when nrChannels is 0
};

// One frame: every board of one read-out cycle. The reader object is reused frame by frame.
class Fullframe {
 public:
  explicit Fullframe(int nr_boards = 0);
  Fullframe(const Fullframe& other);
  Fullframe& operator=(const Fullframe& other);
  ~Fullframe() = default;

  // Replaces the boards by nr_boards empty ones.
  void resize(int nr_boards);
  // Reads one frame from the current stream position, resynchronising on a wrong board count.
  // 1 on success, 0 on failure (messages on the error stream).
  int read(std::ifstream* file);
  // The same from bytes in memory; the messages are appended to `messages`, each line with its
  // end of line, instead of going to the error stream.
  int read(FrameBytes* bytes, std::string* messages);
  // The fixed stride of a frame in the file once a frame is held, 0 before.
  int sizeInFile() const { return boards ? frameStride : 0; }
  // Channels of all boards together.
  int nrChannels() const;
  // Sample by a channel index running over all boards, board 0 first; 0 outside the frame.
  uint16_t operator[](int channel) const;

  int nrBoards = 0;
  std::unique_ptr<Boardframe[]> boards;  // null when nrBoards is 0
};
