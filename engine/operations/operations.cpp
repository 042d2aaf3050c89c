// SPDX-License-Identifier: MIT
#include "moxshift/operations.h"
#include "operations/transfer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <optional>
#include <string>

#include "crc32/crc32.h"
#include "format/mox_format.h"
#include "journal/journal.h"
#include "moxshift/notice.h"
#include "platform/file_io.h"
#include "repair/repair.h"
#include "threads/side_thread.h"

namespace mox {
namespace {

static_assert(ChunkSize % JournalPageSize == 0, "the journal's pages are read whole");

using io::UniqueFd;

void Explain(int error) { ShowDetail(io::Describe(error)); }

void Explain(std::string_view what, int error) {
  if (error == ECANCELED) return ShowDetail(StoppedText);
  std::string text(what);
  text += ": ";
  text += io::Describe(error);
  ShowDetail(text);
}

// The chunk buffers an operation streams its blocks through: two pairs of a
// head chunk and a tail chunk, one for each half of the blocks; and the second
// thread that takes the second pair, started with them (threads/side_thread.h).
class ChunkBuffers {
 public:
  static constexpr int kPairs = 2;

  // The second thread only where the file layer lets two threads transfer at once.
  ChunkBuffers() {
    if (io::kTransfersFromTwoThreads) side_.emplace();
  }
  ~ChunkBuffers() { ::operator delete(memory_, kAlign); }
  ChunkBuffers(const ChunkBuffers&) = delete;
  ChunkBuffers& operator=(const ChunkBuffers&) = delete;

  // False when the memory cannot be had.
  bool Allocate() {
    memory_ = static_cast<std::uint8_t*>(::operator new(size(), kAlign, std::nothrow));
    return memory_ != nullptr;
  }
  std::uint8_t* head(int pair = 0) { return memory_ + static_cast<std::size_t>(2 * pair) * ChunkSize; }
  std::uint8_t* tail(int pair = 0) { return head(pair) + ChunkSize; }
  // All of them as one buffer, from head().
  static constexpr std::size_t size() { return 2 * kPairs * ChunkSize; }
  threads::SideThread* side() { return side_ ? &*side_ : nullptr; }

 private:
  static constexpr std::align_val_t kAlign{4096};
  std::optional<threads::SideThread> side_;
  std::uint8_t* memory_ = nullptr;
};

enum class Direction { Scramble, Unscramble };

void Transform(Direction direction, std::uint8_t* head, std::uint8_t* tail, std::size_t count, std::int64_t offset) {
  if (direction == Direction::Scramble)
    ScrambleChunk(head, tail, count, offset);
  else
    UnscrambleChunk(head, tail, count, offset);
}

struct Failure {
  const char* what = nullptr;
  int error = 0;
  explicit operator bool() const { return error != 0; }
};

// Tells the caller's ProgressSink how far an operation has come: the bytes of a
// copy, then those of the two blocks.
class Reporter {
 public:
  Reporter(ProgressSink* sink, std::int64_t total, bool stoppable)
      : sink_(sink), total_(total), stoppable_(stoppable) {}
  // False when the caller asked to stop and the operation may.
  bool At(std::int64_t done) {
    if (!sink_) return true;
    return sink_->Progress(done, total_) || !stoppable_;
  }

 private:
  ProgressSink* sink_;
  std::int64_t total_;
  bool stoppable_;
};

// What becomes of the converted chunks: written back in place (make, recover),
// or only checksummed (check).
enum class Output { WriteBack, ChecksumOnly };

// Converts the head block [0, BlockSize) and the tail block [tailAt, tailAt + BlockSize)
// of an open file, a chunk of each at a time. Putting bytes back after a
// failure is the journal's work, not this class's: what a failed write or sync
// left on disk is known only from the page digests.
//
// The tail's bytes are scrambled with the head's, so the blocks are split by
// position instead: where the file layer lets two threads read and write one
// file, the second half of both blocks goes through the second buffer pair on a
// second thread while this one does the first half. Each chunk stays in the
// cache of the core that read it until it is written; the two halves' checksums
// are joined at the end. Progress and notices stay on this thread.
class BlockConverter {
 public:
  BlockConverter(int fd, std::int64_t tailAt, Direction direction, Output output, ChunkBuffers& buffers,
                 Reporter& reporter, std::int64_t reportedBefore)
      : fd_(fd),
        tailAt_(tailAt),
        direction_(direction),
        output_(output),
        buffers_(buffers),
        reporter_(reporter),
        reportedBefore_(reportedBefore) {}

