// SPDX-License-Identifier: MIT
// Finding and undoing an in-place conversion that was interrupted, from its journal.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "format/mox_format.h"
#include "journal/journal.h"
#include "moxshift/notice.h"
#include "moxshift/operations.h"
#include "platform/file_io.h"
#include "repair/repair.h"

namespace mox {
namespace {

using io::UniqueFd;
constexpr auto kPage = static_cast<std::size_t>(JournalPageSize);
constexpr std::int64_t kSector = 512;  // the smallest unit a disk writes whole
constexpr std::size_t kMaxJournalSize = std::size_t{1} << 20;

RepairResult Fail(const std::string& text) {
  ShowDetail(text);
  return RepairResult::Failed;
}

RepairResult Fail(const std::string& text, int error) { return Fail(text + ": " + io::Describe(error)); }

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// out = a ^ b over n bytes, a word at a time.
void Xor(std::uint8_t* __restrict out, const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
         std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(out + i, &x, 8);
  }
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

// The pieces of a page between the file's 512-byte sector boundaries: the units a
// torn write leaves in one state or the other.
struct Sectors {
  std::array<std::pair<std::size_t, std::size_t>, kPage / kSector + 1> piece;  // [begin, end)
  std::size_t count = 0;
  std::uint32_t all() const { return (1u << count) - 1; }
};

Sectors SectorsOf(std::int64_t fileOffset) {
  Sectors s;
  for (std::size_t begin = 0; begin < kPage;) {
    auto toBoundary = static_cast<std::size_t>(kSector - (fileOffset + static_cast<std::int64_t>(begin)) % kSector);
    std::size_t end = std::min(kPage, begin + toBoundary);
    s.piece[s.count++] = {begin, end};
    begin = end;
  }
  return s;
}

// A mix may also be a cut: the bytes before it converted, the rest not, as a
// write that stopped short leaves a page (a file size limit, a full disk).
constexpr std::uint32_t kCut = 1u << 31;

// out = disk with the sectors in `mix` (or the bytes before its cut) converted
// back by XOR with `delta`.
void ApplyMix(const std::uint8_t* disk, const std::uint8_t* delta, const Sectors& sectors, std::uint32_t mix,
              std::uint8_t* out) {
  if (mix & kCut) {
    const std::size_t cut = mix & ~kCut;
    Xor(out, disk, delta, cut);
    std::memcpy(out + cut, disk + cut, kPage - cut);
    return;
  }
  if (mix == sectors.all()) return Xor(out, disk, delta, kPage);
  std::memcpy(out, disk, kPage);
  for (std::size_t s = 0; s < sectors.count; ++s) {
    if (!(mix & (1u << s))) continue;
    auto [begin, end] = sectors.piece[s];
    Xor(out + begin, disk + begin, delta + begin, end - begin);
  }
}

constexpr std::uint32_t kNoMatch = ~0u;

// Which sectors of a page on disk hold converted bytes, given the difference the
// conversion makes to each byte and the digest of the original page: none, all,
// after a torn write any mix of sectors, after a short write any cut; each is
// tried in turn. `out` receives the original page. kNoMatch when none matches.
std::uint32_t FindMix(const std::uint8_t* disk, const std::uint8_t* delta, std::int64_t fileOffset,
                      std::uint64_t digest, std::uint8_t* out) {
  if (PageDigest(disk, kPage) == digest) {
    std::memcpy(out, disk, kPage);
    return 0;
  }
  const Sectors sectors = SectorsOf(fileOffset);
  Xor(out, disk, delta, kPage);
  if (PageDigest(out, kPage) == digest) return sectors.all();
  for (std::uint32_t mix = 1; mix < sectors.all(); ++mix) {
    ApplyMix(disk, delta, sectors, mix, out);
    if (PageDigest(out, kPage) == digest) return mix;
  }
  for (std::uint32_t cut = 1; cut < kPage; ++cut) {
    ApplyMix(disk, delta, sectors, kCut | cut, out);
    if (PageDigest(out, kPage) == digest) return kCut | cut;
  }
  return kNoMatch;
}

// Writes back only the pieces of a page that `mix` says were converted: what
// never changed is not written, so a failure that refuses writes out there (a
// file size limit, a full disk) does not stop the rest of the repair.
int WriteMix(int fd, const std::uint8_t* original, std::int64_t fileOffset, std::uint32_t mix) {
  if (mix & kCut) return io::WriteFull(fd, original, mix & ~kCut, fileOffset);
  const Sectors sectors = SectorsOf(fileOffset);
  if (mix == sectors.all()) return io::WriteFull(fd, original, kPage, fileOffset);
  for (std::size_t s = 0; s < sectors.count; ++s) {
    if (!(mix & (1u << s))) continue;
    auto [begin, end] = sectors.piece[s];
    if (int e = io::WriteFull(fd, original + begin, end - begin, fileOffset + static_cast<std::int64_t>(begin)))
      return e;
  }
  return 0;
}

const char* OpName(const Journal& journal) { return journal.op == JournalOp::Make ? "make" : "recover"; }

// `st` must be read with kStatIdentity and kStatVolume.
bool IsJournalsFile(const io::FileStatus& st, const Journal& journal) {
  // A journal names the file's volume (earlier ones its device number, which
  // can change when the disk is attached again); one written where the volume
  // could not be told names none (0).
  return st.type == io::FileStatus::Regular && st.inode != 0 && st.inode == journal.inode &&
         (st.device == journal.device || (st.volume != 0 && st.volume == journal.device) || !st.deviceKnown ||
          journal.device == 0);
}

constexpr unsigned kIdentity = io::kStatIdentity | io::kStatVolume;

// The journal's other name of the file, in `dir`, for the file called `name` there.
std::filesystem::path OtherName(const std::filesystem::path& dir, const Journal& journal, const std::string& name) {
  return dir / io::PathFromBytes(name == journal.fromName ? journal.toName : journal.fromName);
}

std::string Quoted(const std::filesystem::path& name) { return Quoted(io::NameBytes(name)); }

enum class Load { Trusted, Ignored, Damaged, Unreadable, Failed };

// Reads the journal candidate `path` when it is a regular file of `owner`'s.
// Anything else there, whoever put it there, is ignored. A file of `owner`'s
// with one name that this user may not read is Unreadable: only its owner can
// have put it there, and what it holds cannot be known here. Where the system
// cannot open or look at the candidate at all (an I/O error, no descriptors or
// memory left), whose it is and what it holds are unknown: Failed, never
// passed over as if nothing were there.
// A journal has one name; a file with more is read too (a backup that links
// a directory's files elsewhere links the journal), but is passed over unless
// it is an intact journal: it may be any file of the owner's that somebody
// linked there.
Load LoadJournal(const std::filesystem::path& path, std::uint32_t owner, Interrupted& out, std::string& why) {
  UniqueFd fd;
  io::FileStatus st;
  // Looked at through the folder's own file system only: a mount at the name,
  // whoever made it, is passed over without asking it anything.
  if (int e = io::OpenEntry(path.parent_path(), io::NameBytes(path.filename()), fd, st)) {
    // Gone, a symbolic link, a mount point, or no regular file.
    if (e == ENOENT || e == ENOTDIR || e == ELOOP || e == EISDIR || e == io::kNotRegular || e == ENXIO || e == ENODEV ||
        e == EXDEV)
      return Load::Ignored;
    why = "cannot be read: " + io::Describe(e);
    if (e != EACCES) return Load::Failed;
    if (st.owner != owner || st.links != 1) return Load::Ignored;
    return Load::Unreadable;
  }
  if (st.owner != owner) return Load::Ignored;
  const Load damaged = st.links == 1 ? Load::Damaged : Load::Ignored;
  if (st.size > static_cast<std::int64_t>(kMaxJournalSize)) {
    why = "too large for a journal";
    return damaged;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.size));
  if (int e = io::ReadFull(fd.get(), bytes.data(), bytes.size(), 0)) {
    why = "cannot be read: " + io::Describe(e);
    return damaged;
  }
  auto journal = ParseJournal(bytes.data(), bytes.size(), &why);
  if (!journal) return damaged;
  // A journal copied or renamed to another journal's name is not that journal.
  if (journal->owner != owner || JournalNameFor(*journal) != io::NameBytes(path.filename())) return Load::Ignored;
  out.journalPath = path;
  out.journalOwner = owner;
  out.journal = std::move(*journal);
  out.journalDevice = st.device;
  out.journalInode = st.inode;
  return Load::Trusted;
}

// What the pages of a file's two blocks, where the journal puts them, hold by
// its digests: each whole page as it was, as converted, or neither.
struct PageCounts {
  bool readable = false;
  std::int64_t size = 0;
  std::int64_t asBefore = 0, converted = 0, neither = 0;
};

PageCounts CountPages(const std::filesystem::path& where, const Journal& journal) {
  PageCounts counts;
  UniqueFd fd;
  if (io::OpenRegularFile(where, io::ReadOnly | io::NoFollow, fd) != 0) return counts;
  const std::int64_t length = journal.payloadLength;
  counts.size = io::FileSize(fd.get());
  const std::int64_t tailAt = length - BlockSize;
  // A block that is not there at all counts as neither.
  const bool headThere = counts.size >= BlockSize, tailThere = counts.size >= length;
  std::array<std::uint8_t, kPage> pattern, scrambledHead, plain;
  for (std::size_t i = 0; i < kPage; ++i) pattern[i] = static_cast<std::uint8_t>(i);
  constexpr std::size_t kRun = 64 * kPage;
  std::vector<std::uint8_t> head(kRun), tail(kRun);
  for (std::int64_t k = 0; k < BlockSize; k += static_cast<std::int64_t>(kRun)) {
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(kRun, BlockSize - k));
    if (headThere && io::ReadFull(fd.get(), head.data(), n, k) != 0) return counts;
    if (tailThere && io::ReadFull(fd.get(), tail.data(), n, tailAt + k) != 0) return counts;
    for (std::size_t p = 0; p < n; p += kPage) {
      const auto i = static_cast<std::size_t>((k + static_cast<std::int64_t>(p)) / JournalPageSize);
      // The head page as it was, or converted (by the row pattern either way).
      const std::uint8_t* original = nullptr;
      if (headThere && PageDigest(head.data() + p, kPage) == journal.headDigests[i]) {
        original = head.data() + p;
        ++counts.asBefore;
      } else if (headThere) {
        Xor(plain.data(), head.data() + p, pattern.data(), kPage);
        if (PageDigest(plain.data(), kPage) == journal.headDigests[i]) {
          original = plain.data();
          ++counts.converted;
        }
      }
      if (!original) ++counts.neither;
      if (tailThere && PageDigest(tail.data() + p, kPage) == journal.tailDigests[i]) {
        ++counts.asBefore;
        continue;
      }
      if (tailThere && original) {
        // The tail converts with the scrambled head: after Make's conversion, before Recover's.
        if (journal.op == JournalOp::Make)
          Xor(scrambledHead.data(), original, pattern.data(), kPage);
        else
          std::memcpy(scrambledHead.data(), original, kPage);
        Xor(plain.data(), tail.data() + p, scrambledHead.data(), kPage);
        if (PageDigest(plain.data(), kPage) == journal.tailDigests[i]) {
          ++counts.converted;
          continue;
        }
      }
      ++counts.neither;
    }
  }
  counts.readable = true;
  return counts;
}

