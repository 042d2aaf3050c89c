// SPDX-License-Identifier: MIT
#include "threads/side_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/file_io.h"

namespace mox::test {
namespace {

using threads::SideThread;

class SideThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { threads::AllowThreads(true); }
};

// The work runs on the other thread, and Wait() returns only once it has.
TEST_F(SideThreadTest, RunsTheWorkBesideTheCallerUntilWaitedFor) {
  if (!io::SeveralProcessors()) GTEST_SKIP() << "one processor: no second thread";
  SideThread side;
  std::thread::id ranOn;
  std::atomic<bool> done{false};
  ASSERT_TRUE(side.Run([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ranOn = std::this_thread::get_id();
    done.store(true);
  }));
  EXPECT_FALSE(side.Run([] {})) << "a second piece of work before Wait()";
  side.Wait();
  EXPECT_TRUE(done.load());
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

// Handed over again and again, quickly and after pauses long enough for both
// sides to go to sleep: no piece of work is lost or run twice.
TEST_F(SideThreadTest, EveryPieceOfWorkRunsOnce) {
  if (!io::SeveralProcessors()) GTEST_SKIP() << "one processor: no second thread";
  SideThread side;
  int runs = 0;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(side.Run([&] { ++runs; })) << i;
    side.Wait();
    ASSERT_EQ(runs, i + 1);
  }
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the thread sleeps by now
    ASSERT_TRUE(side.Run([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // and so does the caller's Wait()
      ++runs;
    }));
    side.Wait();
  }
  EXPECT_EQ(runs, 2003);
}

// Going away waits for work under way; a thread never given work ends too.
TEST_F(SideThreadTest, EndsAfterItsWork) {
  std::atomic<bool> done{false};
  {
    SideThread side;
    if (side.Run([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          done.store(true);
        }))
      EXPECT_FALSE(done.load());
    else
      done.store(true);  // no second processor: nothing to wait for
  }
  EXPECT_TRUE(done.load());
  { SideThread idle; }
}

// Without a thread the caller is told so, and does the work itself.
TEST_F(SideThreadTest, WithoutAThreadNothingIsRun) {
  threads::AllowThreads(false);
  SideThread side;
  bool ran = false;
  EXPECT_FALSE(side.Run([&] { ran = true; }));
  side.Wait();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace mox::test
