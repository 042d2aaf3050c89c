// SPDX-License-Identifier: MIT
// The command-line parser on any arguments (split at NUL bytes).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"

using mox::cli::Action;

// Turns the input into arguments, parses them once, and aborts when the result breaks a rule for
// the action it reports.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  // What follows the last NUL is an argument too, even when empty: "a\0" gives "a" and "", while
  // empty input gives no arguments.
  if (size > 0) args.push_back(current);

  const auto inv = mox::cli::ParseCommandLine(args);
  switch (inv.action) {
    case Action::UsageError:
      if (inv.error.empty()) std::abort();
      break;
    case Action::Make:
    case Action::Recover:
    case Action::Check:
    case Action::Repair:
      // Fewer files than arguments: at least one argument must have been taken as something else.
      if (inv.files.empty() || inv.files.size() >= args.size()) std::abort();
      // Only Make and Recover may carry keep or a progress mode other than Auto.
      if ((inv.keep || inv.progress != mox::cli::ProgressMode::Auto) && inv.action != Action::Make &&
          inv.action != Action::Recover)
        std::abort();
      if (inv.discard && inv.action != Action::Repair) std::abort();
      for (const auto& file : inv.files)
        if (file.empty()) std::abort();
      break;
    case Action::Help:
    case Action::Version:
      break;
  }
  return 0;
}
