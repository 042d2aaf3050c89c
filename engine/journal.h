// The journal that makes an in-place conversion survive a crash.
//
// Before the first byte of a file changes, a journal is written beside it and
// synced: the file's names before and after, its identity and length, and a
// digest of every 4 KiB page of its two blocks as they were. The conversion is
// its own inverse page by page, so after a crash each page can be recognised as
// original or converted (or, after a torn write, as a mix of 512-byte sectors)
// and put back. The journal is removed once the converted file is complete and
// synced; while it exists, the conversion has not happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/mox_format.h"

namespace mox {

inline constexpr std::int64_t JournalPageSize = 4096;
inline constexpr std::int64_t JournalPagesPerBlock = BlockSize / JournalPageSize;
static_assert(BlockSize % JournalPageSize == 0, "the blocks are whole pages");

enum class JournalOp : std::uint32_t { Make = 1, Recover = 2 };

struct Journal {
  JournalOp op = JournalOp::Make;
  std::int64_t payloadLength = 0;  // the file's length without a trailer
  std::uint64_t inode = 0;         // the file's identity, kept across the rename
  MoxTrailer trailer{};            // Recover: the trailer to put back; Make: unused
  std::string fromName;            // the file's name before, in its directory
  std::string toName;              // and after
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

// Where the journal of a conversion lies: in the file's directory, named after the
// file's plain name (a Make's source, a Recover's result), so that it is found from
// the name before as well as the name after.
std::filesystem::path JournalPathFor(const std::filesystem::path& plainName);

// The journals that may belong to a file called `path`, under either of its names.
std::vector<std::filesystem::path> JournalCandidatesFor(const std::filesystem::path& path);

}  // namespace mox