// Whether another file of the folder `dir` than the one at `where` is the file
// the journal names by its number.
bool NamedFileIsElsewhere(const std::filesystem::path& dir, const std::filesystem::path& where,
                          const Journal& journal) {
  const std::string self = io::NameBytes(where.filename());
  bool elsewhere = false;
  io::ForEachName(dir, [&](const std::string& entry) {
    if (elsewhere || entry == self) return;
    // Looked at through the folder's own file system: a mount among the
    // entries is never asked anything.
    io::FileStatus st;
    if (io::StatEntry(dir, entry, st) != 0 || st.inode != journal.inode) return;
    elsewhere = io::StatName(dir / io::PathFromBytes(entry), st, kIdentity) == 0 && IsJournalsFile(st, journal);
  });
  return elsewhere;
}

// How much of a file its journal recognises.
enum class Match { None, Some, All, Unreadable };

Match MatchContents(const std::filesystem::path& where, const Journal& journal) {
  const PageCounts c = CountPages(where, journal);
  if (!c.readable) return Match::Unreadable;
  if (c.asBefore + c.converted == 0) return Match::None;
  const bool lengthFits = c.size >= journal.payloadLength && c.size <= journal.payloadLength + TrailerSize;
  return c.neither == 0 && lengthFits ? Match::All : Match::Some;
}

