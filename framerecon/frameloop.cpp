#include "frameloop.h"

#include <fcntl.h>
#include <unistd.h>

#include <tbb/concurrent_queue.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include "ImplicitMT.h"
#include "ProgressBar.h"
#include "SystemFiles.h"
#include "FixedBinFinder.h"
#include "TH2D.h"
#include "TLeaf.h"
#include "TTree.h"

namespace {

constexpr const char* errorPrefix = " ### Solwendata: ";
// Frames per block: large enough that reading and handing over a block costs little per frame,
// small enough that the blocks in flight on every thread stay a few megabytes.
constexpr int blockFrames = 128;

uint16_t littleEndian16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int32_t littleEndian32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// The tree's branches: one record per board, then the frame index.
constexpr int treeBranches = boardsPerFrame + 1;
// A board's record as its branch stores it: the seven doubles and the int, big-endian, in field
// order.
constexpr std::size_t storedRecordBytes = 7 * sizeof(double) + sizeof(int32_t);
constexpr std::size_t storedEventIDBytes = sizeof(int32_t);

void storeRecord(const beamRecon& r, uint8_t* out) {
  const double fields[7] = {r.Position, r.Focus, r.Peak, r.Rsqr, r.Skew, r.Kurtosis, r.Sum};
  for (int k = 0; k < 7; ++k) rootlite::StoreBigEndian<double>(out + 8 * k, reinterpret_cast<const char*>(&fields[k]));
  rootlite::StoreBigEndian<int32_t>(out + 56, reinterpret_cast<const char*>(&r.n_channels));
}

// Whether the tree's branches are those framerecon books, in that order: four records and the
// frame index, each filled from its stored form.
bool storesFramereconEntries(TTree& tree) {
  TObjArray& branches = *tree.GetListOfBranches();
  if (branches.GetEntriesFast() != treeBranches) return false;
  for (int i = 0; i < treeBranches; ++i) {
    auto* branch = static_cast<TBranch*>(branches.UncheckedAt(i));
    const std::size_t want = i < boardsPerFrame ? storedRecordBytes : storedEventIDBytes;
    if (!branch->CanFillEncoded() || static_cast<std::size_t>(branch->GetEntrySize()) != want) return false;
  }
  return true;
}

// The maps' binning, from the booked histograms (read only, shared by the threads).
struct MapBinning {
  const TAxis* y = nullptr;
  rootlite::FixedBinFinder yBins;
  int nx = 0, ny = 0;
  bool statOverflows = false;
  std::size_t row = 0;  // cells of one y bin: nx + 2
  // The finder's fixed-bin arithmetic, for two amplitudes at a time (fastBins: it applies).
  bool fastBins = false;
  double yMin = 0, yMax = 0, yScale = 0, yMargin = 0;
  // Per channel, the same in every frame: its x bin, and whether that bin is inside the axis.
  std::size_t channelCells[maxBoardChannels] = {};
  bool channelInside[maxBoardChannels] = {};
  int channelsInside = 0;  // channels 0 .. channelsInside - 1 all lie inside the x axis
  int16_t channelNumbers[maxBoardChannels] = {};  // 0, 1, 2, ...
  std::size_t CellsPerMap() const { return static_cast<std::size_t>(nx + 2) * static_cast<std::size_t>(ny + 2); }
};

// Bin counts of the four maps, cell by cell as the histograms number their bins (y bin major):
// the channels of one frame mostly lie near the pedestal, in a few rows of neighbouring cells.
// Zeroed by calloc: pages never touched take no memory.
class MapCounts {
 public:
  explicit MapCounts(std::size_t cellsPerMap)
      : fCellsPerMap(cellsPerMap), fCells(static_cast<int32_t*>(std::calloc(cellsPerMap * boardsPerFrame, sizeof(int32_t)))) {
    if (!fCells) throw std::bad_alloc();
  }
  ~MapCounts() { std::free(fCells); }
  MapCounts(const MapCounts&) = delete;
  MapCounts& operator=(const MapCounts&) = delete;
  int32_t* Map(int board) { return fCells + static_cast<std::size_t>(board) * fCellsPerMap; }

