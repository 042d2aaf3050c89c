// SPDX-License-Identifier: MIT
// Folders in a selection: the file layer's walk (order, what it never follows,
// what it cannot read) and the rule of which files a command takes from a folder.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "journal/journal.h"
#include "moxshift/folders.h"
#include "moxshift/process.h"
#include "platform/file_io.h"
#include "tests/support/test_support.h"

namespace mox::test {
namespace {

namespace io = mox::io;

class FolderWalk : public ::testing::Test {
 protected:
  // Writes a small file at `name` (UTF-8, '/' between names) below the test's
  // folder, making its folders.
  void Touch(const std::string& name) {
    const fs::path path = dir / io::PathFromBytes(name);
    fs::create_directories(path.parent_path());
    WriteFile(path, Bytes(10, 7));
  }
  // Each entry relative to the test's folder, with '/' between names; an
  // unreadable folder as "!" and its name.
  Strings Relative(const std::vector<mox::SelectedFile>& files) const {
    Strings out;
    for (const mox::SelectedFile& file : files) {
      const std::string name = Below(file.path);
      out.push_back(file.unreadable.empty() ? name : "!" + name);
    }
    return out;
  }
  // `path` below the test's folder as NameBytes gives it, with '/' between names.
  std::string Below(const fs::path& path) const {
    std::string name = io::NameBytes(path.lexically_relative(dir.path()));
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
  }
  Strings Expand(const std::string& folder, mox::FolderFiles kind) const {
    return Relative(mox::ExpandFolders({dir / folder}, kind));
  }
  // Symbolic links where the system lets this user make them (Windows asks for a
  // privilege or developer mode).
  bool Link(const fs::path& target, const std::string& name, bool folder) {
    std::error_code error;
    if (folder)
      fs::create_directory_symlink(target, dir / name, error);
    else
      fs::create_symlink(target, dir / name, error);
    return !error;
  }
  TempDir dir;
};

// Depth first, each folder's names in byte order, a subfolder's files at the
// subfolder's place: upper case before lower case, "sub" before "sub.bin", and
// a name beyond ASCII after every ASCII one. (No two names differ in case
// alone: Windows takes them for one.)
TEST_F(FolderWalk, NamesComeInByteOrderDepthFirst) {
  for (const char* name : {"t/b.bin", "t/a.bin", "t/C.bin", "t/sub.bin", "t/sub/z.bin", "t/sub/deeper/y.bin",
                           "t/sub/c.bin", "t/\xc3\xa9.bin", "t/_.bin", "t/empty/.keep"}) {
    Touch(name);
  }
  const Strings expected{"t/C.bin",     "t/_.bin",   "t/a.bin",       "t/b.bin", "t/sub/c.bin", "t/sub/deeper/y.bin",
                         "t/sub/z.bin", "t/sub.bin", "t/\xc3\xa9.bin"};
  EXPECT_EQ(Expand("t", mox::FolderFiles::PlainFiles), expected);
  // The same again: the order is the names', not the system's.
  EXPECT_EQ(Expand("t", mox::FolderFiles::PlainFiles), expected);

  Strings walked;
  io::WalkFolder(
      dir / "t", [](const std::string&, io::FileStatus::Type) { return true; },
      [&](const fs::path& file) { walked.push_back(Below(file)); },
      [&](const fs::path& folder, int error) { ADD_FAILURE() << folder << ": " << io::Describe(error); });
  Strings all = expected;
  all.push_back("t/empty/.keep");  // the walk takes what it is told to; hiding is the rule's
  std::sort(all.begin(), all.end());
  Strings sortedWalk = walked;
  std::sort(sortedWalk.begin(), sortedWalk.end());
  EXPECT_EQ(sortedWalk, all);
}

// Make takes what is not MOX, Recover and Check only MOX files (in any case);
// neither takes a hidden file, anything in a hidden folder, or a journal.
TEST_F(FolderWalk, EachCommandTakesItsOwnFilesAndNothingHidden) {
  const std::string journal = mox::JournalNamePrefix(1000, "a.bin") + "0123456789abcdef";
  for (const std::string& name :
       {std::string("t/a.bin"), std::string("t/a.bin.mox"), std::string("t/B.MOX"), std::string("t/.hidden.bin"),
        std::string("t/.hidden.mox"), std::string("t/.git/c.bin"), std::string("t/.git/c.mox"), "t/" + journal,
        std::string("t/mox"), std::string("t/sub/d.Mox")}) {
    Touch(name);
  }
  EXPECT_EQ(Expand("t", mox::FolderFiles::PlainFiles), (Strings{"t/a.bin", "t/mox"}));
  EXPECT_EQ(Expand("t", mox::FolderFiles::MoxFiles), (Strings{"t/B.MOX", "t/a.bin.mox", "t/sub/d.Mox"}));

  EXPECT_TRUE(mox::IsJournalName(journal));
  EXPECT_FALSE(mox::IsJournalName("moxshift-journal-1000"));
  for (const mox::FolderFiles kind : {mox::FolderFiles::PlainFiles, mox::FolderFiles::MoxFiles}) {
    EXPECT_FALSE(mox::TakenFromFolder(io::PathFromBytes(journal), kind));
    EXPECT_FALSE(mox::TakenFromFolder(io::PathFromBytes(journal + ".mox"), kind));
    EXPECT_FALSE(mox::TakenFromFolder(".x.mox", kind));
    EXPECT_FALSE(mox::TakenFromFolder(".x", kind));
  }
  EXPECT_TRUE(mox::TakenFromFolder("x.bin", mox::FolderFiles::PlainFiles));
  EXPECT_FALSE(mox::TakenFromFolder("x.bin", mox::FolderFiles::MoxFiles));
  EXPECT_TRUE(mox::TakenFromFolder("x.MoX", mox::FolderFiles::MoxFiles));
  EXPECT_FALSE(mox::TakenFromFolder("x.MoX", mox::FolderFiles::PlainFiles));
}

// Files in a selection stay as given, in their place, MOX or not; only folders
// are expanded, a hidden folder named by the user among them.
TEST_F(FolderWalk, OnlyFoldersAreExpandedInTheirPlace) {
  for (const char* name : {"one.bin", "t/a.bin", ".h/b.bin", "two.mox"}) Touch(name);
  const std::vector<fs::path> selection{dir / "two.mox", dir / "t", dir / "missing", dir / ".h", dir / "one.bin"};
  EXPECT_EQ(Relative(mox::ExpandFolders(selection, mox::FolderFiles::PlainFiles)),
            (Strings{"two.mox", "t/a.bin", "missing", ".h/b.bin", "one.bin"}));
  fs::create_directories(dir / "empty" / "below");
  Touch("empty/.only-hidden");
  EXPECT_EQ(Relative(mox::ExpandFolders({dir / "empty", dir / "one.bin"}, mox::FolderFiles::PlainFiles)),
            (Strings{"!empty", "one.bin"}));
  EXPECT_TRUE(mox::IsFolder(dir / "t"));
  EXPECT_FALSE(mox::IsFolder(dir / "one.bin"));
  EXPECT_FALSE(mox::IsFolder(dir / "missing"));
}

// A symbolic link inside a folder is never followed, to a folder or to a file:
// what it points to may lie outside the folder the user gave. A link given by
// name is the user's own choice, and is followed.
TEST_F(FolderWalk, SymbolicLinksInAFolderAreNotFollowed) {
  for (const char* name : {"t/a.bin", "elsewhere/b.bin", "elsewhere/c.mox", "outside.bin"}) Touch(name);
  if (!Link(dir / "elsewhere", "t/folder-link", true) || !Link(dir / "outside.bin", "t/file-link.bin", false) ||
      !Link(dir / "t", "t-link", true)) {
    GTEST_SKIP() << "this user may not make symbolic links here";
  }
  EXPECT_EQ(Expand("t", mox::FolderFiles::PlainFiles), Strings{"t/a.bin"});
  // Nothing for Recover there: the folder says so itself.
  const std::vector<mox::SelectedFile> none = mox::ExpandFolders({dir / "t"}, mox::FolderFiles::MoxFiles);
  EXPECT_EQ(Relative(none), Strings{"!t"});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].unreadable, mox::EmptyFolderText(mox::FolderFiles::MoxFiles));
  EXPECT_EQ(none[0].unreadable, "No .mox file in the folder");
  EXPECT_EQ(Expand("t-link", mox::FolderFiles::PlainFiles), Strings{"t-link/a.bin"});