// What a file holds by its journal, in words.
std::string StateText(const std::filesystem::path& where, const Journal& journal) {
  const PageCounts c = CountPages(where, journal);
  if (!c.readable) return Quoted(where.filename()) + " cannot be read";
  const std::string op = OpName(journal);
  std::string text = Quoted(where.filename()) + " is " + std::to_string(c.size) + " bytes long (" +
                     std::to_string(journal.payloadLength) + " before the " + op + "); of the " +
                     std::to_string(2 * JournalPagesPerBlock) + " pages of its two blocks, " +
                     std::to_string(c.asBefore) + " are as they were before the " + op + ", " +
                     std::to_string(c.converted) + " as the " + op + " makes them, " + std::to_string(c.neither) +
                     " neither";
  return text;
}

// "An interrupted make of 'a'": how every message about a journal names its conversion.
std::string InterruptedOf(const Journal& journal) {
  return "An interrupted " + std::string(OpName(journal)) + " of " + Quoted(journal.fromName);
}

}  // namespace

std::string InterruptedText(const Journal& journal) {
  return InterruptedOf(journal) + " was found; it must be repaired first";
}

std::string InterruptedText(const Interrupted& found) {
  return InterruptedOf(found.journal) + " was found (journal " + Quoted(found.journalPath.filename()) +
         "); it must be repaired first";
}

