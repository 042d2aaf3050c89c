// SPDX-License-Identifier: MIT
#include "window/logic/command_line.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace mox::window {
namespace {

// Turns the program's arguments into a WindowInvocation and builds the texts for help, version and
// usage errors. ParseWindowCommandLine makes one pass from left to right, asks OptionText whether
// an argument can be an option at all, and settles on help or version only after the pass, so both
// work wherever they stand. A usage error met during the pass returns at once and so wins over
// them. Nothing is printed here: the texts go back to the caller as strings.
constexpr const char* kUsage =
    "Usage: moxshift [--new-file] [--] [FILE...]\n"
    "  or:  moxshift --make|--recover|--check [--new-file] [--] FILE...\n"
    "  or:  moxshift --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "Opens the MOXSHIFT window with each FILE selected, as if it had been dropped.\n"
    "Every selected file is processed, one after the other, in the order given.\n"
    "\n"
    "Options:\n"
    "      --make      start Make on the files at once (each FILE into FILE.mox)\n"
    "      --recover   start Recover on the files at once (each MOX file back)\n"
    "      --check     start Check on the files at once (verify each MOX file)\n"
    "      --new-file  choose 새파일로 저장하기 (write the result as a new file);\n"
    "                  without it 원본에 덮어쓰기 (convert in place) is chosen\n"
    "  -h, --help      show this help and exit\n"
    "  -V, --version   show the version and exit\n"
    "      --          every argument after it is a FILE\n";

// The argument as ASCII when it is an option's shape (a "-" and more, nothing but
// ASCII), or nothing: a file name need not be text at all.
std::optional<std::string> OptionText(const std::filesystem::path& arg) {
  const auto& native = arg.native();
  // A lone "-" is too short to pass, so the caller keeps it as a file name.
  if (native.size() < 2 || native[0] != '-') return std::nullopt;
  std::string text;
  text.reserve(native.size());
  using Unit = std::make_unsigned_t<std::filesystem::path::value_type>;
  for (const auto c : native) {
    // Without the unsigned cast, a byte such as 0xC3 would be -61 where char is signed and slip
    // under the 0x7F test; as 195 it is refused.
    const auto unit = static_cast<Unit>(c);
    if (unit == 0 || unit > 0x7F) return std::nullopt;
    text.push_back(static_cast<char>(unit));
  }
  return text;
}

// Starts from a fresh WindowInvocation, so files and options gathered before the error are not
// handed on.
WindowInvocation UsageError(std::string error) {
  WindowInvocation inv;
  inv.action = WindowInvocation::Action::UsageError;
  inv.error = std::move(error);
  return inv;
}

}  // namespace

WindowInvocation ParseWindowCommandLine(const std::vector<std::filesystem::path>& args) {
  WindowInvocation inv;
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  for (const std::filesystem::path& arg : args) {
    if (arg.empty()) continue;
    // Once optionsEnded is set nothing counts as an option, not even a second "--", which then
    // becomes a file.
    const std::optional<std::string> option = optionsEnded ? std::nullopt : OptionText(arg);
    if (!option) {
      // An option's shape with more than ASCII in it is no option this knows.
      if (!optionsEnded && arg.native().size() > 1 && arg.native()[0] == '-') return UsageError("unrecognized option");
      inv.files.push_back(arg);
      continue;
    }
    const std::string& name = *option;
    std::optional<Command> command;
    if (name == "--") {
      optionsEnded = true;
    } else if (name == "-h" || name == "--help") {
      help = true;
    } else if (name == "-V" || name == "--version") {
      version = true;
    } else if (name == "--new-file") {
      inv.newFile = true;
    } else if (name == "--make") {
      command = Command::Make;
    } else if (name == "--recover") {
      command = Command::Recover;
    } else if (name == "--check") {
      command = Command::Check;
    } else {
      return UsageError("unrecognized option '" + name + "'");
    }
    if (command) {
      // Repeating the same command is accepted: "--make --make" passes, "--make --check" does not.
      if (inv.start && *inv.start != *command)
        return UsageError("only one of --make, --recover and --check may be given");
      inv.start = command;
    }
  }
  // Help comes before version, and both before the test for missing files, so "--make --help"
  // shows the help instead of an error. With neither a command nor files the action stays Open.
  if (help) {
    inv.action = WindowInvocation::Action::Help;
  } else if (version) {
    inv.action = WindowInvocation::Action::Version;
  } else if (inv.start && inv.files.empty()) {
    return UsageError("missing FILE");
  }
  return inv;
}

std::string WindowHelpText() { return std::string(kUsage) + kHelp; }

std::string WindowVersionText() { return std::string("moxshift ") + MOXSHIFT_VERSION + "\n"; }

std::string WindowUsageErrorText(const std::string& error) {
  return "moxshift: " + error + "\n" + kUsage + "Try 'moxshift --help' for more information.\n";
}

}  // namespace mox::window
