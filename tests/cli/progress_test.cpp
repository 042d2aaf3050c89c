// SPDX-License-Identifier: MIT
// Progress and stop: what a long operation tells its caller, what a stop leaves
// behind, and whose messages reach whom when work runs on another thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "cli/progress.h"
#include "format/mox_format.h"
#include "moxshift/operations.h"
#include "operations/transfer.h"
#include "platform/file_io.h"
#include "tests/support/test_support.h"

namespace mox::test {
namespace {

using mox::test::Bytes;
using mox::test::FileEquals;
using mox::test::ListDir;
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
    head = mox::test::RandomBytes(static_cast<std::size_t>(mox::BlockSize), 1);
    tail = mox::test::RandomBytes(static_cast<std::size_t>(mox::BlockSize), 2);
    middle = mox::test::RandomBytes(4096, 3);
  }
  void WriteSource(const fs::path& path) {
    mox::io::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd.get(), middle.data(), middle.size(), size / 2), 4096);
    ASSERT_EQ(::pwrite(fd.get(), tail.data(), tail.size(), size - mox::BlockSize), static_cast<ssize_t>(tail.size()));
  }
  Bytes Plain() const {
    Bytes all(static_cast<std::size_t>(size), 0);
    std::copy(head.begin(), head.end(), all.begin());
    std::copy(middle.begin(), middle.end(), all.begin() + size / 2);
    std::copy(tail.begin(), tail.end(), all.end() - static_cast<long>(tail.size()));
    return all;
  }

  mox::test::TempDir dir{mox::test::TempDir::InMemoryIfPossible};
  mox::test::RecordingSink sink;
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
  // The copy's chunks, then a chunk of both blocks at a time, at least over
  // their first half (the second half may be converted beside it, unreported
  // until the end).
  ASSERT_GE(recorder.reports.size(), 4u + static_cast<std::size_t>(mox::BlockSize / 2 / mox::ChunkSize));
  for (std::size_t i = 0; i < recorder.reports.size(); ++i) {
    EXPECT_EQ(recorder.reports[i].second, total);
    if (i) {
      EXPECT_GE(recorder.reports[i].first, recorder.reports[i - 1].first);
    }
  }
  EXPECT_EQ(recorder.reports.back().first, total);
  EXPECT_TRUE(FileEquals(dir / "big.bin.mox", mox::test::ExpectedMox(Plain())));
}

