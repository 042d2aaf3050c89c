// SPDX-License-Identifier: MIT
// The three MOX operations. Each returns true when it went through all of its steps;
// a failure shows at most one notice through ShowError, and the reason of a failure
// without a notice through ShowDetail. None of them throws for an expected failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace mox {

namespace notices {
inline constexpr std::string_view TooSmall = "File size must lager then 20M bytes.";
inline constexpr std::string_view NotMox = "File is not MOX or unsupported version.";
inline constexpr std::string_view AlreadyMox = "File already MOX.";
inline constexpr std::string_view RenameFailed = "Rename failed.";
inline constexpr std::string_view CopyFailed = "Can't make newer file or already exist.";
inline constexpr std::string_view CrcMismatch = "Error - CRC not matched!";
}  // namespace notices

// Told how far a long operation has come, from the thread that runs it.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // `done` of `total` bytes to copy and convert. Returning false asks the
  // operation to stop. Only work into a new file stops (the unnamed file then
  // vanishes and the input is untouched); a conversion in place takes
  // milliseconds and goes on to its end.
  virtual bool Progress(std::int64_t done, std::int64_t total) = 0;
};

// Turns `sourcePath` into `sourcePath` + ".mox": renamed and converted in place when
// `overwrite`, otherwise converted as a new file beside an untouched source.
bool MakeMoxFile(const std::filesystem::path& sourcePath, bool overwrite);
bool MakeMoxFile(const std::filesystem::path& sourcePath, bool overwrite, ProgressSink* progress);

// Turns a MOX file back into its source, named without the MOX file's extension,
// in place when `overwrite`, otherwise as a new file. True when the restored blocks
// match the stored checksum.
bool RecoverMoxFile(const std::filesystem::path& moxPath, bool overwrite);
bool RecoverMoxFile(const std::filesystem::path& moxPath, bool overwrite, ProgressSink* progress);

// The reason an operation gives when its caller asked it to stop.
inline constexpr std::string_view StoppedText = "Stopped: no new file was made";

// Verifies a MOX file without changing it. `crcOut` receives the computed checksum;
// it is left alone when the file does not exist.
bool CheckMoxFile(const std::filesystem::path& moxPath, std::uint32_t& crcOut);
// The same; `interrupted` tells whether it failed because the file is in the
// middle of an interrupted conversion, which Check reports but never repairs.
bool CheckMoxFile(const std::filesystem::path& moxPath, std::uint32_t& crcOut, bool* interrupted);

enum class RepairResult {
  NothingToRepair,  // no interrupted conversion of this file
  Repaired,         // an interrupted conversion was undone: the file is as it was, under its old name
  Failed,           // it could not be undone now; the journal stays for another try
};

// Undoes an interrupted in-place Make or Recover of the file now called `path`
// (either of its names), using only a journal of this user's that names this
// file. Make and Recover do this first by themselves; Check only reports it.
RepairResult RepairMoxFile(const std::filesystem::path& path);
// The same; `stuck`, when given, tells whether a failure is a journal of this
// user's that cannot be used on the file as it is now (the file no longer
// matches it, or is under neither of its names): nothing but DiscardJournal
// gets past that.
RepairResult RepairMoxFile(const std::filesystem::path& path, bool* stuck);

enum class DiscardResult {
  NothingToDiscard,  // no journal of this user's names the file
  Discarded,         // this user's journals of the file are gone; the file is as it was
  Failed,            // nothing was removed
};

// Gives up an interrupted conversion of the file called `path` (either of its
// names): first tells what state the file is in, then removes this user's
// journals of it and leaves the file exactly as it is. Never touches another
// user's journal, nor the journal of a conversion that is still running.
DiscardResult DiscardJournal(const std::filesystem::path& path);

}  // namespace mox