 private:
  std::size_t fCellsPerMap;
  int32_t* fCells;
};

// The points of one map from one block that enter its statistics, in frame order: the
// amplitude (0, which adds nothing, for a point outside the axes) and the channel. The whole
// numbers among the sums (entries, channels and their squares) are summed here already: whole
// numbers add up exactly in any order.
struct MapPoints {
  std::unique_ptr<double[]> y;  // room for a block of frames of the most channels, taken when needed
  std::unique_ptr<int16_t[]> channel;
  std::size_t size = 0;
  Long64_t fills = 0;  // points filled, inside the axes or not
  Long64_t counted = 0, channelSum = 0, channelSquares = 0;
  void Clear() { size = 0, fills = 0, counted = 0, channelSum = 0, channelSquares = 0; }
  void Reserve() {
    if (y) return;
    y.reset(new double[static_cast<std::size_t>(blockFrames) * maxBoardChannels]);
    channel.reset(new int16_t[static_cast<std::size_t>(blockFrames) * maxBoardChannels]);
  }
};

// A block of frames on its way: the file's bytes, then what the frames gave.
struct Block {
  Long64_t first = 0;  // frame index of the first frame
  int count = 0;
  std::vector<unsigned char> bytes;
  std::size_t size = 0;     // bytes read, from the first frame's start
  int decoded = 0;          // frames read, from the first on
  bool unreadable = false;  // frame first + decoded could not be read
  bool applied = false;     // its frames went into the tree (not behind an unreadable frame)
  std::vector<std::array<beamRecon, boardsPerFrame>> records;
  // The tree entries of the frames, branch by branch, as the baskets store them.
  std::vector<uint8_t> stored[treeBranches];
  std::vector<std::string> messages;  // per frame, for the error stream
  MapPoints points[boardsPerFrame];

