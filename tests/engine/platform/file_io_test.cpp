// SPDX-License-Identifier: MIT
// The file layer itself: what a status tells, and reading a file's bytes piece
// by piece, through a map or through a buffer.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace mox::test {
namespace {

using namespace mox::test;
namespace io = mox::io;

class FileIo : public ::testing::Test {
 protected:
  TempDir dir;
};

// A status tells only what was asked of it; one read without the file's identity
// can never pass for the same file as another.
TEST_F(FileIo, AStatusWithoutIdentityIsNoFilesSame) {
  const fs::path a = dir / "a.bin", b = dir / "b.bin";
  WriteFile(a, Bytes(100, 1));
  WriteFile(b, Bytes(200, 2));
  io::UniqueFd fd;
  ASSERT_EQ(io::OpenRegularFile(a, io::ReadOnly, fd), 0);

  io::FileStatus basic, named, open, other;
  ASSERT_EQ(io::StatName(a, basic, io::kStatBasic), 0);
  EXPECT_EQ(basic.type, io::FileStatus::Regular);
  EXPECT_EQ(basic.size, 100);
  EXPECT_EQ(basic.links, 1u);
  EXPECT_EQ(basic.inode, 0u);
  EXPECT_FALSE(basic.SameFile(basic));

  ASSERT_EQ(io::StatName(a, named), 0);
  ASSERT_EQ(io::StatOpen(fd.get(), open), 0);
  ASSERT_EQ(io::StatName(b, other), 0);
  EXPECT_TRUE(named.SameFile(open));
  EXPECT_FALSE(named.SameFile(other));
  EXPECT_FALSE(basic.SameFile(open));
  EXPECT_FALSE(open.SameFile(basic));

  EXPECT_TRUE(io::NameHolds(a, fd.get()));
  EXPECT_TRUE(io::NameHolds(a, open));
  EXPECT_FALSE(io::NameHolds(b, open));
  EXPECT_FALSE(io::NameHolds(a, basic));
}

// ---- reading the blocks without a copy ---------------------------------------

// What a walk over a file's bytes handed out, piece by piece. TakePiece copies
// into room reserved in advance: a walk that ends early may leave it in the
// middle of a copy, where nothing may be allocated.
struct Walk {
  explicit Walk(std::size_t room) {
    bytes.reserve(room);
    sizes.reserve(room / 512 + 1);
  }
  Bytes bytes;
  std::vector<std::size_t> sizes;
  std::int64_t nextAt = -1;
  bool inOrder = true;
  int cutAfter = 0;  // with a file to cut: cut it after this many pieces
  int cutFd = -1;
  std::int64_t cutTo = 0;
};

void TakePiece(void* context, const std::uint8_t* piece, std::size_t count, std::int64_t at) {
  auto* walk = static_cast<Walk*>(context);
  if (walk->nextAt >= 0 && at != walk->nextAt) walk->inOrder = false;
  walk->nextAt = at + static_cast<std::int64_t>(count);
  walk->bytes.insert(walk->bytes.end(), piece, piece + count);
  walk->sizes.push_back(count);
  if (walk->cutFd >= 0 && static_cast<int>(walk->sizes.size()) == walk->cutAfter) {
    EXPECT_EQ(io::Truncate(walk->cutFd, walk->cutTo), 0);
  }
}

std::ptrdiff_t StandInPread(int fd, void* buf, std::size_t count, std::int64_t offset) {
  return io::RealSys().pread(fd, buf, count, offset);
}

// Both ways of reading: through a map where the system has one, and through the
// buffer, which a test that stands in for pread gets.
class Pieces : public FileIo, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) io::Sys().pread = StandInPread;
  }
  void TearDown() override { io::Sys() = io::RealSys(); }
};

std::string ReadsName(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "Copied" : "AsTheSystemAllows";
}
INSTANTIATE_TEST_SUITE_P(Reads, Pieces, ::testing::Values(false, true), ReadsName);

TEST_P(Pieces, ComeInOrderWithTheirOffsets) {
  const fs::path path = dir / "pieces.bin";
  const Bytes content = mox::test::RandomBytes(3300000, 11);
  WriteFile(path, content);
  io::UniqueFd fd;
  ASSERT_EQ(io::OpenRegularFile(path, io::ReadOnly, fd), 0);
  std::vector<std::uint8_t> buffer(5 * 4096);
  struct Case {
    std::int64_t offset, length;
    std::size_t piece;
  };
  for (const Case& c :
       {Case{0, 3300000, 4096}, Case{4097, 3200000, 4096}, Case{3299999, 1, 4096}, Case{123, 1000, 4096},
        Case{0, 300000, 512}, Case{65536, 40960, 4096}, Case{1048575, 1048578, 4096}}) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length << " by " << c.piece);
    Walk walk(static_cast<std::size_t>(c.length));
    ASSERT_EQ(io::ReadPieces(fd.get(), c.offset, c.length, c.piece, buffer.data(), buffer.size(), TakePiece, &walk), 0);
    EXPECT_TRUE(walk.inOrder);
    EXPECT_EQ(walk.nextAt, c.offset + c.length);
    EXPECT_EQ(walk.bytes, Bytes(content.begin() + c.offset, content.begin() + c.offset + c.length));
    ASSERT_FALSE(walk.sizes.empty());
    for (std::size_t i = 0; i + 1 < walk.sizes.size(); ++i) EXPECT_EQ(walk.sizes[i], c.piece) << i;
    EXPECT_EQ(walk.sizes.back(), static_cast<std::size_t>((c.length - 1) % static_cast<std::int64_t>(c.piece) + 1));
  }
}

