#include "engine/mox_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "engine/crc32.h"
#include "engine/file_io.h"
#include "engine/journal.h"
#include "engine/mox_format.h"
#include "engine/notice.h"

namespace mox {
namespace {

static_assert(ChunkSize % JournalPageSize == 0, "the journal's pages are read whole");

using io::Sys;
using io::UniqueFd;

void Explain(int error) { ShowDetail(io::Describe(error)); }

void Explain(std::string_view what, int error) {
  std::string text(what);
  text += ": ";
  text += io::Describe(error);
  ShowDetail(text);
}

// The two chunk buffers an operation streams its blocks through.
class ChunkBuffers {
 public:
  ChunkBuffers() : memory_(static_cast<std::uint8_t*>(std::aligned_alloc(4096, 2 * ChunkSize))) {}
  ~ChunkBuffers() { std::free(memory_); }
  ChunkBuffers(const ChunkBuffers&) = delete;
  ChunkBuffers& operator=(const ChunkBuffers&) = delete;

  explicit operator bool() const { return memory_ != nullptr; }
  std::uint8_t* head() { return memory_; }
  std::uint8_t* tail() { return memory_ + ChunkSize; }

 private:
  std::uint8_t* memory_;
};

enum class Direction { Scramble, Unscramble };

void Transform(Direction direction, std::uint8_t* head, std::uint8_t* tail, std::size_t count,
               std::int64_t offset) {
  if (direction == Direction::Scramble)
    ScrambleChunk(head, tail, count, offset);
  else
    UnscrambleChunk(head, tail, count, offset);
}

Direction Inverse(Direction d) { return d == Direction::Scramble ? Direction::Unscramble : Direction::Scramble; }

struct Failure {
  const char* what = nullptr;
  int error = 0;
  explicit operator bool() const { return error != 0; }
};

// Converts the head block [0, BlockSize) and the tail block [tailAt, tailAt + BlockSize)
// of an open file in place, a chunk of each at a time, and can put every changed
// byte back afterwards.
class BlockConverter {
 public:
  BlockConverter(int fd, std::int64_t tailAt, Direction direction, ChunkBuffers& buffers)
      : fd_(fd), tailAt_(tailAt), direction_(direction), buffers_(buffers) {}

  // Reads a chunk of each block, checksums the plain bytes, transforms them and
  // writes them back; both blocks advance together.
  Failure Run() {
    std::uint8_t* head = buffers_.head();
    std::uint8_t* tail = buffers_.tail();
    while (done_ < BlockSize) {
      auto n = static_cast<std::size_t>(std::min<std::int64_t>(ChunkSize, BlockSize - done_));
      if (int e = io::ReadFull(fd_, head, n, done_)) return {"Read failed", e};
      if (int e = io::ReadFull(fd_, tail, n, tailAt_ + done_)) return {"Read failed", e};
      if (direction_ == Direction::Scramble) Checksum(head, tail, n);
      Transform(direction_, head, tail, n, done_);
      if (direction_ == Direction::Unscramble) Checksum(head, tail, n);
      inFlight_ = n;
      if (int e = io::WriteFull(fd_, head, n, done_)) return {"Write failed", e};
      if (int e = io::WriteFull(fd_, tail, n, tailAt_ + done_)) return {"Write failed", e};
      inFlight_ = 0;
      done_ += static_cast<std::int64_t>(n);
    }
    return {};
  }

  std::uint32_t PlainChecksum() const { return JoinMoxChecksum(headCrc_, tailCrc_); }

  // Writes the original bytes back over everything Run changed; returns the first
  // error but keeps going, so that as much as possible is restored.
  int Undo() {
    std::uint8_t* head = buffers_.head();
    std::uint8_t* tail = buffers_.tail();
    int first = 0;
    auto note = [&first](int e) {
      if (!first) first = e;
    };
    if (inFlight_) {
      // That chunk may be partly written; its converted bytes are still in the buffers.
      Transform(Inverse(direction_), head, tail, inFlight_, done_);
      note(io::WriteFull(fd_, head, inFlight_, done_));
      note(io::WriteFull(fd_, tail, inFlight_, tailAt_ + done_));
      inFlight_ = 0;
    }
    for (std::int64_t k = 0; k < done_; k += static_cast<std::int64_t>(ChunkSize)) {
      auto n = static_cast<std::size_t>(std::min<std::int64_t>(ChunkSize, done_ - k));
      int e = io::ReadFull(fd_, head, n, k);
      if (!e) e = io::ReadFull(fd_, tail, n, tailAt_ + k);
      if (e) {
        note(e);
        continue;
      }
      Transform(Inverse(direction_), head, tail, n, k);
      note(io::WriteFull(fd_, head, n, k));
      note(io::WriteFull(fd_, tail, n, tailAt_ + k));
    }
    done_ = 0;
    return first;
  }