  Block() : bytes(static_cast<std::size_t>(blockFrames - 1) * frameStride + maxFrameReach), records(blockFrames), messages(blockFrames) {
    for (int b = 0; b < treeBranches; ++b)
      stored[b].resize(blockFrames * (b < boardsPerFrame ? storedRecordBytes : storedEventIDBytes));
  }
  void Start(Long64_t firstFrame, int frames) {
    first = firstFrame;
    count = frames;
    size = 0;
    decoded = 0;
    unreadable = false;
    applied = false;
    for (int i = 0; i < frames; ++i) messages[static_cast<std::size_t>(i)].clear();
    for (MapPoints& p : points) p.Clear();
  }
};

// What one thread needs to take frames apart: records with their channel positions set, a
// frame reader for the frames that need resynchronising, room for the samples.
struct Workspace {
  fdx_frame_v2 boards[boardsPerFrame];
  Fullframe frame{0};
  Workspace() {
    for (fdx_frame_v2& board : boards)
      for (int j = 0; j < maxBoardChannels; ++j) board.channel_position[j] = channelPosition(j);
  }
};

struct BoardSamples {
  int32_t device_nr;
  int nrChannels;
  const unsigned char* samples;  // native 16-bit words, not necessarily aligned
};

// Reads the frame at the start of `bytes` as Fullframe::read does. A frame at its place with four
// boards of possible channel counts is taken straight from the bytes; anything else goes through
// the reader, resynchronisation and messages included.
bool readFrame(FrameBytes bytes, Workspace& space, std::string* messages, BoardSamples boards[boardsPerFrame]) {
  if constexpr (std::endian::native == std::endian::little) {
    const unsigned char* p = bytes.data;
    constexpr std::size_t head = 2 + 2 * boardsPerFrame;
    if (bytes.size >= head && littleEndian16(p) == boardsPerFrame) {
      int counts[boardsPerFrame];
      std::size_t need = head;
      bool possible = true;
      for (int b = 0; b < boardsPerFrame; ++b) {
        counts[b] = littleEndian16(p + 2 + 2 * b);
        possible = possible && counts[b] <= maxBoardChannels;
        need += 16 + 2 * static_cast<std::size_t>(counts[b]);
      }
      if (possible && bytes.size >= need) {
        std::size_t at = head;
        for (int b = 0; b < boardsPerFrame; ++b) {
          boards[b] = {littleEndian32(p + at + 8), counts[b], p + at + 16};
          at += 16 + 2 * static_cast<std::size_t>(counts[b]);
        }
        return true;
      }
    }
  }
  if (!space.frame.read(&bytes, messages)) return false;
  for (int b = 0; b < boardsPerFrame; ++b) {
    const Boardframe& board = space.frame.boards[b];
    boards[b] = {board.syncframe.device_nr, board.nrChannels, reinterpret_cast<const unsigned char*>(board.data.get())};
  }
  return true;
}

// Reads up to `size` bytes at `offset`, returning how many it got: fewer at the end of the file or
// at an error, after which the frames find the end of their bytes.
std::size_t readAt(int fd, unsigned char* data, std::size_t size, Long64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = rootlite::RetryInterrupted(
        [&] { return ::pread(fd, data + got, size - got, static_cast<off_t>(offset + static_cast<Long64_t>(got))); });
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The y bins of n amplitudes, as the finder gives them, four at a time where it can: the bin from
// the scaled distance to the axis' start, or from the finder itself for a distance within its
// margin of a bin edge (rare: no branch for the others). Returns the lowest and highest bin,
// ny + 1 and 0 when there are none.
struct BinRange {
  int lowest, highest;
};
ROOTLITE_AVX2_CLONES BinRange findBins(const MapBinning& binning, const double* y, int n, int32_t* bins) {
  BinRange range{binning.ny + 1, 0};
  auto take = [&range](int bin) {
    range.lowest = std::min(range.lowest, bin);
    range.highest = std::max(range.highest, bin);
  };
  int j = 0;
#if defined(__SSE2__)
  if (binning.fastBins) {
    const __m128d low = _mm_set1_pd(binning.yMin), high = _mm_set1_pd(binning.yMax), scale = _mm_set1_pd(binning.yScale),
                  margin = _mm_set1_pd(binning.yMargin), upper = _mm_set1_pd(1 - binning.yMargin);
    const __m128i overflow = _mm_set1_epi32(binning.ny + 1), one = _mm_set1_epi32(1);
    // The masks of two pairs of doubles as four 32-bit lanes.
    auto lanes32 = [](__m128d first, __m128d second) {
      return _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(first), _mm_castpd_ps(second), _MM_SHUFFLE(2, 0, 2, 0)));
    };
    // The lowest and highest bins of the four lanes (SSE2 has no integer minimum).
    __m128i lowest = _mm_set1_epi32(range.lowest), highest = _mm_set1_epi32(range.highest);
    auto select = [](__m128i mask, __m128i ifSet, __m128i otherwise) {
      return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, otherwise));
    };
    for (; j + 4 <= n; j += 4) {
      __m128d under[2], over[2], clear[2];
      __m128i below[2];
      for (int h = 0; h < 2; ++h) {
        const __m128d v = _mm_loadu_pd(y + j + 2 * h);
        under[h] = _mm_cmplt_pd(v, low);
        over[h] = _mm_cmpnlt_pd(v, high);  // not a number too
        const __m128d t = _mm_mul_pd(_mm_sub_pd(v, low), scale);
        below[h] = _mm_cvttpd_epi32(t);
        const __m128d fraction = _mm_sub_pd(t, _mm_cvtepi32_pd(below[h]));
        clear[h] = _mm_and_pd(_mm_cmpgt_pd(fraction, margin), _mm_cmplt_pd(fraction, upper));
      }
      const __m128i isUnder = lanes32(under[0], under[1]), isOver = lanes32(over[0], over[1]);
      __m128i bin = _mm_andnot_si128(isUnder, _mm_add_epi32(_mm_unpacklo_epi64(below[0], below[1]), one));
      bin = _mm_or_si128(_mm_andnot_si128(isOver, bin), _mm_and_si128(isOver, overflow));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bins + j), bin);
      const int decided = _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(_mm_or_si128(isUnder, isOver), lanes32(clear[0], clear[1]))));
      if (decided == 0xf) {
        lowest = select(_mm_cmplt_epi32(bin, lowest), bin, lowest);
        highest = select(_mm_cmpgt_epi32(bin, highest), bin, highest);
        continue;
      }
      for (int l = 0; l < 4; ++l) {
        if (!((decided >> l) & 1)) bins[j + l] = binning.yBins.Find(*binning.y, y[j + l]);
        take(bins[j + l]);
      }
    }
    alignas(16) int32_t lowestLanes[4], highestLanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lowestLanes), lowest);
    _mm_store_si128(reinterpret_cast<__m128i*>(highestLanes), highest);
    for (int l = 0; l < 4; ++l) {
      range.lowest = std::min(range.lowest, lowestLanes[l]);
      range.highest = std::max(range.highest, highestLanes[l]);
    }
  }
