// SPDX-License-Identifier: MIT
// Odd files and hostile surroundings: modes, links, permissions, a checksum
// that a MOX file cannot hold, names without a result, another writer. Each
// refusal or failure leaves the file as it was, under its own name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <functional>
#include <string>

#include "format/mox_format.h"
#include "moxshift/operations.h"
#include "platform/file_io.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

namespace mox::test {
namespace {

constexpr std::size_t kSize = static_cast<std::size_t>(mox::MinSourceSize) + 1234;
constexpr auto kBlock = static_cast<std::size_t>(mox::BlockSize);

class OddFiles : public FileTest {
 protected:
  OddFiles() : FileTest(kSize, 4711) {}
  fs::path Plain() const { return dir / "film.avi"; }
  fs::path Mox() const { return dir / "film.avi.mox"; }
};

// A copy never carries set-user-ID or set-group-ID to a file of whoever runs
// the command; the permission bits otherwise stay.
TEST_F(OddFiles, NewFilesDropSetIdBits) {
  const mode_t mask = ::umask(022);
  for (bool make : {true, false}) {
    SCOPED_TRACE(make ? "make -k" : "recover -k");
    const fs::path in = make ? Plain() : Mox(), out = make ? Mox() : Plain();
    for (const auto& name : ListDir(dir.path())) fs::remove(dir / name);
    WriteFile(in, make ? plain : moxBytes);
    ASSERT_EQ(::chmod(in.c_str(), 06755), 0);
    ASSERT_TRUE(make ? mox::MakeMoxFile(in, false) : mox::RecoverMoxFile(in, false));
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  ::umask(mask);
}

// In place, a symbolic link and a file with other hard links are refused and
// nothing changes; with -k the input is only read, and both are fine.
TEST_F(OddFiles, LinksAreRefusedInPlace) {
  struct Case {
    const char* what;
    bool make;
    bool symbolic;
    const char* detail;
  };
  const Case cases[] = {
      {"make, symbolic link", true, true, "Is a symbolic link; nothing was changed"},
      {"make, hard link", true, false, "Has 1 other link; nothing was changed"},
      {"recover, symbolic link", false, true, "Is a symbolic link; nothing was changed"},
      {"recover, hard link", false, false, "Has 1 other link; nothing was changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : ListDir(dir.path())) fs::remove_all(dir / name);
    fs::create_directory(dir / "real");
    const fs::path target = dir / "real" / (c.make ? "data.bin" : "data.bin.mox");
    const fs::path link = dir / (c.make ? "link.bin" : "link.bin.mox");
    const Bytes& before = c.make ? plain : moxBytes;
    WriteFile(target, before);
    if (c.symbolic)
      fs::create_symlink(target, link);
    else
      fs::create_hard_link(target, link);
    const auto names = ListDir(dir.path());
    sink.details.clear();
    EXPECT_FALSE(c.make ? mox::MakeMoxFile(link, true) : mox::RecoverMoxFile(link, true));
    EXPECT_EQ(sink.details, Strings{c.detail});
    EXPECT_EQ(ListDir(dir.path()), names);
    EXPECT_EQ(ListDir(dir / "real"), Strings{target.filename().string()});
    EXPECT_TRUE(FileEquals(target, before));
    // Into a new file, the link is read like any file.
    EXPECT_TRUE(c.make ? mox::MakeMoxFile(link, false) : mox::RecoverMoxFile(link, false))
        << ::testing::PrintToString(sink.details);
    const fs::path out = c.make ? mox::MoxNameFor(link) : mox::RecoveredNameFor(link);
    EXPECT_TRUE(FileEquals(out, c.make ? moxBytes : plain));
    EXPECT_TRUE(FileEquals(target, before));
  }
}

// A read-only file, run as its owner (not root, who may write anyway): the
// command fails before anything is renamed.
TEST_F(OddFiles, AReadOnlyFileIsNotRenamed) {
  for (bool make : {true, false}) {
    SCOPED_TRACE(make ? "make" : "recover");
    for (const auto& name : ListDir(dir.path())) fs::remove(dir / name);
    const fs::path in = make ? Plain() : Mox();
    WriteFile(in, make ? plain : moxBytes);
    ASSERT_EQ(::chmod(in.c_str(), 0444), 0);
    const auto names = ListDir(dir.path());
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      // As root, become an ordinary user who owns the file and its directory.
      if (::geteuid() == 0 && (::chown(dir.path().c_str(), 65534, 65534) != 0 ||
                               ::chown(in.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(3);
      RecordingSink child;
      mox::ScopedNoticeSink childInstalled(child);
      const bool ok = make ? mox::MakeMoxFile(in, true) : mox::RecoverMoxFile(in, true);
      ::_exit(ok ? 1 : child.details == Strings{"Permission denied"} && child.notices.empty() ? 0 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it succeeded; 2: another message; 3: no user to become";
    EXPECT_EQ(ListDir(dir.path()), names);
    EXPECT_TRUE(FileEquals(in, make ? plain : moxBytes));
    if (::geteuid() == 0) ::chown(dir.path().c_str(), 0, 0);
  }
}

// The MOX checksum of `bytes` (the CRC-32 of the head, then of the tail).
std::uint32_t MoxChecksumOf(const Bytes& bytes) {
  uLong head = crc32(0L, bytes.data(), static_cast<uInt>(kBlock));
  return static_cast<std::uint32_t>(
      crc32(head ^ 0xFFFFFFFFu, bytes.data() + bytes.size() - kBlock, static_cast<uInt>(kBlock)));
}

// Chooses the last four bytes of `bytes` so that its MOX checksum is 0. The CRC
// is affine in those bits, so 32 probes and a linear solve over GF(2) find them.
void ForceZeroChecksum(Bytes& bytes) {
  const std::size_t at = bytes.size() - 4;
  auto withLast = [&](std::uint32_t x) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x >> (8 * i));
    return MoxChecksumOf(bytes);
  };
  const std::uint32_t base = withLast(0);
  std::array<std::uint32_t, 32> column{};  // effect of each bit of x on the checksum
  for (int bit = 0; bit < 32; ++bit) column[static_cast<std::size_t>(bit)] = withLast(1u << bit) ^ base;
  // Solve sum(x_bit * column[bit]) = base by elimination on (column, bit) pairs.
  std::array<std::uint32_t, 32> combo{};
  for (int bit = 0; bit < 32; ++bit) combo[static_cast<std::size_t>(bit)] = 1u << bit;
  std::uint32_t x = 0, want = base;
  for (int row = 31; row >= 0; --row) {
    const std::uint32_t mask = 1u << row;
    std::size_t pivot = 32;
    for (std::size_t i = 0; i < 32; ++i)
      if ((column[i] & mask) && (column[i] & ~((mask << 1) - 1)) == 0 && pivot == 32) pivot = i;
    if (pivot == 32) continue;
    for (std::size_t i = 0; i < 32; ++i) {
      if (i != pivot && (column[i] & mask)) {
        column[i] ^= column[pivot];
        combo[i] ^= combo[pivot];
      }
    }
    if (want & mask) {
      want ^= column[pivot];
      x ^= combo[pivot];
    }
    column[pivot] = 0;  // used
  }
  ASSERT_EQ(want, 0u) << "the last four bytes reach every checksum";
  ASSERT_EQ(withLast(x), 0u);
}

// A file whose checksum is 0 cannot become a MOX file that this program (or any
// reader of the format) reads back: it is refused and stays as it was.
TEST_F(OddFiles, AZeroChecksumIsRefused) {
  ForceZeroChecksum(plain);
  ASSERT_EQ(MoxChecksumOf(plain), 0u);
  for (bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "in place" : "new file");
    for (const auto& name : ListDir(dir.path())) fs::remove(dir / name);
    WriteFile(Plain(), plain);
    sink.details.clear();
    EXPECT_FALSE(mox::MakeMoxFile(Plain(), overwrite));
    EXPECT_TRUE(sink.notices.empty());
    EXPECT_EQ(sink.details,
              Strings{"The checksum of this file's blocks is 0, which a MOX file cannot hold; it was not converted"});
    EXPECT_EQ(ListDir(dir.path()), Strings{"film.avi"});
    EXPECT_TRUE(FileEquals(Plain(), plain));
  }
}

// The system's own reason where a result's name cannot be made.
TEST_F(OddFiles, TheTrueReasonForANameThatCannotBe) {
  // Room for the source's name, not for it with ".mox" added.
  const fs::path longName = dir / std::string(253, 'n');
  WriteFile(longName, plain);
  EXPECT_FALSE(mox::MakeMoxFile(longName, false));
  EXPECT_EQ(sink.notices, Strings{std::string(mox::notices::CopyFailed)});
  EXPECT_EQ(sink.details, Strings{"File name too long"});

  // Nothing of ".mox" is left without its extension.
  WriteFile(dir / ".mox", moxBytes);
  for (bool overwrite : {true, false}) {
    sink.notices.clear();
    sink.details.clear();
    EXPECT_FALSE(mox::RecoverMoxFile(dir / ".mox", overwrite));
    EXPECT_EQ(sink.notices, Strings{std::string(overwrite ? mox::notices::RenameFailed : mox::notices::CopyFailed)});
    EXPECT_EQ(sink.details, Strings{"Nothing of the name is left without its extension"});
    EXPECT_TRUE(FileEquals(dir / ".mox", moxBytes));
  }
}

// Recover keeps a restored file whose checksum disagrees, and says so.
TEST_F(OddFiles, AKeptRestoredFileIsNamed) {
  Bytes damaged = moxBytes;
  damaged[100] ^= 1;
  WriteFile(Mox(), damaged);
  EXPECT_FALSE(mox::RecoverMoxFile(Mox(), true));
  EXPECT_EQ(sink.notices, Strings{std::string(mox::notices::CrcMismatch)});
  EXPECT_EQ(sink.details, Strings{"The restored file was kept: film.avi"});
  EXPECT_TRUE(fs::exists(Plain()));
}

// Another program appends to the file while it is converted (it takes no
// lock): no success is reported over that, the blocks are put back, the file
// has its name back, and the other program's bytes stay.
Bytes gAppended;
int gAppendAt = 0;
int gWrites = 0;
const char* gAppendTo = nullptr;
ssize_t AppendingPwrite(int fd, const void* buf, std::size_t count, off_t offset) {
  if (++gWrites == gAppendAt) {
    int other = ::open(gAppendTo, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (other >= 0) {
      if (::write(other, gAppended.data(), gAppended.size()) < 0) std::perror("append");
      ::close(other);
    }
  }
  return mox::io::RealSys().pwrite(fd, buf, count, offset);
}

TEST_F(OddFiles, AnotherWriterNeverGetsASuccess) {
  gAppended = RandomBytes(100, 5);
  for (bool make : {true, false}) {
    for (int at : {3, 40}) {
      SCOPED_TRACE(std::string(make ? "make" : "recover") + ", append at write " + std::to_string(at));
      for (const auto& name : ListDir(dir.path())) fs::remove(dir / name);
      const fs::path in = make ? Plain() : Mox(), out = make ? Mox() : Plain();
      const Bytes& before = make ? plain : moxBytes;
      WriteFile(in, before);
      const std::string appendTo = out.string();
      gAppendTo = appendTo.c_str();
      gAppendAt = at;
      gWrites = 0;
      sink.details.clear();
      mox::io::Sys().pwrite = AppendingPwrite;
      const bool ok = make ? mox::MakeMoxFile(in, true) : mox::RecoverMoxFile(in, true);
      mox::io::Sys() = mox::io::RealSys();
      EXPECT_FALSE(ok);
      ASSERT_FALSE(sink.details.empty());
      EXPECT_EQ(sink.details.front().rfind("The file was changed by another program during the conversion", 0), 0u)
          << sink.details.front();
      EXPECT_EQ(ListDir(dir.path()), Strings{in.filename().string()}) << ::testing::PrintToString(sink.details);
      // Everything of ours put back where it was, and the other program's bytes
      // after it, exactly as they came: behind the room make had kept for its
      // trailer, or the trailer a recover had not cut yet.
      Bytes expected = before;
      if (make) expected.resize(expected.size() + mox::TrailerSize, 0);
      expected.insert(expected.end(), gAppended.begin(), gAppended.end());
      EXPECT_TRUE(ReadFile(in) == expected);
      // Both conversions were put back up to the source's length: a make's plain
      // bytes, a recover's MOX bytes before their trailer.
      const std::string left = "the " + std::to_string(expected.size() - plain.size()) +
                               " bytes from there on were left as they are";
      EXPECT_NE(sink.details.back().find(left), std::string::npos) << ::testing::PrintToString(sink.details);
      // Nothing is left to repair: the file is as the other program made it.
      EXPECT_EQ(mox::RepairMoxFile(in), mox::RepairResult::NothingToRepair);
    }
  }
}

// A name one byte too long for its result: refused before any journal exists,
// so that nothing is left that a later command could not read back.
TEST_F(OddFiles, ANameTooLongForItsResultLeavesNoJournal) {
  const fs::path longName = dir / (std::string(248, 'a') + ".bin");  // 252 bytes; with ".mox" 256
  WriteFile(longName, plain);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {  // a crash right before the rename would keep whatever was written by then
    RecordingSink quiet;
    mox::ScopedNoticeSink quietInstalled(quiet);
    FaultInjector faults;
    faults.ExitAt(FaultInjector::Renameat2, 1);
    mox::MakeMoxFile(longName, true);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(ListDir(dir.path()), Strings{longName.filename().string()});
  EXPECT_FALSE(mox::MakeMoxFile(longName, true));
  EXPECT_EQ(sink.notices, Strings{std::string(mox::notices::RenameFailed)});
  EXPECT_EQ(sink.details, Strings{"File name too long"});
  EXPECT_EQ(ListDir(dir.path()), Strings{longName.filename().string()});
  EXPECT_EQ(mox::RepairMoxFile(longName), mox::RepairResult::NothingToRepair);
  EXPECT_TRUE(FileEquals(longName, plain));
}

}  // namespace
}  // namespace mox::test