  // Reads a chunk of each block, checksums the plain bytes, transforms them and
  // (WriteBack) writes them back; both blocks advance together. Each step of
  // both blocks goes to the disk while the next is converted. False after a detail.
  bool Run() {
    const Failure f = Convert();
    if (f) Explain(f.what, f.error);
    return !f;
  }

  std::uint32_t PlainChecksum() const { return JoinMoxChecksum(headCrc_, tailCrc_); }

 private:
  // A run of positions [from, to) of both blocks, and what became of it.
  struct Part {
    std::int64_t from = 0;
    std::int64_t to = 0;
    int pair = 0;  // the chunk buffers it goes through
    std::uint32_t headCrc = 0;
    std::uint32_t tailCrc = 0;
    std::atomic<std::int64_t> done{0};  // [from, from + done) of both blocks is converted
    Failure failure;
  };

  // Where the second half begins: a whole number of writeback steps, so that
  // each half starts its own, and of chunks and journal pages.
  static constexpr std::int64_t kSplit = (BlockSize / 2 + WritebackStep / 2) / WritebackStep * WritebackStep;
  static_assert(kSplit % ChunkSize == 0 && kSplit > 0, "the halves are whole chunks");

  Failure Convert() {
    Part& first = parts_[0];
    Part& second = parts_[1];
    first.to = second.from = kSplit;
    second.to = BlockSize;
    second.pair = 1;
    threads::SideThread* side = buffers_.side();
    if (!side || !side->Run([&] { ConvertPart(second, /*reports=*/false); })) {
      first.to = BlockSize;  // all of it here
      second.from = second.to = 0;
    }
    ConvertPart(first, /*reports=*/true);
    if (side) side->Wait();
    for (const Part& part : parts_)
      if (part.failure) return part.failure;
    headCrc_ = first.headCrc;
    tailCrc_ = first.tailCrc;
    if (second.from < second.to) {
      const auto length = static_cast<std::uint64_t>(second.to - second.from);
      headCrc_ = second.headCrc ^ Crc32Shift(first.headCrc, length);
      tailCrc_ = second.tailCrc ^ Crc32Shift(first.tailCrc, length);
      if (!Report()) return {"Stopped", ECANCELED};  // the blocks' end, after the other part's last chunk
    }
    return {};
  }

  // Converts the part, a chunk of each block at a time, until it is done, it
  // fails, or the other part failed or was stopped. The part that `reports`
  // tells the caller how far both have come after each chunk.
  void ConvertPart(Part& part, bool reports) {
    std::uint8_t* head = buffers_.head(part.pair);
    std::uint8_t* tail = buffers_.tail(part.pair);
    for (std::int64_t at = part.from; at < part.to && !halt_.load(std::memory_order_relaxed);) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(ChunkSize, part.to - at));
      if (int e = io::ReadFull(fd_, head, n, at)) return Fail(part, {"Read failed", e});
      if (int e = io::ReadFull(fd_, tail, n, tailAt_ + at)) return Fail(part, {"Read failed", e});
      if (direction_ == Direction::Scramble) Checksum(part, head, tail, n);
      Transform(direction_, head, tail, n, at);
      if (direction_ == Direction::Unscramble) Checksum(part, head, tail, n);
      if (output_ == Output::WriteBack) {
        if (int e = io::WriteFull(fd_, head, n, at)) return Fail(part, {"Write failed", e});
        if (int e = io::WriteFull(fd_, tail, n, tailAt_ + at)) return Fail(part, {"Write failed", e});
      }
      at += static_cast<std::int64_t>(n);
      if (output_ == Output::WriteBack) {
        if (const std::int64_t from = CompletedWritebackStep(at); from >= 0) {
          io::StartWriteback(fd_, from, at - from);
          io::StartWriteback(fd_, tailAt_ + from, at - from);
        }
      }
      part.done.store(at - part.from, std::memory_order_relaxed);
      if (reports && !Report()) return Fail(part, {"Stopped", ECANCELED});
    }
  }

