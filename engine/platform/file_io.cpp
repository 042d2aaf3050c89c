// SPDX-License-Identifier: MIT
// The parts of the file layer that are the same on every system.
#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace mox::io {

// Turns single system calls, made through the table Sys() returns, into whole operations that
// report 0 or an error code. Short or interrupted transfers are repeated until the count is done,
// and errno is read straight after the failing call, before anything else can change it. The
// piecewise read is built on the full read, the name checks compare the identities of two
// statuses, and the folder walk drives its callbacks from a stack of pending paths.
std::string Describe(int error) {
  switch (error) {
    case 0:
      return "Success";
    case kUnexpectedEof:
      return "Unexpected end of file";
    case kNotRegular:
      return "Not a regular file";
    case kBusy:
      return "The file is being converted by another process.";
    case kWrittenElsewhere:
      return "The file is open for writing by another program";
    // Glibc's texts, where other C libraries word them differently: the same
    // failure reads the same on every system.
    case EBUSY:
      return "Device or resource busy";
    case ENAMETOOLONG:
      return "File name too long";
    case EXDEV:
      return "Invalid cross-device link";
    case ENOMEM:
      return "Cannot allocate memory";
    case ELOOP:
      return "Too many levels of symbolic links";
    case EOPNOTSUPP:
      return "Operation not supported";
    case ECANCELED:
      return "Operation canceled";
    case ENOSYS:
      return "Function not implemented";
    default:
      // The text is copied into the returned string at once, since a later strerror call may
      // overwrite its buffer.
      return std::strerror(error);
  }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // release() leaves `other` at -1 before reset takes the number, so two objects never own one
  // descriptor.
  if (this != &other) reset(other.release());
  return *this;
}

int ReadFull(int fd, void* buf, std::size_t count, std::int64_t offset) {
  auto* p = static_cast<unsigned char*>(buf);
  while (count > 0) {
    std::ptrdiff_t n = Sys().pread(fd, p, count, offset);
    if (n < 0) {
      // An interrupted call moved no bytes, so the same range is asked for again.
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kUnexpectedEof;
    // Asked for 100 bytes at 4096 and given 60, the next call asks for 40 at 4156.
    p += n;
    count -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

int ReadPiecesCopied(int fd, std::int64_t offset, std::int64_t length, std::size_t piece, std::uint8_t* buffer,
                     std::size_t bufferSize, PieceFn take, void* context) {
  // Whole pieces per read, so that only the last piece of the range can be short: a buffer of
  // 10000 with pieces of 4096 gives 8192. `piece` must not be 0.
  const std::size_t chunk = bufferSize - bufferSize % piece;
  // A buffer smaller than one piece would make every read 0 bytes long and the loop endless.
  if (chunk == 0) return EINVAL;
  for (std::int64_t done = 0; done < length;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk), length - done));
    // On failure `take` has heard of the earlier chunks but of nothing in this one.
    if (int e = ReadFull(fd, buffer, n, offset + done)) return e;
    for (std::size_t p = 0; p < n; p += piece)
      take(context, buffer + p, std::min(piece, n - p), offset + done + static_cast<std::int64_t>(p));
    done += static_cast<std::int64_t>(n);
  }
  return 0;
}

// After an error the front of the range may already be written; the caller is not told how much.
int WriteFull(int fd, const void* buf, std::size_t count, std::int64_t offset) {
  const auto* p = static_cast<const unsigned char*>(buf);
  while (count > 0) {
    std::ptrdiff_t n = Sys().pwrite(fd, p, count, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress and no reason: never loop forever
    p += n;
    count -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

int Sync(int fd) { return Sys().fsync(fd) == 0 ? 0 : errno; }
int SyncData(int fd) { return Sys().fdatasync(fd) == 0 ? 0 : errno; }
void StartWriteback(int fd, std::int64_t offset, std::int64_t length) { Sys().start_writeback(fd, offset, length); }
int Truncate(int fd, std::int64_t length) { return Sys().ftruncate(fd, length) == 0 ? 0 : errno; }

std::filesystem::path ParentOf(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

bool NameHolds(const std::filesystem::path& path, int fd) {
  FileStatus open;
  // A failed status also gives false, so false does not prove that the name is free.
  return StatOpen(fd, open) == 0 && NameHolds(path, open);
}

bool NameHolds(const std::filesystem::path& path, const FileStatus& open) {
  FileStatus named;
  return StatName(path, named) == 0 && named.SameFile(open);
}

int RemoveName(const std::filesystem::path& path) { return Sys().unlink(path.c_str()) == 0 ? 0 : errno; }

void WalkFolder(const std::filesystem::path& dir,
                const std::function<bool(const std::string& name, FileStatus::Type type)>& wanted,
                const std::function<void(const std::filesystem::path& file)>& file,
                const std::function<void(const std::filesystem::path& folder, int error)>& unreadable) {
  // What is left to do, the next on top: a folder to list or a file to hand over.
  // A stack of its own rather than recursion: no depth of folders exhausts it.
  struct Pending {
    std::filesystem::path path;
    bool folder;
  };
  // `dir` itself is listed without asking `wanted`.
  std::vector<Pending> pending{{dir, true}};
  std::vector<FolderItem> items;
  while (!pending.empty()) {
    // Moved out before the pop, because the pushes below may reallocate the stack.
    Pending next = std::move(pending.back());
    pending.pop_back();
    if (!next.folder) {
      file(next.path);
      continue;
    }
    items.clear();
    if (const int error = ListFolder(next.path, items); error != 0) {
      // Entries listed before the error are dropped.
      unreadable(next.path, error);
      continue;
    }
    std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
    // Pushed in reverse so that the smallest name is popped first: for a, b, c the stack gets c,
    // b, a. When b is a folder, its entries land above c and are finished before it.
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
      const bool folder = item->type == FileStatus::Directory;
      if (!folder && item->type != FileStatus::Regular) continue;
      // `wanted` answers for a folder's entries before `file` hears of any of them.
      if (!wanted(item->name, item->type)) continue;
      pending.push_back({next.path / PathFromBytes(item->name), folder});
    }
  }
}

}  // namespace mox::io