// A stop asked for during the copy or during the conversion of the copy leaves
// nothing behind, and the input as it was.
TEST_F(Progress, AStopLeavesNothingBehind) {
  WriteSource(dir / "big.bin");
  const Bytes plain = Plain();
  for (int stopAt : {1, 3, 30}) {  // in the copy, and in the conversion of the copy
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
  EXPECT_TRUE(FileEquals(dir / "big.bin.mox", mox::test::ExpectedMox(Plain())));
}

// Messages reach the sink of the thread that runs the operation.
TEST_F(Progress, MessagesGoToTheWorkersOwnSink) {
  mox::test::RecordingSink workerSink;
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

TEST(ProgressLine, DisplayColumns) {
  struct Case {
    const char* text;
    int columns;
  };
  const Case cases[] = {
      {"", 0},
      {"plain.avi", 9},
      {"\xEC\x98\x81\xED\x99\x94.avi", 8},          // Hangul syllables: two columns each
      {"\xE4\xB8\xAD\xE6\x96\x87", 4},              // CJK ideographs
      {"\xEF\xBD\x86\xEF\xBD\x8F", 4},              // fullwidth Latin letters
      {"\xF0\x9F\x98\x80", 2},                      // an emoji, four bytes
      {"e\xCC\x81", 1},                             // e and a combining acute accent
      {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 2},  // Hangul as conjoining Jamo: one syllable
      {"caf\xE9", 4},                               // Latin-1: the lone byte is one replacement character
      {"\xC3\xA9\xC2\xA0", 2},                      // é and a no-break space
      {"$'a\\nb\\xE2\\x80\\xAE'", 19},              // escapes count as written
  };
  for (const Case& c : cases) EXPECT_EQ(mox::cli::DisplayColumns(c.text), c.columns) << c.text;
}

TEST(ProgressLine, ShortenMiddle) {
  struct Case {
    const char* name;
    int columns;
    const char* shown;
  };
  const Case cases[] = {
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghij", 9, "abcd\xE2\x80\xA6ghij"},
      {"abcdefghij", 6, "abc\xE2\x80\xA6ij"},
      {"abcdefghij", 1, "\xE2\x80\xA6"},
      {"abcdefghij", 0, ""},
      // 영화파일이름.avi, 16 columns: whole characters only, a column left over
      // where a wide one does not fit.
      {"\xEC\x98\x81\xED\x99\x94\xED\x8C\x8C\xEC\x9D\xBC\xEC\x9D\xB4\xEB\xA6\x84.avi", 9,
       "\xEC\x98\x81\xED\x99\x94\xE2\x80\xA6.avi"},
      {"\xEC\x98\x81\xED\x99\x94\xED\x8C\x8C\xEC\x9D\xBC\xEC\x9D\xB4\xEB\xA6\x84.avi", 8,
       "\xEC\x98\x81\xED\x99\x94\xE2\x80\xA6"
       "avi"},
      {"\xEC\x98\x81\xED\x99\x94\xED\x8C\x8C\xEC\x9D\xBC\xEC\x9D\xB4\xEB\xA6\x84.avi", 14,
       "\xEC\x98\x81\xED\x99\x94\xED\x8C\x8C\xE2\x80\xA6\xEB\xA6\x84.avi"},
      // The escapes of the $'...' form stay whole: \n is kept or dropped as one.
      {"$'a\\nbcdefgh\\xE2\\x80\\xAEij'", 10, "$'a\\n\xE2\x80\xA6ij'"},
      {"$'a\\nbcdefgh\\xE2\\x80\\xAEij'", 8, "$'a\xE2\x80\xA6ij'"},
      {"$'a\\nbcdefgh\\xE2\\x80\\xAEij'", 14, "$'a\\nbc\xE2\x80\xA6ij'"},
      {"$'a\\nbcdefgh\\xE2\\x80\\xAEij'", 16, "$'a\\nbcd\xE2\x80\xA6\\xAEij'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.columns));
    const std::string shown = mox::cli::ShortenMiddle(c.name, c.columns);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(mox::cli::DisplayColumns(shown), c.columns);
  }
}

// Fewer columns than the terminal has, so that the line never wraps: the name
// gives way first, then the rate, then the time left; the line is unchanged
// wherever it fits.
TEST(ProgressLine, FitsTheTerminal) {
  const std::string korean = "\xEC\x98\x81\xED\x99\x94\xED\x8C\x8C\xEC\x9D\xBC\xEC\x9D\xB4\xEB\xA6\x84.avi";
  const std::string long104 = "A" + std::string(102, 'n') + "Z";
  const std::string dots = "\xE2\x80\xA6";
  struct Case {
    std::string name;
    int columns;
    std::string line;
  };
  const Case cases[] = {
      {"f", 0, "f: 50% 250 MB/s 0:02 left"},  // no terminal: no limit
      {"f", 80, "f: 50% 250 MB/s 0:02 left"},
      {"f", 26, "f: 50% 250 MB/s 0:02 left"},  // 25 columns, and the last one free
      {"f", 25, "f: 50% 0:02 left"},
      {"f", 10, "f: 50%"},
      {"abcdefghijklmnopqrstuvwxyz01", 50, "abcdefghijkl" + dots + "qrstuvwxyz01: 50% 250 MB/s 0:02 left"},
      {"abcdefghijklmnopqrstuvwxyz01", 52, "abcdefghijklm" + dots + "pqrstuvwxyz01: 50% 250 MB/s 0:02 left"},
      {"abcdefghijklmnopqrstuvwxyz01", 53, "abcdefghijklmnopqrstuvwxyz01: 50% 250 MB/s 0:02 left"},
      {long104, 80, "A" + std::string(26, 'n') + dots + std::string(26, 'n') + "Z: 50% 250 MB/s 0:02 left"},
      // Too little room beside the whole rest for enough of the name.
      {korean, 30, "\xEC\x98\x81\xED\x99\x94\xED\x8C\x8C" + dots + "\xEB\xA6\x84.avi: 50% 0:02 left"},
      {long104, 10, "An" + dots + "Z: 50%"},
      {long104, 4, "50%"},
      {long104, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + std::to_string(c.columns));
    const std::string line = mox::cli::ProgressLine(c.name, 500'000'000, 1'000'000'000, 2.0, c.columns);
    EXPECT_EQ(line, c.line);
    if (c.columns > 0) {
      EXPECT_LT(mox::cli::DisplayColumns(line), c.columns);
    }
  }
}

// A pseudo-terminal of a given size: TerminalProgress writes to its slave side,
// the test reads what a terminal would get from its master side.
class Pty {
 public:
  explicit Pty(unsigned short columns) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return;
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    out_ = ::fdopen(slave, "w");
    Resize(columns);
  }
  ~Pty() {
    if (out_) std::fclose(out_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return out_ != nullptr; }
  std::FILE* out() const { return out_; }
  void Resize(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  // What the terminal got since the last call, up to a mark written after it.
  std::string Take() {
    std::fputs("#END#", out_);
    std::fflush(out_);
    std::string got;
    while (got.find("#END#") == std::string::npos) {
      pollfd ready{master_, POLLIN, 0};
      if (::poll(&ready, 1, 10'000) != 1) break;  // only a broken pty gets here
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = got.find("#END#");
    return end == std::string::npos ? "(no mark) " + got : got.substr(0, end);
  }

 private:
  int master_ = -1;
  std::FILE* out_ = nullptr;
};

// Each line drawn ("\r", the line, "\033[K"), for the widest of them to be measured.
Strings LinesDrawn(const std::string& output) {
  Strings lines;
  for (std::size_t at = 0; (at = output.find('\r', at)) != std::string::npos;) {
    const std::size_t end = output.find("\033[K", at);
    if (end == std::string::npos) break;
    lines.push_back(output.substr(at + 1, end - at - 1));
    at = end;
  }
  return lines;
}

TEST(TerminalProgress, NeverWiderThanTheTerminal) {
  struct Case {
    std::string name;
    unsigned short columns;
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwxyz01", 50},
      {std::string(104, 'x'), 80},
      {"\xEC\x98\x81\xED\x99\x94 \xED\x8C\x8C\xEC\x9D\xBC \xEC\x9D\xB4\xEB\xA6\x84\xEC\x9D\xB4 \xEA\xB8\xB4 "
       "\xEA\xB2\x83.avi",
       30},
      {"$'a\\nb" + std::string(60, 'c') + "\\xE2\\x80\\xAE'", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + std::to_string(c.columns));
    Pty pty(c.columns);
    ASSERT_TRUE(pty.ok());
    {
      mox::cli::TerminalProgress progress(pty.out(), c.name, /*quietStart=*/false);
      progress.Progress(400'000'000, 1'000'000'000);
    }
    const std::string output = pty.Take();
    const Strings lines = LinesDrawn(output);
    ASSERT_EQ(lines.size(), 2u) << output;  // the line, then its clearing
    EXPECT_NE(lines[0].find(": 40%"), std::string::npos) << lines[0];
    EXPECT_LT(mox::cli::DisplayColumns(lines[0]), c.columns) << lines[0];
    EXPECT_EQ(lines[1], "");
  }
}

// A terminal made narrower while the work runs: the next line has its new width.
TEST(TerminalProgress, FollowsAResize) {
  Pty pty(100);
  ASSERT_TRUE(pty.ok());
  const std::string name(60, 'r');
  mox::cli::TerminalProgress progress(pty.out(), name, /*quietStart=*/false);
  pty.Resize(40);
  ::raise(SIGWINCH);  // the pty is no controlling terminal here: the kernel tells no one
  progress.Progress(1, 2);
  const Strings lines = LinesDrawn(pty.Take());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(": 50%"), std::string::npos) << lines[0];
  EXPECT_LT(mox::cli::DisplayColumns(lines[0]), 40) << lines[0];
}

volatile std::sig_atomic_t testHandlerCalls = 0;
extern "C" void CountResize(int) { testHandlerCalls = testHandlerCalls + 1; }

// The SIGWINCH handler is the progress line's only while it lives, and only on
// a terminal; the one that was there before is put back.
TEST(TerminalProgress, PutsTheResizeHandlerBack) {
  struct sigaction mine {
  }, before{};
  mine.sa_handler = CountResize;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(::sigaction(SIGWINCH, &mine, &before), 0);
  auto current = [] {
    struct sigaction now {};
    ::sigaction(SIGWINCH, nullptr, &now);
    return now.sa_handler;
  };
  Pty pty(80);
  ASSERT_TRUE(pty.ok());
  {
    mox::cli::TerminalProgress progress(pty.out(), "t", /*quietStart=*/false);
    EXPECT_NE(current(), &CountResize);
  }
  EXPECT_EQ(current(), &CountResize);
  std::FILE* notATerminal = std::tmpfile();
  ASSERT_NE(notATerminal, nullptr);
  {
    mox::cli::TerminalProgress progress(notATerminal, "t", /*quietStart=*/false);
    EXPECT_EQ(current(), &CountResize);
  }
  std::fclose(notATerminal);
  testHandlerCalls = 0;
  ::raise(SIGWINCH);
  EXPECT_EQ(testHandlerCalls, 1);
  ::sigaction(SIGWINCH, &before, nullptr);
}

}  // namespace
}  // namespace mox::test
