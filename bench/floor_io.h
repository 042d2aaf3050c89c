// SPDX-License-Identifier: MIT
// What the floors under moxshift-cli's in-place commands (baseline_io,
// safe_floor) share: plain reads and writes that end the program on failure,
// the folder's sync, and both blocks read and written back through the
// product's two chunk buffers with its writeback starts.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "format/mox_format.h"
#include "operations/transfer.h"

namespace mox::bench {

[[noreturn]] inline void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

inline void ReadAt(int fd, void* buf, std::size_t n, off_t at) {
  if (::pread(fd, buf, n, at) != static_cast<ssize_t>(n)) Die("pread");
}
inline void WriteAt(int fd, const void* buf, std::size_t n, off_t at) {
  if (::pwrite(fd, buf, n, at) != static_cast<ssize_t>(n)) Die("pwrite");
}

inline std::filesystem::path FolderOf(const std::filesystem::path& p) {
  return p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path();
}

inline void SyncDir(const std::filesystem::path& p) {
  int fd = ::open(FolderOf(p).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) Die("directory sync");
  ::close(fd);
}

// Both blocks of a file whose blocks end at `length`, a chunk of each at a time,
// read and (with `write`) written back, each writeback step of both started as
// it completes, as the product's BlockConverter does.
inline void Blocks(int fd, off_t length, bool write) {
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

}  // namespace mox::bench