#endif
  for (; j < n; ++j) take(bins[j] = binning.yBins.Find(*binning.y, y[j]));
  return range;
}

struct Settings {
  const FrameLoop& loop;
  const MapBinning& binning;
};

// Frames 0 .. limit - 1 of a block: read, background subtracted and counted into the maps with
// `sign`; with `results`, also reconstructed, with their messages and the maps' statistics points
// kept in the block (a block is read up to its first unreadable frame).
ROOTLITE_AVX2_CLONES void processFrames(Block& block, int limit, const Settings& settings, Workspace& space, MapCounts& counts, int sign,
                   bool results) {
  const FrameLoop& loop = settings.loop;
  const MapBinning& binning = settings.binning;
  std::string scratch;
  for (int i = 0; i < limit; ++i) {
    const std::size_t offset = static_cast<std::size_t>(i) * frameStride;
    const FrameBytes bytes{block.bytes.data() + std::min(offset, block.size), offset < block.size ? block.size - offset : 0};
    std::string* messages = results ? &block.messages[static_cast<std::size_t>(i)] : &scratch;
    BoardSamples samples[boardsPerFrame];
    if (!readFrame(bytes, space, messages, samples)) {
      if (results) {
        block.unreadable = true;
        block.decoded = i;
      }
      return;
    }
    for (int b = 0; b < boardsPerFrame; ++b) {
      fdx_frame_v2& board = space.boards[b];
      const int n = samples[b].nrChannels;
      board.nrChannels = n;
      board.board_number = b;
      // A board out of its place in the frame shows no beam and fills no map.
      BoardAmplitudes amplitudes;
      if (samples[b].device_nr == b)
        amplitudes = decodeAmplitudes(samples[b].samples, n, board_b_bkg[b].channel_amp, board.channel_amp);
      else
        messages->append("Error reading board data.\n");
      const bool lit = amplitudes.largest > loop.minChannelAmplitude;
      if (results)
        block.records[static_cast<std::size_t>(i)][b] =
            lit && orderedSumAbove(board.channel_amp, n, amplitudes, loop.minIntegratedSignal)
                ? reconstructBeam(board, loop.threshold)
                : FDXbeamrecon_Zeroed;
      // The map takes every channel of a board with one clearly lit channel, whatever its sum.
      if (!lit) continue;
      int32_t* map = counts.Map(b);
      int32_t bins[maxBoardChannels];
      const BinRange range = findBins(binning, board.channel_amp, n, bins);
      if (!results) {
        for (int j = 0; j < n; ++j) map[binning.channelCells[j] + binning.row * static_cast<std::size_t>(bins[j])] += sign;
        continue;
      }
      MapPoints& points = block.points[b];
      points.Reserve();
      double* ys = points.y.get() + points.size;
      int16_t* channels = points.channel.get() + points.size;
      // The binning in locals: the stores into the map and the points cannot then be taken to
      // change it.
      const int ny = binning.ny;
      const std::size_t row = binning.row;
      const bool statOverflows = binning.statOverflows;
      for (int j = 0; j < n; ++j) map[binning.channelCells[j] + row * static_cast<std::size_t>(bins[j])] += sign;
      std::memcpy(channels, binning.channelNumbers, static_cast<std::size_t>(n) * sizeof(int16_t));
      Long64_t counted = 0, channelSum = 0, channelSquares = 0;
      if (statOverflows || (n <= binning.channelsInside && range.lowest >= 1 && range.highest <= ny)) {
        // Every point inside the axes (or every point counted): channels 0 .. n - 1 all enter.
        std::memcpy(ys, board.channel_amp, static_cast<std::size_t>(n) * sizeof(double));
        const Long64_t m = n;
        counted = m;
        channelSum = m * (m - 1) / 2;
        channelSquares = (m - 1) * m * (2 * m - 1) / 6;
      } else {
        for (int j = 0; j < n; ++j) {
          const int biny = bins[j];
          const bool inStatistics = binning.channelInside[j] && biny >= 1 && biny <= ny;
          ys[j] = inStatistics ? board.channel_amp[j] : 0.0;
          counted += inStatistics;
          channelSum += inStatistics ? j : 0;
          channelSquares += inStatistics ? j * j : 0;
        }
      }
      points.size += static_cast<std::size_t>(n);
      points.fills += n;
      points.counted += counted;
      points.channelSum += channelSum;
      points.channelSquares += channelSquares;
    }
    if (results) {
      const std::array<beamRecon, boardsPerFrame>& records = block.records[static_cast<std::size_t>(i)];
      for (int b = 0; b < boardsPerFrame; ++b) storeRecord(records[b], block.stored[b].data() + i * storedRecordBytes);
      const int32_t event = static_cast<int32_t>(block.first + i);
      rootlite::StoreBigEndian<int32_t>(block.stored[boardsPerFrame].data() + i * storedEventIDBytes,
                                        reinterpret_cast<const char*>(&event));
    }
    scratch.clear();
  }
  if (results) block.decoded = limit;
}

