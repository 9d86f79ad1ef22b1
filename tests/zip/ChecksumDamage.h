#pragma once
// Compressed blocks of every algorithm whose only damage is in a checksum the block carries:
// the data itself decodes to the original record. Production builds refuse each of them;
// fuzzing builds decode them, so that mutations reach the object readers.
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "RZip.h"
#include "ZipTestSupport.h"

namespace ziptest {

struct ChecksumDamage {
  const char* what;
  std::vector<std::uint8_t> blocks;  // one block: 9-byte header and payload
  std::size_t objLen;
  const char* refusal;  // what a production build's message contains
};

inline std::vector<std::uint8_t> CompressedRecord(const std::vector<std::uint8_t>& record, int setting) {
  auto blocks = rootlite::zip::Compress(record.data(), record.size(), setting);
  if (blocks.empty()) throw std::runtime_error("sample did not compress");
  return blocks;
}

// ROOT writes ZSTD frames without a content checksum; other writers may add one.
inline std::vector<std::uint8_t> ZstdBlockWithChecksum(const std::vector<std::uint8_t>& record) {
  std::vector<std::uint8_t> frame(ZSTD_compressBound(record.size()));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), record.data(), record.size());
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(size)) throw std::runtime_error("sample did not compress");
  std::vector<std::uint8_t> block(9 + size);
  block[0] = 'Z';
  block[1] = 'S';
  block[2] = 1;
  Store24(size, block.data() + 3);
  Store24(record.size(), block.data() + 6);
  std::copy_n(frame.begin(), size, block.begin() + 9);
  return block;
}

// Where the CRC-32 of the uncompressed data sits in a one-block .xz stream: just before the
// index, whose size the 12-byte stream footer records.
inline std::size_t XzDataCheckOffset(const std::vector<std::uint8_t>& blocks) {
  const std::size_t footer = blocks.size() - 12;
  const std::uint32_t backward = std::uint32_t{blocks[footer + 4]} | std::uint32_t{blocks[footer + 5]} << 8 |
                                 std::uint32_t{blocks[footer + 6]} << 16 | std::uint32_t{blocks[footer + 7]} << 24;
  return footer - (std::size_t{backward} + 1) * 4 - 4;
}

inline std::vector<ChecksumDamage> ChecksumDamages(const std::vector<std::uint8_t>& record) {
  std::vector<ChecksumDamage> cases;
  auto add = [&](const char* what, std::vector<std::uint8_t> blocks, std::size_t at, const char* refusal) {
    blocks.at(at) ^= 0x10;
    cases.push_back({what, std::move(blocks), record.size(), refusal});
  };
  auto zlib = CompressedRecord(record, 101);
  add("zlib Adler-32", zlib, zlib.size() - 1, "zlib block 1: corrupt");
  auto lzma = CompressedRecord(record, 201);
  add("LZMA data CRC-32", lzma, XzDataCheckOffset(lzma), "LZMA block 1: corrupt");
  add("LZ4 XXH64", CompressedRecord(record, 404), 9, "LZ4 block checksum mismatch at block 1");
  auto zstd = ZstdBlockWithChecksum(record);
  add("ZSTD content checksum", zstd, zstd.size() - 1, "ZSTD block 1: corrupt");
  return cases;
}

}  // namespace ziptest
