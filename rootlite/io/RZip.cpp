#include "RZip.h"

#include <tbb/parallel_for.h>

#include "ImplicitMT.h"

#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <lzma.h>
#include <xxhash.h>
#define ZSTD_STATIC_LINKING_ONLY  // for ZSTD_d_forceIgnoreChecksum (fuzzing builds)
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace rootlite::zip {
namespace {

// The order is that of kCodecs below.
enum class Algorithm { kZlib, kLzma, kLz4, kZstd };

// Method/version bytes of the block header.
constexpr std::uint8_t kZlibMethod = 8;  // Z_DEFLATED
constexpr std::uint8_t kLzmaMethod = 0;
constexpr std::uint8_t kLz4Version = 1;   // LZ4 major version, checked by ROOT's reader
constexpr std::uint8_t kZstdVersion = 1;  // ZSTD major version, checked by ROOT's reader
constexpr std::size_t kLz4ChecksumSize = 8;

// ROOT caps zlib, LZMA and LZ4 levels at 9; ZSTD gets 2*level and clamps on its own.
constexpr int kMaxCappedLevel = 9;

// A damaged LZMA header could ask for an enormous dictionary. Preset 9, the largest ROOT
// writes, needs about 65 MiB to decode, so this leaves ample room for genuine files.
constexpr std::uint64_t kLzmaDecoderMemoryLimit = std::uint64_t{512} << 20;

Algorithm WrittenAlgorithm(int setting) {
  switch (setting / 100) {
    case 2: return Algorithm::kLzma;
    case 4: return Algorithm::kLz4;
    case 5: return Algorithm::kZstd;
    // 0 is ROOT's global default (zlib); 3, ROOT's pre-zlib deflate, has no encoder here, and
    // ROOT itself writes zlib for any unknown algorithm code.
    default: return Algorithm::kZlib;
  }
}

// zlib's FLEVEL field (bits 6-7 of the second header byte) records the level class: 0 for
// level 1, 1 for levels 2-5, 2 for level 6, 3 for 7-9. FCHECK makes CMF*256+FLG a multiple
// of 31. libdeflate classifies levels slightly differently (7 is "default" there), so the
// byte is rewritten to what zlib's deflateInit writes, so headers read as ROOT's own.
constexpr std::uint8_t ZlibFlagByte(std::uint8_t cmf, int level) {
  const unsigned flevel = level < 2 ? 0u : level < 6 ? 1u : level == 6 ? 2u : 3u;
  const unsigned header = cmf * 256u + (flevel << 6);
  return static_cast<std::uint8_t>((flevel << 6) + (31u - header % 31u));
}
static_assert(ZlibFlagByte(0x78, 1) == 0x01 && ZlibFlagByte(0x78, 4) == 0x5e &&
              ZlibFlagByte(0x78, 6) == 0x9c && ZlibFlagByte(0x78, 9) == 0xda);

// ---- reusable codec state, one set per thread ------------------------------------------

struct DeflateCompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DeflateDecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
struct ZstdCCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct ZstdDCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

libdeflate_compressor* DeflateCompressor(int level) {
  thread_local std::array<std::unique_ptr<libdeflate_compressor, DeflateCompressorFree>,
                          kMaxCappedLevel + 1>
      compressors;
  auto& slot = compressors[static_cast<std::size_t>(level)];
  if (!slot) slot.reset(libdeflate_alloc_compressor(level));
  return slot.get();
}

libdeflate_decompressor* DeflateDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DeflateDecompressorFree> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

ZSTD_CCtx* ZstdCompressionContext() {
  thread_local std::unique_ptr<ZSTD_CCtx, ZstdCCtxFree> context(ZSTD_createCCtx());
  return context.get();
}

ZSTD_DCtx* MakeZstdDecompressionContext() {
  ZSTD_DCtx* context = ZSTD_createDCtx();
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // A frame may carry an XXH64 content checksum (ROOT writes none, other writers may): mutations
  // should reach the object readers, not die in it.
  if (context) ZSTD_DCtx_setParameter(context, ZSTD_d_forceIgnoreChecksum, ZSTD_d_ignoreChecksum);
#endif
  return context;
}

ZSTD_DCtx* ZstdDecompressionContext() {
  thread_local std::unique_ptr<ZSTD_DCtx, ZstdDCtxFree> context(MakeZstdDecompressionContext());
  return context.get();
}

void* Lz4HcState() {
  // LZ4_compress_HC would allocate its 256 KiB match-finder state on every call.
  thread_local std::unique_ptr<std::uint64_t[]> state(
      new std::uint64_t[(static_cast<std::size_t>(LZ4_sizeofStateHC()) + 7) / 8]);
  return state.get();
}

// ---- block encoders: each returns the payload size written to out, 0 on failure ---------

int CappedLevel(int level) { return std::min(level, kMaxCappedLevel); }

std::size_t PayloadBound(Algorithm algorithm, int level, std::size_t n) {
  switch (algorithm) {
    case Algorithm::kZlib: {
      libdeflate_compressor* compressor = DeflateCompressor(CappedLevel(level));
      return compressor ? libdeflate_zlib_compress_bound(compressor, n) : 0;
    }
    case Algorithm::kLzma: return lzma_stream_buffer_bound(n);
    case Algorithm::kLz4:
      return kLz4ChecksumSize + static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(n)));
    case Algorithm::kZstd: return ZSTD_compressBound(n);
  }
  return 0;
}