// The sums of a map's statistics, added point by point as TH2::Fill with weight 1 adds them:
// the whole-number sums (entries, x, x^2) by block, the sums of y, y^2 and x*y one point after
// the other. The points of two maps are added side by side, so that neither waits for the
// rounding of its own previous sum.
struct MapStatistics {
  Double_t s[TH1::kNstat] = {};
};

struct PointStream {
  const double* y;
  const int16_t* channel;
  std::size_t size;
  Double_t* s;
};

void addPoints(PointStream& p, std::size_t from) {
  double sumwy = p.s[4], sumwy2 = p.s[5], sumwxy = p.s[6];
  for (std::size_t k = from; k < p.size; ++k) {
    const double x = p.channel[k], y = p.y[k];
    sumwy += y;
    sumwy2 += y * y;
    sumwxy += x * y;
  }
  p.s[4] = sumwy, p.s[5] = sumwy2, p.s[6] = sumwxy;
}

void addPointsSideBySide(PointStream& p, PointStream& q) {
  double py = p.s[4], py2 = p.s[5], pxy = p.s[6];
  double qy = q.s[4], qy2 = q.s[5], qxy = q.s[6];
  const std::size_t common = std::min(p.size, q.size);
  for (std::size_t k = 0; k < common; ++k) {
    const double px = p.channel[k], pv = p.y[k];
    const double qx = q.channel[k], qv = q.y[k];
    py += pv;
    py2 += pv * pv;
    pxy += px * pv;
    qy += qv;
    qy2 += qv * qv;
    qxy += qx * qv;
  }
  p.s[4] = py, p.s[5] = py2, p.s[6] = pxy;
  q.s[4] = qy, q.s[5] = qy2, q.s[6] = qxy;
  addPoints(p, common);
  addPoints(q, common);
}