std::string InterruptedBy(const Interrupted& found) {
  if (!found.ownersOnly) return {};
  return found.journalOwner == io::SuperUser() ? " by root" : " by the file's owner";
}

namespace {

// "An interrupted make of 'a' (journal '.moxshift-journal-…')", to begin the
// messages about a journal that cannot be used.
std::string JournalText(const Journal& journal, const std::filesystem::path& journalPath) {
  return InterruptedOf(journal) + " (journal " + Quoted(journalPath.filename()) + ")";
}

}  // namespace

bool FindInterrupted(const std::filesystem::path& path, std::optional<Interrupted>& found, std::string& failure,
                     Search* search) {
  Search unused;
  Search& notes = search ? *search : unused;
  notes = Search{};
  found.reset();
  // This user's journals, then those of the file's owner where that is another,
  // and root's: a conversion run with sudo on one's own file leaves one of those.
  const std::uint32_t me = io::CurrentUser();
  std::vector<std::pair<std::filesystem::path, std::uint32_t>> candidates;
  std::vector<std::uint32_t> owners{me};
  io::FileStatus given;
  if (io::StatName(path, given, io::kStatOwner) == 0 && given.owner != me) owners.push_back(given.owner);
  if (const auto root = io::SuperUser(); root && std::find(owners.begin(), owners.end(), *root) == owners.end())
    owners.push_back(*root);
  if (int e = FindJournalCandidates(path, owners, candidates)) {
    notes.unlistable = e == EACCES;
    failure = "Cannot look for a journal: " + io::Describe(e);
    if (notes.unlistable) failure += " (the folder may not be listed)";
    return false;
  }
  const std::string name = io::NameBytes(path.filename());
  std::string lost;
  for (const auto& [candidate, owner] : candidates) {
    Interrupted it;
    it.ownersOnly = owner != me;
    std::string why;
    const Load load = LoadJournal(candidate, owner, it, why);
    if (load == Load::Ignored) continue;
    if (load == Load::Failed) {
      failure = Quoted(candidate.filename()) + " cannot be checked (" + why + "); nothing was changed";
      return false;
    }
    if (load != Load::Trusted) {
      if (!it.ownersOnly) {
        failure = Quoted(candidate.filename()) + " cannot be trusted (" + why + "); nothing was changed";
        notes.stuck = true;
        return false;
      }
      if (load == Load::Damaged) continue;  // another user's file that does not read as a journal: nothing to say
      // Unreadable, under a name that only this file's journals have, put there by its owner.
      it.journalOwner = owner;
      const std::string by = InterruptedBy(it);
      failure = Quoted(candidate.filename()) + " may be the journal of an interrupted conversion of this file" + by +
                ", which this user cannot read; it must be repaired" + by + " first; nothing was changed";
      return false;
    }
    const Journal& j = it.journal;
    if (name != j.fromName && name != j.toName) continue;  // another file's
    // The file is under the name given, or, when that is gone, under the
    // journal's other name.
    const auto dir = candidate.parent_path();
    std::filesystem::path where = path;
    io::FileStatus st;
    int e = io::StatName(path, st, kIdentity);
    if (e == ENOENT) {
      where = OtherName(dir, j, name);
      e = io::StatName(where, st, kIdentity);
    }
    if (e != 0 || st.type != io::FileStatus::Regular) {
      if (e == 0 && where == path) continue;  // the name holds something else now: not this journal's
      // Its file was moved away; another journal may still be this name's.
      if (lost.empty() && !it.ownersOnly)
        lost = JournalText(j, candidate) + " cannot be undone: its file is neither " + Quoted(j.fromName) + " nor " +
               Quoted(j.toName) + " any more";
      continue;
    }
    // A journal names its file by number, on its volume; the number is handed
    // out again once a file is gone, and a volume attached again, a folder
    // moved to another file system, or one without stable numbers gives the
    // same file another. So the pages decide: a journal that recognises none of
    // them is an earlier file's; one that names this file's number and has its
    // length is this file's; any other is this file's only when it recognises
    // every page whole.
    const bool sameFile = IsJournalsFile(st, j);
    const bool lengthFits = st.size >= j.payloadLength && st.size <= j.payloadLength + TrailerSize;
    // The number it names held by another file of the folder: that file's journal.
    if (!sameFile && NamedFileIsElsewhere(dir, where, j)) continue;
    if (!sameFile || !lengthFits) {
      const Match match = MatchContents(where, j);
      if (match == Match::None || (match == Match::Unreadable && it.ownersOnly)) {
        if (!it.ownersOnly) notes.stale.push_back(candidate);
        continue;
      }
      if (!sameFile && match != Match::All) {
        if (it.ownersOnly) continue;
        failure = JournalText(j, candidate) + " names this file, which is no longer the file it was written for" +
                  (match == Match::Unreadable ? std::string(" and cannot be read to compare")
                                              : std::string(", and matches it only in part")) +
                  "; nothing was changed";
        notes.stuck = true;
        return false;
      }
    }
    it.where = where;
    it.file = st;
    found = std::move(it);
    return true;
  }
  if (!lost.empty()) {
    failure = lost;
    notes.stuck = true;
    return false;
  }
  return true;
}

