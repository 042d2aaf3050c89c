#include "crc32/crc32.h"

#include <gtest/gtest.h>
#include "tests/support/reference_crc32.h"

#include <cstring>

#include "tests/support/test_support.h"

namespace {

using mox::test::RandomBytes;

std::uint32_t Zlib(std::uint32_t seed, const std::uint8_t* data, std::size_t n) {
  return mox::test::ReferenceCrc32(seed, data, n);
}

// The table is already built here (crc32_first_use_test covers the first call).
TEST(Crc32, CheckValue) {
  mox::BuildCrc32Table();  // building again changes nothing
  EXPECT_EQ(mox::Crc32Update(0, "123456789", 9), 0xCBF43926u);
}

TEST(Crc32, TableMatchesThePolynomial) {
  mox::Crc32Update(0, "", 0);
  EXPECT_EQ(mox::Crc32Table[0], 0u);
  EXPECT_EQ(mox::Crc32Table[1], 0x77073096u);    // well-known first entries of the
  EXPECT_EQ(mox::Crc32Table[255], 0x2D02EF8Du);  // IEEE 802.3 table
}

TEST(Crc32, ZeroOrNegativeCountReturnsTheSeed) {
  const std::uint8_t byte = 0x5A;
  for (std::uint32_t seed : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(mox::Crc32Update(seed, &byte, 0), seed);
    EXPECT_EQ(mox::Crc32Update(seed, &byte, -1), seed);
    EXPECT_EQ(mox::Crc32Update(seed, nullptr, -1000), seed);
  }
}

TEST(Crc32, AgreesWithZlibOnLengthsSeedsAndContinuation) {
  const auto data = RandomBytes(4096 + 64, 7);
  for (std::size_t offset : {0u, 1u, 3u, 13u}) {
    for (std::size_t len : {1u, 2u, 7u, 8u, 63u, 255u, 256u, 1000u, 4096u}) {
      for (std::uint32_t seed : {0u, 0x12345678u, 0xFFFFFFFFu}) {
        const std::uint8_t* p = data.data() + offset;
        ASSERT_EQ(mox::Crc32Update(seed, p, static_cast<std::int32_t>(len)), Zlib(seed, p, len))
            << "offset " << offset << " length " << len << " seed " << seed;
      }
      // Continuing from an earlier result is the checksum of both pieces in a row.
      const std::uint8_t* p = data.data() + offset;
      std::uint32_t first = mox::Crc32Update(0, p, static_cast<std::int32_t>(len / 3));
      std::uint32_t both = mox::Crc32Update(first, p + len / 3, static_cast<std::int32_t>(len - len / 3));
      EXPECT_EQ(both, Zlib(0, p, len));
    }
  }
}

TEST(Crc32, ShiftSeparatesTheSeedFromTheData) {
  const auto data = RandomBytes(1 << 20, 11);
  for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{256}, std::size_t{65537}, std::size_t{1} << 20}) {
    for (std::uint32_t seed : {0u, 1u, 0x80000000u, 0xA5A5F00Du, 0xFFFFFFFFu}) {
      auto n = static_cast<std::int32_t>(len);
      ASSERT_EQ(mox::Crc32Update(seed, data.data(), n),
                mox::Crc32Update(0, data.data(), n) ^ mox::Crc32Shift(seed, len))
          << "length " << len << " seed " << seed;
    }
  }
}

}  // namespace