std::size_t EncodeZlib(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                       std::size_t capacity, int level) {
  level = CappedLevel(level);
  libdeflate_compressor* compressor = DeflateCompressor(level);
  if (!compressor) return 0;
  const std::size_t size = libdeflate_zlib_compress(compressor, in, n, out, capacity);
  if (size < 2) return 0;
  out[1] = ZlibFlagByte(out[0], level);
  return size;
}

std::size_t EncodeLzma(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                       std::size_t capacity, int level) {
  // The streaming encoder (not the single-call one) writes the same block header as ROOT:
  // no size fields in the .xz block header.
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_easy_encoder(&stream, static_cast<std::uint32_t>(CappedLevel(level)),
                        LZMA_CHECK_CRC32) != LZMA_OK) {
    lzma_end(&stream);
    return 0;
  }
  stream.next_in = in;
  stream.avail_in = n;
  stream.next_out = out;
  stream.avail_out = capacity;
  const lzma_ret status = lzma_code(&stream, LZMA_FINISH);
  const std::size_t size = static_cast<std::size_t>(stream.total_out);
  lzma_end(&stream);
  return status == LZMA_STREAM_END ? size : 0;
}

void StoreBigEndian64(std::uint64_t value, std::uint8_t* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
}

[[maybe_unused]] std::uint64_t LoadBigEndian64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | in[i];
  return value;
}

std::size_t EncodeLz4(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                      std::size_t capacity, int level) {
  if (capacity <= kLz4ChecksumSize) return 0;
  level = CappedLevel(level);
  const char* source = reinterpret_cast<const char*>(in);
  char* block = reinterpret_cast<char*>(out + kLz4ChecksumSize);
  const int blockCapacity = static_cast<int>(capacity - kLz4ChecksumSize);
  const int blockSize =
      level >= 4 ? LZ4_compress_HC_extStateHC(Lz4HcState(), source, block, static_cast<int>(n),
                                              blockCapacity, level)
                 : LZ4_compress_default(source, block, static_cast<int>(n), blockCapacity);
  if (blockSize <= 0) return 0;
  // The checksum covers the LZ4 block only, stored in XXH64's canonical (big-endian) form.
  StoreBigEndian64(XXH64(block, static_cast<std::size_t>(blockSize), 0), out);
  return kLz4ChecksumSize + static_cast<std::size_t>(blockSize);
}

std::size_t EncodeZstd(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                       std::size_t capacity, int level) {
  ZSTD_CCtx* context = ZstdCompressionContext();
  if (!context) return 0;
  const std::size_t size = ZSTD_compressCCtx(context, out, capacity, in, n, 2 * level);
  return ZSTD_isError(size) ? 0 : size;
}

