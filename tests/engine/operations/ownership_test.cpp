// SPDX-License-Identifier: MIT
// One conversion of a file at a time, and journals that only their owner's
// commands use: what a command does when the file is busy, and what it makes of
// things that lie at a journal's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "format/mox_format.h"
#include "journal/journal.h"
#include "moxshift/operations.h"
#include "platform/file_io.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

namespace mox::test {
namespace {

constexpr std::size_t kSize = static_cast<std::size_t>(mox::MinSourceSize) + 4096 + 51;
constexpr const char* kBusy = "The file is being converted by another process.";

class Ownership : public FileTest {
 protected:
  Ownership() : FileTest(kSize, 31337) {}
  // An in-place make of film.avi ended in a child process at its 25th write:
  // film.avi.mox half scrambled, and its journal beside it. The child runs
  // with `mask` as its umask.
  fs::path InterruptedMake(mode_t mask = 022) { return Interrupted(/*make=*/true, mask); }
  // The same for an in-place recover of film.avi.mox: film.avi half restored.
  fs::path InterruptedRecover() { return Interrupted(/*make=*/false); }
};

// What a command does, as the table's cases run it.
struct Command {
  const char* what;
  std::function<bool(const fs::path&)> run;
  bool writes;  // takes the file's lock exclusively
};

const Command kCommands[] = {
    {"make", [](const fs::path& p) { return mox::MakeMoxFile(p, true); }, true},
    {"make -k", [](const fs::path& p) { return mox::MakeMoxFile(p, false); }, false},
    {"recover", [](const fs::path& p) { return mox::RecoverMoxFile(p, true); }, true},
    {"recover -k", [](const fs::path& p) { return mox::RecoverMoxFile(p, false); }, false},
    {"check",
     [](const fs::path& p) {
       std::uint32_t crc = 0;
       return mox::CheckMoxFile(p, crc);
     },
     false},
};

// While another conversion holds the file (here: another open of it in this
// process, which is what a second thread would have), every command on it fails
// at once, under either of its names, says why, and changes nothing. A shared
// hold (a check, a copy) lets the readers through.
TEST_F(Ownership, ABusyFileIsLeftAlone) {
  for (bool exclusive : {true, false}) {
    for (const Command& c : kCommands) {
      const bool isMake = std::string(c.what).rfind("make", 0) == 0;
      SCOPED_TRACE(std::string(c.what) + (exclusive ? " while converted" : " while read"));
      Clear();
      const fs::path input = isMake ? Plain() : Mox();
      WriteFile(input, isMake ? plain : moxBytes);
      mox::io::UniqueFd holder(::open(input.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(holder);
      ASSERT_EQ(mox::io::LockFile(holder.get(), exclusive), 0);
      // The same file under another name, as a rename by the holder leaves it.
      const fs::path alias = dir / (isMake ? "other-name.bin" : "other-name.mox");
      ASSERT_EQ(::link(input.c_str(), alias.c_str()), 0);
      const auto before = Snapshot();
      for (const fs::path& name : {input, alias}) {
        sink.details.clear();
        sink.notices.clear();
        const bool ok = c.run(name);
        if (exclusive || c.writes) {
          EXPECT_FALSE(ok) << name;
          EXPECT_EQ(sink.details, Strings{kBusy}) << name;
          EXPECT_TRUE(sink.notices.empty());
          EXPECT_EQ(Snapshot(), before) << name;
        } else {
          // Readers share the file; a copy's result is the only change.
          EXPECT_TRUE(ok) << name << ": " << ::testing::PrintToString(sink.details);
          if (std::string(c.what) != "check") {
            const fs::path out = isMake ? mox::MoxNameFor(name) : mox::RecoveredNameFor(name);
            EXPECT_TRUE(FileEquals(out, isMake ? moxBytes : plain)) << out;
            fs::remove(out);
          }
          EXPECT_EQ(Snapshot(), before) << name;
        }
      }
      // Once the holder lets go, the file is free again.
      holder.reset();
      fs::remove(alias);
      EXPECT_TRUE(c.run(input)) << ::testing::PrintToString(sink.details);
    }
  }
}

// A repair takes the file's lock before it touches the journal: a live
// conversion's journal is never undone under it.
TEST_F(Ownership, RepairWaitsForNoOneAndTouchesNothingBusy) {
  const fs::path journal = InterruptedMake();
  ASSERT_FALSE(journal.empty());
  mox::io::UniqueFd holder(::open(Mox().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(mox::io::LockFile(holder.get(), true), 0);
  const auto before = Snapshot();
  for (const fs::path& name : {Mox(), Plain()}) {
    sink.details.clear();
    EXPECT_EQ(mox::RepairMoxFile(name), mox::RepairResult::Failed) << name;
    EXPECT_EQ(sink.details, Strings{kBusy}) << name;
    EXPECT_FALSE(mox::MakeMoxFile(Plain(), true));
    EXPECT_EQ(Snapshot(), before) << name;
  }
  holder.reset();
  EXPECT_EQ(mox::RepairMoxFile(Plain()), mox::RepairResult::Repaired);
  EXPECT_EQ(ListDir(dir.path()), Strings{"film.avi"});
  EXPECT_TRUE(FileEquals(Plain(), plain));
}

// Things at a journal's name that are not this user's intact journal of this
// very file: each is ignored, blocks nothing, and is left where it is.
TEST_F(Ownership, OnlyTheOwnersJournalOfThisFileCounts) {
  const fs::path genuine = InterruptedMake();
  ASSERT_FALSE(genuine.empty());
  const Bytes journalBytes = ReadFile(genuine);
  const std::string prefix = genuine.filename().string().substr(0, genuine.filename().string().size() - 16);
  // Leave a complete MOX file to work on, and the genuine journal's bytes to plant.
  ASSERT_EQ(mox::RepairMoxFile(Plain()), mox::RepairResult::Repaired);

  struct Plant {
    const char* what;
    std::function<void(const fs::path&)> make;  // plants at the given journal-like name
  };
  const Plant plants[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"a symbolic link to a genuine journal",
       [&](const fs::path& p) {
         WriteFile(dir / "elsewhere", journalBytes);
         fs::create_symlink("elsewhere", p);
       }},
      // One of the owner's own files, linked there by somebody else: a journal has one name.
      {"another name of one of the owner's files",
       [&](const fs::path& p) {
         WriteFile(dir / "notes.txt", Bytes{'n', 'o', 't', 'e', 's'});
         fs::create_hard_link(dir / "notes.txt", p);
       }},
      // Its contents name another journal: copied or renamed, it is not that one.
      {"a genuine journal under another journal's name", [&](const fs::path& p) { WriteFile(p, journalBytes); }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    for (const auto& name : ListDir(dir.path()))
      if (name != "film.avi") fs::remove_all(dir / name);
    WriteFile(Plain(), plain);
    const fs::path at = dir / (prefix + "00000000deadbeef");
    plant.make(at);
    sink.details.clear();
    EXPECT_TRUE(mox::MakeMoxFile(Plain(), true)) << ::testing::PrintToString(sink.details);
    std::uint32_t crc = 0;
    EXPECT_TRUE(mox::CheckMoxFile(Mox(), crc)) << ::testing::PrintToString(sink.details);
    EXPECT_EQ(mox::RepairMoxFile(Mox()), mox::RepairResult::NothingToRepair);
    EXPECT_TRUE(mox::RecoverMoxFile(Mox(), false)) << ::testing::PrintToString(sink.details);
    EXPECT_TRUE(FileEquals(Mox(), moxBytes));
    EXPECT_TRUE(FileEquals(Plain(), plain));
    EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << "left where it is";
    fs::remove(Plain());
    EXPECT_TRUE(mox::RecoverMoxFile(Mox(), true)) << ::testing::PrintToString(sink.details);
    EXPECT_TRUE(FileEquals(Plain(), plain));
  }
}

// A genuine journal of this user's that comes back after its conversion
// finished (from a backup, a sync tool): Check says so and changes nothing; it
// is not about a file that now lies under its name as another inode.
TEST_F(Ownership, AStaleJournal) {
  const fs::path journal = InterruptedMake();
  ASSERT_FALSE(journal.empty());
  const Bytes journalBytes = ReadFile(journal);
  ASSERT_EQ(mox::RepairMoxFile(Plain()), mox::RepairResult::Repaired);
  ASSERT_TRUE(mox::MakeMoxFile(Plain(), true));
  WriteFile(journal, journalBytes);  // back from the backup

  const auto before = Snapshot();
  EXPECT_NE(CheckStopsAtInterrupted(Mox()).find("An interrupted make of 'film.avi' was found"), std::string::npos);
  EXPECT_EQ(Snapshot(), before);

  // The same name holding another file, none of whose pages the journal
  // recognises: the journal is not that file's, and blocks nothing.
  const Bytes otherPlain = RandomBytes(kSize, 4242);
  fs::remove(Mox());
  WriteFile(Mox(), ExpectedMox(otherPlain));
  std::uint32_t crc = 0;
  bool interrupted = false;
  EXPECT_TRUE(mox::CheckMoxFile(Mox(), crc, &interrupted)) << ::testing::PrintToString(sink.details);
  EXPECT_FALSE(interrupted);
  EXPECT_TRUE(mox::RecoverMoxFile(Mox(), true)) << ::testing::PrintToString(sink.details);
  EXPECT_TRUE(FileEquals(Plain(), otherPlain));
  EXPECT_TRUE(fs::exists(journal)) << "another file's journal is not removed either";
}

// Another user's journal, however well made, is never used: run as root, the
// test hands a genuine journal of this file to another user id.
TEST_F(Ownership, AnotherUsersJournalIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const fs::path journal = InterruptedMake();
  ASSERT_FALSE(journal.empty());
  ASSERT_EQ(::chown(journal.c_str(), 4242, 4242), 0);
  const auto before = Snapshot();
  std::uint32_t crc = 0;
  bool interrupted = false;
  sink.details.clear();
  // Not an interrupted conversion of ours: the half-scrambled file is checked as it is.
  EXPECT_FALSE(mox::CheckMoxFile(Mox(), crc, &interrupted));
  EXPECT_FALSE(interrupted);
  EXPECT_EQ(mox::RepairMoxFile(Mox()), mox::RepairResult::NothingToRepair);
  EXPECT_EQ(Snapshot(), before);
  ASSERT_EQ(::chown(journal.c_str(), 0, 0), 0);
  EXPECT_EQ(mox::RepairMoxFile(Mox()), mox::RepairResult::Repaired);
  EXPECT_TRUE(FileEquals(Plain(), plain));
}

// A journal whose file was moved away stays, and says so when nothing else
// applies; it does not hide the journal of a later conversion of the same name.
TEST_F(Ownership, AJournalWhoseFileMovedAwayHidesNoOther) {
  // The first file had other bytes under the same name.
  const Bytes later = plain;
  plain = RandomBytes(kSize, 777);
  const fs::path first = InterruptedMake();
  plain = later;
  ASSERT_FALSE(first.empty());
  const Bytes firstJournal = ReadFile(first);
  const Bytes moved = ReadFile(Mox());
  const fs::path second = InterruptedMake();
  ASSERT_FALSE(second.empty());
  ASSERT_NE(first.filename(), second.filename());
  WriteFile(first, firstJournal);      // back beside the second, its file gone
  WriteFile(dir / "keep.bin", moved);  // a copy: not the inode it names

  sink.details.clear();
  EXPECT_EQ(mox::RepairMoxFile(Plain()), mox::RepairResult::Repaired) << ::testing::PrintToString(sink.details);
  EXPECT_TRUE(FileEquals(Plain(), plain));
  EXPECT_FALSE(fs::exists(second));
  // Now only the orphan is left for that name: it is reported and kept.
  fs::rename(Plain(), dir / "aside.bin");
  sink.details.clear();
  EXPECT_EQ(mox::RepairMoxFile(Plain()), mox::RepairResult::Failed);
  ASSERT_EQ(sink.details.size(), 1u);
  EXPECT_NE(sink.details[0].find("its file is neither 'film.avi' nor 'film.avi.mox' any more"), std::string::npos);
  EXPECT_TRUE(fs::exists(first));
}

// An interrupted conversion of another user's file, with that user's journal:
// a command run by somebody else (root) neither takes it for a whole file nor
// repairs it; the owner's own repair does.
TEST_F(Ownership, TheOwnersInterruptedConversionIsReportedToOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr uid_t kOwner = 4242;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  WriteFile(Mox(), moxBytes);
  ASSERT_EQ(::chown(Mox().c_str(), kOwner, kOwner), 0);
  auto asOwner = [&](const std::function<int()>& body) { return InChild(kOwner, body); };
  const int interrupted = asOwner([&] {
    FaultInjector faults;
    faults.ExitAt(FaultInjector::Pwrite, 40);
    mox::RecoverMoxFile(Mox(), true);
    return 0;
  });
  ASSERT_EQ(interrupted, FaultInjector::kExitStatus);
  ASSERT_TRUE(fs::exists(Plain()));
  const auto before = Snapshot();

  const std::string detail = CheckStopsAtInterrupted(Plain());
  EXPECT_NE(detail.find("An interrupted recover of 'film.avi.mox' was found (journal '" +
                        Journal().filename().string() + "'); it must be repaired first by the file's owner"),
            std::string::npos)
      << detail;
  EXPECT_FALSE(mox::MakeMoxFile(Plain(), true));
  EXPECT_FALSE(mox::MakeMoxFile(Plain(), false));
  EXPECT_EQ(mox::RepairMoxFile(Plain()), mox::RepairResult::Failed);
  EXPECT_EQ(Snapshot(), before);

  const int repaired = asOwner([&] { return mox::RepairMoxFile(Plain()) == mox::RepairResult::Repaired ? 0 : 1; });
  EXPECT_EQ(repaired, 0);
  EXPECT_TRUE(FileEquals(Mox(), moxBytes));
  EXPECT_FALSE(fs::exists(Plain()));
}

// The journal names the file system the file is on by its id, which stays when
// the disk is attached again on most file systems but not all (XFS's follows
// the device number). A journal that names the file's number on another volume
// is the file's when it recognises every page of the file's blocks, and repairs
// it; when it recognises them only in part, it is neither used nor passed over:
// the half-converted file is never taken for a whole one.
TEST_F(Ownership, AJournalNamingAnotherVolumeIsNeverPassedOver) {
  const fs::path journal = InterruptedMake();
  ASSERT_FALSE(journal.empty());
  const Bytes written = ReadFile(journal);
  auto parsed = mox::ParseJournal(written.data(), written.size());
  ASSERT_TRUE(parsed);
  struct stat st;
  struct statfs fs;
  ASSERT_EQ(::stat(Mox().c_str(), &st), 0);
  ASSERT_EQ(::statfs(Mox().c_str(), &fs), 0);
  std::uint64_t volume = 0;
  static_assert(sizeof volume == sizeof fs.f_fsid);
  std::memcpy(&volume, &fs.f_fsid, sizeof volume);
  if (volume != 0) {
    EXPECT_EQ(parsed->device, volume) << "names the volume, not the device number";
  }
  EXPECT_EQ(parsed->inode, st.st_ino);

  auto rewrite = [&](std::uint64_t device) {
    mox::Journal j = *parsed;
    j.device = device;
    WriteFile(journal, mox::SerializeJournal(j));
  };
  // Written when the device had another number, and on no volume the system names.
  const std::uint64_t elsewhere = static_cast<std::uint64_t>(st.st_dev) + 1 == volume ? st.st_dev + 2 : st.st_dev + 1;
  rewrite(elsewhere);
  // One byte of the file changed meanwhile: recognised only in part.
  Bytes halfway = ReadFile(Mox());
  halfway[5 * 4096 + 7] ^= 0x40;
  WriteFile(Mox(), halfway);
  ASSERT_EQ(::stat(Mox().c_str(), &st), 0);
  const auto before = Snapshot();
  sink.details.clear();
  bool stuck = false;
  EXPECT_EQ(mox::RepairMoxFile(Mox(), &stuck), mox::RepairResult::Failed);
  EXPECT_TRUE(stuck);
  ASSERT_EQ(sink.details.size(), 1u);
  EXPECT_EQ(sink.details[0], "An interrupted make of 'film.avi' (journal '" + journal.filename().string() +
                                 "') names this file, which is no longer the file it was written for, and matches "
                                 "it only in part; nothing was changed");
  std::uint32_t crc = 0;
  EXPECT_FALSE(mox::CheckMoxFile(Mox(), crc));
  EXPECT_FALSE(mox::RecoverMoxFile(Mox(), true));
  EXPECT_FALSE(mox::RecoverMoxFile(Mox(), false));
  EXPECT_FALSE(mox::MakeMoxFile(Mox(), true));
  EXPECT_EQ(Snapshot(), before);

  // The file as the interrupted make left it: every page recognised, repaired.
  halfway[5 * 4096 + 7] ^= 0x40;
  WriteFile(Mox(), halfway);
  sink.details.clear();
  EXPECT_EQ(mox::RepairMoxFile(Mox()), mox::RepairResult::Repaired) << ::testing::PrintToString(sink.details);
  EXPECT_EQ(ListDir(dir.path()), Strings{"film.avi"});
  EXPECT_TRUE(FileEquals(Plain(), plain));

  // The device number it was written under, or the volume's id: repaired.
  for (std::uint64_t device : {static_cast<std::uint64_t>(st.st_dev), volume}) {
    if (device == 0) continue;
    SCOPED_TRACE(device);
    const fs::path again = InterruptedMake();
    ASSERT_FALSE(again.empty());
    const Bytes bytes = ReadFile(again);
    parsed = mox::ParseJournal(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed);
    mox::Journal j = *parsed;
    j.device = device;
    WriteFile(again, mox::SerializeJournal(j));
    EXPECT_EQ(mox::RepairMoxFile(Mox()), mox::RepairResult::Repaired) << ::testing::PrintToString(sink.details);
    EXPECT_EQ(ListDir(dir.path()), Strings{"film.avi"});
    EXPECT_TRUE(FileEquals(Plain(), plain));
  }
}

// A backup that links a directory's files elsewhere gives the journal a second
// name; it is still this conversion's journal. (One of the owner's other files
// linked to a journal's name is still passed over: OnlyTheOwnersJournalOfThisFileCounts.)
TEST_F(Ownership, AJournalWithASecondNameIsStillUsed) {
  const fs::path journal = InterruptedMake();
  ASSERT_FALSE(journal.empty());
  fs::create_directory(dir / "backup");
  fs::create_hard_link(journal, dir / "backup" / journal.filename());
  std::uint32_t crc = 0;
  bool interrupted = false;
  EXPECT_FALSE(mox::CheckMoxFile(Mox(), crc, &interrupted));
  EXPECT_TRUE(interrupted);
  // Recover repairs first; the file is back as it was, then recovered from that: film.avi.mox no more.
  EXPECT_FALSE(mox::RecoverMoxFile(Mox(), true));
  EXPECT_TRUE(FileEquals(Plain(), plain));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(ListDir(dir.path()), (Strings{"backup", "film.avi"}));
}

// The journal is its owner's to read whatever the umask; one the user cannot
// read is never passed over, and neither is one that root left (sudo) on the
// user's file: only root can repair that.
TEST_F(Ownership, AJournalThatCannotBeReadIsNeverPassedOver) {
  const fs::path journal = InterruptedMake(0777);
  ASSERT_FALSE(journal.empty());
  struct stat st;
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(mox::RepairMoxFile(Mox()), mox::RepairResult::Repaired);

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr uid_t kUser = 4243;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  // An in-place make of the user's film.avi, run by `uid`, ended at its 25th write.
  auto interruptedBy = [&](uid_t uid) {
    Clear();
    WriteFile(Plain(), plain);
    ASSERT_EQ(::chown(Plain().c_str(), kUser, kUser), 0);
    ASSERT_EQ(InChild(uid,
                      [&] {
                        FaultInjector faults;
                        faults.ExitAt(FaultInjector::Pwrite, 25);
                        mox::MakeMoxFile(Plain(), true);
                        return 0;
                      }),
              FaultInjector::kExitStatus);
    ASSERT_FALSE(Journal().empty());
  };

  // The user's own journal, unreadable to them (written so by an earlier version under umask 0777).
  interruptedBy(kUser);
  ASSERT_EQ(::chmod(Journal().c_str(), 0), 0);
  auto before = Snapshot();
  auto userSees = [&](const std::string& expected) {
    const int status = InChild(kUser, [&] {
      RecordingSink seen;
      mox::ScopedNoticeSink seenInstalled(seen);
      if (mox::RepairMoxFile(Mox()) != mox::RepairResult::Failed) return 10;
      if (seen.details.size() != 1 || seen.details[0].find(expected) == std::string::npos) {
        std::fprintf(stderr, "details: %s\n", ::testing::PrintToString(seen.details).c_str());
        return 11;
      }
      std::uint32_t crc = 0;
      if (mox::RecoverMoxFile(Mox(), true) || mox::RecoverMoxFile(Mox(), false) || mox::MakeMoxFile(Mox(), true) ||
          mox::CheckMoxFile(Mox(), crc))
        return 12;
      return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Snapshot(), before);
  };
  userSees("cannot be trusted (cannot be read: Permission denied); nothing was changed");
  ASSERT_EQ(::chmod(Journal().c_str(), 0600), 0);
  EXPECT_EQ(InChild(kUser, [&] { return mox::RepairMoxFile(Mox()) == mox::RepairResult::Repaired ? 0 : 1; }), 0);
  EXPECT_TRUE(FileEquals(Plain(), plain));

  // Root's journal of an interrupted make run with sudo on the user's file.
  interruptedBy(0);
  ASSERT_EQ(::stat(Journal().c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 0u);
  before = Snapshot();
  userSees(
      "may be the journal of an interrupted conversion of this file by root, which this user cannot read; "
      "it must be repaired by root first; nothing was changed");
  EXPECT_EQ(mox::RepairMoxFile(Mox()), mox::RepairResult::Repaired);
  EXPECT_TRUE(FileEquals(Plain(), plain));
}

// The system fails to open journals (an I/O error, no descriptors or memory left).
int gJournalOpenError = 0;
int JournalOpenFails(const char* path, int flags, unsigned mode) {
  if (IsJournalName(fs::path(path).filename().string())) {
    errno = gJournalOpenError;
    return -1;
  }
  return mox::io::RealSys().open(path, flags, mode);
}
int JournalOpenBeneathFails(int dirfd, const char* name, int flags) {
  if (IsJournalName(name)) {
    errno = gJournalOpenError;
    return -1;
  }
  return mox::io::RealSys().open_beneath(dirfd, name, flags);
}

// A journal the system cannot open is not a missing one: while it cannot be read,
// repair fails and says so, and no command touches the file; once it can, the
// repair restores the original.
TEST_F(Ownership, AJournalThatCannotBeOpenedIsNeverPassedOver) {
  struct RealCallsAfter {
    ~RealCallsAfter() { mox::io::Sys() = mox::io::RealSys(); }
  } realCallsAfter;
  struct Case {
    bool make;  // the interrupted conversion
    int error;
    const char* text;
  };
  for (const Case& c :
       {Case{true, EIO, "Input/output error"}, Case{false, EIO, "Input/output error"},
        Case{false, ENFILE, "Too many open files in system"}, Case{true, ENOMEM, "Cannot allocate memory"}}) {
    SCOPED_TRACE(std::string(c.make ? "make" : "recover") + " interrupted, open fails with " + c.text);
    const fs::path journal = c.make ? InterruptedMake() : InterruptedRecover();
    ASSERT_FALSE(journal.empty());
    const fs::path there = c.make ? Mox() : Plain();  // the file's name now
    const auto before = Snapshot();
    gJournalOpenError = c.error;
    mox::io::Sys().open = JournalOpenFails;
    mox::io::Sys().open_beneath = JournalOpenBeneathFails;
    sink.details.clear();
    EXPECT_EQ(mox::RepairMoxFile(there), mox::RepairResult::Failed);
    ASSERT_EQ(sink.details.size(), 1u) << ::testing::PrintToString(sink.details);
    EXPECT_NE(sink.details[0].find(journal.filename().string() + "' cannot be checked (cannot be read: " + c.text +
                                   "); nothing was changed"),
              std::string::npos)
        << sink.details[0];
    for (const Command& command : kCommands) {
      SCOPED_TRACE(command.what);
      EXPECT_FALSE(command.run(there));
    }
    EXPECT_FALSE(mox::MakeMoxFile(Plain(), true));
    EXPECT_FALSE(mox::RecoverMoxFile(Mox(), true));
    mox::io::Sys() = mox::io::RealSys();
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(mox::RepairMoxFile(there), mox::RepairResult::Repaired);
    EXPECT_TRUE(FileEquals(c.make ? Plain() : Mox(), c.make ? plain : moxBytes));
    EXPECT_TRUE(Journal().empty());
  }
}

}  // namespace
}  // namespace mox::test
