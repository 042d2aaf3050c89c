// SPDX-License-Identifier: MIT
// The window's command line, read the same way by both windows:
//   moxshift [--make|--recover|--check] [--new-file] [--] [FILE...]
//   moxshift --help | --version
// Options may stand anywhere among the files until "--"; after it every argument
// is a file, so that a file named "--version" can still be given. "-" alone is a
// file name, "" is none. The files are kept as given: making them absolute is the
// window's part.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "window/logic/names.h"
#include "window/logic/outcome.h"

namespace mox::window {

struct WindowInvocation {
  enum class Action { Open, Help, Version, UsageError };
  Action action = Action::Open;
  std::optional<Command> start;  // --make, --recover or --check: started on the files at once
  bool newFile = false;          // --new-file: 새파일로 저장하기 chosen at start instead of in place
  FileNames files;               // in the order given
  std::string error;             // what is wrong, for UsageError
};

// The arguments after the program's name; on Windows as UTF-16, on Linux as bytes.
WindowInvocation ParseWindowCommandLine(const std::vector<std::filesystem::path>& args);

// What --help prints: the usage lines and what each option does.
std::string WindowHelpText();
// What --version prints: "moxshift VERSION" and a newline.
std::string WindowVersionText();
// What a usage error prints: the error, the usage lines and where to find more.
std::string WindowUsageErrorText(const std::string& error);

}  // namespace mox::window
