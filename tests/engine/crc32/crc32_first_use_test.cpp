// SPDX-License-Identifier: MIT
// A process of its own (ctest runs each test separately), so that nothing has
// built the CRC table or chosen a CRC path before these tests.
#include <gtest/gtest.h>
#include "tests/support/reference_crc32.h"

#include <atomic>
#include <thread>
#include <vector>

#include "crc32/crc32.h"
#include "crc32/crc32_paths.h"
#include "tests/support/test_support.h"

TEST(Crc32FirstUse, BuildsTheTableOnTheFirstCall) {
  ASSERT_FALSE(mox::Crc32TableReady.load());
  EXPECT_EQ(mox::Crc32Table[1], 0u);
  EXPECT_EQ(mox::Crc32Update(0, "123456789", 9), 0xCBF43926u);  // the standard check value
  EXPECT_TRUE(mox::Crc32TableReady.load());
  EXPECT_EQ(mox::Crc32Table[1], 0x77073096u);
  EXPECT_EQ(mox::detail::CurrentCrc32Path(), mox::detail::BestCrc32Path());
}

TEST(Crc32FirstUse, ThreadsMakingTheFirstCallTogetherAgree) {
  if (mox::Crc32TableReady.load()) GTEST_SKIP() << "needs a fresh process: run it through ctest";
  const auto data = mox::test::RandomBytes(1 << 20, 99);
  const auto expected = mox::test::ReferenceCrc32(0, data.data(), data.size());
  std::atomic<bool> go{false};
  std::vector<std::uint32_t> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      results[t] = mox::Crc32Update(0, data.data(), static_cast<std::int32_t>(data.size()));
    });
  }
  go.store(true);
  for (auto& th : threads) th.join();
  for (std::uint32_t r : results) EXPECT_EQ(r, expected);
  EXPECT_EQ(mox::detail::CurrentCrc32Path(), mox::detail::BestCrc32Path());
}
