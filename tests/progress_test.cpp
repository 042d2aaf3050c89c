// Progress and stop: what a long operation tells its caller, what a stop leaves
// behind, and whose messages reach whom when work runs on another thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cli/progress.h"
#include "engine/file_io.h"
#include "engine/mox_format.h"
#include "engine/mox_operations.h"
#include "test_support.h"

namespace {

using moxtest::Bytes;
using moxtest::FileEquals;
using moxtest::ListDir;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Records every report; asks to stop at the `stopAt`th (0: never).
class Recorder final : public mox::ProgressSink {
 public:
  explicit Recorder(int stopAt = 0) : stopAt_(stopAt) {}
  bool Progress(std::int64_t done, std::int64_t total) override {
    reports.emplace_back(done, total);
    return static_cast<int>(reports.size()) != stopAt_;
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;

 private:
  int stopAt_;
};

class Progress : public ::testing::Test {
 protected:
  // A sparse file longer than several copy chunks, with data at both ends and
  // in the middle.
  void SetUp() override {
    size = 3 * mox::io::CopyChunk + 12345;
    head = moxtest::RandomBytes(static_cast<std::size_t>(mox::BlockSize), 1);
    tail = moxtest::RandomBytes(static_cast<std::size_t>(mox::BlockSize), 2);
    middle = moxtest::RandomBytes(4096, 3);
  }
  void WriteSource(const fs::path& path) {
    mox::io::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd.get(), middle.data(), middle.size(), size / 2), 4096);
    ASSERT_EQ(::pwrite(fd.get(), tail.data(), tail.size(), size - mox::BlockSize),
              static_cast<ssize_t>(tail.size()));
  }
  Bytes Plain() const {
    Bytes all(static_cast<std::size_t>(size), 0);
    std::copy(head.begin(), head.end(), all.begin());
    std::copy(middle.begin(), middle.end(), all.begin() + size / 2);
    std::copy(tail.begin(), tail.end(), all.end() - static_cast<long>(tail.size()));
    return all;
  }

  moxtest::TempDir dir{moxtest::TempDir::InMemoryIfPossible};
  moxtest::RecordingSink sink;
  mox::ScopedNoticeSink installed{sink};
  std::int64_t size = 0;
  Bytes head, tail, middle;
};

// Into a new file: the copy a chunk at a time, then the blocks; the reports
// only grow, all against one total, and end at it.
TEST_F(Progress, ReportsTheCopyAndTheBlocks) {
  WriteSource(dir / "big.bin");
  Recorder recorder;
  ASSERT_TRUE(mox::MakeMoxFile(dir / "big.bin", false, &recorder)) << ::testing::PrintToString(sink.details);
  const std::int64_t total = size + 2 * mox::BlockSize;
  ASSERT_GE(recorder.reports.size(), 4u + 79u);  // the copy's chunks, then each chunk of both blocks
  for (std::size_t i = 0; i < recorder.reports.size(); ++i) {
    EXPECT_EQ(recorder.reports[i].second, total);
    if (i) {
      EXPECT_GE(recorder.reports[i].first, recorder.reports[i - 1].first);
    }
  }
  EXPECT_EQ(recorder.reports.back().first, total);
  EXPECT_TRUE(FileEquals(dir / "big.bin.mox", moxtest::ExpectedMox(Plain())));
}

// A stop asked for during the copy or during the conversion of the copy leaves
// nothing behind, and the input as it was.
TEST_F(Progress, AStopLeavesNothingBehind) {
  WriteSource(dir / "big.bin");
  const Bytes plain = Plain();
  for (int stopAt : {1, 3, 50}) {
    for (bool make : {true, false}) {
      SCOPED_TRACE(std::string(make ? "make" : "recover") + ", stop at report " + std::to_string(stopAt));
      const fs::path in = make ? dir / "big.bin" : dir / "big.bin.mox";
      if (!make) {
        ASSERT_TRUE(mox::MakeMoxFile(dir / "big.bin", true));
      }
      const Strings names = ListDir(dir.path());
      Recorder recorder(stopAt);
      sink.details.clear();
      EXPECT_FALSE(make ? mox::MakeMoxFile(in, false, &recorder) : mox::RecoverMoxFile(in, false, &recorder));
      EXPECT_EQ(recorder.reports.size(), static_cast<std::size_t>(stopAt));
      EXPECT_EQ(sink.details, Strings{std::string(mox::StoppedText)});
      EXPECT_TRUE(sink.notices.empty());
      EXPECT_EQ(ListDir(dir.path()), names);
      if (!make) {
        ASSERT_TRUE(mox::RecoverMoxFile(in, true));
      }
      EXPECT_TRUE(FileEquals(dir / "big.bin", plain));
    }
  }
}

// In place, the conversion takes milliseconds and is not stopped halfway.
TEST_F(Progress, InPlaceGoesOnToItsEnd) {
  WriteSource(dir / "big.bin");
  Recorder recorder(1);
  EXPECT_TRUE(mox::MakeMoxFile(dir / "big.bin", true, &recorder));
  EXPECT_GT(recorder.reports.size(), 1u);
  EXPECT_EQ(recorder.reports.back().first, recorder.reports.back().second);
  EXPECT_TRUE(FileEquals(dir / "big.bin.mox", moxtest::ExpectedMox(Plain())));
}

// Messages reach the sink of the thread that runs the operation.
TEST_F(Progress, MessagesGoToTheWorkersOwnSink) {
  moxtest::RecordingSink workerSink;
  std::thread worker([&] {
    mox::ScopedNoticeSink mine(workerSink);
    mox::MakeMoxFile(dir / "missing.bin", true);
    mox::MakeMoxFile(dir / "small.mox", true);
  });
  worker.join();
  const Strings expected{"No such file or directory", "No such file or directory"};
  EXPECT_EQ(workerSink.details, expected);
  EXPECT_TRUE(sink.details.empty());
  EXPECT_TRUE(sink.notices.empty());
}

TEST(ProgressLine, Texts) {
  struct Case {
    std::int64_t done, total;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {0, 1000, 0.0, "f: 0%"},
      {500'000'000, 1'000'000'000, 2.0, "f: 50% 250 MB/s 0:02 left"},
      {1'500'000'000, 2'000'000'000, 0.5, "f: 75% 3.0 GB/s 0:01 left"},
      {1'000, 4'000'000, 1.0, "f: 0% 1.0 kB/s 1:06:39 left"},
      {2'000'000'000, 2'000'000'000, 8.0, "f: 100% 250 MB/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(mox::cli::ProgressLine("f", c.done, c.total, c.seconds), c.line);
}

}  // namespace
