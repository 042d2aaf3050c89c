// SPDX-License-Identifier: MIT
#include "cli/cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/quoting.h"
#include "moxshift/folders.h"
#include "moxshift/notice.h"
#include "moxshift/operations.h"
#include "moxshift/process.h"

namespace mox::cli {
namespace {

constexpr const char* kProgram = "moxshift-cli";

constexpr const char* kUsage =
    "Usage: moxshift-cli make [-r|--recursive] [-k|--keep] [--progress|--no-progress|-q] [--] FILE...\n"
    "  or:  moxshift-cli recover [-r|--recursive] [-k|--keep] [--progress|--no-progress|-q] [--] FILE...\n"
    "  or:  moxshift-cli check [-r|--recursive] [--] FILE...\n"
    "  or:  moxshift-cli repair [--discard] [--] FILE...\n"
    "  or:  moxshift-cli --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "Scrambles the first and last 10,240,000 bytes of large files into MOX files\n"
    "and turns MOX files back into the files they were made from.\n"
    "\n"
    "Commands:\n"
    "  make     turn each FILE (at least 20,480,000 bytes) into FILE.mox\n"
    "  recover  turn each MOX file back, named without its last extension\n"
    "  check    verify each MOX file without changing it and print its checksum\n"
    "  repair   undo a make or recover that was interrupted (killed, power lost);\n"
    "           make and recover do this by themselves first, check only reports it\n"
    "\n"
    "Options:\n"
    "  -r, --recursive    a FILE that is a folder stands for the regular files in it\n"
    "                     and below it, in byte order of their names: for make those\n"
    "                     without the .mox extension, for recover and check those with\n"
    "                     it; hidden files and folders, journals and symbolic links are\n"
    "                     left out, and a folder that cannot be read or holds none fails\n"
    "  -k, --keep         keep the input and write the result as a new file;\n"
    "                     without it the input is renamed and converted in place\n"
    "      --progress     show progress on standard error even where it is not a terminal\n"
    "  -q, --no-progress  show no progress (shown by default on a terminal)\n"
    "      --discard      for repair: give up an interrupted make or recover that\n"
    "                     cannot be undone, leaving the file as it is now\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Each FILE gets one line on standard output: \"FILE: SUCCESS!\" or \"FILE: FAILED!\"\n"
    "for make and recover, \"FILE: 0x<checksum> OK\" or \"FILE: CRC ERROR!\" for check,\n"
    "\"FILE: REPAIRED\", \"FILE: NOTHING TO REPAIR\" or \"FILE: FAILED!\" for repair,\n"
    "\"FILE: DISCARDED\", \"FILE: NOTHING TO DISCARD\" or \"FILE: FAILED!\" for repair --discard.\n"
    "Exit status: 0 when every FILE succeeded, 1 when any failed, 2 for a usage error.\n";

// Prefixes every message of the engine with the file it is about, each message
// on one line of its own.
class FileNoticeSink final : public NoticeSink {
 public:
  void SetFile(const std::string& file) { file_ = QuoteName(file); }
  // A progress line to take away before a message is written.
  void SetProgress(TerminalProgress* progress) { progress_ = progress; }
  void Notice(std::string_view text) override { Print(text); }
  void Detail(std::string_view text) override { Print(text); }
  // A reason about another file (the one in the way of the result's name) names it.
  void DetailAbout(const std::filesystem::path& file, std::string_view text) override {
    Print(QuoteName(io::NameBytes(file)), text);
  }

