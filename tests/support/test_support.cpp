// SPDX-License-Identifier: MIT
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "format/mox_format.h"
#include "moxshift/operations.h"
#include "operations/transfer.h"
#include "platform/file_io.h"
#include "tests/support/fault_injection.h"
#include "tests/support/reference_crc32.h"

namespace mox::test {

#ifdef _WIN32
// Gives the tests their directories, files of known bytes, an independently built MOX file to
// compare with, and conversions cut off partway. The fixtures put these together: FileTest writes
// a plain or converted file into its TempDir, Interrupted runs the engine on it in a forked child
// that a FaultInjector ends at a given write, and the parent then looks at the file and journal
// left behind. Directory listings are sorted, so that results can be compared directly.
TempDir::TempDir(Kind) {
  // MOXTEST_TMPDIR: where the tests' directories go instead of %TEMP%.
  const wchar_t* base = ::_wgetenv(L"MOXTEST_TMPDIR");
  const fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
  for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "mox::test-%016llx", static_cast<unsigned long long>(mox::io::RandomU64()));
    fs::path candidate = root / name;
    if (fs::create_directory(candidate)) path_ = candidate;
  }
  if (path_.empty()) throw std::runtime_error("cannot make a temporary directory");
}
#else
TempDir::TempDir(Kind kind) {
  std::string tmpl = (fs::temp_directory_path() / "mox::test-XXXXXX").native();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  // A mount that is refused is no error: mounted_ stays false, and the destructor then only
  // removes the directory. The size option caps what a test can store there at 1 GiB.
  if (kind == InMemoryIfPossible) mounted_ = ::mount("mox::test", path_.c_str(), "tmpfs", 0, "size=1g,mode=0700") == 0;
}
#endif

TempDir::~TempDir() {
#ifndef _WIN32
  // Unmounting comes first, because a directory that is still a mount point cannot be removed.
  // MNT_DETACH lets it succeed even while a file in it is open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
#endif
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Bytes RandomBytes(std::size_t size, std::uint64_t seed) {
  Bytes out(size);
  std::mt19937_64 rng(seed);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t v = rng();
    // Taking the bytes by shifts, lowest first, gives the same data on any byte order. For size
    // 10, one draw fills bytes 0 to 7, and bytes 8 and 9 take the low byte of a draw each.
    for (int k = 0; k < 8; ++k) out[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  for (; i < size; ++i) out[i] = static_cast<std::uint8_t>(rng());
  return out;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + mox::io::NameBytes(path));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + mox::io::NameBytes(path));
  // The file was opened at its end, so the position is its size.
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + mox::io::NameBytes(path));
  return bytes;
}

bool FileEquals(const fs::path& path, const Bytes& bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || static_cast<std::size_t>(in.tellg()) != bytes.size()) return false;
  in.seekg(0);
  // Static to keep 1 MiB off the stack; calls share it, so only one thread at a time may compare
  // files.
  static char buffer[1 << 20];
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = std::min(sizeof buffer, bytes.size() - at);
    if (!in.read(buffer, static_cast<std::streamsize>(n))) return false;
    if (std::memcmp(buffer, bytes.data() + at, n) != 0) return false;
    at += n;
  }
  return true;
}

Bytes MakeRandomFile(const fs::path& path, std::size_t size, std::uint64_t seed) {
  Bytes bytes = RandomBytes(size, seed);
  WriteFile(path, bytes);
  return bytes;
}

std::vector<Piece> PiecesOfALargeFile(std::int64_t size) {
  const auto block = static_cast<std::size_t>(mox::BlockSize);
  // The second piece puts 50 bytes on each side of the 4 GiB mark, and the last ends exactly at
  // size. They stay apart only if size - BlockSize - 100 is at least 4 GiB + 50. Fixed seeds give
  // the same pieces on each call.
  return {
      {0, RandomBytes(block + 100, 18)},
      {(std::int64_t{1} << 32) - 50, RandomBytes(100, 19)},
      {size - mox::BlockSize - 100, RandomBytes(block + 100, 20)},
  };
}

int AtWrite(int nth) {
  constexpr std::int64_t kStepsIn128KiB = (mox::BlockSize + (128 << 10) - 1) / (128 << 10);
  constexpr auto kSteps = (mox::BlockSize + static_cast<std::int64_t>(mox::ChunkSize) - 1) /
                          static_cast<std::int64_t>(mox::ChunkSize);
  // Multiplies before dividing to keep the fraction until the end. If a block took 40 steps of 128
  // KiB and 10 in this build, write 25 would become 25 * 10 / 40 = 6.
  return std::max(2, static_cast<int>(nth * kSteps / kStepsIn128KiB));
}

