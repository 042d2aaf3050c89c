// SPDX-License-Identifier: MIT
// The journal that makes an in-place conversion survive a crash.
//
// Before the first byte of a file changes, a journal is written beside it and
// synced: the file's names before and after, its identity and length, and a
// digest of every 4 KiB page of its two blocks as they were. The conversion is
// its own inverse page by page, so after a crash each page can be recognised as
// original or converted (or, after a torn or short write, as a mix of 512-byte
// sectors or a cut at any byte) and put back.
// The journal is removed once the converted file is complete and synced; while
// it exists, the conversion has not happened.
//
// Only one conversion of a file runs at a time: the file's lock is held from
// before its journal exists until after it is gone, so a journal whose file
// nobody holds belongs to a conversion that was interrupted.
//
// The order of writes and syncs that makes this hold after a power cut, where
// the disk may keep any part of what was not synced yet. Each rule is proven by
// the test named beside it (tests/engine/faults/powercut_test.cpp simulates power cuts):
//  1. The journal is complete and synced before it gets its name, and its name
//     is durable before the file is renamed or changed.
//     [PowerCut.EveryCrashStateOfAConversionIsRepaired]
//  2. The converted file is synced before its new name is made durable and
//     before the journal is removed. [PowerCut.EveryCrashStateOfAConversionIsRepaired]
//  3. The new name is durable before the journal is removed: without the
//     journal, converted bytes under the old name could not be told from the
//     old file. [PowerCut.EveryCrashStateOfAConversionIsRepaired]
//  4. The journal's removal is durable before success is reported.
//     [PowerCut.EveryCrashStateOfAConversionIsRepaired]
//  5. A repair syncs the pages and the trailer it puts back before the file gets
//     its old name back, makes that name durable before it removes the journal,
//     and makes the removal durable before it reports the file repaired.
//     [PowerCut.EveryCrashStateOfARepairIsRepairedAgain]
//  6. A new file (-k) is complete and synced before it gets its name, and the
//     name is durable before success is reported.
//     [PowerCutNewFile.EveryCrashStateLeavesTheInputAndAtMostTheWholeResult]
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/mox_format.h"
#include "platform/file_io.h"

namespace mox {
namespace threads {
class SideThread;
}  // namespace threads

inline constexpr std::int64_t JournalPageSize = 4096;
inline constexpr std::int64_t JournalPagesPerBlock = BlockSize / JournalPageSize;
static_assert(BlockSize % JournalPageSize == 0, "the blocks are whole pages");

enum class JournalOp : std::uint32_t { Make = 1, Recover = 2 };

// The longest name a journal holds: the longest the system takes.
inline constexpr std::size_t JournalMaxName = io::MaxNameBytes;

struct Journal {
  JournalOp op = JournalOp::Make;
  std::int64_t payloadLength = 0;  // the file's length without a trailer
  std::uint64_t device = 0;        // the file's identity, kept across the rename
  std::uint64_t inode = 0;
  std::uint32_t owner = 0;                 // the user who wrote it, also part of its name
  std::uint64_t nonce = 0;                 // the random last part of its name
  MoxTrailer trailer{};                    // Recover: the trailer to put back; Make: unused
  std::string fromName;                    // the file's name before, in its directory
  std::string toName;                      // and after
  std::vector<std::uint64_t> headDigests;  // PageDigest of each original page
  std::vector<std::uint64_t> tailDigests;
};

// The digest that identifies a page's bytes.
std::uint64_t PageDigest(const std::uint8_t* data, std::size_t count);

// The bytes of a journal, with a checksum of their own at the end.
std::vector<std::uint8_t> SerializeJournal(const Journal& journal);

// A journal from its bytes; nothing, with the reason in `why`, when they are not a
// complete and intact journal of this program's.
std::optional<Journal> ParseJournal(const std::uint8_t* data, std::size_t size, std::string* why = nullptr);

// The name of a conversion's journal, in the file's directory: the owner's user
// id, a digest of the file's plain name (a Make's source, a Recover's result), so
// that it is found from the name before as well as the name after, and a random
// part that nobody can take in advance. Everything in the name follows from the
// journal's contents.
std::string JournalNameFor(const Journal& journal);
std::string JournalNamePrefix(std::uint32_t owner, const std::string& plainName);
// True for the name (bytes, without a folder) of any journal of this program's,
// whoever's and whichever file's.
bool IsJournalName(const std::string& name);

// The plain name of a journal's conversion.
const std::string& PlainNameOf(const Journal& journal);

// The names in the directory of `path` that may be journals of `owner` for the
// file called `path`, under either of its names; an error code when the directory
// cannot be read.
int FindJournalCandidates(const std::filesystem::path& path, std::uint32_t owner,
                          std::vector<std::filesystem::path>& out);
// The same for several owners from one listing of the directory: each name with
// its owner, all of the first owner's first, then the next owner's.
int FindJournalCandidates(const std::filesystem::path& path, const std::vector<std::uint32_t>& owners,
                          std::vector<std::pair<std::filesystem::path, std::uint32_t>>& out);

// A conversion's journal on disk (journal/publish.cpp): built from the file
// before it changes, published whole and durable before the file is renamed or
// changed (rule 1), and dropped durably (rule 4). Each returns an error code.

// Records in `journal` the identity and owner of the open file `fd`, whose status
// `st` was read with kStatIdentity and kStatVolume, its length `length` without a
// trailer, and a digest of every page of its two blocks as they are now. The pages
// are read into `buffer`, `bufferSize` bytes, whole pages, at a time
// (io::ReadPiecesCopied); with a `side` thread, the tail's on it through the
// buffer's second half while this thread reads the head's through the first.
// The operation, the names and a Recover's trailer are the caller's to fill in.
int BuildJournal(int fd, const io::FileStatus& st, std::int64_t length, std::uint8_t* buffer, std::size_t bufferSize,
                 threads::SideThread* side, Journal& journal);

// Writes `journal` complete and synced under a temporary identity in `dir`, then
// gives it its name: a journal under its name is always whole. Its name has a
// random part (`journal.nonce`, set here), so a name somebody else took in
// advance costs only another try. `path` receives where it lies.
int PublishJournal(Journal& journal, const std::filesystem::path& dir, std::filesystem::path& path);

// Removes the journal at `path`, durably. Gone already, it is ENOENT, and
// nothing is synced.
int DropJournal(const std::filesystem::path& path);

}  // namespace mox
