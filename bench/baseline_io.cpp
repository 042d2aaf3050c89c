// SPDX-License-Identifier: MIT
// The floor without crash safety under moxshift-cli's in-place commands: the
// same byte ranges read and written through the same two chunk buffers, with the
// same rename, file syncs and folder syncs (and the writeback of each step of
// both blocks started as the product starts it), and nothing else (no journal,
// no checksum, no scramble). bench/safe_floor.cpp adds what a crash-safe
// conversion needs besides. bench/compare.sh times moxshift-cli against both.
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

#include <filesystem>
#include <string>

#include "floor_io.h"
#include "moxshift/operations.h"

namespace mox::bench {

namespace {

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