  std::vector<io::FolderItem> items;
  ASSERT_EQ(io::ListFolder(dir / "t", items), 0);
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].type, io::FileStatus::Regular);       // a.bin
  EXPECT_EQ(items[1].type, io::FileStatus::SymbolicLink);  // file-link.bin
  EXPECT_EQ(items[2].type, io::FileStatus::SymbolicLink);  // folder-link
}

// A folder that cannot be listed is neither skipped in silence nor the end of
// the rest: it stands at its place with the system's reason, and the files
// around it are still taken.
TEST_F(FolderWalk, AnUnreadableFolderIsAFailureInItsPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder this user cannot list is a Linux test here";
#else
  for (const char* name : {"t/a.bin", "t/locked/b.bin", "t/z.bin"}) Touch(name);
  ASSERT_EQ(::chmod((dir / "t" / "locked").c_str(), 0300), 0);  // may be entered, not listed
  const Strings expected{"t/a.bin", "!t/locked", "t/z.bin"};
  const std::string reason = mox::UnreadableFolderText(EACCES);
  EXPECT_EQ(reason, "Can't read the folder: Permission denied");
  auto check = [&] {
    const std::vector<mox::SelectedFile> files = mox::ExpandFolders({dir / "t"}, mox::FolderFiles::PlainFiles);
    bool ok = Relative(files) == expected && files[1].unreadable == reason;
    EXPECT_EQ(Relative(files), expected);
    return ok ? 0 : 1;
  };
  if (::geteuid() == 0) {
    // Root reads every folder: another user meets the refusal.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "t").c_str(), 0755), 0);
    EXPECT_EQ(InChild(4242, check), 0);
  } else {
    EXPECT_EQ(check(), 0);
  }
  ::chmod((dir / "t" / "locked").c_str(), 0700);
#endif
}

}  // namespace
}  // namespace mox::test