void addBlockStatistics(Block& block, MapStatistics statistics[boardsPerFrame], TH2D* maps[boardsPerFrame]) {
  PointStream streams[boardsPerFrame];
  int active = 0;
  for (int b = 0; b < boardsPerFrame; ++b) {
    MapPoints& points = block.points[b];
    if (points.fills == 0) continue;
    Double_t* s = statistics[b].s;
    s[0] += static_cast<Double_t>(points.counted);
    s[1] += static_cast<Double_t>(points.counted);
    s[2] += static_cast<Double_t>(points.channelSum);
    s[3] += static_cast<Double_t>(points.channelSquares);
    maps[b]->SetEntries(maps[b]->GetEntries() + static_cast<Double_t>(points.fills));
    streams[active++] = {points.y.get(), points.channel.get(), points.size, s};
  }
  int k = 0;
  for (; k + 1 < active; k += 2) addPointsSideBySide(streams[k], streams[k + 1]);
  if (k < active) addPoints(streams[k], 0);
}

}  // namespace

bool decodeBoard(int32_t device_nr, int nrChannels, const uint16_t* samples, int boardnumber, fdx_frame_v2& record) {
  record.integratedsignalamp = 0;
  record.maxchannel_amp = 0;
  record.maxchannel = 0;
  record.nrChannels = nrChannels;
  record.board_number = boardnumber;
  // A board out of its place in the frame: its samples cannot be trusted to be this board's.
  if (device_nr != boardnumber) return false;
  const BoardAmplitudes amplitudes = decodeAmplitudes(reinterpret_cast<const unsigned char*>(samples), nrChannels,
                                                      board_b_bkg[boardnumber].channel_amp, record.channel_amp);
  // The integrated signal added in channel order; the channel of the largest amplitude is the
  // first to reach it.
  double sum = 0;
  for (int j = 0; j < nrChannels; ++j) sum += record.channel_amp[j];
  record.integratedsignalamp = sum;
  record.maxchannel_amp = amplitudes.largest;
  if (amplitudes.largest > 0)
    while (record.channel_amp[record.maxchannel] != amplitudes.largest) ++record.maxchannel;
  return true;
}