  // A failed part stops the other at its next chunk.
  void Fail(Part& part, Failure failure) {
    part.failure = failure;
    halt_.store(true);
  }

  // Tells the reporter the bytes of both blocks done so far; false when the
  // caller asked to stop.
  bool Report() {
    const std::int64_t done = parts_[0].done.load(std::memory_order_relaxed) +
                              parts_[1].done.load(std::memory_order_relaxed);
    return reporter_.At(reportedBefore_ + 2 * done);
  }

  static void Checksum(Part& part, const std::uint8_t* head, const std::uint8_t* tail, std::size_t n) {
    part.headCrc = Crc32Update(part.headCrc, head, static_cast<std::int32_t>(n));
    part.tailCrc = Crc32Update(part.tailCrc, tail, static_cast<std::int32_t>(n));
  }

  int fd_;
  std::int64_t tailAt_;
  Direction direction_;
  Output output_;
  ChunkBuffers& buffers_;
  Reporter& reporter_;
  std::int64_t reportedBefore_;  // bytes the operation had done before the blocks
  Part parts_[2];                // [0, kSplit) and the rest, or all of it in the first
  std::atomic<bool> halt_{false};
  std::uint32_t headCrc_ = 0;
  std::uint32_t tailCrc_ = 0;
};

constexpr const char* kNotUndone =
    "The conversion could not be undone: the file keeps its journal and must be repaired before anything else";

constexpr const char* kZeroChecksum =
    "The checksum of this file's blocks is 0, which a MOX file cannot hold; it was not converted";

// Another program that writes the file while it is converted (it ignores the
// lock) makes the result wrong; a success must never be reported over that.
bool LengthIs(int fd, std::int64_t expected) {
  const std::int64_t size = io::FileSize(fd);
  if (size == expected) return true;
  ShowDetail("The file was changed by another program during the conversion: it is " + std::to_string(size) +
             " bytes long where " + std::to_string(expected) + " were expected");
  return false;
}

// Make's conversion of an open copy or renamed source of `length` bytes: room
// for the trailer first, the blocks scrambled and synced, then the trailer that
// marks the file as MOX. The blocks and the trailer lie where `length` puts
// them, however the file's end moves meanwhile. False after a notice or a
// detail; whatever changed is left for the caller to put back (the journal) or
// to throw away (an unnamed new file).
bool ConvertToMox(int fd, std::int64_t length, ChunkBuffers& buffers, Reporter& reporter, std::int64_t reportedBefore) {
  if (!LengthIs(fd, length)) return false;
  // Claiming the trailer's room before any block changes means a full disk can
  // never leave scrambled blocks without the trailer that tells how to undo them.
  static constexpr std::uint8_t kZeros[TrailerSize] = {};
  if (int e = io::WriteFull(fd, kZeros, sizeof kZeros, length)) {
    Explain("Write failed", e);
    return false;
  }
  BlockConverter converter(fd, length - BlockSize, Direction::Scramble, Output::WriteBack, buffers, reporter,
                           reportedBefore);
  if (!converter.Run()) return false;
  // A stored checksum of 0 means "not a MOX file" to every reader of the format:
  // such a file could never be read back.
  if (converter.PlainChecksum() == 0) {
    ShowDetail(kZeroChecksum);
    return false;
  }
  if (int e = io::SyncData(fd)) {
    Explain("Sync failed", e);
    return false;
  }
  if (!LengthIs(fd, length + TrailerSize)) return false;
  MoxTrailer trailer = MakeMoxTrailer(converter.PlainChecksum());
  if (int e = io::WriteFull(fd, &trailer, sizeof trailer, length)) {
    Explain("Write failed", e);
    return false;
  }
  if (int e = io::Sync(fd)) {
    Explain("Sync failed", e);
    return false;
  }
  return LengthIs(fd, length + TrailerSize);
}