std::vector<std::string> ListDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(mox::io::NameBytes(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// The source must hold at least BlockSize bytes, or the start of the tail would lie before the
// data. Both checksums are taken first, while the blocks are still plain.
Bytes ExpectedMox(const Bytes& source) {
  const auto block = static_cast<std::size_t>(mox::BlockSize);
  Bytes out = source;
  std::uint8_t* head = out.data();
  std::uint8_t* tail = out.data() + out.size() - block;
  // The checksum as the format states it: the tail's CRC seeded with the
  // complement of the head's, by an independent CRC-32.
  const std::uint32_t c1 = ReferenceCrc32(0, head, block);
  // ReferenceCrc32 inverts its seed on entry, so the complement makes it start from c1 itself.
  // Passing c1 as it is would give the CRC of head and tail joined.
  const std::uint32_t crc = ReferenceCrc32(c1 ^ 0xFFFFFFFFu, tail, block);
  for (std::size_t k = 0; k < block; ++k) head[k] = static_cast<std::uint8_t>(head[k] ^ (k % 256));
  // Uses the head as already converted, so the loops cannot change places: at k = 5, a head byte
  // 0x10 becomes 0x15, and a tail byte 0x20 then becomes 0x35.
  for (std::size_t k = 0; k < block; ++k) tail[k] = static_cast<std::uint8_t>(tail[k] ^ head[k]);
  char text[17];
  std::snprintf(text, sizeof text, "%08X", crc);
  Bytes trailer(32, 0);
  trailer[8] = 1;
  // Copies the eight digits without the terminator, zero-padded and in upper case: 0x1A2B is
  // stored as 00001A2B in bytes 16 to 23, and the magic fills 24 to 31.
  std::copy(text, text + 8, trailer.begin() + 16);
  const char magic[] = "L3000009";
  std::copy(magic, magic + 8, trailer.begin() + 24);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

bool IsJournalName(const std::string& name) { return name.rfind(".moxshift-journal-", 0) == 0; }

fs::path JournalIn(const fs::path& dir) {
  fs::path found;
  for (const auto& name : ListDir(dir))
    if (IsJournalName(name)) found = dir / name;
  return found;
}

std::vector<std::pair<std::string, Bytes>> SnapshotDir(const fs::path& dir) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& name : ListDir(dir)) {
    const fs::path p = dir / name;
    // symlink_status does not follow links, so a link to a file is recorded with no bytes, not
    // with its target's.
    out.emplace_back(name, fs::is_regular_file(fs::symlink_status(p)) ? ReadFile(p) : Bytes{});
  }
  return out;
}

#ifndef _WIN32
int InChild(unsigned uid, const std::function<int()>& body) {
  // Output still buffered would be copied into the child and could appear twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user is changed, the process may no longer change its group.
    if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(90);
    RecordingSink quiet;
    mox::ScopedNoticeSink installed(quiet);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The injector and the umask exist only in the child. The fork copies active_ too, so the caller
// must not hold a FaultInjector of its own, or the child's constructor throws. A run with fewer
// than nth writes returns 0, which gives false.
bool InterruptInChild(const fs::path& path, bool make, int nth, unsigned mask) {
  return InChild(0, [&] {
           ::umask(static_cast<mode_t>(mask));
           FaultInjector faults;
           faults.ExitAt(FaultInjector::Pwrite, nth);
           if (make)
             mox::MakeMoxFile(path, true);
           else
             mox::RecoverMoxFile(path, true);
           return 0;
         }) == FaultInjector::kExitStatus;
}

fs::path FileTest::Interrupted(bool make, unsigned mask) {
  Clear();
  WriteFile(make ? Plain() : Mox(), make ? plain : moxBytes);
  EXPECT_TRUE(InterruptInChild(make ? Plain() : Mox(), make, 25, mask));
  fs::path journal = Journal();
  // Adds a failure without leaving the function, since gtest's fatal assertions need a void one;
  // the caller gets an empty path.
  if (journal.empty()) ADD_FAILURE() << "no journal after an interrupted " << (make ? "make" : "recover");
  return journal;
}
#endif

void FileTest::Clear() {
  for (const auto& name : ListDir(dir.path())) fs::remove_all(dir / name);
}

std::string FileTest::CheckStopsAtInterrupted(const fs::path& path) {
  std::uint32_t crc = 0;
  bool interrupted = false;
  // Drops details from earlier steps, so that the count below covers this check alone.
  sink.details.clear();
  EXPECT_FALSE(mox::CheckMoxFile(path, crc, &interrupted));
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(sink.details.size(), 1u) << ::testing::PrintToString(sink.details);
  return sink.details.size() == 1 ? sink.details[0] : std::string();
}

}  // namespace mox::test
