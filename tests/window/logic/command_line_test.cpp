// SPDX-License-Identifier: MIT
// The window's command line, as both windows read it: the files as given, the
// command to start at once and its mode, --help and --version, and "--".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "window/logic/command_line.h"

namespace mox::test {
namespace {

using mox::window::Command;
using mox::window::FileNames;
using mox::window::ParseWindowCommandLine;
using mox::window::WindowInvocation;
using Action = mox::window::WindowInvocation::Action;

WindowInvocation Parse(const std::vector<std::string>& args) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(args.size());
  for (const std::string& arg : args) paths.emplace_back(arg);
  return ParseWindowCommandLine(paths);
}

FileNames Files(const std::vector<std::string>& names) {
  FileNames files;
  files.reserve(names.size());
  for (const std::string& name : names) files.emplace_back(name);
  return files;
}

TEST(WindowCommandLine, FilesAloneOpenTheWindowWithThemInOrder) {
  const WindowInvocation inv = Parse({"b.avi", "/x/a.avi.mox", "-", "c"});
  EXPECT_EQ(inv.action, Action::Open);
  EXPECT_FALSE(inv.start.has_value());
  EXPECT_FALSE(inv.newFile);
  EXPECT_EQ(inv.files, Files({"b.avi", "/x/a.avi.mox", "-", "c"}));
}

TEST(WindowCommandLine, NothingOpensTheWindowEmptyAndEmptyArgumentsAreNoFiles) {
  EXPECT_EQ(Parse({}).action, Action::Open);
  const WindowInvocation inv = Parse({"", "a", ""});
  EXPECT_EQ(inv.action, Action::Open);
  EXPECT_EQ(inv.files, Files({"a"}));
}

TEST(WindowCommandLine, HelpAndVersionInBothSpellings) {
  EXPECT_EQ(Parse({"--help"}).action, Action::Help);
  EXPECT_EQ(Parse({"-h"}).action, Action::Help);
  EXPECT_EQ(Parse({"--version"}).action, Action::Version);
  EXPECT_EQ(Parse({"-V"}).action, Action::Version);
  EXPECT_EQ(Parse({"a", "--version", "b"}).action, Action::Version);
  EXPECT_EQ(Parse({"--version", "--help"}).action, Action::Help);
}

TEST(WindowCommandLine, AfterTheEndOfOptionsEveryArgumentIsAFile) {
  const WindowInvocation inv = Parse({"a", "--", "--version", "--make", "--", "-h"});
  EXPECT_EQ(inv.action, Action::Open);
  EXPECT_FALSE(inv.start.has_value());
  EXPECT_EQ(inv.files, Files({"a", "--version", "--make", "--", "-h"}));
}

TEST(WindowCommandLine, EachCommandStartsOnTheFilesInPlaceByDefault) {
  const std::vector<std::pair<std::string, Command>> commands = {
      {"--make", Command::Make}, {"--recover", Command::Recover}, {"--check", Command::Check}};
  for (const auto& [option, command] : commands) {
    const WindowInvocation inv = Parse({option, "a", "b"});
    EXPECT_EQ(inv.action, Action::Open) << option;
    ASSERT_TRUE(inv.start.has_value()) << option;
    EXPECT_EQ(*inv.start, command) << option;
    EXPECT_FALSE(inv.newFile) << option;
    EXPECT_EQ(inv.files, Files({"a", "b"})) << option;
  }
}

TEST(WindowCommandLine, NewFileChoosesTheModeWhereverItStands) {
  WindowInvocation inv = Parse({"a", "--new-file", "--recover", "--", "--x"});
  EXPECT_EQ(inv.action, Action::Open);
  ASSERT_TRUE(inv.start.has_value());
  EXPECT_EQ(*inv.start, Command::Recover);
  EXPECT_TRUE(inv.newFile);
  EXPECT_EQ(inv.files, Files({"a", "--x"}));
  inv = Parse({"--new-file", "a"});
  EXPECT_EQ(inv.action, Action::Open);
  EXPECT_FALSE(inv.start.has_value());
  EXPECT_TRUE(inv.newFile);
}

TEST(WindowCommandLine, UsageErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--bogus", "a"},
                                                                                    {"-x"},
                                                                                    {"--make"},
                                                                                    {"--check", "--"},
                                                                                    {"--make", "--recover", "a"},
                                                                                    {"--make=a"},
                                                                                    {"-\xc3\xa9"},
                                                                                    {"--Make", "a"}}) {
    const WindowInvocation inv = Parse(args);
    EXPECT_EQ(inv.action, Action::UsageError) << args.front();
    EXPECT_FALSE(inv.error.empty()) << args.front();
  }
  // The same command twice is that command.
  EXPECT_EQ(Parse({"--make", "a", "--make"}).action, Action::Open);
}

TEST(WindowCommandLine, NamesAreKeptExactAmongTheOptions) {
#ifdef _WIN32
  // Windows hands its arguments over as UTF-16.
  const std::filesystem::path name(L"\uD30C\uC77C.avi");
#else
  // A Linux name need not be UTF-8.
  const std::filesystem::path name("\xff\xfe.avi");
#endif
  const WindowInvocation inv = ParseWindowCommandLine({std::filesystem::path("--make"), name});
  EXPECT_EQ(inv.action, Action::Open);
  ASSERT_TRUE(inv.start.has_value());
  EXPECT_EQ(*inv.start, Command::Make);
  EXPECT_EQ(inv.files, FileNames{name});
}

TEST(WindowCommandLine, TheTextsNameTheProgramAndEveryOption) {
  const std::string help = mox::window::WindowHelpText();
  EXPECT_EQ(help.rfind("Usage: moxshift ", 0), 0U);
  for (const char* option : {"--make", "--recover", "--check", "--new-file", "--help", "-h", "--version", "-V", "--"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_EQ(mox::window::WindowVersionText(), std::string("moxshift ") + MOXSHIFT_VERSION + "\n");
  const std::string error = mox::window::WindowUsageErrorText("what");
  EXPECT_EQ(error.rfind("moxshift: what\nUsage: moxshift ", 0), 0U);
  EXPECT_NE(error.find("Try 'moxshift --help'"), std::string::npos);
}

}  // namespace
}  // namespace mox::test
