// Every checksum a compressed block carries is tested: damage there alone is refused.
#include <gtest/gtest.h>

#include "ChecksumDamage.h"

TEST(BlockChecksums, DamageInAnyChecksumIsRefused) {
  const auto record = ziptest::DetectorRecord(4000);
  for (const auto& damage : ziptest::ChecksumDamages(record)) {
    SCOPED_TRACE(damage.what);
    std::vector<std::uint8_t> out(damage.objLen);
    std::string error;
    EXPECT_FALSE(rootlite::zip::Decompress(damage.blocks.data(), damage.blocks.size(), out.data(), out.size(), &error));
    EXPECT_NE(error.find(damage.refusal), std::string::npos) << error;
  }
}