 private:
  void Checksum(const std::uint8_t* head, const std::uint8_t* tail, std::size_t n) {
    headCrc_ = Crc32Update(headCrc_, head, static_cast<std::int32_t>(n));
    tailCrc_ = Crc32Update(tailCrc_, tail, static_cast<std::int32_t>(n));
  }

  int fd_;
  std::int64_t tailAt_;
  Direction direction_;
  ChunkBuffers& buffers_;
  std::int64_t done_ = 0;     // [0, done_) of both blocks is converted on disk
  std::size_t inFlight_ = 0;  // length of the chunk at done_ whose writes have started
  std::uint32_t headCrc_ = 0;
  std::uint32_t tailCrc_ = 0;
};

// How a conversion in place ended.
enum class Outcome {
  Done,
  Failed,            // nothing changed, or every change put back and synced
  FailedUnrestored,  // changes may remain: only the journal can put them back now
};

// Reports a failure of the write phase; with `undo`, first puts the file back as it
// was before the phase by `restore`, and reports too if that fails.
template <typename Restore>
Outcome FailWritePhase(Failure failure, bool undo, Restore&& restore) {
  Explain(failure.what, failure.error);
  if (undo) {
    if (int e = restore()) {
      Explain("The file could not be put back as it was", e);
      return Outcome::FailedUnrestored;
    }
  }
  return Outcome::Failed;
}

// Make's conversion of an open copy or renamed source: room for the trailer first,
// the blocks scrambled and synced, then the trailer that marks the file as MOX.
Outcome ConvertToMox(int fd, bool undo, ChunkBuffers& buffers) {
  std::int64_t length = GetFileSize64(fd);
  if (IsTooSmall(length, MinSourceSize)) {  // shrank since it was checked
    ShowError(notices::TooSmall);
    return Outcome::Failed;
  }
  // Claiming the trailer's room before any block changes means a full disk can
  // never leave scrambled blocks without the trailer that tells how to undo them.
  static constexpr std::uint8_t kZeros[TrailerSize] = {};
  if (int e = io::WriteFull(fd, kZeros, sizeof kZeros, length)) {
    Explain("Write failed", e);
    return Sys().ftruncate(fd, static_cast<off_t>(length)) == 0 ? Outcome::Failed : Outcome::FailedUnrestored;
  }

  BlockConverter converter(fd, length - BlockSize, Direction::Scramble, buffers);
  auto restore = [&]() -> int {
    int e = converter.Undo();
    if (Sys().ftruncate(fd, static_cast<off_t>(length)) != 0 && !e) e = errno;
    if (Sys().fsync(fd) != 0 && !e) e = errno;
    return e;
  };
  if (Failure f = converter.Run()) return FailWritePhase(f, undo, restore);
  if (Sys().fdatasync(fd) != 0) return FailWritePhase({"Sync failed", errno}, undo, restore);
  MoxTrailer trailer = MakeMoxTrailer(converter.PlainChecksum());
  if (int e = io::WriteFull(fd, &trailer, sizeof trailer, length))
    return FailWritePhase({"Write failed", e}, undo, restore);
  if (Sys().fsync(fd) != 0) return FailWritePhase({"Sync failed", errno}, undo, restore);
  return Outcome::Done;
}

// Recover's conversion of an open copy or renamed MOX file: the blocks restored and
// synced, then the trailer cut off. `computed` receives the restored blocks' checksum.
Outcome ConvertFromMox(int fd, bool undo, ChunkBuffers& buffers, std::uint32_t& stored, std::uint32_t& computed) {
  std::int64_t size = GetFileSize64(fd);
  if (IsTooSmall(size, MinMoxSize)) {
    ShowError(notices::TooSmall);
    return Outcome::Failed;
  }
  std::int64_t length = size - TrailerSize;
  MoxTrailer trailer;  // kept to be put back should the conversion fail after the cut
  if (int e = io::ReadFull(fd, &trailer, sizeof trailer, length)) {
    Explain("Read failed", e);
    return Outcome::Failed;
  }
  stored = ParseMoxTrailer(trailer);
  if (stored == 0) {
    ShowError(notices::NotMox);
    return Outcome::Failed;
  }

  BlockConverter converter(fd, length - BlockSize, Direction::Unscramble, buffers);
  bool cut = false;
  auto restore = [&]() -> int {
    int e = 0;
    if (cut) e = io::WriteFull(fd, &trailer, sizeof trailer, length);
    int u = converter.Undo();
    if (!e) e = u;
    if (Sys().fsync(fd) != 0 && !e) e = errno;
    return e;
  };
  if (Failure f = converter.Run()) return FailWritePhase(f, undo, restore);
  if (Sys().fdatasync(fd) != 0) return FailWritePhase({"Sync failed", errno}, undo, restore);
  if (Sys().ftruncate(fd, static_cast<off_t>(length)) != 0)
    return FailWritePhase({"Cannot cut the trailer", errno}, undo, restore);
  cut = true;
  if (Sys().fsync(fd) != 0) return FailWritePhase({"Sync failed", errno}, undo, restore);
  computed = converter.PlainChecksum();
  return Outcome::Done;
}

// The journal of an in-place conversion of the open file `fd`: its identity and a
// digest of every page of its two blocks as they are now.
bool BuildJournal(int fd, std::int64_t length, ChunkBuffers& buffers, Journal& journal) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Explain(errno);
    return false;
  }
  journal.payloadLength = length;
  journal.inode = st.st_ino;
  journal.headDigests.resize(static_cast<std::size_t>(JournalPagesPerBlock));
  journal.tailDigests.resize(static_cast<std::size_t>(JournalPagesPerBlock));
  const std::int64_t tailAt = length - BlockSize;
  std::uint8_t* head = buffers.head();
  std::uint8_t* tail = buffers.tail();
  for (std::int64_t k = 0; k < BlockSize; k += static_cast<std::int64_t>(ChunkSize)) {
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(ChunkSize, BlockSize - k));
    int e = io::ReadFull(fd, head, n, k);
    if (!e) e = io::ReadFull(fd, tail, n, tailAt + k);
    if (e) {
      Explain("Read failed", e);
      return false;
    }
    for (std::size_t p = 0; p < n; p += static_cast<std::size_t>(JournalPageSize)) {
      auto page = static_cast<std::size_t>((k + static_cast<std::int64_t>(p)) / JournalPageSize);
      journal.headDigests[page] = PageDigest(head + p, static_cast<std::size_t>(JournalPageSize));
      journal.tailDigests[page] = PageDigest(tail + p, static_cast<std::size_t>(JournalPageSize));
    }
  }
  return true;
}

