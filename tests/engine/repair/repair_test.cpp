// SPDX-License-Identifier: MIT
// Interrupted conversions: the process ends at a system call of an in-place Make
// or Recover (in a forked child, as a kill would end it), and the repair must
// leave the file exactly as it was under its old name, or exactly converted
// under its new one, with nothing else behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "journal/journal.h"

#define XXH_INLINE_ALL
#include <xxhash.h>  // the reference for the page digest
#include "format/mox_format.h"
#include "moxshift/operations.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

namespace mox::test {
namespace {

constexpr std::size_t kSize = static_cast<std::size_t>(mox::MinSourceSize) + 4096 + 333;

enum class Op { Make, Recover };

// Runs `body` in a child process (on Windows, as ExitAt describes); true when it
// ended at the injected exit point. `prepare` sets the injector up further.
bool EndsAt(FaultInjector::Call call, int nth, bool after, const std::function<void()>& body,
            const std::function<void(FaultInjector&)>& prepare = {}) {
  const auto run = [&] {
    FaultInjector faults;
    faults.ExitAt(call, nth, after);
    if (prepare) prepare(faults);
    body();
  };
#ifdef _WIN32
  RecordingSink quiet;
  mox::ScopedNoticeSink installed(quiet);
  try {
    run();
  } catch (const FaultInjector::ProcessEnded&) {
    return true;
  }
  return false;
#else
  return InChild(0, [&] {
           run();
           return 0;
         }) == FaultInjector::kExitStatus;
#endif
}

class Repair : public FileTest {
 protected:
  Repair() : FileTest(kSize, 2024) {}
  fs::path From(Op op) const { return dir / (op == Op::Make ? "clip.bin" : "clip.bin.mox"); }
  fs::path To(Op op) const { return dir / (op == Op::Make ? "clip.bin.mox" : "clip.bin"); }
  const Bytes& Before(Op op) const { return op == Op::Make ? plain : moxBytes; }
  const Bytes& After(Op op) const { return op == Op::Make ? moxBytes : plain; }
  void Reset(Op op) {
    for (const auto& name : ListDir(dir.path())) fs::remove(dir / name);
    WriteFile(From(op), Before(op));
  }
  static bool Run(Op op, const fs::path& path) {
    return op == Op::Make ? mox::MakeMoxFile(path, true) : mox::RecoverMoxFile(path, true);
  }
  // The writes of one in-place Make; the last is the trailer's.
  int CountMakeWrites() {
    Reset(Op::Make);
    FaultInjector counter;
    EXPECT_TRUE(Run(Op::Make, From(Op::Make)));
    return counter.Calls(FaultInjector::Pwrite);
  }
  // Ends a conversion at the nth call of `call`; false when it never got there.
  bool Interrupt(Op op, FaultInjector::Call call, int nth, bool after = false) {
    Reset(op);
    const fs::path from = From(op);
    return EndsAt(call, nth, after, [&] { Run(op, from); });
  }
  // Exactly one of the two legitimate outcomes, and nothing else in the directory.
  ::testing::AssertionResult Intact(Op op) {
    const Strings names = ListDir(dir.path());
    if (names == Strings{From(op).filename().string()} && FileEquals(From(op), Before(op)))
      return ::testing::AssertionSuccess() << "as before";
    if (names == Strings{To(op).filename().string()} && FileEquals(To(op), After(op)))
      return ::testing::AssertionSuccess() << "converted";
    return ::testing::AssertionFailure() << "directory holds " << ::testing::PrintToString(names);
  }
};

struct EndCase {
  Op op;
  FaultInjector::Call call;
};

std::string EndName(const ::testing::TestParamInfo<EndCase>& info);

class RepairAfterEnd : public Repair, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RepairAfterEnd, AtEveryCallBeforeAndAfter) {
  const auto [op, call] = GetParam();
  int ended = 0;
  for (bool after : {false, true}) {
    for (int nth = 1;; ++nth) {
      if (!Interrupt(op, call, nth, after)) break;  // the conversion got through: no more calls
      ++ended;
      // Repair under whichever name the file has now.
      const fs::path now = fs::exists(To(op)) ? To(op) : From(op);
      sink.details.clear();
      mox::RepairResult result = mox::RepairMoxFile(now);
      ASSERT_NE(result, mox::RepairResult::Failed)
          << nth << (after ? " after" : " before") << ": " << ::testing::PrintToString(sink.details);
      ASSERT_TRUE(Intact(op)) << "call " << nth << (after ? " after" : " before");
      // A second repair finds nothing to do; a name that holds nothing is no file to repair.
      for (const fs::path& name : {From(op), To(op)}) {
        const auto expected = fs::exists(name) ? mox::RepairResult::NothingToRepair : mox::RepairResult::Failed;
        EXPECT_EQ(mox::RepairMoxFile(name), expected);
      }
    }
  }
  EXPECT_GT(ended, 0);
  std::printf("[ ended    ] %s: %d conversions ended before or after a call, repaired, none lost\n",
              EndName({GetParam(), 0}).c_str(), ended);
}

std::string EndName(const ::testing::TestParamInfo<EndCase>& info) {
  static const char* const names[] = {"open",      "pwrite", "fsync",  "fdatasync",      "ftruncate",
                                      "renameat2", "link",   "linkat", "copy_file_range"};
  return std::string(info.param.op == Op::Make ? "Make_" : "Recover_") + names[info.param.call];
}

void PrintTo(const EndCase& c, std::ostream* os) { *os << EndName({c, 0}); }

INSTANTIATE_TEST_SUITE_P(
    Calls, RepairAfterEnd,
    ::testing::Values(EndCase{Op::Make, FaultInjector::Pwrite}, EndCase{Op::Make, FaultInjector::Fsync},
                      EndCase{Op::Make, FaultInjector::Fdatasync}, EndCase{Op::Make, FaultInjector::Renameat2},
                      EndCase{Op::Make, FaultInjector::kNamesNewFile},  // the journal's name
                      EndCase{Op::Make, FaultInjector::Open}, EndCase{Op::Recover, FaultInjector::Pwrite},
                      EndCase{Op::Recover, FaultInjector::Fsync}, EndCase{Op::Recover, FaultInjector::Ftruncate},
                      EndCase{Op::Recover, FaultInjector::Renameat2}),
    EndName);

TEST_F(Repair, NothingToRepair) {
  WriteFile(dir / "a.bin", plain);
  EXPECT_EQ(mox::RepairMoxFile(dir / "a.bin"), mox::RepairResult::NothingToRepair);
  EXPECT_TRUE(sink.details.empty());
  // A name that holds nothing, and no journal names it: an error, not "nothing to do".
  EXPECT_EQ(mox::RepairMoxFile(dir / "missing.mox"), mox::RepairResult::Failed);
  EXPECT_EQ(sink.details, Strings{"No such file or directory"});
}

// After a torn write, a page may hold some sectors converted and some not; after
// a short write, its first bytes converted and the rest not.
TEST_F(Repair, TornPagesAreRecognisedSectorBySector) {
  const Op op = Op::Make;
  // End the conversion at the trailer's write: every block converted, the journal there.
  ASSERT_TRUE(Interrupt(op, FaultInjector::Pwrite, CountMakeWrites()));
  ASSERT_EQ(ListDir(dir.path()).size(), 2u);
  Bytes torn = ReadFile(To(op));
  ASSERT_EQ(Bytes(torn.begin(), torn.begin() + static_cast<long>(kSize)),
            Bytes(moxBytes.begin(), moxBytes.begin() + static_cast<long>(kSize)));
  // Head page 7: sectors 1 and 6 original again. Tail page 3, which is not aligned
  // to the file's sectors: two of its sector pieces original again.
  auto restoreRange = [&](std::size_t at, std::size_t n) { std::memcpy(torn.data() + at, plain.data() + at, n); };
  restoreRange(7 * 4096 + 512, 512);
  restoreRange(7 * 4096 + 6 * 512, 512);
  const std::size_t tailPage = kSize - static_cast<std::size_t>(mox::BlockSize) + 3 * 4096;
  ASSERT_NE(tailPage % 512, 0u);
  const std::size_t firstBoundary = (tailPage / 512 + 1) * 512;
  restoreRange(tailPage, firstBoundary - tailPage);  // the piece before the first sector boundary
  restoreRange(firstBoundary + 1024, 512);           // and a whole sector further on
  // Head page 9 as a write that stopped short leaves it: converted up to a byte
  // in the middle of a sector, original after it.
  restoreRange(9 * 4096 + 1000, 4096 - 1000);
  WriteFile(To(op), torn);

  ASSERT_EQ(mox::RepairMoxFile(To(op)), mox::RepairResult::Repaired) << ::testing::PrintToString(sink.details);
  EXPECT_TRUE(Intact(op));
  EXPECT_EQ(ListDir(dir.path()), Strings{"clip.bin"});
}

// A page that matches neither state, whole or mixed: nothing is changed, and the
// journal stays for when the cause is understood.
TEST_F(Repair, AFileThatDoesNotMatchItsJournalIsLeftAlone) {
  ASSERT_TRUE(Interrupt(Op::Make, FaultInjector::Pwrite, AtWrite(20)));
  Bytes bytes = ReadFile(To(Op::Make));
  bytes[12345] ^= 0xFF;
  WriteFile(To(Op::Make), bytes);
  const Strings names = ListDir(dir.path());
  ASSERT_EQ(names.size(), 2u);  // the file and its journal

  EXPECT_EQ(mox::RepairMoxFile(To(Op::Make)), mox::RepairResult::Failed);
  ASSERT_EQ(sink.details.size(), 1u);
  EXPECT_NE(sink.details[0].find("does not match its journal at byte 12288"), std::string::npos) << sink.details[0];
  EXPECT_EQ(ReadFile(To(Op::Make)), bytes);
  EXPECT_EQ(ListDir(dir.path()), names);
}

TEST_F(Repair, DamagedOrForeignJournalsAreNeverTrusted) {
  ASSERT_TRUE(Interrupt(Op::Make, FaultInjector::Pwrite, AtWrite(30)));
  const fs::path journal = JournalIn(dir.path());
  ASSERT_FALSE(journal.empty());
  const Bytes good = ReadFile(journal);
  const Bytes file = ReadFile(To(Op::Make));

  struct Case {
    const char* what;
    Bytes journalBytes;
    const char* reason;
  };
  Bytes flipped = good;
  flipped[200] ^= 1;
  Bytes shortened(good.begin(), good.end() - 1);
  const Case cases[] = {
      {"one bit flipped", flipped, "damaged journal"},
      {"one byte short", shortened, "truncated or malformed journal"},
      {"foreign bytes", RandomBytes(good.size(), 5), "not a journal"},
      {"empty", Bytes{}, "not a journal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(journal, c.journalBytes);
    sink.details.clear();
    EXPECT_EQ(mox::RepairMoxFile(To(Op::Make)), mox::RepairResult::Failed);
    ASSERT_EQ(sink.details.size(), 1u);
    EXPECT_NE(sink.details[0].find(c.reason), std::string::npos) << sink.details[0];
    // The operations refuse to go on too.
    std::uint32_t crc = 0;
    EXPECT_FALSE(mox::CheckMoxFile(To(Op::Make), crc));
    EXPECT_FALSE(mox::RecoverMoxFile(To(Op::Make), true));
    EXPECT_EQ(ReadFile(To(Op::Make)), file);
  }
  // With its journal intact again, the file comes back.
  WriteFile(journal, good);
  EXPECT_EQ(mox::RepairMoxFile(To(Op::Make)), mox::RepairResult::Repaired);
  EXPECT_TRUE(Intact(Op::Make));
}

TEST_F(Repair, AFileThatWasMovedAwayKeepsItsJournal) {
  ASSERT_TRUE(Interrupt(Op::Recover, FaultInjector::Pwrite, AtWrite(10)));
  fs::rename(To(Op::Recover), dir / "elsewhere");
  EXPECT_EQ(mox::RepairMoxFile(From(Op::Recover)), mox::RepairResult::Failed);
  ASSERT_EQ(sink.details.size(), 1u);
  EXPECT_NE(sink.details[0].find("neither 'clip.bin.mox' nor 'clip.bin'"), std::string::npos) << sink.details[0];
  // Moved back, it is repaired.
  fs::rename(dir / "elsewhere", To(Op::Recover));
  EXPECT_EQ(mox::RepairMoxFile(To(Op::Recover)), mox::RepairResult::Repaired);
  EXPECT_TRUE(Intact(Op::Recover));
}

// When the undo of a failed write fails too, the journal stays and a later repair
// finishes the job.
TEST_F(Repair, JournalCoversAFailedUndo) {
  for (Op op : {Op::Make, Op::Recover}) {
    Reset(op);
    {
      FaultInjector faults;
      faults.FailFrom(FaultInjector::Pwrite, AtWrite(40), ENOSPC);  // the conversion's writes and the undo's
      sink.details.clear();
      EXPECT_FALSE(Run(op, From(op)));
    }
    ASSERT_EQ(ListDir(dir.path()).size(), 2u) << "the journal must stay";
    // Both failures, then what is left to do.
    ASSERT_EQ(sink.details.size(), 3u) << ::testing::PrintToString(sink.details);
    EXPECT_EQ(sink.details[0], "Write failed: No space left on device");
    EXPECT_EQ(sink.details[1], "Write failed: No space left on device");
    EXPECT_EQ(sink.details[2],
              "The conversion could not be undone: the file keeps its journal and must be repaired before anything "
              "else");
    EXPECT_EQ(mox::RepairMoxFile(To(op)), mox::RepairResult::Repaired);
    EXPECT_TRUE(Intact(op));
    EXPECT_EQ(ListDir(dir.path()), Strings{From(op).filename().string()});
  }
}

#ifndef _WIN32
// Where the system has no RENAME_NOREPLACE, a rename is a link and an unlink. A
// conversion ended between the two leaves the file both names; the repair
// leaves it its old one only, whichever name it is given.
TEST_F(Repair, ARenameEndedBetweenLinkAndUnlinkLeavesOneName) {
  for (Op op : {Op::Make, Op::Recover}) {
    for (const bool byNewName : {false, true}) {
      SCOPED_TRACE(std::string(op == Op::Make ? "make" : "recover") + (byNewName ? ", repaired by the new name" : ""));
      Reset(op);
      ASSERT_TRUE(EndsAt(
          FaultInjector::Link, 1, /*after=*/true, [&] { Run(op, From(op)); },
          [](FaultInjector& faults) { faults.RefuseNoReplace(); }));
      ASSERT_TRUE(fs::exists(From(op)) && fs::exists(To(op)) && fs::equivalent(From(op), To(op)));
      sink.details.clear();
      EXPECT_EQ(mox::RepairMoxFile(byNewName ? To(op) : From(op)), mox::RepairResult::Repaired)
          << ::testing::PrintToString(sink.details);
      EXPECT_TRUE(Intact(op));
      EXPECT_EQ(fs::hard_link_count(From(op)), 1u);
    }
  }
}
#endif

// A Check of the name that a conversion still under way is about to give the
// file (it holds the file locked under its other name, its journal beside it)
// tells of a busy file, not of an interrupted conversion; once nobody holds the
// file, the same journal is an interrupted conversion's.
TEST_F(Repair, CheckTellsABusyFileFromAnInterruptedOne) {
  ASSERT_TRUE(Interrupt(Op::Make, FaultInjector::Renameat2, 1));  // journal written, not renamed yet
  ASSERT_FALSE(fs::exists(To(Op::Make)));
  const Strings before = ListDir(dir.path());
  std::uint32_t crc = 7;
  bool found = true;
  {
    mox::io::UniqueFd live;
    ASSERT_EQ(mox::io::OpenRegularFile(From(Op::Make), mox::io::ReadWrite, live), 0);
    ASSERT_EQ(mox::io::LockFile(live.get(), /*exclusive=*/true), 0);
    EXPECT_FALSE(mox::CheckMoxFile(To(Op::Make), crc, &found));
    EXPECT_FALSE(found);
    EXPECT_EQ(sink.details, Strings{mox::io::Describe(mox::io::kBusy)});
  }
  sink.details.clear();
  EXPECT_FALSE(mox::CheckMoxFile(To(Op::Make), crc, &found));
  EXPECT_TRUE(found);
  ASSERT_EQ(sink.details.size(), 1u);
  EXPECT_EQ(sink.details[0].rfind("An interrupted make of 'clip.bin' was found", 0), 0u) << sink.details[0];
  EXPECT_EQ(ListDir(dir.path()), before);
}

// Make and Recover repair first when they meet an interrupted conversion; Check
// says so and changes nothing.
TEST_F(Repair, OperationsRepairFirstCheckOnlyReports) {
  ASSERT_TRUE(Interrupt(Op::Make, FaultInjector::Pwrite, AtWrite(25)));
  ASSERT_TRUE(fs::exists(To(Op::Make)));
  const Strings interrupted = ListDir(dir.path());
  const Bytes halfway = ReadFile(To(Op::Make));
  for (const fs::path& name : {To(Op::Make), From(Op::Make)}) {
    SCOPED_TRACE(name.filename());
    std::uint32_t crc = 7;
    bool found = false;
    sink.details.clear();
    EXPECT_FALSE(mox::CheckMoxFile(name, crc, &found));
    if (name == To(Op::Make)) {
      EXPECT_TRUE(found);
      ASSERT_EQ(sink.details.size(), 1u);
      EXPECT_EQ(sink.details[0], "An interrupted make of 'clip.bin' was found (journal '" +
                                     JournalIn(dir.path()).filename().string() +
                                     "'); it must be repaired first; nothing was changed");
    }
    EXPECT_TRUE(sink.notices.empty());
    EXPECT_EQ(ListDir(dir.path()), interrupted);
    EXPECT_EQ(ReadFile(To(Op::Make)), halfway);
  }

  EXPECT_TRUE(mox::MakeMoxFile(From(Op::Make), true));  // repaired, then made
  EXPECT_EQ(ListDir(dir.path()), Strings{"clip.bin.mox"});
  EXPECT_EQ(ReadFile(To(Op::Make)), moxBytes);

  // An interrupted recover, then a recover into a new file from the MOX name.
  ASSERT_TRUE(Interrupt(Op::Recover, FaultInjector::Pwrite, AtWrite(25)));
  ASSERT_TRUE(fs::exists(To(Op::Recover)));
  EXPECT_TRUE(mox::RecoverMoxFile(From(Op::Recover), false));
  EXPECT_EQ(ListDir(dir.path()), (Strings{"clip.bin", "clip.bin.mox"}));
  EXPECT_EQ(ReadFile(From(Op::Recover)), moxBytes);
  EXPECT_EQ(ReadFile(To(Op::Recover)), plain);
}

// The page digest is XXH3-64 whichever instruction set computes it: journals stay
// readable across machines.
TEST(Journal, PageDigestIsXxh3) {
  const Bytes data = RandomBytes(3 * 4096 + 17, 77);
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{8192 + 5}}) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{240}, std::size_t{4096}}) {
      EXPECT_EQ(mox::PageDigest(data.data() + at, n), XXH3_64bits(data.data() + at, n)) << at << " " << n;
    }
  }
  // A known value: XXH3-64 of nothing is 0x2D06800538D394C2.
  EXPECT_EQ(mox::PageDigest(nullptr, 0), 0x2D06800538D394C2ull);
}

