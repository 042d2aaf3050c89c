// SPDX-License-Identifier: MIT
// The CRC-32 table and Crc32Shift. The checksum itself, on every path, is tested
// in crc32_paths_test.cpp.
#include "crc32/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "tests/support/test_support.h"

namespace mox::test {
namespace {

using mox::test::RandomBytes;

// The table is already built here (crc32_first_use_test covers the first call).
TEST(Crc32, TableMatchesThePolynomial) {
  mox::Crc32Update(0, "", 0);
  EXPECT_EQ(mox::Crc32Table[0], 0u);
  EXPECT_EQ(mox::Crc32Table[1], 0x77073096u);    // well-known first entries of the
  EXPECT_EQ(mox::Crc32Table[255], 0x2D02EF8Du);  // IEEE 802.3 table
}

TEST(Crc32, BuildingTheTableAgainChangesNothing) {
  mox::Crc32Update(0, "", 0);
  std::uint32_t before[256];
  std::copy(std::begin(mox::Crc32Table), std::end(mox::Crc32Table), before);
  mox::BuildCrc32Table();
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(mox::Crc32Table)));
  EXPECT_EQ(mox::Crc32Update(0, "123456789", 9), 0xCBF43926u);
}

TEST(Crc32, ShiftSeparatesTheSeedFromTheData) {
  const auto data = RandomBytes(1 << 20, 11);
  for (std::size_t len :
       {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{256}, std::size_t{65537}, std::size_t{1} << 20}) {
    for (std::uint32_t seed : {0u, 1u, 0x80000000u, 0xA5A5F00Du, 0xFFFFFFFFu}) {
      auto n = static_cast<std::int32_t>(len);
      ASSERT_EQ(mox::Crc32Update(seed, data.data(), n),
                mox::Crc32Update(0, data.data(), n) ^ mox::Crc32Shift(seed, len))
          << "length " << len << " seed " << seed;
    }
  }
}

}  // namespace
}  // namespace mox::test