// Recover's conversion of an open copy or renamed MOX file of `size` bytes: the
// blocks restored and synced, then the trailer cut off, where `size` puts them.
// The trailer is read from `fd`, unless `known` holds it already (the file
// itself, read under its lock); `stored` receives its checksum, `computed` the
// restored blocks'.
bool ConvertFromMox(int fd, std::int64_t size, ChunkBuffers& buffers, Reporter& reporter, std::int64_t reportedBefore,
                    const MoxTrailer* known, std::uint32_t& stored, std::uint32_t& computed) {
  if (!LengthIs(fd, size)) return false;
  std::int64_t length = size - TrailerSize;
  MoxTrailer trailer;
  if (known) {
    trailer = *known;
  } else if (int e = io::ReadFull(fd, &trailer, sizeof trailer, length)) {
    Explain("Read failed", e);
    return false;
  }
  stored = ParseMoxTrailer(trailer);
  if (stored == 0) {
    ShowError(notices::NotMox);
    return false;
  }
  BlockConverter converter(fd, length - BlockSize, Direction::Unscramble, Output::WriteBack, buffers, reporter,
                           reportedBefore);
  if (!converter.Run()) return false;
  if (int e = io::SyncData(fd)) {
    Explain("Sync failed", e);
    return false;
  }
  if (!LengthIs(fd, size)) return false;
  if (int e = io::Truncate(fd, length)) {
    Explain("Cannot cut the trailer", e);
    return false;
  }
  if (int e = io::Sync(fd)) {
    Explain("Sync failed", e);
    return false;
  }
  if (!LengthIs(fd, length)) return false;
  computed = converter.PlainChecksum();
  return true;
}

// Removes the journal once the file no longer needs it, durably.
bool RemoveJournal(const std::filesystem::path& path) {
  if (int e = DropJournal(path)) {
    Explain("Cannot remove the journal", e);
    return false;
  }
  return true;
}

// New-file mode's copy: the whole of `source` into an unnamed file beside `target`.
bool CopyToNewFile(int source, std::int64_t size, const std::filesystem::path& target, io::NewFile& out,
                   Reporter& reporter) {
  if (int e = io::NameFree(target)) {
    ShowError(notices::CopyFailed);
    ShowDetailAbout(target, io::Describe(e));
    return false;
  }
  io::FileStatus st;
  int e = io::StatOpen(source, st, io::kStatBasic);
  // The permissions stay; set-user-ID and set-group-ID never pass to a file of
  // another owner (the one running the command), as with cp.
  if (!e) e = out.Create(target, st.mode & 01777);
  if (!e) e = io::CopyFileContents(source, out.fd(), size, [&](std::int64_t done) { return reporter.At(done); });
  if (e == ECANCELED) {
    ShowDetail(StoppedText);
    return false;
  }
  if (e) {
    ShowError(notices::CopyFailed);
    Explain(e);
    return false;
  }
  return true;
}

bool PublishNewFile(io::NewFile& out, const std::filesystem::path& target) {
  if (int e = out.Publish()) {
    if (e != EEXIST) {
      Explain(e);
      return false;
    }
    // Another file took the name meanwhile.
    ShowError(notices::CopyFailed);
    ShowDetailAbout(target, io::Describe(e));
    return false;
  }
  return true;
}