int runFrameLoop(std::ifstream& file, const FrameLoop& loop) {
  TH2D* maps[boardsPerFrame] = {TH2D_b0_signal_vs_channel, TH2D_b1_signal_vs_channel, TH2D_b2_signal_vs_channel,
                                TH2D_b3_signal_vs_channel};
  beamRecon* branches[boardsPerFrame] = {&FDXbeamrecon_0, &FDXbeamrecon_1, &FDXbeamrecon_2, &FDXbeamrecon_3};
  // The four maps are booked alike; their statistics start from what they hold.
  // The whole-number sums (entries, x, x^2) are added by block, which gives the point-by-point
  // sums exactly as long as they start from whole numbers, as the freshly booked maps do.
  MapBinning binning;
  const TAxis& xaxis = *maps[0]->GetXaxis();
  binning.y = maps[0]->GetYaxis();
  binning.yBins.Set(*binning.y);
  binning.nx = xaxis.GetNbins();
  binning.ny = binning.y->GetNbins();
  binning.statOverflows = maps[0]->GetStatOverflowsBehaviour();
  binning.row = static_cast<std::size_t>(binning.nx + 2);
  // As the finder sets itself up from the axis.
  binning.yMin = binning.y->GetXmin();
  binning.yMax = binning.y->GetXmax();
  binning.yScale = binning.ny / (binning.yMax - binning.yMin);
  binning.yMargin = 1e-12 * (binning.ny + 1.0);
  binning.fastBins = !binning.y->IsVariableBinSize() && std::isfinite(binning.yScale) && binning.yScale > 0 && binning.yMargin < 0.25;
  for (int j = 0; j < maxBoardChannels; ++j) {
    const int binx = xaxis.FindFixBin(j);
    binning.channelCells[j] = static_cast<std::size_t>(binx);
    binning.channelInside[j] = binx >= 1 && binx <= binning.nx;
    if (binning.channelInside[j] && binning.channelsInside == j) binning.channelsInside = j + 1;
    binning.channelNumbers[j] = static_cast<int16_t>(j);
  }
  MapStatistics statistics[boardsPerFrame];
  for (int b = 0; b < boardsPerFrame; ++b) maps[b]->GetStats(statistics[b].s);
  const Settings settings{loop, binning};

  // The frames are read through a descriptor of their own, at any place from any thread.
  struct Input {
    int fd;
    ~Input() {
      if (fd >= 0) ::close(fd);
    }
  } input{rootlite::OpenRetrying(loop.path.c_str(), O_RDONLY | O_CLOEXEC)};
  file.clear();
  file.seekg(0, std::ios::end);
  const Long64_t fileSize = input.fd >= 0 ? static_cast<Long64_t>(file.tellg()) : 0;
  if (!storesFramereconEntries(*rootTree)) {
    std::cerr << errorPrefix << "the tree does not hold the reconstruction's branches" << std::endl;
    file.close();
    return 0;
  }

  tbb::enumerable_thread_specific<std::unique_ptr<Workspace>> workspaces;
  tbb::enumerable_thread_specific<std::unique_ptr<MapCounts>> threadCounts;
  auto local = [](auto& perThread, auto make) -> auto& {
    auto& slot = perThread.local();
    if (!slot) slot = make();
    return *slot;
  };
  auto newWorkspace = [] { return std::make_unique<Workspace>(); };
  auto newCounts = [&] { return std::make_unique<MapCounts>(binning.CellsPerMap()); };
  std::unique_ptr<MapCounts> withdrawn;  // counts of frames behind an unreadable one, taken back

  tbb::concurrent_queue<Block*> spare;
  std::vector<std::unique_ptr<Block>> blocks;
  const unsigned threads = std::max(1u, loop.threads);
  const std::size_t inFlight = 2 * static_cast<std::size_t>(threads);

  rootlite::ProgressBar bar("framerecon: frames", loop.nr_frames - loop.first_frame, "frames");
  Long64_t next = loop.first_frame;
  std::atomic<bool> stopped = false;  // read by the reading stage, set by the applying one

  // Blocks are handed out in frame order and read on the worker threads, each at its own place.
  auto startBlock = [&](tbb::flow_control& control) -> Block* {
    if (next >= loop.nr_frames || stopped) {
      control.stop();
      return nullptr;
    }
    Block* block = nullptr;
    if (!spare.try_pop(block)) {
      blocks.push_back(std::make_unique<Block>());
      block = blocks.back().get();
    }
    const int frames = static_cast<int>(std::min<Long64_t>(blockFrames, loop.nr_frames - next));
    block->Start(next, frames);
    next += frames;
    return block;
  };

  auto reconstruct = [&](Block* block) -> Block* {
    const Long64_t start = block->first * frameStride;
    const Long64_t reach = static_cast<Long64_t>(block->count - 1) * frameStride + static_cast<Long64_t>(maxFrameReach);
    const Long64_t want = std::clamp<Long64_t>(fileSize - start, 0, reach);
    // A short read: the frames from there on find the end of their bytes.
    block->size = readAt(input.fd, block->bytes.data(), static_cast<std::size_t>(want), start);
    processFrames(*block, block->count, settings, local(workspaces, newWorkspace), local(threadCounts, newCounts), +1, true);
    return block;
  };

  // Two stages in frame order, which run beside each other on different blocks: the tree
  // entries and messages, then the maps' statistics.
  auto fillTree = [&](Block* block) -> Block* {
    if (stopped) {
      if (!withdrawn) withdrawn = newCounts();
      processFrames(*block, block->decoded, settings, local(workspaces, newWorkspace), *withdrawn, -1, false);
      return block;
    }
    block->applied = true;
    for (int i = 0; i <= block->decoded && i < block->count; ++i) {
      const Long64_t f = block->first + i;
      if (f % 100000 == 0) {
        bar.Clear();
        std::cout << "        Frame " << f << std::endl;
      }
      const std::string& messages = block->messages[static_cast<std::size_t>(i)];
      if (!messages.empty()) {
        bar.Clear();
        std::cerr << messages << std::flush;
      }
      if (block->unreadable && i == block->decoded) {
        bar.Clear();
        std::cerr << errorPrefix << "Frame " << f << " could not be read! Stopping." << std::endl;
        stopped = true;
        break;
      }
    }
    // The frames before an unreadable one go into the tree; the branch buffers are left with the
    // last of them, as after filling frame by frame.
    const int filled = std::min(block->decoded, block->count);
    if (filled > 0) {
      const uint8_t* stored[treeBranches];
      for (int b = 0; b < treeBranches; ++b) stored[b] = block->stored[b].data();
      rootTree->FillEncoded(stored, filled);
      for (int b = 0; b < boardsPerFrame; ++b) *branches[b] = block->records[static_cast<std::size_t>(filled - 1)][b];
      eventID = static_cast<int>(block->first + filled - 1);
    }
    bar.Update(block->first + block->decoded - loop.first_frame);
    return block;
  };

  auto addStatistics = [&](Block* block) {
    if (block->applied) addBlockStatistics(*block, statistics, maps);
    spare.push(block);
  };

  ROOT::Internal::ImplicitMTArena().execute([&] {
    tbb::parallel_pipeline(inFlight, tbb::make_filter<void, Block*>(tbb::filter_mode::serial_in_order, startBlock) &
                                         tbb::make_filter<Block*, Block*>(tbb::filter_mode::parallel, reconstruct) &
                                         tbb::make_filter<Block*, Block*>(tbb::filter_mode::serial_in_order, fillTree) &
                                         tbb::make_filter<Block*, void>(tbb::filter_mode::serial_in_order, addStatistics));
  });

  // The bin contents: every thread's counts added up, bin by bin, on the threads (whole numbers,
  // in any order), into the first thread's counts; then into the maps.
  std::vector<MapCounts*> all;
  for (auto& counts : threadCounts)
    if (counts) all.push_back(counts.get());
  if (withdrawn) all.push_back(withdrawn.get());
  const std::size_t cells = binning.CellsPerMap();
  if (all.size() > 1) {
    ROOT::Internal::ImplicitMTArena().execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells * boardsPerFrame, 1 << 14), [&](const auto& range) {
        int32_t* total = all[0]->Map(0);
        for (std::size_t k = 1; k < all.size(); ++k) {
          const int32_t* add = all[k]->Map(0);
          for (std::size_t cell = range.begin(); cell < range.end(); ++cell) total[cell] += add[cell];
        }
      });
    });
  }
  for (int b = 0; b < boardsPerFrame && !all.empty(); ++b) {
    TH2D* map = maps[b];
    const int32_t* totals = all[0]->Map(b);
    for (std::size_t cell = 0; cell < cells; ++cell) {
      if (totals[cell] == 0) continue;
      const Int_t bin = static_cast<Int_t>(cell);
      map->AddBinContent(bin, static_cast<Double_t>(totals[cell]));
      if (map->GetSumw2N()) map->GetSumw2()->fArray[bin] += static_cast<Double_t>(totals[cell]);
    }
  }
  for (int b = 0; b < boardsPerFrame; ++b) maps[b]->PutStats(statistics[b].s);

  if (stopped) {
    file.close();
    return 0;
  }
  return 1;
}
