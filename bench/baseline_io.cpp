// SPDX-License-Identifier: MIT
// The floor under moxshift-cli's in-place commands: the same byte ranges read and
// written through the same two chunk buffers, with the same renames and syncs
// (and the writeback of each step of both blocks started as the product starts
// it), and nothing else (no journal, no checksum, no scramble). bench/compare.sh
// times moxshift-cli against it.
//
//   baseline_io make FILE       rename to FILE.mox, read and write back both blocks,
//                               sync, append 32 bytes, sync (and the directory
//                               syncs of the product: once before, twice after)
//   baseline_io check FILE      read the last 32 bytes and both blocks
//   baseline_io recover FILE    rename to FILE without its extension, read and
//                               write back both blocks, sync, cut 32 bytes, sync
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "format/mox_format.h"
#include "moxshift/operations.h"
#include "operations/transfer.h"

namespace mox::bench {

namespace {

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

void ReadAt(int fd, void* buf, std::size_t n, off_t at) {
  if (::pread(fd, buf, n, at) != static_cast<ssize_t>(n)) Die("pread");
}
void WriteAt(int fd, const void* buf, std::size_t n, off_t at) {
  if (::pwrite(fd, buf, n, at) != static_cast<ssize_t>(n)) Die("pwrite");
}

void SyncDir(const std::filesystem::path& p) {
  auto dir = p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path();
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || ::fsync(fd) != 0) Die("directory sync");
  ::close(fd);
}

// The directory syncs of an in-place conversion, in its order: one before the
// rename (the journal's name), two after the blocks (the new name, then the
// journal's removal).
void Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  SyncDir(to);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) Die("rename");
}
void Finish(const std::filesystem::path& to) {
  SyncDir(to);
  SyncDir(to);
}

// Both blocks, a chunk of each at a time, read and (with `write`) written back.
void Blocks(int fd, off_t length, bool write) {
  const std::size_t chunk = mox::ChunkSize;
  auto* head = static_cast<unsigned char*>(std::aligned_alloc(4096, 2 * chunk));
  unsigned char* tail = head + chunk;
  const off_t tailAt = length - mox::BlockSize;
  for (off_t k = 0; k < mox::BlockSize; k += static_cast<off_t>(chunk)) {
    auto n = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(chunk), mox::BlockSize - k));
    ReadAt(fd, head, n, k);
    ReadAt(fd, tail, n, tailAt + k);
    if (write) {
      WriteAt(fd, head, n, k);
      WriteAt(fd, tail, n, tailAt + k);
      const off_t done = k + static_cast<off_t>(n);
      if (const off_t from = mox::CompletedWritebackStep(done); from >= 0) {
        ::sync_file_range(fd, from, done - from, SYNC_FILE_RANGE_WRITE);
        ::sync_file_range(fd, tailAt + from, done - from, SYNC_FILE_RANGE_WRITE);
      }
    }
  }
  std::free(head);
}

}  // namespace

}  // namespace mox::bench

using namespace mox::bench;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s make|check|recover FILE\n", argv[0]);
    return 2;
  }
  const std::string command = argv[1];
  std::filesystem::path path = argv[2];
  if (command == "make") {
    const auto target = mox::MoxNameFor(path);
    Rename(path, target);
    int fd = ::open(target.c_str(), O_RDWR);
    if (fd < 0) Die("open");
    const off_t length = ::lseek(fd, 0, SEEK_END);
    Blocks(fd, length, true);
    if (::fdatasync(fd) != 0) Die("fdatasync");
    static const unsigned char trailer[32] = {};
    WriteAt(fd, trailer, sizeof trailer, length);
    if (::fsync(fd) != 0) Die("fsync");
    ::close(fd);
    Finish(target);
  } else if (command == "check") {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) Die("open");
    const off_t size = ::lseek(fd, 0, SEEK_END);
    unsigned char trailer[32];
    ReadAt(fd, trailer, sizeof trailer, size - 32);
    Blocks(fd, size - 32, false);
    ::close(fd);
  } else if (command == "recover") {
    const auto target = mox::RecoveredNameFor(path);
    Rename(path, target);
    int fd = ::open(target.c_str(), O_RDWR);
    if (fd < 0) Die("open");
    const off_t size = ::lseek(fd, 0, SEEK_END);
    Blocks(fd, size - 32, true);
    if (::fdatasync(fd) != 0) Die("fdatasync");
    if (::ftruncate(fd, size - 32) != 0) Die("ftruncate");
    if (::fsync(fd) != 0) Die("fsync");
    ::close(fd);
    Finish(target);
  } else {
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return 2;
  }
  return 0;
}