RepairResult RepairLocked(int fd, const std::filesystem::path& where, const std::filesystem::path& journalPath,
                          const Journal& journal, bool announce, bool grownByOthers, bool* mismatch) {
  if (mismatch) *mismatch = false;
  const auto unusable = [&](const std::string& text) {
    if (mismatch) *mismatch = true;
    return Fail(text);
  };
  const auto dir = where.parent_path();
  const auto from = dir / io::PathFromBytes(journal.fromName);
  const char* opName = OpName(journal);

  // Make's trailer may be there, partly or not at all; Recover's cut may or may not have happened.
  // Everything is where the journal says: never where the file's end is now.
  const std::int64_t length = journal.payloadLength, size = io::FileSize(fd);
  // Bytes another writer appended stay as they are, and so does what lies between.
  const bool leaveEnd = grownByOthers && size > length + TrailerSize;
  if (size < length || (size > length + TrailerSize && !leaveEnd))
    return unusable(JournalText(journal, journalPath) + " cannot be undone: the file is " + std::to_string(size) +
                    " bytes long, and its blocks end at byte " + std::to_string(length) + "; nothing was changed");
  const std::int64_t tailAt = length - BlockSize;

  // Both operations XOR the head with the row pattern, and the tail with the
  // scrambled head: the head after Make's conversion, before Recover's.
  std::array<std::uint8_t, kPage> pattern, originalHead, scrambledHead, originalTail;
  for (std::size_t i = 0; i < kPage; ++i) pattern[i] = static_cast<std::uint8_t>(i);
  auto scrambledFrom = [&](const std::uint8_t* original) {
    if (journal.op == JournalOp::Make)
      Xor(scrambledHead.data(), original, pattern.data(), kPage);
    else
      std::memcpy(scrambledHead.data(), original, kPage);
  };
  auto noMatch = [&](const char* block, std::int64_t at) {
    return unusable(JournalText(journal, journalPath) + " cannot be undone: the " + block +
                    " block does not match its journal at byte " + std::to_string(at) + "; nothing was changed");
  };

  // First tell every page, then write: a file that does not match its journal is
  // left exactly as it is.
  struct Fix {
    std::uint32_t head = 0, tail = 0;  // sectors to convert back
  };
  std::vector<Fix> fixes(static_cast<std::size_t>(JournalPagesPerBlock));
  bool anyFix = false;
  {
    constexpr std::size_t kRun = 64 * kPage;
    std::vector<std::uint8_t> head(kRun), tail(kRun);
    for (std::int64_t k = 0; k < BlockSize; k += static_cast<std::int64_t>(kRun)) {
      auto n = static_cast<std::size_t>(std::min<std::int64_t>(kRun, BlockSize - k));
      int e = io::ReadFull(fd, head.data(), n, k);
      if (!e) e = io::ReadFull(fd, tail.data(), n, tailAt + k);
      if (e) return Fail("Read failed", e);
      for (std::size_t p = 0; p < n; p += kPage) {
        const std::int64_t at = k + static_cast<std::int64_t>(p);
        const auto i = static_cast<std::size_t>(at / JournalPageSize);
        Fix& fix = fixes[i];
        fix.head = FindMix(head.data() + p, pattern.data(), at, journal.headDigests[i], originalHead.data());
        if (fix.head == kNoMatch) return noMatch("head", at);
        scrambledFrom(originalHead.data());
        fix.tail = FindMix(tail.data() + p, scrambledHead.data(), tailAt + at, journal.tailDigests[i],
                           originalTail.data());
        if (fix.tail == kNoMatch) return noMatch("tail", tailAt + at);
        anyFix = anyFix || fix.head || fix.tail;
      }
    }
  }
  if (anyFix) {
    std::array<std::uint8_t, kPage> head, tail;
    for (std::size_t i = 0; i < fixes.size(); ++i) {
      const Fix& fix = fixes[i];
      if (!fix.head && !fix.tail) continue;
      const auto at = static_cast<std::int64_t>(i) * JournalPageSize;
      int e = io::ReadFull(fd, head.data(), kPage, at);
      if (!e) e = io::ReadFull(fd, tail.data(), kPage, tailAt + at);
      if (e) return Fail("Read failed", e);
      ApplyMix(head.data(), pattern.data(), SectorsOf(at), fix.head, originalHead.data());
      scrambledFrom(originalHead.data());
      ApplyMix(tail.data(), scrambledHead.data(), SectorsOf(tailAt + at), fix.tail, originalTail.data());
      if (fix.head) e = WriteMix(fd, originalHead.data(), at, fix.head);
      if (!e && fix.tail) e = WriteMix(fd, originalTail.data(), tailAt + at, fix.tail);
      if (e) return Fail("Write failed", e);
    }
  }
  // Make's trailer (or the room kept for it) goes; Recover's comes back.
  if (leaveEnd) {
    // Nothing of ours lies beyond the blocks that could be told apart from the other writer's bytes.
  } else if (journal.op == JournalOp::Make) {
    if (size != length) {
      if (int e = io::Truncate(fd, length)) return Fail("Cannot cut the trailer", e);
    }
  } else {
    // Written only where it is not whole already: the failure being undone may
    // be one that refuses writes out there (a file size limit, a full disk).
    MoxTrailer present{};
    const bool whole = size == length + TrailerSize && !io::ReadFull(fd, &present, sizeof present, length) &&
                       std::memcmp(&present, &journal.trailer, sizeof present) == 0;
    if (!whole) {
      if (int e = io::WriteFull(fd, &journal.trailer, sizeof journal.trailer, length)) return Fail("Write failed", e);
    }
  }
  // The file's bytes are durable before anything may tell that it is whole again.
  if (int e = io::Sync(fd)) return Fail("Sync failed", e);

  // A rename made as a link and an unlink (where the system has no
  // RENAME_NOREPLACE) that ended between the two left the file both names; the
  // one it is not to keep goes.
  const auto to = dir / io::PathFromBytes(journal.toName);
  std::filesystem::path secondName;
  if (where != from) {
    if (!io::NameHolds(where, fd))
      return Fail("The file is restored but is no longer called " + Quoted(where.filename()) +
                  "; it keeps its journal");
    if (io::NameHolds(from, fd))
      secondName = where;
    else if (int e = io::RenameNoReplace(where, from))
      return Fail("The file is restored but cannot get its name " + Quoted(journal.fromName) + " back", e);
  } else if (to != from && io::NameHolds(to, fd)) {
    secondName = to;
  }
  if (!secondName.empty()) {
    if (int e = io::RemoveName(secondName))
      return Fail("The file is restored but is still called " + Quoted(secondName.filename()) + " too", e);
  }
  // The old name is durable before the journal, which knows both names, goes.
  if (int e = io::SyncParentDirectory(from)) return Fail("Sync failed", e);
  if (int e = io::RemoveName(journalPath); e && e != ENOENT) return Fail("Cannot remove the journal", e);
  if (int e = io::SyncParentDirectory(journalPath)) return Fail("Sync failed", e);
  if (leaveEnd)
    ShowDetail("Another program wrote to the file meanwhile: it was put back as it was up to byte " +
               std::to_string(length) + ", and the " + std::to_string(size - length) +
               " bytes from there on were left as they are, which may begin with the " + std::to_string(TrailerSize) +
               " bytes of " +
               (journal.op == JournalOp::Make ? "room this make had kept for the trailer" : "the trailer"));
  if (announce)
    ShowDetail("Undid an interrupted " + std::string(opName) + ": the file is back as " + Quoted(journal.fromName));
  return RepairResult::Repaired;
}