// Overwrite mode's rename of the open file whose status is `self`.
bool RenameForOverwrite(const io::FileStatus& self, const std::filesystem::path& from,
                        const std::filesystem::path& to) {
  if (!io::NameHolds(from, self)) {
    // Another file was put under the name since it was opened: it is not ours to rename.
    ShowError(notices::RenameFailed);
    ShowDetail("The file was replaced while it was being opened");
    return false;
  }
  if (int e = io::RenameNoReplace(from, to)) {
    ShowError(notices::RenameFailed);
    // A taken name is told of as the file that has it.
    if (e == EEXIST)
      ShowDetailAbout(to, io::Describe(e));
    else
      Explain(e);
    return false;
  }
  return true;
}

// Opens the file a command was given: for reading and writing when it is to be
// converted in place, for reading otherwise; and locks it, exclusively for a
// conversion in place, shared otherwise, so that no other conversion of the
// same file, under either name, runs until this command has finished.
//
// In place, a symbolic link and a file with other hard links are refused: the
// conversion would change what the other names show, behind the user's back.
//
// In place, a file that another program has open for writing (a download still
// under way) is refused too: what it writes next would land among, or be cut off
// with, the bytes being converted.
bool OpenAndLock(const std::filesystem::path& path, bool inPlace, UniqueFd& fd) {
  io::FileStatus st;
  if (inPlace && io::StatName(path, st, io::kStatBasic) == 0 && st.type == io::FileStatus::SymbolicLink) {
    ShowDetail("Is a symbolic link; nothing was changed");
    return false;
  }
  // Asked before this process has the file open for writing itself.
  int writers = 0;
  io::FileStatus looked;
  if (inPlace) {
    UniqueFd reader;
    if (io::OpenRegularFile(path, io::ReadOnly | io::NoFollow, reader) == 0 && io::StatOpen(reader.get(), looked) == 0)
      writers = io::CheckNoWriters(reader.get());
  }
  int e = io::OpenRegularFile(path, inPlace ? io::ReadWrite | io::NoFollow : io::ReadOnly, fd);
  if (!e) e = io::LockFile(fd.get(), inPlace);
  // Another conversion's own descriptor is told by its lock.
  if (!e && writers == io::kWrittenElsewhere && io::NameHolds(path, looked)) e = writers;
  if (e) {
    if (e == io::kWrittenElsewhere)
      ShowDetail(io::Describe(e) +
                 "; nothing was changed. Let it finish, or close it, and try again; -k works on "
                 "a copy meanwhile");
    else
      Explain(e);
    fd.reset();
    return false;
  }
  if (inPlace && io::StatOpen(fd.get(), st, io::kStatBasic) == 0 && st.links > 1) {
    const auto others = static_cast<unsigned long>(st.links - 1);
    ShowDetail("Has " + std::to_string(others) + (others == 1 ? " other link" : " other links") +
               "; nothing was changed");
    fd.reset();
    return false;
  }
  return true;
}

// Where a command reads the file only (check, -k), a folder that may not be
// listed is no reason to stop: nothing is known there of an interrupted
// conversion, and nothing is changed. In place, it is: a crash could not be
// repaired there, since its journal could not be found.
enum class Listing { Needed, MayBeBlind };

Listing ListingFor(bool inPlace) { return inPlace ? Listing::Needed : Listing::MayBeBlind; }

constexpr const char* kUnlistable =
    "The folder may not be listed, so a crash during the conversion could not be repaired here; nothing was "
    "changed. -k converts into a new file, which needs no journal";