// Writes the journal complete and synced under a temporary identity, then gives it
// its name: a journal under that name is always whole.
bool PublishJournal(const Journal& journal, const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = SerializeJournal(journal);
  io::NewFile file;
  int e = file.Create(path, 0600);
  if (!e) e = io::WriteFull(file.fd(), bytes.data(), bytes.size(), 0);
  if (!e && Sys().fsync(file.fd()) != 0) e = errno;
  if (!e) e = file.Publish();
  if (e) {
    Explain(e == EEXIST ? "Another conversion of this file is under way or was interrupted" : "Cannot write the journal",
            e);
    return false;
  }
  return true;
}

// Removes the journal once the file no longer needs it, durably.
bool DropJournal(const std::filesystem::path& path) {
  int e = io::RemoveName(path);
  if (!e) e = io::SyncParentDirectory(path);
  if (e) {
    Explain("Cannot remove the journal", e);
    return false;
  }
  return true;
}

// True when something, even a dangling symbolic link, has the name `path`.
bool NameTaken(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// New-file mode's copy: the whole of `source` into an unnamed file beside `target`.
bool CopyToNewFile(int source, std::int64_t size, const std::filesystem::path& target, io::NewFile& out) {
  if (NameTaken(target)) {
    ShowError(notices::CopyFailed);
    Explain(EEXIST);
    return false;
  }
  struct stat st;
  int e = ::fstat(source, &st) != 0 ? errno : 0;
  if (!e) e = out.Create(target, st.st_mode & 07777);
  if (!e) e = io::CopyFileContents(source, out.fd(), size);
  if (e) {
    ShowError(notices::CopyFailed);
    Explain(e);
    return false;
  }
  return true;
}

bool PublishNewFile(io::NewFile& out) {
  if (int e = out.Publish()) {
    if (e == EEXIST) ShowError(notices::CopyFailed);
    Explain(e);
    return false;
  }
  return true;
}

// Overwrite mode's rename. With `sync`, made durable before the file is changed;
// under a journal that is not needed, since the journal knows the file by both
// names, and the sync that removes the journal makes the rename durable too.
bool RenameForOverwrite(const std::filesystem::path& from, const std::filesystem::path& to, bool sync) {
  if (int e = io::RenameNoReplace(from, to)) {
    ShowError(notices::RenameFailed);
    Explain(e);
    return false;
  }
  if (!sync) return true;
  if (int e = io::SyncParentDirectory(to)) {
    Explain("Sync failed", e);
    return false;
  }
  return true;
}

bool OpenForWriting(const std::filesystem::path& path, UniqueFd& fd) {
  if (int e = io::OpenRegularFile(path, O_RDWR, fd)) {
    Explain(e);
    return false;
  }
  return true;
}

// Overwrite mode: the journal, the rename, the conversion in place, and the
// journal's removal once the converted file is complete and synced.
template <typename Convert>
bool ConvertInPlace(int source, std::int64_t length, Journal journal, const std::filesystem::path& from,
                    const std::filesystem::path& to, const std::filesystem::path& plainName, ChunkBuffers& buffers,
                    Convert&& convert) {
#ifdef MOXSHIFT_WITHOUT_JOURNAL
  // Only for the benchmark that measures what the journal costs; never shipped.
  constexpr bool kJournal = false;
#else
  constexpr bool kJournal = true;
#endif
  journal.fromName = from.filename().native();
  journal.toName = to.filename().native();
  const auto journalPath = JournalPathFor(plainName);
  if (kJournal && (!BuildJournal(source, length, buffers, journal) || !PublishJournal(journal, journalPath)))
    return false;
  UniqueFd fd;
  if ((from != to && !RenameForOverwrite(from, to, /*sync=*/!kJournal)) || !OpenForWriting(to, fd)) {
    if (kJournal) DropJournal(journalPath);  // nothing has changed yet
    return false;
  }
  Outcome outcome = convert(fd.get());
  if (outcome == Outcome::FailedUnrestored) return false;  // the journal stays: a repair completes the undo
  return (!kJournal || DropJournal(journalPath)) && outcome == Outcome::Done;
}

// An interrupted conversion of `path` is undone before anything else happens to it.
bool RepairFirst(const std::filesystem::path& path) { return RepairMoxFile(path) != RepairResult::Failed; }

}  // namespace