std::size_t EncodePayload(Algorithm algorithm, int level, const std::uint8_t* in, std::size_t n,
                          std::uint8_t* out, std::size_t capacity) {
  switch (algorithm) {
    case Algorithm::kZlib: return EncodeZlib(in, n, out, capacity, level);
    case Algorithm::kLzma: return EncodeLzma(in, n, out, capacity, level);
    case Algorithm::kLz4: return EncodeLz4(in, n, out, capacity, level);
    case Algorithm::kZstd: return EncodeZstd(in, n, out, capacity, level);
  }
  return 0;
}

void Store24(std::size_t value, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(value & 0xff);
  out[1] = static_cast<std::uint8_t>((value >> 8) & 0xff);
  out[2] = static_cast<std::uint8_t>((value >> 16) & 0xff);
}

std::size_t Load24(const std::uint8_t* in) {
  return std::size_t{in[0]} | (std::size_t{in[1]} << 8) | (std::size_t{in[2]} << 16);
}

// ---- block decoders: each fills exactly u bytes or explains why not ----------------------

// Where a decoding failure happened, for messages: "zlib block 2: ...".
struct BlockPlace {
  const char* algorithm;
  std::size_t index;  // counted from 1
  std::string Describe(const std::string& what) const {
    return std::string(algorithm) + " block " + std::to_string(index) + ": " + what;
  }
};

std::string SizeMismatch(const char* direction, std::size_t u) {
  return std::string("decodes to ") + direction + " than the " + std::to_string(u) +
         " bytes its header declares";
}

bool DecodeZlib(const std::uint8_t* in, std::size_t c, std::uint8_t* out, std::size_t u,
                const BlockPlace& place, std::string& message) {
  libdeflate_decompressor* decompressor = DeflateDecompressor();
  if (!decompressor) {
    message = place.Describe("out of memory for the decoder");
    return false;
  }
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // A fuzzer's mutations should reach the object readers, not die in the Adler-32 test: the
  // deflate data between the 2-byte zlib header and the 4-byte checksum is decoded as it is.
  const libdeflate_result result =
      c < 6 ? LIBDEFLATE_BAD_DATA : libdeflate_deflate_decompress(decompressor, in + 2, c - 6, out, u, nullptr);
#else
  const libdeflate_result result = libdeflate_zlib_decompress(decompressor, in, c, out, u, nullptr);
#endif
  switch (result) {
    case LIBDEFLATE_SUCCESS: return true;
    case LIBDEFLATE_SHORT_OUTPUT: message = place.Describe(SizeMismatch("fewer", u)); break;
    case LIBDEFLATE_INSUFFICIENT_SPACE: message = place.Describe(SizeMismatch("more", u)); break;
    default: message = place.Describe("corrupt zlib stream (bad header, deflate data or Adler-32)");
  }
  return false;
}

bool DecodeLzma(const std::uint8_t* in, std::size_t c, std::uint8_t* out, std::size_t u,
                const BlockPlace& place, std::string& message) {
  // The streaming decoder (unlike the single-call one) tells, when it stops early, whether it
  // ran out of input or of output.
  lzma_stream stream = LZMA_STREAM_INIT;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  const std::uint32_t flags = LZMA_IGNORE_CHECK;  // mutations should reach the object readers
#else
  const std::uint32_t flags = 0;
#endif
  lzma_ret status = lzma_stream_decoder(&stream, kLzmaDecoderMemoryLimit, flags);
  if (status == LZMA_OK) {
    stream.next_in = in;
    stream.avail_in = c;
    stream.next_out = out;
    stream.avail_out = u;
    do {
      status = lzma_code(&stream, LZMA_FINISH);
    } while (status == LZMA_OK);  // stops with LZMA_BUF_ERROR once no progress is possible
  }
  const std::size_t decoded = static_cast<std::size_t>(stream.total_out);
  const bool inputLeft = stream.avail_in > 0;
  lzma_end(&stream);
  switch (status) {
    case LZMA_STREAM_END:
      if (decoded == u) return true;
      message = place.Describe(SizeMismatch("fewer", u));
      break;
    case LZMA_BUF_ERROR:
      message =
          place.Describe(inputLeft ? SizeMismatch("more", u)
                                   : "truncated .xz stream (it does not end within the block)");
      break;
    case LZMA_FORMAT_ERROR: message = place.Describe("payload is not an .xz stream"); break;
    case LZMA_OPTIONS_ERROR: message = place.Describe("unsupported .xz stream options"); break;
    case LZMA_MEMLIMIT_ERROR:
      message = place.Describe("the .xz stream asks for more decoder memory than any ROOT preset");
      break;
    case LZMA_MEM_ERROR: message = place.Describe("out of memory for the decoder"); break;
    default: message = place.Describe("corrupt .xz stream (bad data or CRC)");
  }
  return false;
}

