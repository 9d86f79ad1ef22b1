// Writing side: what Compress produces for each setting, and that it decodes back.
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>
#include <xxhash.h>
#include <zlib.h>
#include <zstd.h>

#include "ImplicitMT.h"
#include "RZip.h"
#include "ZipTestSupport.h"

namespace zip = rootlite::zip;
using ziptest::BlockHeader;
using ziptest::DetectorRecord;
using ziptest::RandomBytes;
using ziptest::SplitBlocks;

namespace {

struct SettingCase {
  int setting;
  const char* letters;
  std::uint8_t method;
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << "setting " << c.setting; }

// Algorithm 0 is ROOT's global default (zlib); 3 (old ROOT deflate) and unknown codes are
// written as zlib, as ROOT does for codes it has no encoder for.
const SettingCase kSettings[] = {
    {1, "ZL", 8},   {101, "ZL", 8}, {106, "ZL", 8}, {109, "ZL", 8}, {301, "ZL", 8},
    {799, "ZL", 8}, {201, "XZ", 0}, {207, "XZ", 0}, {401, "L4", 1}, {404, "L4", 1},
    {409, "L4", 1}, {501, "ZS", 1}, {505, "ZS", 1},
};

class CompressSetting : public testing::TestWithParam<SettingCase> {};

std::vector<std::uint8_t> RoundTrip(const std::vector<std::uint8_t>& blocks, std::size_t objLen) {
  std::vector<std::uint8_t> decoded(objLen);
  std::string error;
  EXPECT_TRUE(zip::Decompress(blocks.data(), blocks.size(), decoded.data(), objLen, &error))
      << error;
  return decoded;
}

TEST_P(CompressSetting, SizesRoundTripOrStayUncompressed) {
  const SettingCase& setting = GetParam();
  struct SizeCase {
    const char* what;
    std::vector<std::uint8_t> record;
    bool compressed;
  };
  const SizeCase sizes[] = {
      {"empty", {}, false},
      {"10 bytes, below header + 2", DetectorRecord(10), false},
      // 11 bytes are accepted for compression, but no codec beats 11 - 9 = 2 payload bytes.
      {"11 bytes", std::vector<std::uint8_t>(11, 0), false},
      {"1000 bytes of ADC counts", DetectorRecord(1000), true},
      {"64 KiB of ADC counts", DetectorRecord(65536), true},
      {"300 bytes of zeros", std::vector<std::uint8_t>(300, 0), true},
      {"incompressible 4 KiB", RandomBytes(4096), false},
  };
  for (const SizeCase& size : sizes) {
    SCOPED_TRACE(size.what);
    const auto blocks = zip::Compress(size.record.data(), size.record.size(), setting.setting);
    if (!size.compressed) {
      EXPECT_TRUE(blocks.empty());
      continue;
    }
    ASSERT_FALSE(blocks.empty());
    EXPECT_LT(blocks.size(), size.record.size());
    const auto headers = SplitBlocks(blocks);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].letters, setting.letters);
    EXPECT_EQ(headers[0].method, setting.method);
    EXPECT_EQ(headers[0].uncompressedSize, size.record.size());
    EXPECT_EQ(RoundTrip(blocks, size.record.size()), size.record);
  }
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, CompressSetting, testing::ValuesIn(kSettings));

TEST(Compress, LevelZeroAndNegativeSettingsStoreUncompressed) {
  const auto record = DetectorRecord(10000);
  for (int setting : {0, 100, 200, 300, 400, 500, -1, -101}) {
    SCOPED_TRACE(setting);
    EXPECT_TRUE(zip::Compress(record.data(), record.size(), setting).empty());
  }
}

// Over kMaxZipBuf the object is cut as ROOT 6 cuts it: full 16 MiB - 1 blocks, then the rest.
// The blocks of a large record are encoded side by side on the layer's threads: the same bytes as
// one after the other.
std::vector<std::uint8_t> CompressOnThreads(const std::vector<std::uint8_t>& record, int setting,
                                            unsigned threads) {
  if (threads > 1) ROOT::EnableImplicitMT(threads);
  auto blocks = zip::Compress(record.data(), record.size(), setting);
  ROOT::DisableImplicitMT();
  return blocks;
}

