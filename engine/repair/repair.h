// SPDX-License-Identifier: MIT
// Finding and undoing interrupted in-place conversions; shared by the operations
// (repair first, roll back a failed conversion, refuse to read a half-converted
// file) and by RepairMoxFile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "moxshift/operations.h"

namespace mox {

// A journal of an interrupted conversion of the file a command was given, and
// where that file is now.
struct Interrupted {
  std::filesystem::path journalPath;
  Journal journal;
  std::filesystem::path where;      // the file's current name: one of the journal's two
  io::FileStatus file;              // what that name held when it was found, with its identity
  std::uint64_t journalDevice = 0;  // the journal file's identity, to see that it is still there
  std::uint64_t journalInode = 0;
  bool ownersOnly = false;  // the file's owner's or root's, not this user's: to be reported, never used
  std::uint32_t journalOwner = 0;
};

// What a search for journals saw besides the journal it found.
struct Search {
  bool unlistable = false;                   // the folder may not be listed: nothing is known of its journals
  bool stuck = false;                        // the failure is a journal of this user's that cannot be used on the file
  std::vector<std::filesystem::path> stale;  // this user's journals that name the file's name, of an earlier file
};

// Looks for a journal of an interrupted conversion of the file called `path`.
// Only a journal that can be trusted counts: a regular file owned by the user
// running the command, on the folder's own file system (never one mounted at a
// journal's name), intact, whose name follows from its contents, that names
// `path` as one of its two names, and that is the journal of the file under
// that name (or, when `path` is gone, under the other): it names the file's
// device and inode and fits its length, or else recognises every page of the
// file's two blocks. A journal that recognises none of them was an earlier
// file's (numbers are handed out again) and is passed over. A journal of the file's owner,
// when that is another user, is found too, so that a half-converted file of
// theirs is not taken for a whole one; it is marked `ownersOnly`. Everything
// else at a journal's name is ignored. Nothing is changed. False, with the reason in `failure`, when
// the search itself fails or this user's own journal is damaged.
bool FindInterrupted(const std::filesystem::path& path, std::optional<Interrupted>& found, std::string& failure,
                     Search* search = nullptr);

// Undoes the conversion `journal` describes on the file open at `fd` (read and
// write, and locked exclusively by the caller) and now called `where`: each page
// is put back only when its digests tell what it holds; a file that does not
// match its journal is not touched. Then the trailer as it was, the old name, and
// the journal's removal, each made durable in that order. With `announce`, a
// successful repair says so. With `grownByOthers`, a file that another writer
// made longer than the conversion could has its blocks put back and everything
// after them left as it is. `mismatch`, when given, tells whether a failure is
// the file's not matching the journal (so that only discarding it gets past).
RepairResult RepairLocked(int fd, const std::filesystem::path& where, const std::filesystem::path& journalPath,
                          const Journal& journal, bool announce, bool grownByOthers, bool* mismatch = nullptr);

// RepairMoxFile, as Make and Recover run it before they convert: where the
// folder may not be listed, it fails without a word and sets `unlistable`, for
// the caller to go on without it (-k) or to say why it cannot (in place).
RepairResult RepairBeforeConverting(const std::filesystem::path& path, bool& unlistable);

// The detail that tells the user that a file is in the middle of a conversion
// that was interrupted.
std::string InterruptedText(const Journal& journal);
// The same, naming the journal.
std::string InterruptedText(const Interrupted& found);
// Who made it, when that is not the user running the command: " by root", " by
// the file's owner", or nothing.
std::string InterruptedBy(const Interrupted& found);

}  // namespace mox
