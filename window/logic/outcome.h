// SPDX-License-Identifier: MIT
// What a command's files came to, and what the window shows for it: the "Error"
// box of a failed file and the status when the command is done. Both windows show
// exactly these texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "window/logic/names.h"

namespace mox::window {

enum class Command { Make, Recover, Check };

// What came of one file.
struct FileOutcome {
  std::filesystem::path file;
  bool ok = false;
  std::uint32_t crc = 0;             // Check: the checksum computed
  bool interrupted = false;          // Check: an interrupted conversion was met
  bool stopped = false;              // a copy ended by a stop the user asked for
  std::vector<std::string> notices;  // the engine's fixed texts, in order
  std::vector<std::string> details;  // the reasons, in order
  // The file each reason is about, where that is not `file` (the one in the way of
  // a name the result needs); an empty path, or none at all, for `file` itself.
  std::vector<std::filesystem::path> detailFiles;
};

// The box for a failed file, titled texts::ErrorCaption with an error icon: the
// engine's notices, one to a line, as its text, and below them the reasons, each
// with the name of the file it is about. A failure without a notice shows its reasons as the text
// and nothing below.
struct ErrorBox {
  std::string text;
  std::string below;
  friend bool operator==(const ErrorBox&, const ErrorBox&) = default;
};

// The box `outcome` calls for: none when the engine said nothing, and none for a
// stop the user asked for (the status tells). `nameFile` names the file below a
// notice that has no reason to name it, as when several files are processed.
std::optional<ErrorBox> ErrorBoxFor(const FileOutcome& outcome, bool nameFile);

// How the window looks when a command is done.
struct Finish {
  std::string status;   // the status label's text
  bool clearSelection;  // the panel shows the prompt again and the selection is gone
  friend bool operator==(const Finish&, const Finish&) = default;
};

// The status after `command` on `fileCount` files, of which `outcomes` were begun
// (the rest were skipped after a stop). Make and Recover: "SUCCESS!" when every file
// succeeded, otherwise "FAILED!", and the selection goes; after a stop the user
// asked for (a copy stopped, or files skipped) no status, and what is left to do
// stays selected (RemainingSelection) so that the command can be tried again.
// Check: the last checksum when every file checked out, otherwise "CRC ERROR!",
// and no status after a stop; the files stay selected so that Recover can follow.
Finish FinishFor(Command command, const std::vector<FileOutcome>& outcomes, std::size_t fileCount);

// What stays selected after `command`'s work on `selection`, which came to
// `outcomes` of the `fileCount` files it stood for. After a stop the user asked for
// (FinishFor's), the files not done (the one stopped, those skipped after it, and
// those that failed) stay, in their order, and those done successfully go: a file
// converted in place is no longer where the selection names it. A selection that
// held folders (`hadFolders`) stays as it was, as the next command expands its
// folders anew; so does a Check's, which changed no file (Recover may follow it).
// Without a stop, the selection as it was; FinishFor tells whether it goes.
FileNames RemainingSelection(Command command, const FileNames& selection, bool hadFolders,
                             const std::vector<FileOutcome>& outcomes, std::size_t fileCount);

// Work shows its progress (and the Cancel button) once it has run this long, and
// the window looks at it this often.
inline constexpr int ProgressDelayMs = 500;
inline constexpr int ProgressTickMs = 100;

// How long work has been converting files, for the delay before its progress
// shows: the clock stands while the window shows a failed file's box, and no
// progress shows behind one. The times are a window's milliseconds from any start.
class WorkClock {
 public:
  void Start(std::int64_t now) {
    ran_ = 0;
    since_ = now;
    running_ = true;
  }
  // A box is up: the work waits for it.
  void Pause(std::int64_t now) {
    if (!running_) return;
    ran_ += now - since_;
    running_ = false;
  }
  void Resume(std::int64_t now) {
    if (running_) return;
    since_ = now;
    running_ = true;
  }
  std::int64_t Ran(std::int64_t now) const { return ran_ + (running_ ? now - since_ : 0); }
  // Whether the progress may show now: no box is up, and the work has run ProgressDelayMs.
  bool ProgressDue(std::int64_t now) const { return running_ && Ran(now) >= ProgressDelayMs; }

 private:
  std::int64_t ran_ = 0;    // before since_
  std::int64_t since_ = 0;  // when the clock last started or went on
  bool running_ = false;
};

// How far work has come, as the progress bar shows it.
struct Progress {
  std::size_t file = 0;    // the file under way, from 0
  std::int64_t done = 0;   // its bytes copied and converted so far
  std::int64_t total = 0;  // 0 until the operation has told
};

// Thousandths of the whole work, each file counting the same.
int ProgressPermille(const Progress& progress, std::size_t fileCount);
// What stands before the percentage: "2/3  " with several files, nothing with one.
std::string ProgressPrefix(const Progress& progress, std::size_t fileCount);
// The bar's text: the prefix and the whole percent, "2/3  45%".
std::string ProgressText(const Progress& progress, std::size_t fileCount);

}  // namespace mox::window