namespace {

struct RepairNotes {
  bool quietIfUnlistable = false;  // a folder that may not be listed fails without a word, for the caller to tell
  bool stuck = false;              // a journal of this user's that cannot be used is in the way
  bool unlistable = false;         // the folder could not be listed
};

RepairResult Repair(const std::filesystem::path& path, RepairNotes& notes) {
  // A journal that vanishes while we wait for its file's lock belonged to a
  // conversion that has just finished: look again, under the file's new name.
  std::string changing;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::optional<Interrupted> found;
    std::string failure;
    Search search;
    if (!FindInterrupted(path, found, failure, &search)) {
      notes.stuck = search.stuck;
      notes.unlistable = search.unlistable;
      if (notes.unlistable && notes.quietIfUnlistable) return RepairResult::Failed;
      return Fail(failure);
    }
    if (!found) {
      io::FileStatus st;
      if (int e = io::StatName(path, st, io::kStatBasic)) return Fail(io::Describe(e));
      for (const auto& stale : search.stale)
        ShowDetail(Quoted(stale.filename()) +
                   " names this file but recognises none of its pages: it was an earlier file's, and blocks nothing");
      return RepairResult::NothingToRepair;
    }
    if (found->ownersOnly)
      return Fail(InterruptedText(*found) + InterruptedBy(*found) + "; only " +
                  (found->journalOwner == io::SuperUser() ? "root" : "the owner") + " can repair it");

    UniqueFd fd;
    if (int e = io::OpenRegularFile(found->where, io::ReadWrite | io::NoFollow, fd))
      return Fail("Cannot open " + Quoted(found->where.filename()), e);
    changing = "The file or its journal " + Quoted(found->journalPath.filename()) +
               " kept changing while it was being repaired; nothing was changed";
    io::FileStatus opened;
    // The file looked at, still under its name; replaced meanwhile, it is looked for again.
    const auto stillThere = [&] { return opened.SameFile(found->file) && io::NameHolds(found->where, opened); };
    if (io::StatOpen(fd.get(), opened, kIdentity) != 0 || !stillThere()) continue;
    // Only the holder of the file's lock may touch its journal: a live
    // conversion holds it from before its journal exists until after it is gone.
    if (int e = io::LockFile(fd.get(), /*exclusive=*/true)) {
      if (e == io::kBusy) return Fail(io::Describe(e));
      return Fail("Cannot lock " + Quoted(found->where.filename()), e);
    }
    io::FileStatus now;
    if (io::StatEntry(found->journalPath.parent_path(), io::NameBytes(found->journalPath.filename()), now) != 0 ||
        now.device != found->journalDevice || now.inode != found->journalInode)
      continue;
    if (!stillThere()) continue;
    return RepairLocked(fd.get(), found->where, found->journalPath, found->journal, /*announce=*/true,
                        /*grownByOthers=*/true, &notes.stuck);
  }
  return Fail(changing);
}

