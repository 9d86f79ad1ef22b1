// Built with the decompressors of a fuzzing build: a block whose only damage is in its checksum
// decodes to the original data, so that a fuzzer's mutations reach the object readers.
#include <gtest/gtest.h>

#include "ChecksumDamage.h"

#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
#error "this test checks the decompressors of a fuzzing build"
#endif

TEST(FuzzingBuildChecksums, DamageInAnyChecksumIsIgnored) {
  const auto record = ziptest::DetectorRecord(4000);
  for (const auto& damage : ziptest::ChecksumDamages(record)) {
    SCOPED_TRACE(damage.what);
    std::vector<std::uint8_t> out(damage.objLen);
    std::string error;
    EXPECT_TRUE(rootlite::zip::Decompress(damage.blocks.data(), damage.blocks.size(), out.data(), out.size(), &error))
        << error;
    EXPECT_EQ(out, record);
  }
}