TEST(Journal, RoundTripAndRefusals) {
  mox::Journal j;
  j.op = mox::JournalOp::Recover;
  j.payloadLength = mox::MinSourceSize + 99;
  j.inode = 0x123456789ABCDEFull;
  j.device = 0xFEDCBA987654321ull;
  j.owner = 4242;
  j.nonce = 0x0123456789ABCDEFull;
  j.trailer = mox::MakeMoxTrailer(0xCAFEF00Du);
  j.fromName = "film.avi.mox";
  j.toName = "film.avi";
  for (std::size_t i = 0; i < static_cast<std::size_t>(mox::JournalPagesPerBlock); ++i) {
    j.headDigests.push_back(i * 7919);
    j.tailDigests.push_back(~i);
  }
  const Bytes bytes = mox::SerializeJournal(j);
  auto parsed = mox::ParseJournal(bytes.data(), bytes.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->op, j.op);
  EXPECT_EQ(parsed->payloadLength, j.payloadLength);
  EXPECT_EQ(parsed->inode, j.inode);
  EXPECT_EQ(parsed->device, j.device);
  EXPECT_EQ(parsed->owner, j.owner);
  EXPECT_EQ(parsed->nonce, j.nonce);
  EXPECT_EQ(mox::JournalNameFor(*parsed), mox::JournalNamePrefix(4242, "film.avi") + "0123456789abcdef");
  EXPECT_EQ(std::memcmp(&parsed->trailer, &j.trailer, 32), 0);
  EXPECT_EQ(parsed->fromName, j.fromName);
  EXPECT_EQ(parsed->toName, j.toName);
  EXPECT_EQ(parsed->headDigests, j.headDigests);
  EXPECT_EQ(parsed->tailDigests, j.tailDigests);

  // Every shorter prefix is refused.
  for (std::size_t n = 0; n < bytes.size(); n += (n < 200 ? 1 : 997))
    ASSERT_FALSE(mox::ParseJournal(bytes.data(), n)) << n;

  // Fields that are impossible even with a correct checksum.
  struct Case {
    const char* what;
    std::function<void(mox::Journal&)> change;
  };
  const Case cases[] = {
      {"short payload", [](mox::Journal& x) { x.payloadLength = mox::MinSourceSize - 1; }},
      {"payload too long for any file", [](mox::Journal& x) { x.payloadLength = INT64_MAX; }},
      {"payload just beyond the bound", [](mox::Journal& x) { x.payloadLength = (std::int64_t{1} << 62) + 1; }},
      {"empty name", [](mox::Journal& x) { x.toName.clear(); }},
      {"name with a slash", [](mox::Journal& x) { x.fromName = "../etc/passwd"; }},
      {"dot dot", [](mox::Journal& x) { x.toName = ".."; }},
      {"unknown operation", [](mox::Journal& x) { x.op = static_cast<mox::JournalOp>(3); }},
  };
  for (const Case& c : cases) {
    mox::Journal bad = j;
    c.change(bad);
    const Bytes b = mox::SerializeJournal(bad);
    std::string why;
    EXPECT_FALSE(mox::ParseJournal(b.data(), b.size(), &why)) << c.what;
    EXPECT_EQ(why, "journal with impossible contents") << c.what;
  }
}

}  // namespace
}  // namespace mox::test