bool DecodeLz4(const std::uint8_t* in, std::size_t c, std::uint8_t* out, std::size_t u,
               const BlockPlace& place, std::string& message) {
  if (c < kLz4ChecksumSize) {
    message = place.Describe("payload is shorter than its 8-byte checksum");
    return false;
  }
  const std::uint8_t* block = in + kLz4ChecksumSize;
  const std::size_t blockSize = c - kLz4ChecksumSize;
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION  // mutations should reach the object readers
  if (XXH64(block, blockSize, 0) != LoadBigEndian64(in)) {
    message = "LZ4 block checksum mismatch at block " + std::to_string(place.index);
    return false;
  }
#endif
  const int decoded =
      LZ4_decompress_safe(reinterpret_cast<const char*>(block), reinterpret_cast<char*>(out),
                          static_cast<int>(blockSize), static_cast<int>(u));
  if (decoded < 0) {
    message = place.Describe("corrupt LZ4 data, or data longer than the " + std::to_string(u) +
                             " bytes its header declares");
    return false;
  }
  if (static_cast<std::size_t>(decoded) != u) {
    message = place.Describe(SizeMismatch("fewer", u));
    return false;
  }
  return true;
}

bool DecodeZstd(const std::uint8_t* in, std::size_t c, std::uint8_t* out, std::size_t u,
                const BlockPlace& place, std::string& message) {
  ZSTD_DCtx* context = ZstdDecompressionContext();
  if (!context) {
    message = place.Describe("out of memory for the decoder");
    return false;
  }
  const std::size_t decoded = ZSTD_decompressDCtx(context, out, u, in, c);
  if (ZSTD_isError(decoded)) {
    message = ZSTD_getErrorCode(decoded) == ZSTD_error_dstSize_tooSmall
                  ? place.Describe(SizeMismatch("more", u))
                  : place.Describe(std::string("corrupt ZSTD frame (") +
                                   ZSTD_getErrorName(decoded) + ")");
    return false;
  }
  if (decoded != u) {
    message = place.Describe(SizeMismatch("fewer", u));
    return false;
  }
  return true;
}

using BlockDecoder = bool (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                              const BlockPlace&, std::string&);

struct Codec {
  char letters[2];
  std::uint8_t method;
  const char* name;
  BlockDecoder decode;
};

constexpr Codec kCodecs[] = {
    {{'Z', 'L'}, kZlibMethod, "zlib", DecodeZlib},
    {{'X', 'Z'}, kLzmaMethod, "LZMA", DecodeLzma},
    {{'L', '4'}, kLz4Version, "LZ4", DecodeLz4},
    {{'Z', 'S'}, kZstdVersion, "ZSTD", DecodeZstd},
};

const Codec& CodecOf(Algorithm algorithm) { return kCodecs[static_cast<std::size_t>(algorithm)]; }

const Codec* FindCodec(const std::uint8_t* letters) {
  for (const Codec& codec : kCodecs) {
    if (letters[0] == std::uint8_t(codec.letters[0]) &&
        letters[1] == std::uint8_t(codec.letters[1]))
      return &codec;
  }
  return nullptr;
}

bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

std::string BlockLabel(std::size_t block) { return "block " + std::to_string(block); }