bool MakeMoxFile(const std::filesystem::path& sourcePath, bool overwrite) {
  if (!RepairFirst(sourcePath)) return false;
  UniqueFd source;
  if (int e = io::OpenRegularFile(sourcePath, O_RDONLY, source)) {
    Explain(e);
    return false;
  }
  std::int64_t size = GetFileSize64(source.get());
  if (IsTooSmall(size, MinSourceSize)) {
    ShowError(notices::TooSmall);
    return false;
  }
  if (HasMoxExtension(sourcePath)) {
    ShowError(notices::AlreadyMox);
    return false;
  }
  ChunkBuffers buffers;
  if (!buffers) {
    Explain(ENOMEM);
    return false;
  }
  const auto target = MoxNameFor(sourcePath);

  if (overwrite) {
    Journal journal;
    journal.op = JournalOp::Make;
    return ConvertInPlace(source.get(), size, journal, sourcePath, target, sourcePath, buffers,
                          [&](int fd) { return ConvertToMox(fd, /*undo=*/true, buffers); });
  }
  io::NewFile out;
  if (!CopyToNewFile(source.get(), size, target, out)) return false;
  source.reset();
  return ConvertToMox(out.fd(), /*undo=*/false, buffers) == Outcome::Done && PublishNewFile(out);
}

