// SPDX-License-Identifier: MIT
#include "window/logic/outcome.h"

#include <algorithm>

#include "moxshift/utf8.h"
#include "window/logic/names.h"
#include "window/logic/texts.h"

namespace mox::window {
namespace {

// Turns the outcomes of a command's files into what the window shows: a box for a failed file, the
// final status, the selection left over and the progress text. FinishFor and RemainingSelection
// both ask EndedByStop, so status and selection agree on whether a stop took place. The functions
// work on their arguments alone and keep no state between calls.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// Files left out or a copy ended by a stop: whatever the command, the user asked for it.
bool EndedByStop(const std::vector<FileOutcome>& outcomes, std::size_t fileCount) {
  return outcomes.size() != fileCount ||
         std::any_of(outcomes.begin(), outcomes.end(), [](const FileOutcome& o) { return o.stopped; });
}

}  // namespace

std::optional<ErrorBox> ErrorBoxFor(const FileOutcome& outcome, bool nameFile) {
  if (outcome.stopped) return std::nullopt;
  const std::string name = DisplayName(outcome.file);
  std::vector<std::string> reasons;
  for (std::size_t i = 0; i < outcome.details.size(); ++i) {
    // detailFiles may be shorter than details, so the index is tested before the entry is read.
    const bool other = i < outcome.detailFiles.size() && !outcome.detailFiles[i].empty();
    reasons.push_back((other ? DisplayName(outcome.detailFiles[i]) : name) + ": " +
                      mox::WellFormedUtf8(outcome.details[i]));
  }
  // The hint is joined to the last reason, so without reasons it does not appear.
  if (outcome.interrupted && !reasons.empty()) reasons.back() += texts::UndoneByMakeOrRecover;

  if (outcome.notices.empty()) {
    if (reasons.empty()) return std::nullopt;
    return ErrorBox{JoinLines(reasons), {}};
  }
  std::vector<std::string> notices;
  for (const std::string& notice : outcome.notices) notices.push_back(mox::WellFormedUtf8(notice));
  // nameFile matters only without reasons, since each reason already starts with a file name.
  std::string below = reasons.empty() ? (nameFile ? name : std::string()) : JoinLines(reasons);
  return ErrorBox{JoinLines(notices), std::move(below)};
}

Finish FinishFor(Command command, const std::vector<FileOutcome>& outcomes, std::size_t fileCount) {
  const bool allOk = std::all_of(outcomes.begin(), outcomes.end(), [](const FileOutcome& o) { return o.ok; });
  // After a stop the status says nothing.
  if (EndedByStop(outcomes, fileCount)) return {std::string(), false};
  if (command == Command::Check) {
    // all_of is true for an empty list, so emptiness is tested separately; this also keeps back()
    // valid below.
    if (!allOk || outcomes.empty()) return {std::string(texts::CrcError), false};
    return {texts::CheckedOk(outcomes.back().crc), false};
  }
  return {std::string(allOk ? texts::Success : texts::Failed), true};
}

FileNames RemainingSelection(Command command, const FileNames& selection, bool hadFolders,
                             const std::vector<FileOutcome>& outcomes, std::size_t fileCount) {
  // Without folders the work's files are the selection's, one for one.
  if (command == Command::Check || hadFolders || selection.size() != fileCount || !EndedByStop(outcomes, fileCount))
    return selection;
  FileNames remaining;
  for (std::size_t i = 0; i < selection.size(); ++i) {
    // Outcome i belongs to selection i, and an index past the outcomes is a file never begun. If
    // the first of three succeeded and the second was stopped, the second and third stay.
    if (i >= outcomes.size() || !outcomes[i].ok) remaining.push_back(selection[i]);
  }
  return remaining;
}

int ProgressPermille(const Progress& progress, std::size_t fileCount) {
  // At least 1, so that the division below holds for a count of zero.
  const std::size_t files = std::max<std::size_t>(fileCount, 1);
  double fraction = 0;
  if (progress.total > 0) {
    fraction = static_cast<double>(std::clamp(progress.done, std::int64_t{0}, progress.total)) /
               static_cast<double>(progress.total);
  }
  // The file index is capped at the last file, so the result cannot pass 1000. With the second of
  // three files half done, (1 + 0.5) / 3 gives 500.
  const double whole = (static_cast<double>(std::min(progress.file, files - 1)) + fraction) /
                       static_cast<double>(files);
  return static_cast<int>(whole * 1000);
}

std::string ProgressPrefix(const Progress& progress, std::size_t fileCount) {
  if (fileCount <= 1) return {};
  // progress.file counts from 0; the cap keeps an index past the end at "3/3" instead of "4/3".
  return std::to_string(std::min(progress.file + 1, fileCount)) + "/" + std::to_string(fileCount) + "  ";
}

std::string ProgressText(const Progress& progress, std::size_t fileCount) {
  // Integer division drops the tenths: 456 thousandths show as 45%.
  return ProgressPrefix(progress, fileCount) + std::to_string(ProgressPermille(progress, fileCount) / 10) + "%";
}

}  // namespace mox::window