std::string DescribeLetters(const std::uint8_t* letters) {
  char text[48];
  const auto printable = [](std::uint8_t ch) { return ch >= 0x20 && ch < 0x7f ? char(ch) : '?'; };
  std::snprintf(text, sizeof text, "'%c%c' (0x%02x 0x%02x)", printable(letters[0]),
                printable(letters[1]), letters[0], letters[1]);
  return text;
}

}  // namespace

const char* AlgorithmName(int setting) { return CodecOf(WrittenAlgorithm(setting)).name; }

std::vector<std::uint8_t> Compress(const std::uint8_t* src, std::size_t n, int setting, std::size_t headroom) {
  const int level = setting % 100;
  if (level <= 0 || n < kBlockHeaderSize + 2 || src == nullptr) return {};
  const Algorithm algorithm = WrittenAlgorithm(setting);
  const Codec& codec = CodecOf(algorithm);

  // Each block is its own stream: every block gets room for its worst case at a place of its
  // own, so that the blocks of a large object (the result file's channel x sample map holds
  // dozens) can be encoded side by side and then put together in order, the same bytes as one
  // after the other.
  const std::size_t blockCount = 1 + (n - 1) / kMaxZipBuf;
  std::vector<std::size_t> roomStart(blockCount + 1, 0);
  for (std::size_t block = 0; block < blockCount; ++block) {
    const std::size_t blockInput = std::min(kMaxZipBuf, n - block * kMaxZipBuf);
    const std::size_t bound = PayloadBound(algorithm, level, blockInput);
    if (bound == 0) return {};
    roomStart[block + 1] = roomStart[block] + kBlockHeaderSize + bound;
  }
  // Uninitialised on purpose: only what the encoders write is copied out. A basket's room (tens
  // of kilobytes) is this thread's scratch, allocated once; a large object's (blocks of up to
  // 16 MB, encoded side by side) is allocated for it alone, so that no thread keeps that much.
  constexpr std::size_t kScratchBytes = std::size_t{1} << 20;
  thread_local std::unique_ptr<std::uint8_t[]> scratch;
  std::unique_ptr<std::uint8_t[]> own;
  std::uint8_t* room;
  if (roomStart[blockCount] <= kScratchBytes) {
    if (!scratch) scratch.reset(new std::uint8_t[kScratchBytes]);
    room = scratch.get();
  } else {
    own.reset(new std::uint8_t[roomStart[blockCount]]);
    room = own.get();
  }

  // The block's size in the buffer, header included; 0 when it does not compress.
  std::vector<std::size_t> blockSize(blockCount, 0);
  const auto encodeBlock = [&](std::size_t block) {
    const std::uint8_t* input = src + block * kMaxZipBuf;
    const std::size_t blockInput = std::min(kMaxZipBuf, n - block * kMaxZipBuf);
    std::uint8_t* header = room + roomStart[block];
    std::uint8_t* payload = header + kBlockHeaderSize;
    const std::size_t payloadCapacity = roomStart[block + 1] - roomStart[block] - kBlockHeaderSize;
    const std::size_t payloadSize = EncodePayload(algorithm, level, input, blockInput, payload, payloadCapacity);
    // ROOT hands each block a target buffer as large as the block's input: a block that does
    // not fit there makes the whole object go uncompressed.
    if (payloadSize == 0 || kBlockHeaderSize + payloadSize > blockInput) return;
    header[0] = static_cast<std::uint8_t>(codec.letters[0]);
    header[1] = static_cast<std::uint8_t>(codec.letters[1]);
    header[2] = codec.method;
    Store24(payloadSize, header + 3);
    Store24(blockInput, header + 6);
    blockSize[block] = kBlockHeaderSize + payloadSize;
  };
  if (blockCount > 1 && ROOT::GetThreadPoolSize() > 1) {
    ROOT::Internal::ImplicitMTArena().execute(
        [&] { tbb::parallel_for(std::size_t{0}, blockCount, encodeBlock); });
  } else {
    for (std::size_t block = 0; block < blockCount; ++block) encodeBlock(block);
  }

  std::size_t produced = 0;
  for (std::size_t block = 0; block < blockCount; ++block) {
    if (blockSize[block] == 0) return {};
    produced += blockSize[block];
  }
  if (produced >= n) return {};
  std::vector<std::uint8_t> out(headroom + produced);
  std::size_t placed = headroom;
  for (std::size_t block = 0; block < blockCount; ++block) {
    std::memcpy(out.data() + placed, room + roomStart[block], blockSize[block]);
    placed += blockSize[block];
  }
  return out;
}

