// SPDX-License-Identifier: MIT
// Failed writes, syncs, cuts, renames and links in the middle of an operation:
// the file must end up exactly as it was, and the failure must be reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "format/mox_format.h"
#include "moxshift/operations.h"
#include "platform/file_io.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

namespace mox::test {
namespace {

constexpr std::size_t kSize = static_cast<std::size_t>(mox::MinSourceSize) + 777;

enum class Op { Make, Recover };

class WriteFaults : public FileTest {
 protected:
  WriteFaults() : FileTest(kSize, 99) {}
  // The input of `op` under its name, and the name of its result.
  fs::path Input(Op op) {
    fs::path in = dir / (op == Op::Make ? "data.bin" : "data.bin.mox");
    WriteFile(in, op == Op::Make ? plain : moxBytes);
    return in;
  }
  static fs::path Output(const fs::path& in, Op op) {
    return op == Op::Make ? mox::MoxNameFor(in) : mox::RecoveredNameFor(in);
  }
  static bool Run(Op op, const fs::path& in, bool overwrite) {
    return op == Op::Make ? mox::MakeMoxFile(in, overwrite) : mox::RecoverMoxFile(in, overwrite);
  }
  // Calls of `call` made by one clean run of `op`.
  int CountCalls(Op op, bool overwrite, FaultInjector::Call call) {
    TempDir scratch;
    fs::path in = scratch / "probe.bin";
    if (op == Op::Recover) in += ".mox";
    WriteFile(in, op == Op::Make ? plain : moxBytes);
    FaultInjector counter;
    EXPECT_TRUE(Run(op, in, overwrite));
    return counter.Calls(call);
  }
};

struct SweepCase {
  Op op;
  FaultInjector::Call call;
  int error;
  bool shortWrite;
  const char* reason;  // the system's reason, at the end of the one message
};

std::string CallName(FaultInjector::Call call) {
  static const char* const names[] = {"open",      "pwrite", "fsync",  "fdatasync",      "ftruncate",
                                      "renameat2", "link",   "linkat", "copy_file_range"};
  return names[call];
}

std::string SweepName(const ::testing::TestParamInfo<SweepCase>& info) {
  const SweepCase& c = info.param;
  return std::string(c.op == Op::Make ? "Make_" : "Recover_") + CallName(c.call) + (c.shortWrite ? "_short" : "");
}

void PrintTo(const SweepCase& c, std::ostream* os) { *os << SweepName({c, 0}); }

class OverwriteSweep : public WriteFaults, public ::testing::WithParamInterface<SweepCase> {};

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Overwrite mode: whichever call fails, the file holds exactly the bytes it held
// before (under either name), the reason is reported, and no journal is left.
// Only a failure to remove the journal, the last step, leaves the conversion
// complete instead.
TEST_P(OverwriteSweep, FileIsPutBackExactly) {
  const SweepCase c = GetParam();
  const int total = CountCalls(c.op, true, c.call);
  ASSERT_GT(total, 0);
  const Bytes& before = c.op == Op::Make ? plain : moxBytes;
  const Bytes& after = c.op == Op::Make ? moxBytes : plain;
  fs::path in = Input(c.op);
  const fs::path out = Output(in, c.op);
  int trials = 0, completed = 0;
  for (int nth = 1; nth <= total; ++nth) {
    sink.details.clear();
    bool ok;
    {
      FaultInjector faults;
      faults.FailAt(c.call, nth, c.error, c.shortWrite);
      ok = Run(c.op, in, true);
      ASSERT_EQ(faults.Injected(), 1) << "call " << nth;
    }
    ++trials;
    ASSERT_FALSE(ok) << "call " << nth;
    EXPECT_TRUE(sink.notices.empty()) << "call " << nth;
    ASSERT_EQ(sink.details.size(), 1u) << "call " << nth << ": " << ::testing::PrintToString(sink.details);
    const std::string& detail = sink.details.front();
    EXPECT_TRUE(EndsWith(detail, c.reason)) << "call " << nth << ": " << detail;
    fs::path now = fs::exists(out) ? out : in;
    EXPECT_EQ(ListDir(dir.path()), Strings{now.filename().string()}) << "call " << nth;
    if (detail.rfind("Cannot remove the journal", 0) == 0) {
      ++completed;
      ASSERT_EQ(now, out) << "call " << nth;
      ASSERT_TRUE(FileEquals(now, after)) << "call " << nth;
      WriteFile(in, before);
      fs::remove(out);
      continue;
    }
    ASSERT_TRUE(FileEquals(now, before)) << "call " << nth;
    if (now != in) fs::rename(now, in);
  }
  EXPECT_LE(completed, 1);
  std::printf("[ injected ] %s: a failure at each of %d calls, none lost\n", SweepName({c, 0}).c_str(), trials);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OverwriteSweep,
    ::testing::Values(SweepCase{Op::Make, FaultInjector::Pwrite, EIO, false, "Input/output error"},
                      SweepCase{Op::Make, FaultInjector::Pwrite, ENOSPC, true, "No space left on device"},
                      SweepCase{Op::Make, FaultInjector::Fdatasync, EIO, false, "Input/output error"},
                      SweepCase{Op::Make, FaultInjector::Fsync, EIO, false, "Input/output error"},
                      SweepCase{Op::Recover, FaultInjector::Pwrite, EIO, false, "Input/output error"},
                      SweepCase{Op::Recover, FaultInjector::Pwrite, ENOSPC, true, "No space left on device"},
                      SweepCase{Op::Recover, FaultInjector::Fdatasync, EIO, false, "Input/output error"},
                      SweepCase{Op::Recover, FaultInjector::Fsync, EIO, false, "Input/output error"},
                      SweepCase{Op::Recover, FaultInjector::Ftruncate, EPERM, false, "Operation not permitted"}),
    SweepName);

struct NewFileCase {
  Op op;
  FaultInjector::Call call;
  bool refuseTmpfile;
};

std::string NewFileName(const ::testing::TestParamInfo<NewFileCase>& info) {
  const NewFileCase& c = info.param;
  return std::string(c.op == Op::Make ? "Make_" : "Recover_") + CallName(c.call) +
         (c.refuseTmpfile ? "_namedTemp" : "");
}

void PrintTo(const NewFileCase& c, std::ostream* os) { *os << NewFileName({c, 0}); }

class NewFileSweep : public WriteFaults, public ::testing::WithParamInterface<NewFileCase> {};

// New-file mode: whichever call fails, no result and no temporary file is left,
// and the input is untouched.
TEST_P(NewFileSweep, NothingIsLeftBehind) {
  const NewFileCase c = GetParam();
  int total;
  {
    TempDir scratch;
    fs::path in = scratch / "probe.bin";
    if (c.op == Op::Recover) in += ".mox";
    WriteFile(in, c.op == Op::Make ? plain : moxBytes);
    FaultInjector counter;
    if (c.refuseTmpfile) counter.RefuseTmpfile();
    ASSERT_TRUE(Run(c.op, in, false));
    total = counter.Calls(c.call);
  }
  ASSERT_GT(total, 0);
  fs::path in = Input(c.op);
  const Bytes before = ReadFile(in);
  for (int nth = 1; nth <= total; ++nth) {
    sink.details.clear();
    {
      FaultInjector faults;
      if (c.refuseTmpfile) faults.RefuseTmpfile();
      faults.FailAt(c.call, nth, EIO);
      ASSERT_FALSE(Run(c.op, in, false)) << "call " << nth;
      ASSERT_EQ(faults.Injected(), 1);
    }
    EXPECT_FALSE(sink.details.empty()) << "call " << nth;
    EXPECT_EQ(ListDir(dir.path()), Strings{in.filename().string()}) << "call " << nth;
    ASSERT_TRUE(FileEquals(in, before)) << "call " << nth;
  }
}

// The call that names a new file that had a temporary name: a rename on Linux;
// on Windows the same as for any new file, a hard link.
#ifdef _WIN32
constexpr FaultInjector::Call kNamesNamedFile = FaultInjector::kNamesNewFile;
#else
constexpr FaultInjector::Call kNamesNamedFile = FaultInjector::Renameat2;
#endif

INSTANTIATE_TEST_SUITE_P(Calls, NewFileSweep,
                         ::testing::Values(NewFileCase{Op::Make, FaultInjector::Pwrite, false},
                                           NewFileCase{Op::Make, FaultInjector::Fsync, false},
                                           NewFileCase{Op::Make, FaultInjector::CopyFileRange, false},
                                           NewFileCase{Op::Make, FaultInjector::kNamesNewFile, false},
                                           NewFileCase{Op::Make, FaultInjector::Pwrite, true},
                                           NewFileCase{Op::Make, kNamesNamedFile, true},
                                           NewFileCase{Op::Recover, FaultInjector::Pwrite, false},
                                           NewFileCase{Op::Recover, FaultInjector::Ftruncate, false},
                                           NewFileCase{Op::Recover, FaultInjector::Fsync, true}),
                         NewFileName);

TEST_F(WriteFaults, CopyFailureIsTheCopyNotice) {
  fs::path in = Input(Op::Make);
  FaultInjector faults;
  faults.FailAlways(FaultInjector::CopyFileRange, ENOSPC);
  EXPECT_FALSE(mox::MakeMoxFile(in, false));
  EXPECT_EQ(sink.notices, Strings{std::string(mox::notices::CopyFailed)});
  EXPECT_EQ(sink.details, Strings{"No space left on device"});
  EXPECT_EQ(ListDir(dir.path()), Strings{"data.bin"});
}

TEST_F(WriteFaults, NamedTemporaryFileWhereUnnamedOnesAreRefused) {
  fs::path in = Input(Op::Make);
  FaultInjector faults;
  faults.RefuseTmpfile();
  ASSERT_TRUE(mox::MakeMoxFile(in, false));
  EXPECT_EQ(ListDir(dir.path()), (Strings{"data.bin", "data.bin.mox"}));
  EXPECT_EQ(ReadFile(dir / "data.bin.mox"), moxBytes);
}

TEST_F(WriteFaults, TargetTakenWhileTheCopyWasMade) {
  fs::path in = Input(Op::Make);
  FaultInjector faults;
  fs::path target = dir / "data.bin.mox";
  faults.BeforeLinkat([](void* p) { WriteFile(*static_cast<fs::path*>(p), Bytes{'m', 'i', 'n', 'e'}); }, &target);
  EXPECT_FALSE(mox::MakeMoxFile(in, false));
  EXPECT_EQ(sink.notices, Strings{std::string(mox::notices::CopyFailed)});
  // The reason is about the file that took the name.
  EXPECT_EQ(sink.details, Strings{mox::io::Describe(EEXIST)});
  EXPECT_EQ(sink.detailFiles, std::vector<fs::path>{target});
  EXPECT_EQ(ReadFile(target), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(ListDir(dir.path()), (Strings{"data.bin", "data.bin.mox"}));
  EXPECT_EQ(ReadFile(in), plain);
}

#ifndef _WIN32  // MoveFileExW never replaces unless asked to: no fallbacks there
// Where RENAME_NOREPLACE is refused, and hard links too, renames still never replace.
TEST_F(WriteFaults, RenameFallbacks) {
  for (bool refuseLinks : {false, true}) {
    SCOPED_TRACE(refuseLinks ? "placeholder" : "link and unlink");
    sink.notices.clear();
    fs::path in = Input(Op::Make);
    {
      FaultInjector faults;
      faults.RefuseNoReplace();
      if (refuseLinks) faults.FailAlways(FaultInjector::Link, EPERM);
      ASSERT_TRUE(mox::MakeMoxFile(in, true));
      EXPECT_EQ(ListDir(dir.path()), Strings{"data.bin.mox"});
      EXPECT_EQ(ReadFile(dir / "data.bin.mox"), moxBytes);
      ASSERT_TRUE(mox::RecoverMoxFile(dir / "data.bin.mox", true));
      EXPECT_EQ(ListDir(dir.path()), Strings{"data.bin"});
      EXPECT_EQ(ReadFile(in), plain);

      WriteFile(dir / "data.bin.mox", Bytes{'k', 'e', 'e', 'p'});
      EXPECT_FALSE(mox::MakeMoxFile(in, true));
      EXPECT_EQ(sink.notices, Strings{std::string(mox::notices::RenameFailed)});
      EXPECT_EQ(ReadFile(dir / "data.bin.mox"), (Bytes{'k', 'e', 'e', 'p'}));
      EXPECT_EQ(ReadFile(in), plain);
      // Which way it went: plain renames over a placeholder, or hard links.
      EXPECT_GT(faults.Calls(refuseLinks ? FaultInjector::Renameat2 : FaultInjector::Link), 0);
    }
    fs::remove(dir / "data.bin.mox");
  }
}
#endif

}  // namespace

namespace {

// A write the system reported done but lost (a disk cache that failed, then a
// sync that says so): the rollback must not take the bytes it reads back for
// converted ones. Only the page digests tell what each page holds.
TEST_F(WriteFaults, ALostWriteIsNotUndoneBlindly) {
  for (Op op : {Op::Make, Op::Recover}) {
    for (int lost : {AtWrite(3), AtWrite(10), AtWrite(60)}) {
      SCOPED_TRACE(::testing::Message() << (op == Op::Make ? "make" : "recover") << ", lost pwrite " << lost);
      for (const auto& name : ListDir(dir.path())) fs::remove(dir / name);
      const fs::path in = Input(op);
      sink.details.clear();
      {
        FaultInjector faults;
        faults.LoseWriteAt(lost);
        faults.FailAt(FaultInjector::Fdatasync, 1, EIO);
        EXPECT_FALSE(Run(op, in, true));
      }
      EXPECT_EQ(ListDir(dir.path()), Strings{in.filename().string()}) << ::testing::PrintToString(sink.details);
      EXPECT_TRUE(FileEquals(in, op == Op::Make ? plain : moxBytes));
    }
  }
}

}  // namespace
}  // namespace mox::test
