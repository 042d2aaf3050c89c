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
#include "engine/mox_format.h"
#include "engine/notice.h"

namespace mox {
namespace {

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

// Reports a failure of the write phase; with `undo`, first puts the file back as it
// was before the phase by `restore`, and reports too if that fails.
template <typename Restore>
bool FailWritePhase(Failure failure, bool undo, Restore&& restore) {
  Explain(failure.what, failure.error);
  if (undo) {
    if (int e = restore()) Explain("The file could not be put back as it was", e);
  }
  return false;
}

// Make's conversion of an open copy or renamed source: room for the trailer first,
// the blocks scrambled and synced, then the trailer that marks the file as MOX.
bool ConvertToMox(int fd, bool undo, ChunkBuffers& buffers) {
  std::int64_t length = GetFileSize64(fd);
  if (IsTooSmall(length, MinSourceSize)) {  // shrank since it was checked
    ShowError(notices::TooSmall);
    return false;
  }
  // Claiming the trailer's room before any block changes means a full disk can
  // never leave scrambled blocks without the trailer that tells how to undo them.
  static constexpr std::uint8_t kZeros[TrailerSize] = {};
  if (int e = io::WriteFull(fd, kZeros, sizeof kZeros, length)) {
    Sys().ftruncate(fd, static_cast<off_t>(length));
    Explain("Write failed", e);
    return false;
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
  return true;
}

// Recover's conversion of an open copy or renamed MOX file: the blocks restored and
// synced, then the trailer cut off. `computed` receives the restored blocks' checksum.
bool ConvertFromMox(int fd, bool undo, ChunkBuffers& buffers, std::uint32_t& stored, std::uint32_t& computed) {
  std::int64_t size = GetFileSize64(fd);
  if (IsTooSmall(size, MinMoxSize)) {
    ShowError(notices::TooSmall);
    return false;
  }
  std::int64_t length = size - TrailerSize;
  MoxTrailer trailer;  // kept to be put back should the conversion fail after the cut
  if (int e = io::ReadFull(fd, &trailer, sizeof trailer, length)) {
    Explain("Read failed", e);
    return false;
  }
  stored = ParseMoxTrailer(trailer);
  if (stored == 0) {
    ShowError(notices::NotMox);
    return false;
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

// Overwrite mode's rename, made durable before the file is changed.
bool RenameForOverwrite(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int e = io::RenameNoReplace(from, to)) {
    ShowError(notices::RenameFailed);
    Explain(e);
    return false;
  }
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

}  // namespace

bool MakeMoxFile(const std::filesystem::path& sourcePath, bool overwrite) {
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
    source.reset();
    UniqueFd fd;
    return RenameForOverwrite(sourcePath, target) && OpenForWriting(target, fd) &&
           ConvertToMox(fd.get(), /*undo=*/true, buffers);
  }
  io::NewFile out;
  if (!CopyToNewFile(source.get(), size, target, out)) return false;
  source.reset();
  return ConvertToMox(out.fd(), /*undo=*/false, buffers) && PublishNewFile(out);
}

bool RecoverMoxFile(const std::filesystem::path& moxPath, bool overwrite) {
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
    source.reset();
    // A name without an extension is restored under the same name.
    if (target != moxPath && !RenameForOverwrite(moxPath, target)) return false;
    UniqueFd fd;
    if (!OpenForWriting(target, fd) || !ConvertFromMox(fd.get(), /*undo=*/true, buffers, stored, computed))
      return false;
  } else {
    io::NewFile out;
    if (!CopyToNewFile(source.get(), size, target, out)) return false;
    source.reset();
    if (!ConvertFromMox(out.fd(), /*undo=*/false, buffers, stored, computed) || !PublishNewFile(out))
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