TEST(Compress, LargeRecordSplitsIntoFullBlocksThenRemainder) {
  const std::size_t tail = 5000;
  const auto record = DetectorRecord(2 * zip::kMaxZipBuf + tail);
  for (const SettingCase setting :
       {SettingCase{101, "ZL", 8}, {201, "XZ", 0}, {404, "L4", 1}, {501, "ZS", 1}}) {
    SCOPED_TRACE(setting.setting);
    const auto blocks = CompressOnThreads(record, setting.setting, 1);
    ASSERT_FALSE(blocks.empty());
    const auto headers = SplitBlocks(blocks);
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].uncompressedSize, zip::kMaxZipBuf);
    EXPECT_EQ(headers[1].uncompressedSize, zip::kMaxZipBuf);
    EXPECT_EQ(headers[2].uncompressedSize, tail);
    for (const BlockHeader& header : headers) {
      EXPECT_EQ(header.letters, setting.letters);
      EXPECT_EQ(header.method, setting.method);
    }
    EXPECT_EQ(headers[1].offset, 9 + headers[0].compressedSize);
    EXPECT_EQ(headers[2].offset, headers[1].offset + 9 + headers[1].compressedSize);
    EXPECT_TRUE(RoundTrip(blocks, record.size()) == record);
    EXPECT_TRUE(CompressOnThreads(record, setting.setting, 4) == blocks);
  }
}

// ROOT gives up on the whole object when any block fails; a last block too short to compress
// (here 5 bytes, under the 11-byte minimum) therefore leaves a 16 MiB record uncompressed, also
// when its blocks are encoded on several threads.
TEST(Compress, ShortLastBlockLeavesTheWholeRecordUncompressed) {
  const auto record = DetectorRecord(zip::kMaxZipBuf + 5);
  for (const unsigned threads : {1u, 4u}) EXPECT_TRUE(CompressOnThreads(record, 101, threads).empty()) << threads;
}

// Newer ROOT cuts large objects into blocks of about equal size, and nothing forbids mixing
// algorithms between blocks: the reader only follows the headers.
TEST(Decompress, AcceptsAnySplitAndMixedAlgorithms) {
  const auto record = DetectorRecord(9000);
  std::vector<std::uint8_t> blocks;
  const int settings[] = {101, 404, 505, 201};
  const std::size_t chunk = record.size() / 4 + 1;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t begin = i * chunk;
    const std::size_t length = std::min(chunk, record.size() - begin);
    const auto part = zip::Compress(record.data() + begin, length, settings[i]);
    ASSERT_FALSE(part.empty());
    blocks.insert(blocks.end(), part.begin(), part.end());
  }
  EXPECT_EQ(SplitBlocks(blocks).size(), 4u);
  EXPECT_EQ(RoundTrip(blocks, record.size()), record);
}

TEST(Decompress, IgnoresBytesAfterTheCompletingBlock) {
  const auto record = DetectorRecord(2000);
  auto blocks = zip::Compress(record.data(), record.size(), 101);
  blocks.insert(blocks.end(), {0xde, 0xad, 0xbe, 0xef});
  EXPECT_EQ(RoundTrip(blocks, record.size()), record);
}

// ROOT's zlib blocks come from deflateInit: the zlib header records the level class exactly
// as zlib writes it, and the stream must inflate with zlib itself, not only with libdeflate.
TEST(Compress, ZlibPayloadCarriesZlibsOwnHeaderForEachLevel) {
  const auto record = DetectorRecord(20000);
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    const auto blocks = zip::Compress(record.data(), record.size(), 100 + level);
    ASSERT_GT(blocks.size(), 11u);

    std::vector<Bytef> reference(compressBound(record.size()));
    uLongf referenceSize = reference.size();
    ASSERT_EQ(compress2(reference.data(), &referenceSize, record.data(), record.size(), level),
              Z_OK);
    EXPECT_EQ(blocks[9], reference[0]);
    EXPECT_EQ(blocks[10], reference[1]);

    std::vector<Bytef> inflated(record.size());
    uLongf inflatedSize = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, blocks.data() + 9, blocks.size() - 9),
              Z_OK);
    EXPECT_EQ(inflatedSize, record.size());
    EXPECT_TRUE(inflated == record);
  }
  const auto level1 = zip::Compress(record.data(), record.size(), 1);
  const auto level4 = zip::Compress(record.data(), record.size(), 104);
  EXPECT_EQ((std::vector<std::uint8_t>{level1[0], level1[1], level1[2], level1[9], level1[10]}),
            (std::vector<std::uint8_t>{'Z', 'L', 0x08, 0x78, 0x01}));
  EXPECT_EQ(level4[9], 0x78);
  EXPECT_EQ(level4[10], 0x5e);
}