 private:
  void Print(std::string_view text) { Print(file_, text); }
  void Print(const std::string& file, std::string_view text) {
    if (progress_) progress_->Clear();
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, file.c_str(), EscapeControls(text).c_str());
  }
  std::string file_;
  TerminalProgress* progress_ = nullptr;
};

// The line of a repair or a discard: `doneText` when it did `done`, FAILED! when
// it failed, `nothingText` when there was nothing to do; true unless it failed.
template <typename Result>
bool PrintOutcome(const char* file, Result result, Result done, const char* doneText, const char* nothingText) {
  std::printf("%s: %s\n", file, result == done ? doneText : result == Result::Failed ? "FAILED!" : nothingText);
  return result != Result::Failed;
}

// The files the command works on: those given, in order, and with -r, each
// folder among them as the regular files it stands for. A folder that cannot
// be read stays as it is, marked by its reason in `unreadable`.
struct FileToProcess {
  std::string name;
  std::string unreadable;
};
std::vector<FileToProcess> FilesToProcess(const Invocation& inv) {
  std::vector<FileToProcess> files;
  if (!inv.recursive) {
    for (const std::string& file : inv.files) files.push_back({file, {}});
    return files;
  }
  std::vector<std::filesystem::path> given;
  for (const std::string& file : inv.files) given.push_back(io::PathFromBytes(file));
  const FolderFiles kind = inv.action == Action::Make ? FolderFiles::PlainFiles : FolderFiles::MoxFiles;
  for (SelectedFile& file : ExpandFolders(given, kind)) files.push_back({io::NameBytes(file.path), file.unreadable});
  return files;
}

bool ProcessFile(const Invocation& inv, bool showProgress, FileNoticeSink& sink, const std::string& argument) {
  const Action action = inv.action;
  const bool keep = inv.keep;
  const std::filesystem::path path = io::PathFromBytes(argument);
  const std::string quoted = QuoteName(argument);
  const char* file = quoted.c_str();
  if (action == Action::Repair && inv.discard) {
    return PrintOutcome(file, DiscardJournal(path), DiscardResult::Discarded, "DISCARDED", "NOTHING TO DISCARD");
  }
  if (action == Action::Repair) {
    bool stuck = false;
    RepairResult result = RepairMoxFile(path, &stuck);
    if (result == RepairResult::Failed && stuck) {
      // Another try cannot help: only giving the conversion up gets the file free.
      std::fprintf(stderr,
                   "%s: %s: to keep the file as it is now and remove its journal, run: %s repair --discard -- %s\n",
                   kProgram, file, kProgram, ShellWord(argument).c_str());
    }
    return PrintOutcome(file, result, RepairResult::Repaired, "REPAIRED", "NOTHING TO REPAIR");
  }
  if (action == Action::Check) {
    std::uint32_t crc = 0;
    bool interrupted = false;
    bool ok = CheckMoxFile(path, crc, &interrupted);
    if (interrupted) {
      // Check never repairs: say how to.
      std::fprintf(stderr, "%s: %s: to undo it, run: %s repair -- %s\n", kProgram, file, kProgram,
                   ShellWord(argument).c_str());
    }
    if (ok)
      std::printf("%s: 0x%08X OK\n", file, static_cast<unsigned>(crc));
    else
      std::printf("%s: CRC ERROR!\n", file);
    return ok;
  }
  std::optional<TerminalProgress> progress;
  if (showProgress) progress.emplace(stderr, quoted, /*quietStart=*/inv.progress == ProgressMode::Auto);
  sink.SetProgress(progress ? &*progress : nullptr);
  ProgressSink* report = progress ? &*progress : nullptr;
  bool ok = action == Action::Make ? MakeMoxFile(path, !keep, report) : RecoverMoxFile(path, !keep, report);
  sink.SetProgress(nullptr);
  progress.reset();  // the line goes before the result's
  std::printf("%s: %s\n", file, ok ? "SUCCESS!" : "FAILED!");
  return ok;
}

// Standard output is where scripts read the results: a failure to write them is
// a failure of the command, told on stderr.
int CloseStdout(int status) {
  // fflush reports what fails now, ferror what failed in an earlier flush, such as the one after
  // each file in RunCli.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    std::fprintf(stderr, "%s: write error: %s\n", kProgram, std::strerror(error));
    return status == 2 ? 2 : 1;
  }
  return status;
}

}  // namespace

int RunCli(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Invocation inv = ParseCommandLine(args);
  switch (inv.action) {
    case Action::Help:
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return CloseStdout(0);
    case Action::Version:
      std::printf("%s %s\n", kProgram, MOXSHIFT_VERSION);
      return CloseStdout(0);
    case Action::UsageError:
      std::fprintf(stderr, "%s: %s\n", kProgram, inv.error.c_str());
      std::fputs(kUsage, stderr);
      std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
      return 2;
    default:
      break;
  }

  // Progress only where a person watches, unless asked otherwise.
  const bool showProgress = inv.progress == ProgressMode::On ||
                            (inv.progress == ProgressMode::Auto && ::isatty(STDERR_FILENO));
  FileNoticeSink sink;
  ScopedNoticeSink installed(sink);
  bool allOk = true;
  for (const FileToProcess& file : FilesToProcess(inv)) {
    sink.SetFile(file.name);
    if (!file.unreadable.empty()) {
      // A folder left out is a failure to tell, not a silence.
      sink.Detail(file.unreadable);
      std::printf("%s: FAILED!\n", QuoteName(file.name).c_str());
      allOk = false;
    } else if (!ProcessFile(inv, showProgress, sink, file.name)) {
      allOk = false;
    }
    std::fflush(stdout);  // keep the outcome lines in step with the messages on stderr
  }
  return CloseStdout(allOk ? 0 : 1);
}

}  // namespace mox::cli
