// SPDX-License-Identifier: MIT
// The world moving under a file: another program that still writes it, a
// journal whose file changed its number or volume, a file system mounted at a
// journal's name, folders that may be entered but not listed, and a way out of
// every journal that cannot be used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "format/mox_format.h"
#include "journal/journal.h"
#include "moxshift/operations.h"
#include "platform/file_io.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

// Every umask() the engine makes, counted: reading the umask must not change it.
std::atomic<int> gUmaskCalls{0};
extern "C" mode_t umask(mode_t mask) {
  ++gUmaskCalls;
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace mox::test {
namespace {

constexpr std::size_t kSize = static_cast<std::size_t>(mox::MinSourceSize) + 3 * 4096 + 77;
constexpr uid_t kUser = 4321;  // an unprivileged user, for the tests run as root

std::string Joined(const Strings& lines) { return ::testing::PrintToString(lines); }

class World : public FileTest {
 protected:
  World() : FileTest(kSize, 8080) {}
  // A test that stands in for a system call gets the real ones back, however it ends.
  void TearDown() override { mox::io::Sys() = mox::io::RealSys(); }
};

// ---- another program writing the file ---------------------------------------------

// Whether the system here tells of other writers at all (leases on this file system).
bool LeasesWork(const fs::path& file) {
  mox::io::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  return fd && mox::io::CheckNoWriters(fd.get()) == 0;
}

// A download still under way: another program has the file open for writing.
// In place, nothing is done to it, and the refusal says why and what to do;
// reading commands and -k go on; once the writer is done, in place goes too.
TEST_F(World, AFileOpenForWritingIsNotConvertedInPlace) {
  WriteFile(Plain(), plain);
  if (!LeasesWork(Plain())) GTEST_SKIP() << "this file system cannot tell of other writers";
  struct Case {
    const char* what;
    bool make;
    int flags;
  };
  for (const Case& c : {Case{"make, writer O_WRONLY|O_APPEND", true, O_WRONLY | O_APPEND},
                        Case{"make, writer O_RDWR", true, O_RDWR}, Case{"recover, writer O_WRONLY", false, O_WRONLY}}) {
    SCOPED_TRACE(c.what);
    for (const auto& name : ListDir(dir.path())) fs::remove(dir / name);
    const fs::path in = c.make ? Plain() : Mox();
    WriteFile(in, c.make ? plain : moxBytes);
    {
      mox::io::UniqueFd writer(::open(in.c_str(), c.flags | O_CLOEXEC));
      ASSERT_TRUE(writer);
      const auto before = Snapshot();
      sink.details.clear();
      EXPECT_FALSE(c.make ? mox::MakeMoxFile(in, true) : mox::RecoverMoxFile(in, true));
      EXPECT_EQ(sink.details,
                Strings{"The file is open for writing by another program; nothing was changed. Let it finish, or "
                        "close it, and try again; -k works on a copy meanwhile"});
      EXPECT_EQ(Snapshot(), before) << "no journal, no rename, no byte changed";
      std::uint32_t crc = 0;
      if (!c.make) {
        EXPECT_TRUE(mox::CheckMoxFile(in, crc)) << Joined(sink.details);
      }
      EXPECT_TRUE(c.make ? mox::MakeMoxFile(in, false) : mox::RecoverMoxFile(in, false)) << Joined(sink.details);
      fs::remove(c.make ? Mox() : Plain());
    }
    EXPECT_TRUE(c.make ? mox::MakeMoxFile(in, true) : mox::RecoverMoxFile(in, true)) << Joined(sink.details);
    EXPECT_TRUE(FileEquals(c.make ? Mox() : Plain(), c.make ? moxBytes : plain));
  }
}

// ---- a journal whose file has another number, or is another file ------------------

// A folder moved to another file system, a volume attached again, a file
// system without stable numbers: the file is the journal's by its pages, and
// repairs as usual.
TEST_F(World, AJournalIsRecognisedByItsPagesWhenTheFileHasAnotherNumber) {
  TempDir elsewhere{TempDir::InMemoryIfPossible};
  for (bool make : {true, false}) {
    for (bool otherVolume : {false, true}) {
      SCOPED_TRACE(std::string(make ? "make" : "recover") +
                   (otherVolume ? ", folder copied elsewhere" : ", new inode"));
      const fs::path journal = Interrupted(make);
      ASSERT_FALSE(journal.empty());
      const fs::path now = make ? Mox() : Plain(), back = make ? Plain() : Mox();
      const Bytes halfway = ReadFile(now);
      fs::path where = now;
      if (otherVolume) {
        for (const auto& name : ListDir(elsewhere.path())) fs::remove(elsewhere / name);
        WriteFile(elsewhere / journal.filename(), ReadFile(journal));
        where = elsewhere / now.filename();
        WriteFile(where, halfway);
      } else {
        fs::remove(now);
        const Bytes filler = RandomBytes(4096, 1);
        WriteFile(dir / "filler", filler);  // so that the number is not simply handed out again
        WriteFile(now, halfway);
        fs::remove(dir / "filler");
      }
      // Check reports it, repair undoes it, by either name.
      std::uint32_t crc = 0;
      bool interrupted = false;
      sink.details.clear();
      EXPECT_FALSE(mox::CheckMoxFile(where, crc, &interrupted));
      EXPECT_TRUE(interrupted) << Joined(sink.details);
      sink.details.clear();
      EXPECT_EQ(mox::RepairMoxFile(where), mox::RepairResult::Repaired) << Joined(sink.details);
      const fs::path restored = where.parent_path() / back.filename();
      EXPECT_TRUE(FileEquals(restored, make ? plain : moxBytes));
      EXPECT_EQ(ListDir(where.parent_path()), Strings{back.filename().string()});
    }
  }
}

// Numbers are handed out again: a journal left behind by an earlier file whose
// number a new file of the same name got recognises none of the new file's
// pages. It blocks nothing, is never used on the new file, and repair says
// what it is.
TEST_F(World, AnEarlierFilesJournalBlocksNothing) {
  const fs::path journal = Interrupted(true);
  ASSERT_FALSE(journal.empty());
  const Bytes bytes = ReadFile(journal);
  fs::remove(Mox());
  const Bytes other = RandomBytes(kSize + 5000, 99);
  WriteFile(Plain(), other);
  // The journal as it would read had the new file got the old one's number.
  auto j = mox::ParseJournal(bytes.data(), bytes.size());
  ASSERT_TRUE(j);
  mox::io::FileStatus st;
  ASSERT_EQ(mox::io::StatName(Plain(), st, mox::io::kStatIdentity | mox::io::kStatVolume), 0);
  j->inode = st.inode;
  j->device = st.volume != 0 ? st.volume : st.device;
  WriteFile(journal, mox::SerializeJournal(*j));

  sink.details.clear();
  EXPECT_EQ(mox::RepairMoxFile(Plain()), mox::RepairResult::NothingToRepair);
  EXPECT_EQ(sink.details, Strings{"'" + journal.filename().string() +
                                  "' names this file but recognises none of its pages: it was an earlier file's, "
                                  "and blocks nothing"});
  EXPECT_TRUE(FileEquals(Plain(), other));
  EXPECT_TRUE(mox::MakeMoxFile(Plain(), true)) << Joined(sink.details);
  EXPECT_TRUE(FileEquals(Mox(), ExpectedMox(other)));
  EXPECT_TRUE(fs::exists(journal)) << "an earlier file's journal is left to its owner";
}

// ---- a file system mounted at a journal's name ------------------------------------

// Another user mounts a file system (FUSE, for one) at a name that a journal of
// this user's file could have, and has it answer with a well-formed journal
// "owned" by this user, which would have repair XOR the user's whole file. A
// mount at a journal's name is never entered: nothing there is asked anything.
TEST_F(World, AMountAtAJournalsNameIsNeverEntered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  // A forged journal that says film.avi is halfway through a make: its digests
  // are those of the file's pages unscrambled, so that repair would "put back"
  // every page.
  WriteFile(Plain(), plain);
  Bytes head(plain.begin(), plain.begin() + mox::BlockSize), tail(plain.end() - mox::BlockSize, plain.end());
  mox::UnscrambleBlocks(head.data(), tail.data());
  mox::Journal forged;
  forged.op = mox::JournalOp::Make;
  forged.payloadLength = static_cast<std::int64_t>(plain.size());
  mox::io::FileStatus st;
  ASSERT_EQ(mox::io::StatName(Plain(), st, mox::io::kStatIdentity | mox::io::kStatVolume), 0);
  forged.inode = st.inode;
  forged.device = st.volume != 0 ? st.volume : st.device;
  forged.owner = mox::io::CurrentUser();
  forged.nonce = 0x1234;
  forged.fromName = "film.avi";
  forged.toName = "film.avi.mox";
  for (std::int64_t at = 0; at < mox::BlockSize; at += mox::JournalPageSize) {
    forged.headDigests.push_back(mox::PageDigest(head.data() + at, mox::JournalPageSize));
    forged.tailDigests.push_back(mox::PageDigest(tail.data() + at, mox::JournalPageSize));
  }
  const std::string name = mox::JournalNameFor(forged);
  TempDir theirs{TempDir::InMemoryIfPossible};
  WriteFile(theirs / name, mox::SerializeJournal(forged));

  // Where it is a plain file of this user's beside the file, it is the user's
  // own journal and is used: what the mount must never achieve.
  {
    TempDir control{TempDir::InMemoryIfPossible};
    WriteFile(control / "film.avi", plain);
    mox::io::FileStatus cst;
    ASSERT_EQ(mox::io::StatName(control / "film.avi", cst, mox::io::kStatIdentity | mox::io::kStatVolume), 0);
    mox::Journal own = forged;
    own.inode = cst.inode;
    own.device = cst.volume != 0 ? cst.volume : cst.device;
    WriteFile(control / mox::JournalNameFor(own), mox::SerializeJournal(own));
    EXPECT_EQ(mox::RepairMoxFile(control / "film.avi"), mox::RepairResult::Repaired);
    EXPECT_FALSE(FileEquals(control / "film.avi", plain)) << "the forged journal would have changed the file";
  }

  const int status = InChild(0, [&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    WriteFile(dir / name, {});
    if (::mount((theirs / name).c_str(), (dir / name).c_str(), nullptr, MS_BIND, nullptr) != 0) return 78;
    int failures = 0;
    std::uint32_t crc = 0;
    bool interrupted = true;
    RecordingSink seen;
    mox::ScopedNoticeSink seenInstalled(seen);
    if (mox::RepairMoxFile(Plain()) != mox::RepairResult::NothingToRepair) failures |= 1;
    if (mox::CheckMoxFile(Plain(), crc, &interrupted) || interrupted) failures |= 2;  // not MOX, not interrupted
    if (!mox::MakeMoxFile(Plain(), false)) failures |= 4;
    if (!FileEquals(Plain(), plain) || !FileEquals(Mox(), moxBytes)) failures |= 8;
    fs::remove(Mox());
    if (!mox::MakeMoxFile(Plain(), true) || !FileEquals(Mox(), moxBytes)) failures |= 16;
    for (const auto& d : seen.details) std::fprintf(stderr, "  detail: %s\n", d.c_str());
    return failures;
  });
  if (status == 77 || status == 78) GTEST_SKIP() << "cannot make a private mount here";
  EXPECT_EQ(status, 0) << "bits: 1 repair, 2 check, 4 make -k, 8 bytes, 16 make";
}

// ---- folders that may be entered but not listed -----------------------------------

// Many home folders are 711; a drop folder may be 733. Reading commands and -k
// need no journal; in place is refused with the reason, before anything changes.
TEST_F(World, AFolderThatMayNotBeListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const fs::path drop = dir / "drop";
  fs::create_directory(drop);
  ASSERT_EQ(::chmod(drop.c_str(), 0733), 0);
  const fs::path film = drop / "film.avi", mox = drop / "film.avi.mox", made = drop / "made.mox";
  WriteFile(film, plain);
  WriteFile(made, moxBytes);
  for (const auto& p : {film, made}) ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);

  const int status = InChild(kUser, [&] {
    int failures = 0;
    std::uint32_t crc = 0;
    RecordingSink seen;
    mox::ScopedNoticeSink seenInstalled(seen);
    if (!mox::CheckMoxFile(made, crc)) failures |= 1;
    if (!mox::MakeMoxFile(film, false)) failures |= 2;  // -k: the new file stays
    if (!mox::RecoverMoxFile(made, false)) failures |= 4;
    seen.details.clear();
    if (mox::MakeMoxFile(film, true)) failures |= 8;  // in place: refused
    const bool told = seen.details.size() == 1 && seen.details[0].rfind("The folder may not be listed", 0) == 0;
    if (!told) failures |= 16;
    for (const auto& d : seen.details) std::fprintf(stderr, "  detail: %s\n", d.c_str());
    return failures;
  });
  EXPECT_EQ(status, 0) << "bits: 1 check, 2 make -k, 4 recover -k, 8 in place went ahead, 16 its reason";
  EXPECT_TRUE(FileEquals(film, plain));
  EXPECT_TRUE(FileEquals(mox, moxBytes));
  EXPECT_TRUE(FileEquals(drop / "made", plain));
}

// ---- a way out ----------------------------------------------------------------------

// After a crash, the file was changed: the journal can no longer be used, and
// every command says so and names it. Discarding it leaves the file exactly as
// it is, after telling what state it is in; then the file is an ordinary one.
TEST_F(World, DiscardingAJournalThatCannotBeUsed) {
  const fs::path journal = Interrupted(true);
  ASSERT_FALSE(journal.empty());
  // A change no state of the conversion explains, whether the page was converted
  // before the crash or not (the halves are converted side by side): the head's
  // pattern at this byte is 0x01, so flipping that bit would be its scramble.
  Bytes changed = ReadFile(Mox());
  changed[3 * 4096 + 1] ^= 0x80;
  WriteFile(Mox(), changed);

  bool stuck = false;
  sink.details.clear();
  EXPECT_EQ(mox::RepairMoxFile(Mox(), &stuck), mox::RepairResult::Failed);
  EXPECT_TRUE(stuck);
  ASSERT_EQ(sink.details.size(), 1u);
  EXPECT_NE(sink.details[0].find(journal.filename().string()), std::string::npos) << sink.details[0];
  std::uint32_t crc = 0;
  EXPECT_FALSE(mox::CheckMoxFile(Mox(), crc));
  EXPECT_FALSE(mox::RecoverMoxFile(Mox(), true));
  EXPECT_TRUE(FileEquals(Mox(), changed));

  // Not while the file is being converted: its lock is held.
  {
    mox::io::UniqueFd held(::open(Mox().c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(mox::io::LockFile(held.get(), true), 0);
    sink.details.clear();
    EXPECT_EQ(mox::DiscardJournal(Mox()), mox::DiscardResult::Failed);
    EXPECT_EQ(sink.details, Strings{"The file is being converted by another process."});
    EXPECT_TRUE(fs::exists(journal));
  }
  // Not another user's.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(journal.c_str(), kUser, kUser), 0);
    EXPECT_EQ(mox::DiscardJournal(Mox()), mox::DiscardResult::NothingToDiscard);
    EXPECT_TRUE(fs::exists(journal));
    ASSERT_EQ(::chown(journal.c_str(), 0, 0), 0);
  }
  sink.details.clear();
  EXPECT_EQ(mox::DiscardJournal(Mox()), mox::DiscardResult::Discarded);
  ASSERT_EQ(sink.details.size(), 1u);
  EXPECT_NE(sink.details[0].find("is given up: 'film.avi.mox' is " + std::to_string(changed.size()) + " bytes long"),
            std::string::npos)
      << sink.details[0];
  EXPECT_NE(sink.details[0].find("the file is left exactly as it is"), std::string::npos);
  EXPECT_EQ(ListDir(dir.path()), Strings{"film.avi.mox"});
  EXPECT_TRUE(FileEquals(Mox(), changed));
  EXPECT_EQ(mox::DiscardJournal(Mox()), mox::DiscardResult::NothingToDiscard);
  EXPECT_EQ(mox::RepairMoxFile(Mox()), mox::RepairResult::NothingToRepair);

  // A journal whose file is under neither of its names any more: given up too.
  const fs::path again = Interrupted(true);
  fs::rename(Mox(), dir / "elsewhere.bin");
  EXPECT_EQ(mox::RepairMoxFile(Plain(), &stuck), mox::RepairResult::Failed);
  EXPECT_TRUE(stuck);
  EXPECT_EQ(mox::DiscardJournal(Plain()), mox::DiscardResult::Discarded) << Joined(sink.details);
  EXPECT_FALSE(fs::exists(again));
  // Nothing at all under that name: an error.
  EXPECT_EQ(mox::DiscardJournal(dir / "nothing.bin"), mox::DiscardResult::Failed);
}

// After an interrupted recover, the MOX name is gone; check of that name says
// what happened, as every other command does.
TEST_F(World, CheckOfANameAnInterruptedRecoverTookAway) {
  const fs::path journal = Interrupted(false);
  ASSERT_FALSE(journal.empty());
  ASSERT_FALSE(fs::exists(Mox()));
  const std::string detail = CheckStopsAtInterrupted(Mox());
  EXPECT_EQ(
      detail.rfind("An interrupted recover of 'film.avi.mox' was found (journal '" + journal.filename().string() + "')",
                   0),
      0u)
      << detail;
}

// ---- the repair itself ---------------------------------------------------------------

// The file keeps being replaced between the search and the lock: after its
// tries, repair fails and says why, never "nothing to repair".
const char* gSwapped = nullptr;
int SwappingOpen(const char* path, int flags, unsigned mode) {
  if (gSwapped && std::strcmp(path, gSwapped) == 0 && (flags & O_ACCMODE) == O_RDWR) {
    const std::string copy = std::string(path) + ".copy";
    fs::copy_file(path, copy);
    fs::rename(copy, path);  // the same bytes, another file
  }
  return mox::io::RealSys().open(path, flags, mode);
}

TEST_F(World, ARepairWhoseFileKeepsChangingFails) {
  const fs::path journal = Interrupted(true);
  ASSERT_FALSE(journal.empty());
  const std::string target = Mox().string();
  gSwapped = target.c_str();
  mox::io::Sys().open = SwappingOpen;
  sink.details.clear();
  EXPECT_EQ(mox::RepairMoxFile(Mox()), mox::RepairResult::Failed);
  mox::io::Sys() = mox::io::RealSys();
  gSwapped = nullptr;
  EXPECT_EQ(sink.details, Strings{"The file or its journal '" + journal.filename().string() +
                                  "' kept changing while it was being repaired; nothing was changed"});
  EXPECT_EQ(mox::RepairMoxFile(Mox()), mox::RepairResult::Repaired) << Joined(sink.details);
  EXPECT_TRUE(FileEquals(Plain(), plain));
}

// A journal that goes while the repair waits for its file belonged to a
// conversion that has just finished: nothing to repair, not a failure.
const char* gJournalToDrop = nullptr;
int DroppingOpen(const char* path, int flags, unsigned mode) {
  if (gJournalToDrop && (flags & O_ACCMODE) == O_RDWR) {
    ::unlink(gJournalToDrop);
    gJournalToDrop = nullptr;
  }
  return mox::io::RealSys().open(path, flags, mode);
}

TEST_F(World, AJournalThatGoesMeanwhileLeavesNothingToRepair) {
  const fs::path journal = Interrupted(true);
  ASSERT_FALSE(journal.empty());
  const Bytes halfway = ReadFile(Mox());
  const std::string dropped = journal.string();
  gJournalToDrop = dropped.c_str();
  mox::io::Sys().open = DroppingOpen;
  sink.details.clear();
  EXPECT_EQ(mox::RepairMoxFile(Mox()), mox::RepairResult::NothingToRepair) << Joined(sink.details);
  EXPECT_EQ(gJournalToDrop, nullptr) << "the journal went while the repair had it in hand";
  EXPECT_TRUE(FileEquals(Mox(), halfway));
}

// Where new files cannot be unnamed, -k gives its temporary file the mode the
// umask asks for, read without setting the umask (which would give a file that
// another thread creates meanwhile the wrong mode).
TEST_F(World, NewFilesReadTheUmaskWithoutChangingIt) {
  WriteFile(Plain(), plain);
  ASSERT_EQ(::chmod(Plain().c_str(), 0666), 0);
  const mode_t old = ::umask(027);
  FaultInjector faults;
  faults.RefuseTmpfile();
  gUmaskCalls = 0;
  const bool ok = mox::MakeMoxFile(Plain(), false);
  const int calls = gUmaskCalls;
  ::umask(old);
  EXPECT_TRUE(ok) << Joined(sink.details);
  EXPECT_EQ(calls, 0);
  struct stat st;
  ASSERT_EQ(::stat(Mox().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace mox::test
