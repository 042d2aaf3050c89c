// SPDX-License-Identifier: MIT
// The floor under moxshift-cli's in-place make and recover that keeps their
// crash safety: the I/O and the syncs of the product's safe sequence, in its
// order and with its sizes, and nothing else (no page digests, no CRC, no
// scramble, no journal search, no lock). bench/compare.sh times moxshift-cli
// against it.
//
//   safe_floor make FILE      a journal of the product's size written as an
//                             unnamed file in the folder and synced, linked to its
//                             name, the folder synced; FILE renamed to FILE.mox;
//                             32 bytes of room at the end; both blocks read and
//                             written back (writeback started every step), data
//                             synced; the trailer written, the file synced; the
//                             folder synced, the journal removed, the folder synced
//   safe_floor recover FILE   the same around a recover: the trailer read (the
//                             journal keeps it), the journal, the rename to FILE
//                             without its extension, both blocks, data synced,
//                             32 bytes cut, the file synced, the folder, the
//                             journal's removal, the folder
//
// Where it is not the product: the journal's bytes are zeros (the product's hold
// the names, the file's identity, a digest of every page and a CRC-32), it is
// not given mode 0600 by fchmod, and its name is the floor's own.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "floor_io.h"
#include "journal/journal.h"
#include "moxshift/operations.h"

namespace mox::bench {

namespace {

// The product's journal: a fixed header of 104 bytes, both names, a digest of
// 8 bytes for each page of both blocks, a CRC-32 (journal/journal.cpp).
std::size_t JournalSize(const std::filesystem::path& from, const std::filesystem::path& to) {
  return 104 + from.filename().native().size() + to.filename().native().size() +
         2 * static_cast<std::size_t>(mox::JournalPagesPerBlock) * 8 + 4;
}

// Complete and synced before it has a name, and its name durable before the file
// changes, as the product publishes its journal. Returns where it lies.
std::filesystem::path PublishJournal(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const unsigned char* trailer) {
  std::vector<unsigned char> bytes(JournalSize(from, to));
  if (trailer) std::copy(trailer, trailer + mox::TrailerSize, bytes.begin() + 72);
  const auto journal = FolderOf(from) / (".safe-floor-journal-" + std::to_string(::getpid()));
  int fd = ::open(FolderOf(from).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) Die("open journal");
  WriteAt(fd, bytes.data(), bytes.size(), 0);
  if (::fsync(fd) != 0) Die("fsync journal");
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, journal.c_str(), AT_SYMLINK_FOLLOW) != 0) Die("link journal");
  SyncDir(journal);
  ::close(fd);
  return journal;
}

void Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) Die("rename");
}

// The new name durable, then the journal's removal.
void Finish(const std::filesystem::path& to, const std::filesystem::path& journal) {
  SyncDir(to);
  if (::unlink(journal.c_str()) != 0) Die("unlink journal");
  SyncDir(journal);
}

int Make(const std::filesystem::path& path) {
  const auto target = mox::MoxNameFor(path);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) Die("open");
  const off_t length = ::lseek(fd, 0, SEEK_END);
  const auto journal = PublishJournal(path, target, nullptr);
  Rename(path, target);
  static const unsigned char room[mox::TrailerSize] = {};
  WriteAt(fd, room, sizeof room, length);
  Blocks(fd, length, true);
  if (::fdatasync(fd) != 0) Die("fdatasync");
  unsigned char trailer[mox::TrailerSize] = {1};
  WriteAt(fd, trailer, sizeof trailer, length);
  if (::fsync(fd) != 0) Die("fsync");
  Finish(target, journal);
  ::close(fd);
  return 0;
}

int Recover(const std::filesystem::path& path) {
  const auto target = mox::RecoveredNameFor(path);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) Die("open");
  const off_t size = ::lseek(fd, 0, SEEK_END);
  unsigned char trailer[mox::TrailerSize];
  ReadAt(fd, trailer, sizeof trailer, size - mox::TrailerSize);
  const auto journal = PublishJournal(path, target, trailer);
  Rename(path, target);
  Blocks(fd, size - mox::TrailerSize, true);
  if (::fdatasync(fd) != 0) Die("fdatasync");
  if (::ftruncate(fd, size - mox::TrailerSize) != 0) Die("ftruncate");
  if (::fsync(fd) != 0) Die("fsync");
  Finish(target, journal);
  ::close(fd);
  return 0;
}

}  // namespace

}  // namespace mox::bench

int main(int argc, char** argv) {
  const std::string command = argc == 3 ? argv[1] : "";
  if (command == "make") return mox::bench::Make(argv[2]);
  if (command == "recover") return mox::bench::Recover(argv[2]);
  std::fprintf(stderr, "usage: %s make|recover FILE\n", argv[0]);
  return 2;
}