// Walks a 1 MiB file at `path` a page at a time while another program cuts it
// to one page after the second; `walk` receives what was handed out.
int WalkWhileCutting(const fs::path& path, Walk& walk) {
  WriteFile(path, mox::test::RandomBytes(1 << 20, 12));
  io::UniqueFd reader, cutter;
  EXPECT_EQ(io::OpenRegularFile(path, io::ReadOnly, reader), 0);
  EXPECT_EQ(io::OpenRegularFile(path, io::ReadWrite, cutter), 0);
  std::vector<std::uint8_t> buffer(8 * 4096);
  walk.cutFd = cutter.get();
  walk.cutAfter = 2;
  walk.cutTo = 4096;
  const int result = io::ReadPieces(reader.get(), 0, 1 << 20, 4096, buffer.data(), buffer.size(), TakePiece, &walk);
  EXPECT_EQ(io::FileSize(reader.get()), 4096);
  return result;
}

// Another program cuts the file while its pages are read: the walk fails as a
// read past the end fails, and the process goes on.
TEST_P(Pieces, AFileCutShortMeanwhileEndsTheWalkWithAnError) {
  Walk walk(std::size_t{1} << 20);
  EXPECT_EQ(WalkWhileCutting(dir / "cut.bin", walk), io::kUnexpectedEof);
  EXPECT_LT(walk.bytes.size(), std::size_t{1} << 20);
}

#ifndef _WIN32
// A thread that blocks SIGBUS (as a process started with it blocked does) could
// not survive a fault in a map: it reads with copies, and a cut file still ends
// its walk with an error.
TEST_F(FileIo, AFileCutShortWhileBusErrorsAreBlockedEndsTheWalkWithAnError) {
  sigset_t bus, before;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &bus, &before), 0);
  Walk walk(std::size_t{1} << 20);
  const int result = WalkWhileCutting(dir / "cut.bin", walk);
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  EXPECT_EQ(result, io::kUnexpectedEof);
  EXPECT_LT(walk.bytes.size(), std::size_t{1} << 20);
}

// Killed by the signal, as by default.
bool EndedByTheBusError(int status) {
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer's handler reports the error instead and exits with status 1.
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 1;
#endif
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer's, with its own status, 66.
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 66;
#endif
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
}

// Walks `walked` and, during the walk, reads a page of `other` beyond its end.
void WalkAndReadBeyondAnotherFilesEnd(const fs::path& walked, const fs::path& other) {
  io::UniqueFd fd, otherFd;
  if (io::OpenRegularFile(walked, io::ReadOnly, fd) || io::OpenRegularFile(other, io::ReadOnly, otherFd)) std::_Exit(3);
  // A page of `other` beyond its end: reading it is a bus error.
  void* map = ::mmap(nullptr, 2 * 4096, PROT_READ, MAP_SHARED, otherFd.get(), 0);
  if (map == MAP_FAILED) std::_Exit(4);
  const auto* beyond = static_cast<const volatile std::uint8_t*>(map);
  struct Touch {
    const volatile std::uint8_t* at;
    static void Take(void* context, const std::uint8_t*, std::size_t, std::int64_t) {
      (void)static_cast<Touch*>(context)->at[4096];
    }
  } touch{beyond};
  std::uint8_t buffer[4096];
  io::ReadPieces(fd.get(), 0, 3 * 4096, 4096, buffer, sizeof buffer, &Touch::Take, &touch);
  std::_Exit(0);
}

// Only a fault in the map being walked is the walk's to end: any other bus error
// still ends the process, as it did before the first walk.
TEST_F(FileIo, ABusErrorElsewhereStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path walked = dir / "walked.bin", other = dir / "other.bin";
  WriteFile(walked, mox::test::RandomBytes(3 * 4096, 13));
  WriteFile(other, Bytes(10, 1));
  EXPECT_EXIT(WalkAndReadBeyondAnotherFilesEnd(walked, other), EndedByTheBusError, "");
}
#endif

}  // namespace
}  // namespace mox::test