namespace {

// Decodes the blocks one after the other; room(produced, u) gives the place of the next u bytes.
template <class Room>
bool DecodeBlocks(const std::uint8_t* src, std::size_t srcLen, std::size_t objLen, std::string* error, Room&& room) {
  if (src == nullptr) srcLen = 0;

  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (std::size_t block = 1; produced < objLen; ++block) {
    const std::size_t remaining = srcLen - consumed;
    if (remaining == 0) {
      return Fail(error, "compressed data ends after " + std::to_string(produced) + " of " +
                             std::to_string(objLen) + " object bytes");
    }
    if (remaining < kBlockHeaderSize) {
      return Fail(error, BlockLabel(block) + ": header truncated (" + std::to_string(remaining) +
                             " of 9 bytes present)");
    }
    const std::uint8_t* header = src + consumed;
    const std::size_t c = Load24(header + 3);
    const std::size_t u = Load24(header + 6);
    if (c > remaining - kBlockHeaderSize) {
      return Fail(error, BlockLabel(block) + ": header declares " + std::to_string(c) +
                             " compressed bytes but only " +
                             std::to_string(remaining - kBlockHeaderSize) + " follow");
    }
    if (u == 0) return Fail(error, BlockLabel(block) + ": header declares 0 uncompressed bytes");
    if (u > objLen - produced) {
      return Fail(error, BlockLabel(block) + ": header declares " + std::to_string(u) +
                             " uncompressed bytes but only " + std::to_string(objLen - produced) +
                             " of the " + std::to_string(objLen) + "-byte object remain");
    }

    const Codec* codec = FindCodec(header);
    if (codec == nullptr) {
      if (header[0] == 'C' && header[1] == 'S') {
        return Fail(error, BlockLabel(block) +
                               " uses ROOT's old \"CS\" compression algorithm, "
                               "which is not supported");
      }
      return Fail(error,
                  BlockLabel(block) + ": unknown compression algorithm " + DescribeLetters(header));
    }
    const BlockPlace place{codec->name, block};
    if (header[2] != codec->method) {
      return Fail(error, place.Describe("method/version byte is " + std::to_string(header[2]) +
                                        ", expected " + std::to_string(codec->method)));
    }
    std::string message;
    if (!codec->decode(header + kBlockHeaderSize, c, room(produced, u), u, place, message)) {
      return Fail(error, std::move(message));
    }
    consumed += kBlockHeaderSize + c;
    produced += u;
  }
  return true;
}

}  // namespace

bool Decompress(const std::uint8_t* src, std::size_t srcLen, std::uint8_t* dst, std::size_t objLen,
                std::string* error) {
  if (objLen == 0) return true;
  if (dst == nullptr) return Fail(error, "no output buffer for the decompressed object");
  return DecodeBlocks(src, srcLen, objLen, error, [dst](std::size_t produced, std::size_t) { return dst + produced; });
}

bool DecompressGrowing(const std::uint8_t* src, std::size_t srcLen, std::vector<std::uint8_t>& out,
                       std::size_t offset, std::size_t objLen, std::string* error) {
  const std::size_t end = offset + objLen;
  return DecodeBlocks(src, srcLen, objLen, error, [&](std::size_t produced, std::size_t u) {
    const std::size_t need = offset + produced + u;
    if (out.size() < need) {
      // Doubling keeps the copies few for a genuine large object.
      if (out.capacity() < need) out.reserve(std::min(end, std::max(need, 2 * out.capacity())));
      out.resize(need);
    }
    return out.data() + offset + produced;
  });
}

}  // namespace rootlite::zip