// With the file locked, no conversion can begin; a journal of this file found
// now belongs to one that was interrupted. Its bytes are then neither the file's
// nor its conversion's, and must not be read as either.
//
// Without the file's lock (`locked` false: a name another command took away), a
// journal found may be that of a conversion still under way, which holds the
// file under its other name locked: that is told as a busy file.
bool RefuseIfInterrupted(const std::filesystem::path& path, Listing listing, bool* interrupted = nullptr,
                         bool locked = true) {
  std::optional<Interrupted> found;
  std::string failure;
  Search search;
  if (!FindInterrupted(path, found, failure, &search)) {
    if (search.unlistable && listing == Listing::MayBeBlind) return true;
    ShowDetail(search.unlistable ? kUnlistable : failure);
    if (interrupted && search.stuck) *interrupted = true;
    return false;
  }
  if (found && !locked) {
    UniqueFd other;
    if (io::OpenRegularFile(found->where, io::ReadOnly | io::NoFollow, other) == 0 &&
        io::LockFile(other.get(), /*exclusive=*/false) == io::kBusy) {
      Explain(io::kBusy);
      return false;
    }
  }
  if (found) {
    ShowDetail(InterruptedText(*found) + InterruptedBy(*found) + "; nothing was changed");
    if (interrupted) *interrupted = true;
    return false;
  }
  return true;
}

// Overwrite mode, for the file open and locked at `fd`: the journal, the rename,
// the conversion in place, the new name made durable, and the journal's removal.
// Every failure after the journal exists is undone through the journal, as a
// crash would be, and the file is back under its old name.
template <typename Convert>
bool ConvertInPlace(int fd, std::int64_t length, Journal journal, const std::filesystem::path& from,
                    const std::filesystem::path& to, ChunkBuffers& buffers, Convert&& convert) {
#ifdef MOXSHIFT_WITHOUT_JOURNAL
  // Only for the benchmark that measures what the journal costs; never shipped.
  constexpr bool kJournal = false;
#else
  constexpr bool kJournal = true;
#endif
  journal.fromName = io::NameBytes(from.filename());
  journal.toName = io::NameBytes(to.filename());
  // A name the journal cannot hold is one the rename would refuse anyway.
  if (journal.toName.size() > JournalMaxName) {
    ShowError(notices::RenameFailed);
    Explain(ENAMETOOLONG);
    return false;
  }
  io::FileStatus self;
  if (int e = io::StatOpen(fd, self, io::kStatIdentity | io::kStatVolume)) {
    Explain(e);
    return false;
  }
  std::filesystem::path journalPath;
  if (kJournal) {
    if (int e = BuildJournal(fd, self, length, buffers.head(), buffers.size(), buffers.side(), journal)) {
      Explain("Read failed", e);
      return false;
    }
    if (int e = PublishJournal(journal, from.parent_path(), journalPath)) {
      Explain("Cannot write the journal", e);
      return false;
    }
  }
  if (from != to && !RenameForOverwrite(self, from, to)) {
    if (kJournal) RemoveJournal(journalPath);  // nothing has changed yet
    return false;
  }
  bool done = convert(fd);
  if (done && !io::NameHolds(to, self)) {
    ShowDetail("The file was moved by another program during the conversion");
    done = false;
  }
  // Checked once more before the journal goes, after which nothing can be put back.
  if (done && !LengthIs(fd, journal.op == JournalOp::Make ? length + TrailerSize : length)) done = false;
  // The new name is durable before the journal goes: without the journal, the
  // converted bytes under the old name could not be told from the old file.
  if (done) {
    if (int e = io::SyncParentDirectory(to)) {
      Explain("Sync failed", e);
      done = false;
    }
  }
  if (!kJournal) return done;
  if (done) return RemoveJournal(journalPath);
  // The failure is reported already; the rollback reports only its own failure,
  // and then what is left to do.
  if (RepairLocked(fd, to, journalPath, journal, /*announce=*/false, /*grownByOthers=*/true) == RepairResult::Failed)
    ShowDetail(kNotUndone);
  return false;
}

// An interrupted conversion of `path` is undone before anything else happens to it.
// In place, the folder must be listed for that; -k goes on without it.
bool RepairFirst(const std::filesystem::path& path, Listing listing) {
  bool unlistable = false;
  if (RepairBeforeConverting(path, unlistable) != RepairResult::Failed) return true;
  if (!unlistable) return false;
  if (listing == Listing::MayBeBlind) return true;
  ShowDetail(kUnlistable);
  return false;
}