bool RecoverMoxFile(const std::filesystem::path& moxPath, bool overwrite) {
  if (!RepairFirst(moxPath)) return false;
  UniqueFd source;
  if (int e = io::OpenRegularFile(moxPath, O_RDONLY, source)) {
    Explain(e);
    return false;
  }
  std::int64_t size = GetFileSize64(source.get());
  if (IsTooSmall(size, MinMoxSize)) {
    ShowError(notices::TooSmall);
    return false;
  }
  if (ReadMoxTrailer(source.get()) == 0) {
    ShowError(notices::NotMox);
    return false;
  }
  ChunkBuffers buffers;
  if (!buffers) {
    Explain(ENOMEM);
    return false;
  }
  const auto target = RecoveredNameFor(moxPath);
  std::uint32_t stored = 0, computed = 0;

  if (overwrite) {
    Journal journal;
    journal.op = JournalOp::Recover;
    if (int e = io::ReadFull(source.get(), &journal.trailer, sizeof journal.trailer, size - TrailerSize)) {
      Explain("Read failed", e);
      return false;
    }
    // A name without an extension is restored under the same name.
    if (!ConvertInPlace(source.get(), size - TrailerSize, journal, moxPath, target, target, buffers, [&](int fd) {
          return ConvertFromMox(fd, /*undo=*/true, buffers, stored, computed);
        }))
      return false;
  } else {
    io::NewFile out;
    if (!CopyToNewFile(source.get(), size, target, out)) return false;
    source.reset();
    if (ConvertFromMox(out.fd(), /*undo=*/false, buffers, stored, computed) != Outcome::Done ||
        !PublishNewFile(out))
      return false;
  }
  // The restored file stays even when the checksum disagrees: it is what the MOX file held.
  if (computed != stored) {
    ShowError(notices::CrcMismatch);
    return false;
  }
  return true;
}

bool CheckMoxFile(const std::filesystem::path& moxPath, std::uint32_t& crcOut) {
  if (!RepairFirst(moxPath)) return false;
  if (int e = io::CheckRegularFile(moxPath)) {
    Explain(e);
    return false;
  }
  crcOut = 0;
  UniqueFd fd;
  if (int e = io::OpenRegularFile(moxPath, O_RDONLY, fd)) {
    Explain(e);
    return false;
  }
  std::int64_t size = GetFileSize64(fd.get());
  if (IsTooSmall(size, MinMoxSize)) {
    ShowError(notices::TooSmall);
    return false;
  }
  std::uint32_t stored = ReadMoxTrailer(fd.get());
  if (stored == 0) {
    ShowError(notices::NotMox);
    return false;
  }
  ChunkBuffers buffers;
  if (!buffers) {
    Explain(ENOMEM);
    return false;
  }
  std::uint8_t* head = buffers.head();
  std::uint8_t* tail = buffers.tail();
  const std::int64_t tailAt = size - TrailerSize - BlockSize;
  std::uint32_t headCrc = 0, tailCrc = 0;
  for (std::int64_t k = 0; k < BlockSize; k += static_cast<std::int64_t>(ChunkSize)) {
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(ChunkSize, BlockSize - k));
    int e = io::ReadFull(fd.get(), head, n, k);
    if (!e) e = io::ReadFull(fd.get(), tail, n, tailAt + k);
    if (e) {
      Explain("Read failed", e);
      return false;
    }
    UnscrambleChunk(head, tail, n, k);
    headCrc = Crc32Update(headCrc, head, static_cast<std::int32_t>(n));
    tailCrc = Crc32Update(tailCrc, tail, static_cast<std::int32_t>(n));
  }
  crcOut = JoinMoxChecksum(headCrc, tailCrc);
  if (crcOut != stored) {
    ShowError(notices::CrcMismatch);
    return false;
  }
  return true;
}

}  // namespace mox