RepairResult RepairGuarded(const std::filesystem::path& path, RepairNotes& notes) {
  // Memory that cannot be had fails the repair like anything else; the journal stays.
  try {
    return Repair(path, notes);
  } catch (const std::bad_alloc&) {
    return Fail(io::Describe(ENOMEM));
  }
}

}  // namespace

RepairResult RepairMoxFile(const std::filesystem::path& path, bool* stuck) {
  RepairNotes notes;
  const RepairResult result = RepairGuarded(path, notes);
  if (stuck) *stuck = notes.stuck;
  return result;
}

RepairResult RepairBeforeConverting(const std::filesystem::path& path, bool& unlistable) {
  RepairNotes notes;
  notes.quietIfUnlistable = true;
  const RepairResult result = RepairGuarded(path, notes);
  unlistable = notes.unlistable;
  return result;
}

RepairResult RepairMoxFile(const std::filesystem::path& path) { return RepairMoxFile(path, nullptr); }

namespace {

DiscardResult Discard(const std::filesystem::path& path) {
  const std::uint32_t me = io::CurrentUser();
  std::vector<std::filesystem::path> names;
  if (int e = FindJournalCandidates(path, me, names)) {
    ShowDetail("Cannot look for a journal: " + io::Describe(e));
    return DiscardResult::Failed;
  }
  // This user's journals that a command on the file would stop at: intact ones
  // that name the file, and any that cannot be read as a journal.
  const std::string name = io::NameBytes(path.filename());
  struct Mine {
    std::filesystem::path journalPath;
    std::optional<Journal> journal;
    std::string why;
  };
  std::vector<Mine> mine;
  for (const auto& candidate : names) {
    Interrupted it;
    std::string why;
    const Load load = LoadJournal(candidate, me, it, why);
    if (load == Load::Ignored) continue;
    if (load == Load::Failed) {
      ShowDetail(Quoted(candidate.filename()) + " cannot be checked (" + why + "); nothing was removed");
      return DiscardResult::Failed;
    }
    if (load == Load::Trusted && name != it.journal.fromName && name != it.journal.toName) continue;
    mine.push_back({candidate, load == Load::Trusted ? std::optional<Journal>(it.journal) : std::nullopt, why});
  }
  io::FileStatus st;
  const bool given = io::StatName(path, st, io::kStatBasic) == 0;
  if (mine.empty()) {
    if (given) return DiscardResult::NothingToDiscard;
    ShowDetail(io::Describe(ENOENT));
    return DiscardResult::Failed;
  }
  // A live conversion holds the file's lock for as long as its journal is
  // there: its journal is not to be taken from it. The file is under the name
  // given, or under the other name of a journal.
  const auto dir = path.parent_path();
  std::vector<std::filesystem::path> places{path};
  for (const auto& m : mine)
    if (m.journal) places.push_back(OtherName(dir, *m.journal, name));
  std::vector<UniqueFd> locks;
  for (const auto& place : places) {
    UniqueFd fd;
    int e = io::OpenRegularFile(place, io::ReadWrite | io::NoFollow, fd);
    if (e == ENOENT || e == EISDIR || e == io::kNotRegular) continue;
    if (!e) e = io::LockFile(fd.get(), /*exclusive=*/true);
    if (e) {
      ShowDetail(e == io::kBusy ? io::Describe(e) : "Cannot lock " + Quoted(place.filename()) + ": " + io::Describe(e));
      return DiscardResult::Failed;
    }
    locks.push_back(std::move(fd));
  }
  for (const auto& m : mine) {
    std::string state;
    if (m.journal) {
      const std::filesystem::path where = given ? path : OtherName(dir, *m.journal, name);
      state = JournalText(*m.journal, m.journalPath) + " is given up: " +
              (io::NameFree(where) == EEXIST
                   ? StateText(where, *m.journal)
                   : "its file is neither " + Quoted(m.journal->fromName) + " nor " + Quoted(m.journal->toName));
    } else {
      state = Quoted(m.journalPath.filename()) + " is given up (" + m.why + ")";
    }
    ShowDetail(state + "; the file is left exactly as it is");
    if (int e = DropJournal(m.journalPath); e && e != ENOENT) {
      ShowDetail("Cannot remove " + Quoted(m.journalPath.filename()) + ": " + io::Describe(e));
      return DiscardResult::Failed;
    }
  }
  return DiscardResult::Discarded;
}

}  // namespace

DiscardResult DiscardJournal(const std::filesystem::path& path) {
  try {
    return Discard(path);
  } catch (const std::bad_alloc&) {
    ShowDetail(io::Describe(ENOMEM));
    return DiscardResult::Failed;
  }
}

}  // namespace mox
