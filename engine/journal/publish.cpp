// SPDX-License-Identifier: MIT
// A conversion's journal on disk: built from the file, published, dropped.
#include <cerrno>
#include <vector>

#include "journal/journal.h"
#include "platform/file_io.h"
#include "threads/side_thread.h"

namespace mox {

int BuildJournal(int fd, const io::FileStatus& st, std::int64_t length, std::uint8_t* buffer, std::size_t bufferSize,
                 threads::SideThread* side, Journal& journal) {
  journal.payloadLength = length;
  // The volume where the system has an id for it: it stays when the disk is
  // attached again, where the device number may not.
  journal.device = st.volume != 0 ? st.volume : st.deviceKnown ? st.device : 0;
  journal.inode = st.inode;
  journal.owner = io::CurrentUser();
  journal.headDigests.resize(static_cast<std::size_t>(JournalPagesPerBlock));
  journal.tailDigests.resize(static_cast<std::size_t>(JournalPagesPerBlock));
  struct Digests {
    std::uint64_t* out;
    std::int64_t blockAt;
  };
  const io::PieceFn take = [](void* context, const std::uint8_t* page, std::size_t count, std::int64_t at) {
    auto* digests = static_cast<Digests*>(context);
    digests->out[(at - digests->blockAt) / JournalPageSize] = PageDigest(page, count);
  };
  const std::int64_t tailAt = length - BlockSize;
  Digests head{journal.headDigests.data(), 0};
  Digests tail{journal.tailDigests.data(), tailAt};
  const auto page = static_cast<std::size_t>(JournalPageSize);
  // Copied into the buffer rather than read through a map of the file: on a
  // virtual machine the page faults and the unmaps of a map cost more than the
  // copy (on the 15-core EPYC VM of docs/performance.md, 1.5 ms of a make's 9).
  // The tail's pages on the second thread while this one takes the head's, each
  // through its half of the buffer.
  const std::size_t half = bufferSize / 2 - bufferSize / 2 % page;
  int tailError = 0;
  if (side && half > 0 && side->Run([&] {
        tailError = io::ReadPiecesCopied(fd, tailAt, BlockSize, page, buffer + half, half, take, &tail);
      })) {
    const int headError = io::ReadPiecesCopied(fd, 0, BlockSize, page, buffer, half, take, &head);
    side->Wait();
    return headError ? headError : tailError;
  }
  int e = io::ReadPiecesCopied(fd, 0, BlockSize, page, buffer, bufferSize, take, &head);
  if (!e) e = io::ReadPiecesCopied(fd, tailAt, BlockSize, page, buffer, bufferSize, take, &tail);
  return e;
}

int PublishJournal(Journal& journal, const std::filesystem::path& dir, std::filesystem::path& path) {
  int e = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    journal.nonce = io::RandomU64();
    path = dir / JournalNameFor(journal);
    const std::vector<std::uint8_t> bytes = SerializeJournal(journal);
    io::NewFile file;
    e = file.Create(path, 0600, /*exactMode=*/true);  // readable by its owner whatever the umask
    if (!e) e = io::WriteFull(file.fd(), bytes.data(), bytes.size(), 0);
    if (!e) e = io::Sync(file.fd());
    if (!e) e = file.Publish();  // links it and syncs the directory
    if (e != EEXIST) break;
  }
  return e;
}

int DropJournal(const std::filesystem::path& path) {
  int e = io::RemoveName(path);
  if (!e) e = io::SyncParentDirectory(path);
  return e;
}

}  // namespace mox
