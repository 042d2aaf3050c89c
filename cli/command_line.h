// SPDX-License-Identifier: MIT
// What the command line asks for, parsed without touching any file.
#pragma once

#include <string>
#include <vector>

namespace mox::cli {

enum class Action { Make, Recover, Check, Repair, Help, Version, UsageError };

// Whether progress is shown on stderr: by default only where it is a terminal.
enum class ProgressMode { Auto, On, Off };

struct Invocation {
  Action action = Action::UsageError;
  bool keep = false;                           // -k: leave the input, write a new file
  bool discard = false;                        // repair --discard: remove the journal, leave the file
  bool recursive = false;                      // -r: a folder stands for the files in it and below it
  ProgressMode progress = ProgressMode::Auto;  // --progress, --no-progress or -q
  std::vector<std::string> files;              // in the order given
  std::string error;                           // what is wrong, for UsageError
};

// moxshift-cli make|recover [-r|--recursive] [-k|--keep] [--progress|--no-progress|-q] [--] FILE...
// moxshift-cli check [-r|--recursive] [--] FILE...
// moxshift-cli repair [--discard] [--] FILE...
// moxshift-cli --help | --version
// Options may stand anywhere among the files until "--"; "-" alone is a file name,
// "" is none. An option of another command is a usage error.
Invocation ParseCommandLine(const std::vector<std::string>& args);

}  // namespace mox::cli
