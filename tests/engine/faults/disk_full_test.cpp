// SPDX-License-Identifier: MIT
// Running out of space on a real file system: a tmpfs mounted just large enough.
// Needs the right to mount; skipped with a message where the machine refuses it.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "format/mox_format.h"
#include "moxshift/operations.h"
#include "tests/support/test_support.h"

namespace mox::test {
namespace {

constexpr std::size_t kPage = 4096;
// Room for the journal that an in-place conversion keeps beside its file.
constexpr std::size_t kJournalRoom = 10 * kPage;

class DiskFull : public EngineTest {
 protected:
  // Mounts a tmpfs of `bytes` (whole pages) on a fresh directory.
  void Mount(std::size_t bytes) {
    mountPoint_ = dir / "fs";
    fs::create_directory(mountPoint_);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("mox::test", mountPoint_.c_str(), "tmpfs", 0, options.c_str()) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); disk-full cases not run";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
  }
  fs::path operator/(const char* name) const { return mountPoint_ / name; }

  // An in-place make of full.bin, `size` random bytes from `seed`, on a tmpfs of
  // `room` bytes: it fails with `detail` as its one report, and the file is as
  // it was, name and all.
  void MakeFailsWith(std::size_t room, std::size_t size, std::uint64_t seed, const std::string& detail) {
    Mount(room);
    if (IsSkipped()) return;
    const Bytes source = RandomBytes(size, seed);
    WriteFile(*this / "full.bin", source);

    EXPECT_FALSE(mox::MakeMoxFile(*this / "full.bin", true));
    EXPECT_TRUE(sink.notices.empty());
    EXPECT_EQ(sink.details, Strings{detail});
    EXPECT_EQ(ListDir(mountPoint_), Strings{"full.bin"});
    EXPECT_EQ(ReadFile(*this / "full.bin"), source);
  }

  fs::path mountPoint_;
  bool mounted_ = false;
};

// Without room for the journal, an in-place conversion does not start at all.
TEST_F(DiskFull, NoRoomForTheJournal) {
  const std::size_t size = static_cast<std::size_t>(mox::MinSourceSize);
  MakeFailsWith(size, size, 4, "Cannot write the journal: No space left on device");
}

// A source whose length is a whole number of pages, with room for the journal
// but not for the 32 trailer bytes, which need one more page. Nothing may be
// scrambled then: the make is rolled back.
TEST_F(DiskFull, NoRoomForTheTrailer) {
  const std::size_t size = static_cast<std::size_t>(mox::MinSourceSize);
  ASSERT_EQ(size % kPage, 0u);
  MakeFailsWith(size + kJournalRoom, size, 1, "Write failed: No space left on device");
}

// New-file mode with no room for the copy: the notice, and no partial file.
TEST_F(DiskFull, NoRoomForTheCopy) {
  const std::size_t size = static_cast<std::size_t>(mox::MinSourceSize) + 100;
  Mount((size / kPage + 1) * kPage + 64 * kPage);
  if (IsSkipped()) return;
  const Bytes source = RandomBytes(size, 2);
  WriteFile(*this / "big.bin", source);

  EXPECT_FALSE(mox::MakeMoxFile(*this / "big.bin", false));
  EXPECT_EQ(sink.notices, Strings{std::string(mox::notices::CopyFailed)});
  EXPECT_EQ(sink.details, Strings{"No space left on device"});
  EXPECT_EQ(ListDir(mountPoint_), Strings{"big.bin"});
  EXPECT_EQ(ReadFile(*this / "big.bin"), source);
}

// Restoring in place needs no room but the journal's.
TEST_F(DiskFull, RecoverOnAFullFileSystem) {
  const std::size_t size = static_cast<std::size_t>(mox::MinSourceSize);
  Mount(size + kPage + kJournalRoom);  // exactly the MOX file's pages and the journal
  if (IsSkipped()) return;
  const Bytes source = RandomBytes(size, 3);
  WriteFile(*this / "x.bin.mox", ExpectedMox(source));
  ASSERT_TRUE(mox::RecoverMoxFile(*this / "x.bin.mox", true));
  EXPECT_EQ(ReadFile(*this / "x.bin"), source);
  EXPECT_TRUE(sink.notices.empty());
}

}  // namespace
}  // namespace mox::test