// What an operation reads: a plain file (make) or a MOX file (recover, check).
enum class Reads { Plain, Mox };

// The file a command was given, open for its operation, and the buffers its
// blocks go through.
struct Input {
  UniqueFd fd;
  std::int64_t size = 0;
  std::uint32_t stored = 0;  // a MOX file's checksum, from its trailer
  MoxTrailer trailer{};      // and that trailer as it is on disk
  ChunkBuffers buffers;
};

// The steps every operation begins with: the file opened and locked, to be
// converted in place or only to be read (OpenAndLock); refused where a
// conversion of it was interrupted, where it is too small, or where it is not
// what the operation reads; then the buffers. False after a notice or a detail.
bool OpenInput(const std::filesystem::path& path, bool inPlace, Reads reads, Input& in, bool* interrupted = nullptr) {
  if (!OpenAndLock(path, inPlace, in.fd) || !RefuseIfInterrupted(path, ListingFor(inPlace), interrupted)) return false;
  in.size = io::FileSize(in.fd.get());
  if (IsTooSmall(in.size, reads == Reads::Plain ? MinSourceSize : MinMoxSize)) {
    ShowError(notices::TooSmall);
    return false;
  }
  if (reads == Reads::Plain && HasMoxExtension(path)) {
    ShowError(notices::AlreadyMox);
    return false;
  }
  if (reads == Reads::Mox && (in.stored = ReadMoxTrailer(in.fd.get(), &in.trailer)) == 0) {
    ShowError(notices::NotMox);
    return false;
  }
  if (!in.buffers.Allocate()) {
    Explain(ENOMEM);
    return false;
  }
  return true;
}

// Make's or Recover's conversion `convert(fd, reporter, reportedBefore)` of the
// open input, the way the command asked: in place, where `journal` (of the
// file's `length` bytes without a trailer) makes it survive a crash and the
// file goes from the name `from` to `to`; or in a copy of the whole input, a
// new file that gets the name `to` once it is converted, after the copy's progress.
template <typename Convert>
bool ConvertAsAsked(Input& in, bool overwrite, const Journal& journal, std::int64_t length,
                    const std::filesystem::path& from, const std::filesystem::path& to, ProgressSink* progress,
                    Convert&& convert) {
  if (overwrite) {
    return ConvertInPlace(in.fd.get(), length, journal, from, to, in.buffers, [&](int fd) {
      Reporter reporter(progress, 2 * BlockSize, /*stoppable=*/false);
      return convert(fd, reporter, 0);
    });
  }
  Reporter reporter(progress, in.size + 2 * BlockSize, /*stoppable=*/true);
  io::NewFile out;
  if (!CopyToNewFile(in.fd.get(), in.size, to, out, reporter)) return false;
  in.fd.reset();
  return convert(out.fd(), reporter, in.size) && PublishNewFile(out, to);
}

// Memory that cannot be had fails an operation like anything else: the files
// are closed on the way out, and a journal left behind is repaired next time,
// as after a crash.
template <typename Body>
bool FailsWithoutMemory(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    Explain(ENOMEM);
    return false;
  }
}

}  // namespace

// The operations themselves, below.
static bool Make(const std::filesystem::path& sourcePath, bool overwrite, ProgressSink* progress);
static bool Recover(const std::filesystem::path& moxPath, bool overwrite, ProgressSink* progress);
static bool Check(const std::filesystem::path& moxPath, std::uint32_t& crcOut, bool* interrupted);

bool MakeMoxFile(const std::filesystem::path& sourcePath, bool overwrite, ProgressSink* progress) {
  return FailsWithoutMemory([&] { return Make(sourcePath, overwrite, progress); });
}

bool RecoverMoxFile(const std::filesystem::path& moxPath, bool overwrite, ProgressSink* progress) {
  return FailsWithoutMemory([&] { return Recover(moxPath, overwrite, progress); });
}

bool CheckMoxFile(const std::filesystem::path& moxPath, std::uint32_t& crcOut, bool* interrupted) {
  return FailsWithoutMemory([&] { return Check(moxPath, crcOut, interrupted); });
}

