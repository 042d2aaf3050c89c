// SPDX-License-Identifier: MIT
// moxshift-cli as a script sees it: run as a process, its stdout, stderr and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "format/mox_format.h"
#include "moxshift/operations.h"
#include "platform/file_io.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

namespace mox::test {
namespace {

using mox::test::Bytes;
using mox::test::ReadFile;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr std::size_t kMin = static_cast<std::size_t>(mox::MinSourceSize);

struct Result {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  Bytes b = ReadFile(p);
  return std::string(b.begin(), b.end());
}

// Runs the program in `cwd` with `args`, capturing both streams through files.
Result RunCli(const fs::path& cwd, const Strings& args) {
  const fs::path outPath = cwd / ".stdout", errPath = cwd / ".stderr";
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(MOXSHIFT_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(MOXSHIFT_CLI, argv.data());
    ::_exit(127);
  }
  Result r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(outPath);
  r.err = Slurp(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return r;
}

std::string TrailerText(const fs::path& mox) {
  Bytes b = ReadFile(mox);
  return std::string(b.end() - 16, b.end() - 8);
}

class Cli : public ::testing::Test {
 protected:
  Result Run(const Strings& args) { return RunCli(dir.path(), args); }
  mox::test::TempDir dir;
};

TEST_F(Cli, UsageErrors) {
  struct Case {
    Strings args;
    std::string message;
  };
  std::vector<Case> cases = {
      {{}, "moxshift-cli: no command given\n"},
      {{"frobnicate", "a"}, "moxshift-cli: unknown command 'frobnicate'\n"},
      {{"--bogus"}, "moxshift-cli: unknown option '--bogus'\n"},
      {{"make"}, "moxshift-cli: no FILE given\n"},
      {{"recover", "-k"}, "moxshift-cli: no FILE given\n"},
      {{"make", ""}, "moxshift-cli: empty FILE name\n"},
      {{"check", "a", ""}, "moxshift-cli: empty FILE name\n"},
      {{"recover", "-k", "--", ""}, "moxshift-cli: empty FILE name\n"},
      {{"repair", "--discard"}, "moxshift-cli: no FILE given\n"},
      {{"repair", "--discard", ""}, "moxshift-cli: empty FILE name\n"},
      {{"repair", "--discard", "-k", "a"}, "moxshift-cli: unknown option '-k' for repair\n"},
  };
  // The options each command does not take, refused before its FILE and after it alike.
  const std::pair<const char*, Strings> refused[] = {
      {"make", {"-x", "--keep=yes", "--discard"}},
      {"recover", {"--discard"}},
      {"check", {"-k", "--progress", "--no-progress", "--discard"}},
      {"repair", {"-k", "-q", "--quiet", "--discard=yes", "-r", "--recursive"}},
  };
  for (const auto& [command, options] : refused) {
    for (const std::string& option : options) {
      const std::string message = "moxshift-cli: unknown option '" + option + "' for " + command + "\n";
      cases.push_back({{command, option, "a"}, message});
      cases.push_back({{command, "a", option}, message});
    }
  }
  for (const Case& c : cases) {
    Result r = Run(c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(
                  "Usage: moxshift-cli make [-r|--recursive] [-k|--keep] [--progress|--no-progress|-q] [--] FILE...\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(mox::test::ListDir(dir.path()), Strings{});  // nothing was touched or created
}

// GNU-style usage: the first form after "Usage:", each other one on an "  or:" line.
constexpr const char* kUsageLines =
    "Usage: moxshift-cli make [-r|--recursive] [-k|--keep] [--progress|--no-progress|-q] [--] FILE...\n"
    "  or:  moxshift-cli recover [-r|--recursive] [-k|--keep] [--progress|--no-progress|-q] [--] FILE...\n"
    "  or:  moxshift-cli check [-r|--recursive] [--] FILE...\n"
    "  or:  moxshift-cli repair [--discard] [--] FILE...\n"
    "  or:  moxshift-cli --help | --version\n";

TEST_F(Cli, HelpAndVersion) {
  for (const Strings& args : {Strings{"--help"}, Strings{"-h"}, Strings{"make", "--help"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(kUsageLines, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  Result v = Run({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("moxshift-cli ") + MOXSHIFT_VERSION + "\n");
}

// Every file is processed in order; a failure in the middle does not stop the rest.
TEST_F(Cli, BatchWithABadFileInTheMiddle) {
  const Bytes a = mox::test::MakeRandomFile(dir / "a.bin", kMin, 1);
  mox::test::MakeRandomFile(dir / "small.bin", 1000, 2);
  const Bytes c = mox::test::MakeRandomFile(dir / "c d.bin", kMin + 1, 3);

  Result made = Run({"make", "a.bin", "missing.bin", "small.bin", "c d.bin"});
  EXPECT_EQ(made.status, 1);
  EXPECT_EQ(made.out, "a.bin: SUCCESS!\nmissing.bin: FAILED!\nsmall.bin: FAILED!\nc d.bin: SUCCESS!\n");
  EXPECT_EQ(made.err,
            "moxshift-cli: missing.bin: No such file or directory\n"
            "moxshift-cli: small.bin: File size must lager then 20M bytes.\n");
  EXPECT_EQ(mox::test::ListDir(dir.path()), (Strings{"a.bin.mox", "c d.bin.mox", "small.bin"}));

  Result checked = Run({"check", "a.bin.mox", "small.bin", "c d.bin.mox"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out, "a.bin.mox: 0x" + TrailerText(dir / "a.bin.mox") +
                             " OK\nsmall.bin: CRC ERROR!\nc d.bin.mox: 0x" + TrailerText(dir / "c d.bin.mox") +
                             " OK\n");
  EXPECT_EQ(checked.err, "moxshift-cli: small.bin: File size must lager then 20M bytes.\n");

  Result kept = Run({"recover", "--keep", "a.bin.mox", "c d.bin.mox"});
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(kept.out, "a.bin.mox: SUCCESS!\nc d.bin.mox: SUCCESS!\n");
  EXPECT_EQ(kept.err, "");
  EXPECT_EQ(ReadFile(dir / "a.bin"), a);
  EXPECT_EQ(ReadFile(dir / "c d.bin"), c);

  // Both restored names exist now: the in-place recover must not replace them.
  Result refused = Run({"recover", "a.bin.mox"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "a.bin.mox: FAILED!\n");
  // The reason names the file in the way.
  EXPECT_EQ(refused.err, "moxshift-cli: a.bin.mox: Rename failed.\nmoxshift-cli: a.bin: File exists\n");

  Result copyRefused = Run({"recover", "-k", "a.bin.mox"});
  EXPECT_EQ(copyRefused.status, 1);
  EXPECT_EQ(copyRefused.out, "a.bin.mox: FAILED!\n");
  EXPECT_EQ(copyRefused.err,
            "moxshift-cli: a.bin.mox: Can't make newer file or already exist.\nmoxshift-cli: a.bin: File exists\n");
  Result makeRefused = Run({"make", "-k", "a.bin"});
  EXPECT_EQ(makeRefused.status, 1);
  EXPECT_EQ(makeRefused.out, "a.bin: FAILED!\n");
  EXPECT_EQ(makeRefused.err,
            "moxshift-cli: a.bin: Can't make newer file or already exist.\nmoxshift-cli: a.bin.mox: File exists\n");
}

// With -r a folder stands for its regular files and those below it, in byte
// order of the names, each command taking its own: make what is not MOX,
// recover and check the MOX files. Hidden files and folders and symbolic links
// are left alone. Without -r a folder is a FILE like any other.
TEST_F(Cli, RecursiveTakesTheFilesOfAFolder) {
  for (const char* folder : {"t/sub", "t/.git", "elsewhere"}) fs::create_directories(dir / folder);
  const Bytes b = mox::test::MakeRandomFile(dir / "t" / "b.bin", kMin, 1);
  const Bytes a = mox::test::MakeRandomFile(dir / "t" / "A.bin", kMin, 2);
  const Bytes c = mox::test::MakeRandomFile(dir / "t" / "sub" / "c.bin", kMin, 3);
  const Bytes hidden = mox::test::MakeRandomFile(dir / "t" / ".hidden.bin", kMin, 4);
  const Bytes git = mox::test::MakeRandomFile(dir / "t" / ".git" / "d.bin", kMin, 5);
  const Bytes outside = mox::test::MakeRandomFile(dir / "outside.bin", kMin, 6);
  fs::create_symlink(dir / "outside.bin", dir / "t" / "link.bin");
  fs::create_directory_symlink(dir / "elsewhere", dir / "t" / "folder-link");
  mox::test::MakeRandomFile(dir / "elsewhere" / "e.bin", kMin, 7);

  Result plain = Run({"make", "t"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "t: FAILED!\n");

  Result made = Run({"make", "-r", "t"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "t/A.bin: SUCCESS!\nt/b.bin: SUCCESS!\nt/sub/c.bin: SUCCESS!\n");
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(mox::test::ListDir(dir / "t"),
            (Strings{".git", ".hidden.bin", "A.bin.mox", "b.bin.mox", "folder-link", "link.bin", "sub"}));
  EXPECT_EQ(ReadFile(dir / "t" / ".hidden.bin"), hidden);
  EXPECT_EQ(ReadFile(dir / "t" / ".git" / "d.bin"), git);
  EXPECT_EQ(ReadFile(dir / "outside.bin"), outside);
  EXPECT_EQ(mox::test::ListDir(dir / "elsewhere"), Strings{"e.bin"});

  // A plain file beside the MOX files: check and recover pass it by.
  mox::test::MakeRandomFile(dir / "t" / "sub" / "new.bin", 1000, 8);
  Result checked = Run({"check", "--recursive", "t"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "t/A.bin.mox: 0x" + TrailerText(dir / "t" / "A.bin.mox") + " OK\nt/b.bin.mox: 0x" +
                             TrailerText(dir / "t" / "b.bin.mox") + " OK\nt/sub/c.bin.mox: 0x" +
                             TrailerText(dir / "t" / "sub" / "c.bin.mox") + " OK\n");

  // Files given beside the folder keep their place.
  Result recovered = Run({"recover", "-k", "-r", "t/sub", "t/A.bin.mox"});
  EXPECT_EQ(recovered.status, 0) << recovered.err;
  EXPECT_EQ(recovered.out, "t/sub/c.bin.mox: SUCCESS!\nt/A.bin.mox: SUCCESS!\n");
  EXPECT_EQ(ReadFile(dir / "t" / "sub" / "c.bin"), c);
  EXPECT_EQ(ReadFile(dir / "t" / "A.bin"), a);
  EXPECT_FALSE(fs::exists(dir / "t" / "b.bin"));
  EXPECT_EQ(ReadFile(dir / "t" / "b.bin.mox"), mox::test::ExpectedMox(b));

  // A folder with nothing for the command says so rather than do nothing in silence.
  fs::create_directories(dir / "none" / ".hidden");
  Result none = Run({"recover", "-r", "none"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "none: FAILED!\n");
  EXPECT_EQ(none.err, "moxshift-cli: none: No .mox file in the folder\n");
}

// A folder below that cannot be read is a failure with its reason, in its
// place; the rest is still done.
TEST_F(Cli, RecursiveTellsOfAFolderItCannotRead) {
  fs::create_directories(dir / "t" / "locked");
  mox::test::MakeRandomFile(dir / "t" / "a.bin", kMin, 1);
  mox::test::MakeRandomFile(dir / "t" / "locked" / "b.bin", kMin, 2);
  mox::test::MakeRandomFile(dir / "t" / "z.bin", kMin, 3);
  ASSERT_EQ(::chmod((dir / "t" / "locked").c_str(), 0300), 0);
  Result r;
  if (::geteuid() == 0) {
    // Root reads every folder: another user meets the refusal.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "t").c_str(), 0777), 0);
    const int status = InChild(4242, [&] {
      r = Run({"make", "-k", "-r", "t"});
      return r.status == 1 && r.out == "t/a.bin: SUCCESS!\nt/locked: FAILED!\nt/z.bin: SUCCESS!\n" &&
                     r.err == "moxshift-cli: t/locked: Can't read the folder: Permission denied\n"
                 ? 0
                 : 1;
    });
    EXPECT_EQ(status, 0);
  } else {
    r = Run({"make", "-k", "-r", "t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "t/a.bin: SUCCESS!\nt/locked: FAILED!\nt/z.bin: SUCCESS!\n");
    EXPECT_EQ(r.err, "moxshift-cli: t/locked: Can't read the folder: Permission denied\n");
  }
  EXPECT_EQ(mox::test::ListDir(dir / "t"), (Strings{"a.bin", "a.bin.mox", "locked", "z.bin", "z.bin.mox"}));
  ::chmod((dir / "t" / "locked").c_str(), 0700);
}

TEST_F(Cli, OptionsAnywhereAndDoubleDash) {
  const Bytes k = mox::test::MakeRandomFile(dir / "-k", kMin, 4);
  const Bytes b = mox::test::MakeRandomFile(dir / "b.bin", kMin, 5);
  Result r = Run({"make", "b.bin", "-k", "--", "-k"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "b.bin: SUCCESS!\n-k: SUCCESS!\n");
  // -k applied to both: the inputs stay.
  EXPECT_EQ(mox::test::ListDir(dir.path()), (Strings{"-k", "-k.mox", "b.bin", "b.bin.mox"}));
  EXPECT_EQ(ReadFile(dir / "-k"), k);
  EXPECT_EQ(ReadFile(dir / "b.bin"), b);
}

// repair --discard takes its options anywhere until "--", like the other
// commands, and gives each FILE one of its three lines, in order; it fails as a
// whole when any FILE failed. It never touches a file that has no journal.
TEST_F(Cli, DiscardGivesOneLinePerFile) {
  const Bytes plain = mox::test::MakeRandomFile(dir / "plain.bin", 1000, 15);
  const Bytes dash = mox::test::MakeRandomFile(dir / "--discard", 1000, 16);
  struct Case {
    Strings args;
    Strings files;  // as the result lines name them
  };
  const Case cases[] = {
      {{"repair", "--discard", "plain.bin"}, {"plain.bin"}},
      {{"repair", "plain.bin", "--discard", "missing.bin"}, {"plain.bin", "missing.bin"}},
      {{"repair", "--discard", "--", "--discard", "plain.bin"}, {"--discard", "plain.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Result r = Run(c.args);
    std::string expected;
    bool failed = false;
    std::size_t at = 0;
    for (const std::string& file : c.files) {
      const std::size_t end = r.out.find('\n', at);
      ASSERT_NE(end, std::string::npos) << r.out;
      const std::string line = r.out.substr(at, end - at);
      at = end + 1;
      const bool known = line == file + ": DISCARDED" || line == file + ": NOTHING TO DISCARD" ||
                         line == file + ": FAILED!";
      EXPECT_TRUE(known) << line;
      if (line == file + ": FAILED!") failed = true;
    }
    EXPECT_EQ(at, r.out.size()) << "one line per FILE, nothing else: " << r.out;
    EXPECT_EQ(r.status, failed ? 1 : 0) << r.err;
    for (std::size_t from = 0; from < r.err.size();) {
      std::size_t end = r.err.find('\n', from);
      ASSERT_NE(end, std::string::npos) << r.err;
      EXPECT_EQ(r.err.compare(from, 14, "moxshift-cli: "), 0) << r.err;
      from = end + 1;
    }
    EXPECT_EQ(mox::test::ListDir(dir.path()), (Strings{"--discard", "plain.bin"}));
    EXPECT_EQ(ReadFile(dir / "plain.bin"), plain);
    EXPECT_EQ(ReadFile(dir / "--discard"), dash);
  }
}

TEST_F(Cli, CrcMismatchIsReported) {
  mox::test::WriteFile(dir / "x.mox", mox::test::ExpectedMox(mox::test::RandomBytes(kMin, 6)));
  Bytes bytes = ReadFile(dir / "x.mox");
  bytes[10] ^= 1;
  mox::test::WriteFile(dir / "x.mox", bytes);
  Result r = Run({"check", "x.mox"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "x.mox: CRC ERROR!\n");
  EXPECT_EQ(r.err, "moxshift-cli: x.mox: Error - CRC not matched!\n");
}

// A file that another conversion holds: the command fails at once and says why.
TEST_F(Cli, ABusyFileIsRefused) {
  const Bytes plain = mox::test::RandomBytes(kMin, 8);
  mox::test::WriteFile(dir / "busy.bin", plain);
  mox::io::UniqueFd holder(::open((dir / "busy.bin").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(mox::io::LockFile(holder.get(), true), 0);
  Result r = Run({"make", "busy.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "busy.bin: FAILED!\n");
  EXPECT_EQ(r.err, "moxshift-cli: busy.bin: The file is being converted by another process.\n");
  EXPECT_EQ(ReadFile(dir / "busy.bin"), plain);
  holder.reset();
  EXPECT_EQ(Run({"make", "busy.bin"}).status, 0);
}

// Check meets an interrupted make: it says so and how to undo it, and writes
// nothing. The names in the message and in the command are escaped as names are.
// A journal that can no longer be used (the file was changed after the crash):
// repair fails, names the journal and says how to give it up; --discard does
// that and leaves the file exactly as it is.
TEST_F(Cli, RepairShowsTheWayOutAndDiscardTakesIt) {
  mox::test::WriteFile(dir / "cut.bin", mox::test::RandomBytes(kMin + 5, 10));
  ASSERT_TRUE(mox::test::InterruptInChild(dir / "cut.bin", /*make=*/true, 30));
  Bytes changed = ReadFile(dir / "cut.bin.mox");
  changed[100] ^= 1;
  mox::test::WriteFile(dir / "cut.bin.mox", changed);
  const std::string journal = mox::test::JournalIn(dir.path()).filename().string();
  ASSERT_FALSE(journal.empty());

  Result r = Run({"repair", "cut.bin.mox"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "cut.bin.mox: FAILED!\n");
  EXPECT_NE(r.err.find("(journal '" + journal + "') cannot be undone"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("moxshift-cli: cut.bin.mox: to keep the file as it is now and remove its journal, run: "
                       "moxshift-cli repair --discard -- cut.bin.mox\n"),
            std::string::npos)
      << r.err;
  r = Run({"repair", "--discard", "cut.bin.mox"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "cut.bin.mox: DISCARDED\n");
  EXPECT_NE(r.err.find("is given up: 'cut.bin.mox' is"), std::string::npos) << r.err;
  EXPECT_EQ(mox::test::ListDir(dir.path()), Strings{"cut.bin.mox"});
  EXPECT_EQ(ReadFile(dir / "cut.bin.mox"), changed);
  r = Run({"repair", "cut.bin.mox"});
  EXPECT_EQ(r.out, "cut.bin.mox: NOTHING TO REPAIR\n");
  r = Run({"repair", "missing.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "missing.bin: FAILED!\n");
  EXPECT_EQ(r.err, "moxshift-cli: missing.bin: No such file or directory\n");
}

TEST_F(Cli, CheckReportsAnInterruptedConversion) {
  struct Case {
    std::string name;      // of the file made; its MOX file is name + ".mox"
    std::string shown;     // the name in a message
    std::string moxShown;  // the MOX file's name, as a result line and a message show it
    std::string moxWord;   // the MOX file's name as a shell word
  };
  const Case cases[] = {
      {"cut.bin", "cut.bin", "cut.bin.mox", "cut.bin.mox"},
      {"my cut.bin", "my cut.bin", "my cut.bin.mox", "'my cut.bin.mox'"},
      // A right-to-left override would show "cut\u202Enib.bin.mox" as "cutxom.nib.bin".
      {"cut\xE2\x80\xAEnib.bin", "cut\\xE2\\x80\\xAEnib.bin", "$'cut\\xE2\\x80\\xAEnib.bin.mox'",
       "$'cut\\xE2\\x80\\xAEnib.bin.mox'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moxShown);
    for (const auto& name : mox::test::ListDir(dir.path())) fs::remove(dir / name);
    const std::string mox = c.name + ".mox";
    mox::test::WriteFile(dir / c.name, mox::test::RandomBytes(kMin + 5, 9));
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      mox::test::RecordingSink quiet;
      mox::ScopedNoticeSink installed(quiet);
      mox::test::FaultInjector faults;
      faults.ExitAt(mox::test::FaultInjector::Pwrite, 30);
      mox::MakeMoxFile(dir / c.name, true);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == mox::test::FaultInjector::kExitStatus);
    const Bytes halfway = ReadFile(dir / mox);
    const auto names = mox::test::ListDir(dir.path());
    Result r = Run({"check", mox});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.moxShown + ": CRC ERROR!\n");
    const std::string journal = mox::test::JournalIn(dir.path()).filename().string();
    EXPECT_EQ(r.err, "moxshift-cli: " + c.moxShown + ": An interrupted make of '" + c.shown + "' was found (journal '" +
                         journal +
                         "'); it must be repaired first; nothing was changed\n"
                         "moxshift-cli: " +
                         c.moxShown + ": to undo it, run: moxshift-cli repair -- " + c.moxWord + "\n");
    EXPECT_EQ(ReadFile(dir / mox), halfway);
    EXPECT_EQ(mox::test::ListDir(dir.path()), names);
    r = Run({"repair", mox});
    EXPECT_EQ(r.out, c.moxShown + ": REPAIRED\n");
    EXPECT_EQ(mox::test::ListDir(dir.path()), Strings{c.name});
  }
}

// Runs the program with some of its standard descriptors closed or redirected,
// and with a file size limit; returns the exit status (-signal when killed).
struct Surroundings {
  bool closeIn = false, closeOut = false, closeErr = false;
  const char* stdoutTo = nullptr;  // a path to open for stdout instead
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

int RunIn(const fs::path& cwd, const Strings& args, const Surroundings& s, std::string* err = nullptr) {
  const fs::path errPath = cwd.parent_path() / (cwd.filename().string() + ".stderr");
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (s.closeIn) ::close(0);
    if (s.stdoutTo) {
      int out = ::open(s.stdoutTo, O_WRONLY);
      if (out < 0 || ::dup2(out, 1) < 0) ::_exit(127);
      ::close(out);
    } else if (s.closeOut) {
      ::close(1);
    } else {
      int out = ::open("/dev/null", O_WRONLY);
      if (out < 0 || ::dup2(out, 1) < 0) ::_exit(127);
      ::close(out);
    }
    if (s.closeErr) {
      ::close(2);
    } else {
      int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (e < 0 || ::dup2(e, 2) < 0) ::_exit(127);
    }
    struct rlimit limit {
      s.fileSizeLimit, s.fileSizeLimit
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<char*> argv{const_cast<char*>(MOXSHIFT_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(MOXSHIFT_CLI, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (err) *err = s.closeErr ? std::string() : Slurp(errPath);
  fs::remove(errPath);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// With stdin, stdout and stderr closed (a daemon, a cron job), the files the
// program opens must not take their descriptors: no result line and no message
// may ever land in the user's file.
TEST_F(Cli, ClosedStandardDescriptorsNeverReachTheFile) {
  const Bytes plain = mox::test::RandomBytes(kMin + 5, 10);
  mox::test::WriteFile(dir / "quiet.bin", plain);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {  // an interrupted make, whose file then no longer matches its journal
    mox::test::RecordingSink quiet;
    mox::ScopedNoticeSink installed(quiet);
    mox::test::FaultInjector faults;
    faults.ExitAt(mox::test::FaultInjector::Pwrite, 30);
    mox::MakeMoxFile(dir / "quiet.bin", true);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Bytes halfway = ReadFile(dir / "quiet.bin.mox");
  halfway[5000] ^= 0xFF;
  mox::test::WriteFile(dir / "quiet.bin.mox", halfway);

  for (bool stdoutToo : {false, true}) {
    Surroundings closed;
    closed.closeIn = closed.closeErr = true;
    closed.closeOut = stdoutToo;
    for (const Strings& args :
         {Strings{"repair", "quiet.bin.mox"}, Strings{"check", "quiet.bin.mox"}, Strings{"recover", "quiet.bin.mox"}}) {
      SCOPED_TRACE(args[0] + (stdoutToo ? ", stdout closed too" : ""));
      EXPECT_EQ(RunIn(dir.path(), args, closed), 1);
      EXPECT_EQ(ReadFile(dir / "quiet.bin.mox"), halfway);
    }
  }
}

// A file size limit below what a conversion needs: the write fails with "File
// too large" instead of killing the program, and the file is put back.
TEST_F(Cli, AFileSizeLimitIsAFailureNotADeath) {
  const Bytes plain = mox::test::RandomBytes(kMin + 4096, 11);
  const Bytes mox = mox::test::ExpectedMox(plain);
  struct Case {
    const char* what;
    Strings args;
    const char* input;
    const Bytes* before;
    rlim_t limit;
  };
  const Case cases[] = {
      {"make in place, no room for the trailer", {"make", "f.bin"}, "f.bin", &plain, plain.size()},
      {"make -k, the copy cut short", {"make", "-k", "f.bin"}, "f.bin", &plain, kMin},
      {"recover in place, the tail beyond the limit", {"recover", "f.bin.mox"}, "f.bin.mox", &mox, kMin},
      {"recover -k", {"recover", "-k", "f.bin.mox"}, "f.bin.mox", &mox, kMin},
      // Limits inside the tail block, at no page or sector boundary of it.
      {"make in place, the limit inside the tail", {"make", "f.bin"}, "f.bin", &plain, plain.size() - 5'000'777},
      {"recover in place, the limit inside the tail",
       {"recover", "f.bin.mox"},
       "f.bin.mox",
       &mox,
       plain.size() - 5'000'777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : mox::test::ListDir(dir.path())) fs::remove(dir / name);
    mox::test::WriteFile(dir / c.input, *c.before);
    Surroundings limited;
    limited.fileSizeLimit = c.limit;
    std::string err;
    EXPECT_EQ(RunIn(dir.path(), c.args, limited, &err), 1);
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    EXPECT_EQ(mox::test::ListDir(dir.path()), Strings{c.input});
    EXPECT_EQ(ReadFile(dir / c.input), *c.before);
  }
}

// A failed write of the results is a failure of the command.
TEST_F(Cli, OutputErrorsAreFailures) {
  mox::test::WriteFile(dir / "o.bin", mox::test::RandomBytes(kMin, 12));
  Surroundings full;
  full.stdoutTo = "/dev/full";
  std::string err;
  EXPECT_EQ(RunIn(dir.path(), {"--help"}, full, &err), 1);
  EXPECT_EQ(err, "moxshift-cli: write error: No space left on device\n");
  EXPECT_EQ(RunIn(dir.path(), {"make", "o.bin"}, full, &err), 1);
  EXPECT_EQ(err, "moxshift-cli: write error: No space left on device\n");
  EXPECT_TRUE(fs::exists(dir / "o.bin.mox")) << "the conversion itself went through";
  Surroundings closed;
  closed.closeOut = true;
  EXPECT_EQ(RunIn(dir.path(), {"check", "o.bin.mox"}, closed, &err), 1);
  EXPECT_EQ(err, "moxshift-cli: write error: Bad file descriptor\n");
}

// One file, one line: names with control characters are written in the shell's
// $'...' form, so that no name can forge another file's result.
TEST_F(Cli, NamesCannotForgeLines) {
  const Bytes plain = mox::test::RandomBytes(kMin, 13);
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"victim.avi: SUCCESS!\nx", "$'victim.avi: SUCCESS!\\nx'"},
      {"cr\rname", "$'cr\\rname'"},
      {"tab\tand'quote\\", "$'tab\\tand\\'quote\\\\'"},
      // Looks like a quoted name itself: quoted, so it cannot pass for "a" newline "b".
      {"$'a\\nb'", "$'$\\'a\\\\nb\\''"},
      {"영화 파일.avi", "영화 파일.avi"},
      {"plain name's.avi", "plain name's.avi"},
      // C1 controls, which terminals obey too: CSI (U+009B) moves the cursor, so
      // that a later line could be written over; as UTF-8, and as a lone byte.
      {"a\xC2\x9B"
       "1A\xC2\x9B"
       "2Kb",
       "$'a\\xC2\\x9B1A\\xC2\\x9B2Kb'"},
      {"raw\x9B"
       "1A",
       "$'raw\\x9B1A'"},
      // Not C1: an overlong form of U+009B is no character, and its bytes are
      // looked at one by one; Latin-1 and other UTF-8 pass as they are.
      {"over\xE0\x82\x9B", "$'over\xE0\\x82\\x9B'"},
      {"caf\xE9 \xC2\xA0\xC3\xA9.avi", "caf\xE9 \xC2\xA0\xC3\xA9.avi"},
      // Bidirectional controls reorder what follows them: with U+202E, "a" RLO
      // "iva.exe" shows as "aexe.avi". Each is written as its UTF-8 bytes: the
      // embeddings and overrides U+202A to U+202E, the isolates U+2066 to U+2069,
      // and the line and paragraph separators U+2028 and U+2029.
      {"a\xE2\x80\xAEiva.exe", "$'a\\xE2\\x80\\xAEiva.exe'"},
      {"\xE2\x80\xAA"
       "lre",
       "$'\\xE2\\x80\\xAAlre'"},
      {"pdf\xE2\x80\xAC", "$'pdf\\xE2\\x80\\xAC'"},
      {"lri\xE2\x81\xA6"
       "x\xE2\x81\xA9"
       "pdi",
       "$'lri\\xE2\\x81\\xA6x\\xE2\\x81\\xA9pdi'"},
      {"line\xE2\x80\xA8sep", "$'line\\xE2\\x80\\xA8sep'"},
      {"para\xE2\x80\xA9sep", "$'para\\xE2\\x80\\xA9sep'"},
      // Their neighbours are characters like any other: U+2027, U+202F, U+2065, U+206A.
      {"a\xE2\x80\xA7"
       "b\xE2\x80\xAF"
       "c\xE2\x81\xA5"
       "d\xE2\x81\xAA",
       "a\xE2\x80\xA7"
       "b\xE2\x80\xAF"
       "c\xE2\x81\xA5"
       "d\xE2\x81\xAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    mox::test::WriteFile(dir / c.name, plain);
    Result r = Run({"make", c.name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.shown + ": SUCCESS!\n");
    r = Run({"make", c.name});  // gone now: one message line, one result line
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.shown + ": FAILED!\n");
    EXPECT_EQ(r.err, "moxshift-cli: " + c.shown + ": No such file or directory\n");
  }
}

// Progress goes to stderr only: by default only on a terminal, always with
// --progress, never with --no-progress or -q; the result lines stay as they are.
TEST_F(Cli, ProgressOnlyWhereAskedOrWatched) {
  const Bytes plain = mox::test::RandomBytes(kMin + 99, 14);
  struct Case {
    Strings options;
    bool shown;
  };
  const Case cases[] = {
      {{}, false}, {{"--progress"}, true}, {{"--no-progress"}, false}, {{"-q"}, false}, {{"--progress", "-q"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    for (const auto& name : mox::test::ListDir(dir.path())) fs::remove(dir / name);
    mox::test::WriteFile(dir / "p.bin", plain);
    Strings args{"make", "-k"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("p.bin");
    Result r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "p.bin: SUCCESS!\n");
    if (c.shown) {
      EXPECT_EQ(r.err.rfind("\rp.bin: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find('%'), std::string::npos);
      // The line is taken away before the result, and nothing else is left.
      EXPECT_TRUE(r.err.size() >= 4 && r.err.compare(r.err.size() - 4, 4, "\r\033[K") == 0) << r.err;
      EXPECT_EQ(r.err.find('\n'), std::string::npos);
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace mox::test
