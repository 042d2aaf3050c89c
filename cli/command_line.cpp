// SPDX-License-Identifier: MIT
#include "cli/command_line.h"

namespace mox::cli {
namespace {

// Every other field keeps its default, so files and flags gathered before the error never reach
// the caller.
Invocation Usage(std::string error) {
  Invocation inv;
  inv.action = Action::UsageError;
  inv.error = std::move(error);
  return inv;
}

Invocation Simple(Action action) {
  Invocation inv;
  inv.action = action;
  return inv;
}

bool IsHelp(const std::string& a) { return a == "-h" || a == "--help"; }
bool IsVersion(const std::string& a) { return a == "-V" || a == "--version"; }

}  // namespace

// args[0] must be the command itself, so the caller strips the program name first.
Invocation ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("no command given");
  const std::string& command = args[0];
  // Whatever follows a leading help or version option is not looked at, not even to reject it.
  if (IsHelp(command)) return Simple(Action::Help);
  if (IsVersion(command)) return Simple(Action::Version);

  Invocation inv;
  if (command == "make")
    inv.action = Action::Make;
  else if (command == "recover")
    inv.action = Action::Recover;
  else if (command == "check")
    inv.action = Action::Check;
  else if (command == "repair")
    inv.action = Action::Repair;
  else if (!command.empty() && command[0] == '-')
    return Usage("unknown option '" + command + "'");
  else
    return Usage("unknown command '" + command + "'");

  // Only make and recover convert, copy and take long enough to show progress.
  const bool converts = inv.action == Action::Make || inv.action == Action::Recover;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Tested before optionsEnded, so an empty name is refused even after "--".
    if (a.empty()) {
      // No file has this name; taken on, it would only fail later as if it were missing.
      return Usage("empty FILE name");
    } else if (optionsEnded || a.size() < 2 || a[0] != '-') {
      inv.files.push_back(a);
    } else if (a == "--") {
      // A second "--" is taken by the branch above and becomes a file name.
      optionsEnded = true;
    } else if ((a == "-r" || a == "--recursive") && inv.action != Action::Repair) {
      // With repair the condition fails and -r falls through to the unknown option error.
      inv.recursive = true;
    } else if ((a == "-k" || a == "--keep") && converts) {
      inv.keep = true;
    } else if (a == "--progress" && converts) {
      inv.progress = ProgressMode::On;
    } else if ((a == "--no-progress" || a == "-q" || a == "--quiet") && converts) {
      // The last progress option wins: "--progress -q" ends as Off.
      inv.progress = ProgressMode::Off;
    } else if (a == "--discard" && inv.action == Action::Repair) {
      inv.discard = true;
    } else if (IsHelp(a)) {
      // Arguments are judged left to right: "make --help --bad" gives help, "make --bad --help" a
      // usage error.
      return Simple(Action::Help);
    } else if (IsVersion(a)) {
      return Simple(Action::Version);
    } else {
      return Usage("unknown option '" + a + "' for " + command);
    }
  }
  // Also catches "make -k" and "make --", where options were read but no name.
  if (inv.files.empty()) return Usage("no FILE given");
  return inv;
}

}  // namespace mox::cli