TEST(Compress, XzPayloadIsAnXzStreamWithCrc32Check) {
  const auto record = DetectorRecord(5000);
  const auto blocks = zip::Compress(record.data(), record.size(), 207);
  ASSERT_GT(blocks.size(), 17u);
  const std::vector<std::uint8_t> streamHeader(blocks.begin() + 9, blocks.begin() + 17);
  EXPECT_EQ(streamHeader, (std::vector<std::uint8_t>{0xfd, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x01}));
}

// LZ4: levels below 4 use the fast compressor, 4..9 LZ4-HC at that level, higher levels are
// capped at 9. The payload is the XXH64 of the LZ4 block (big-endian) followed by the block.
TEST(Compress, Lz4LevelsAndChecksumFollowRoot) {
  const auto record = DetectorRecord(30000);
  const auto lz4Block = [&](int level) {
    std::vector<char> block(LZ4_compressBound(int(record.size())));
    const char* source = reinterpret_cast<const char*>(record.data());
    const int size =
        level >= 4
            ? LZ4_compress_HC(source, block.data(), int(record.size()), int(block.size()), level)
            : LZ4_compress_default(source, block.data(), int(record.size()), int(block.size()));
    block.resize(size);
    return std::vector<std::uint8_t>(block.begin(), block.end());
  };
  const struct {
    int setting;
    int lz4Level;
  } cases[] = {{401, 1}, {403, 1}, {404, 4}, {409, 9}, {412, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const auto blocks = zip::Compress(record.data(), record.size(), c.setting);
    ASSERT_GT(blocks.size(), 17u);
    const std::vector<std::uint8_t> payload(blocks.begin() + 17, blocks.end());
    EXPECT_EQ(payload, lz4Block(c.lz4Level));
    XXH64_canonical_t checksum;
    XXH64_canonicalFromHash(&checksum, XXH64(payload.data(), payload.size(), 0));
    EXPECT_EQ(0, std::memcmp(checksum.digest, blocks.data() + 9, 8));
    EXPECT_EQ(ziptest::HeaderAt(blocks, 0).compressedSize, payload.size() + 8);
  }
}

// ZSTD runs at twice the ROOT level.
TEST(Compress, ZstdUsesTwiceTheLevel) {
  const auto record = DetectorRecord(30000);
  for (int level : {1, 5, 9}) {
    SCOPED_TRACE(level);
    const auto blocks = zip::Compress(record.data(), record.size(), 500 + level);
    std::vector<std::uint8_t> frame(ZSTD_compressBound(record.size()));
    frame.resize(
        ZSTD_compress(frame.data(), frame.size(), record.data(), record.size(), 2 * level));
    EXPECT_EQ(std::vector<std::uint8_t>(blocks.begin() + 9, blocks.end()), frame);
  }
}

TEST(AlgorithmName, NamesWhatIsWritten) {
  const struct {
    int setting;
    const char* name;
  } cases[] = {{1, "zlib"},  {0, "zlib"},   {101, "zlib"}, {301, "zlib"}, {201, "LZMA"},
               {404, "LZ4"}, {505, "ZSTD"}, {400, "LZ4"},  {999, "zlib"}};
  for (const auto& c : cases) EXPECT_STREQ(zip::AlgorithmName(c.setting), c.name) << c.setting;
}

}  // namespace
