// A process of its own, so that nothing has built the CRC table before this test.
#include <gtest/gtest.h>

#include "engine/crc32.h"

TEST(Crc32FirstUse, BuildsTheTableOnTheFirstCall) {
  ASSERT_FALSE(mox::Crc32TableReady.load());
  EXPECT_EQ(mox::Crc32Table[1], 0u);
  EXPECT_EQ(mox::Crc32Update(0, "123456789", 9), 0xCBF43926u);  // the standard check value
  EXPECT_TRUE(mox::Crc32TableReady.load());
  EXPECT_EQ(mox::Crc32Table[1], 0x77073096u);
}