bool MakeMoxFile(const std::filesystem::path& sourcePath, bool overwrite) {
  return MakeMoxFile(sourcePath, overwrite, nullptr);
}

static bool Make(const std::filesystem::path& sourcePath, bool overwrite, ProgressSink* progress) {
  Input in;
  if (!RepairFirst(sourcePath, ListingFor(overwrite)) || !OpenInput(sourcePath, overwrite, Reads::Plain, in))
    return false;
  const auto target = MoxNameFor(sourcePath);
  Journal journal;
  journal.op = JournalOp::Make;
  return ConvertAsAsked(in, overwrite, journal, in.size, sourcePath, target, progress,
                        [&](int fd, Reporter& reporter, std::int64_t reportedBefore) {
                          return ConvertToMox(fd, in.size, in.buffers, reporter, reportedBefore);
                        });
}

bool RecoverMoxFile(const std::filesystem::path& moxPath, bool overwrite) {
  return RecoverMoxFile(moxPath, overwrite, nullptr);
}

static bool Recover(const std::filesystem::path& moxPath, bool overwrite, ProgressSink* progress) {
  Input in;
  if (!RepairFirst(moxPath, ListingFor(overwrite)) || !OpenInput(moxPath, overwrite, Reads::Mox, in)) return false;
  const auto target = RecoveredNameFor(moxPath);
  if (target.filename().empty()) {
    ShowError(overwrite ? notices::RenameFailed : notices::CopyFailed);
    ShowDetail("Nothing of the name is left without its extension");
    return false;
  }
  std::uint32_t stored = 0, computed = 0;
  Journal journal;
  journal.op = JournalOp::Recover;
  // In place, the trailer as OpenInput read it under the file's lock; a copy's is read from the copy.
  if (overwrite) journal.trailer = in.trailer;
  // A name without an extension is restored under the same name.
  if (!ConvertAsAsked(in, overwrite, journal, in.size - TrailerSize, moxPath, target, progress,
                      [&](int fd, Reporter& reporter, std::int64_t reportedBefore) {
                        return ConvertFromMox(fd, in.size, in.buffers, reporter, reportedBefore,
                                              overwrite ? &in.trailer : nullptr, stored, computed);
                      }))
    return false;
  // The restored file stays even when the checksum disagrees: it is what the MOX file held.
  if (computed != stored) {
    ShowError(notices::CrcMismatch);
    ShowDetail("The restored file was kept: " + io::NameBytes(target.filename()));
    return false;
  }
  return true;
}

bool CheckMoxFile(const std::filesystem::path& moxPath, std::uint32_t& crcOut) {
  return CheckMoxFile(moxPath, crcOut, nullptr);
}

static bool Check(const std::filesystem::path& moxPath, std::uint32_t& crcOut, bool* interrupted) {
  if (interrupted) *interrupted = false;
  if (int e = io::CheckRegularFile(moxPath)) {
    // A name that an interrupted conversion took away is told of as such.
    if (e == ENOENT && !RefuseIfInterrupted(moxPath, Listing::MayBeBlind, interrupted, /*locked=*/false)) return false;
    Explain(e);
    return false;
  }
  crcOut = 0;
  // Check only reads: an interrupted conversion is reported, never repaired here.
  Input in;
  if (!OpenInput(moxPath, /*inPlace=*/false, Reads::Mox, in, interrupted)) return false;
  Reporter unreported(nullptr, 0, /*stoppable=*/false);
  BlockConverter reader(in.fd.get(), in.size - TrailerSize - BlockSize, Direction::Unscramble, Output::ChecksumOnly,
                        in.buffers, unreported, 0);
  if (!reader.Run()) return false;
  crcOut = reader.PlainChecksum();
  if (crcOut != in.stored) {
    ShowError(notices::CrcMismatch);
    return false;
  }
  return true;
}

}  // namespace mox
