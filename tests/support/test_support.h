// SPDX-License-Identifier: MIT
// Helpers shared by the engine and CLI tests: temporary directories, files of
// known content, a notice recorder, and the fixtures the engine tests start from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "moxshift/notice.h"

namespace mox::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  enum Kind { OnDisk, InMemoryIfPossible };
  // InMemoryIfPossible mounts a tmpfs on the directory where the process may: long
  // sweeps of fault tests then spend no time on real syncs. Where it may not, the
  // directory is an ordinary one.
  explicit TempDir(Kind kind = OnDisk);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
  bool mounted_ = false;
};

// Deterministic pseudo-random bytes.
Bytes RandomBytes(std::size_t size, std::uint64_t seed);

void WriteFile(const fs::path& path, const Bytes& bytes);
Bytes ReadFile(const fs::path& path);
// True when the file holds exactly `bytes`; reads through a small buffer, so that
// long sweeps of file comparisons stay cheap.
bool FileEquals(const fs::path& path, const Bytes& bytes);
// Writes `size` random bytes and returns them.
Bytes MakeRandomFile(const fs::path& path, std::size_t size, std::uint64_t seed);

// The `nth` write of an in-place conversion streamed in 128 KiB chunks (as on
// Linux), mapped to the same point of the conversion in this build's chunks
// (larger on Windows), and never before the second write.
int AtWrite(int nth);

// Bytes at an offset of a file.
struct Piece {
  std::int64_t at;
  Bytes bytes;
};
// What a large sparse test file of `size` bytes (over 4 GiB) holds besides its
// holes: random bytes over both blocks and across the 4 GiB mark.
std::vector<Piece> PiecesOfALargeFile(std::int64_t size);

// Names in a directory, sorted.
std::vector<std::string> ListDir(const fs::path& dir);

// Whether `name` is one a journal of this program's has.
bool IsJournalName(const std::string& name);
// The journal in `dir` (the last by name, where there are several), or an empty path.
fs::path JournalIn(const fs::path& dir);

// Every name in a directory, sorted, with the bytes of each regular file (and
// nothing for anything else).
std::vector<std::pair<std::string, Bytes>> SnapshotDir(const fs::path& dir);

#ifndef _WIN32
// Runs `body` in a forked child, as user and group `uid` unless 0, with the
// engine's reports going nowhere; the child's exit status, or -1 when it did not
// exit.
int InChild(unsigned uid, const std::function<int()>& body);

// An in-place make of `path` (or recover, unless `make`) ended in a child at its
// `nth` write, as a kill would end it, with `mask` as its umask; true when it
// ended there.
bool InterruptInChild(const fs::path& path, bool make, int nth, unsigned mask = 022);
#endif

// Records what the engine reports, in order.
class RecordingSink final : public mox::NoticeSink {
 public:
  void Notice(std::string_view text) override { notices.emplace_back(text); }
  void Detail(std::string_view text) override { DetailAbout({}, text); }
  void DetailAbout(const fs::path& file, std::string_view text) override {
    details.emplace_back(text);
    detailFiles.push_back(file);
  }
  std::vector<std::string> notices;
  std::vector<std::string> details;
  // The file each reason is about where it is not the operation's own (the one in
  // the way of a name); an empty path where it is.
  std::vector<fs::path> detailFiles;
};

// The MOX file the format prescribes for `source`, built independently of the
// engine's streaming code.
Bytes ExpectedMox(const Bytes& source);

// What an engine test starts from: a folder of its own, and the engine's
// notices and details recorded in `sink` instead of shown.
class EngineTest : public ::testing::Test {
 protected:
  explicit EngineTest(TempDir::Kind kind = TempDir::OnDisk) : dir(kind) {}

  TempDir dir;
  RecordingSink sink;
  mox::ScopedNoticeSink installed{sink};
};

// The same in a folder in memory where possible, with a file's bytes: `size`
// random ones from `seed`, and the MOX file made of them.
class FileTest : public EngineTest {
 protected:
  FileTest(std::size_t size, std::uint64_t seed)
      : EngineTest(TempDir::InMemoryIfPossible), plain(RandomBytes(size, seed)), moxBytes(ExpectedMox(plain)) {}

  // The file in the folder, plain and as a MOX file.
  fs::path Plain() const { return dir / "film.avi"; }
  fs::path Mox() const { return dir / "film.avi.mox"; }
  // The journal in the folder (the last by name), or an empty path.
  fs::path Journal() const { return JournalIn(dir.path()); }
  // The folder as it is: every name and every regular file's bytes.
  auto Snapshot() const { return SnapshotDir(dir.path()); }
  // Empties the folder.
  void Clear();
  // Checks `path`, which an interrupted conversion must stop: the check fails,
  // tells of the conversion, and gives one detail, which this returns (nothing
  // where it gives another number of them).
  std::string CheckStopsAtInterrupted(const fs::path& path);
#ifndef _WIN32
  // An in-place make of Plain() (or recover of Mox(), unless `make`), in an
  // otherwise empty folder, ended in a child process at its 25th write as a
  // kill would end it, with `mask` as its umask: the file half converted, and
  // the journal it left, which this returns.
  fs::path Interrupted(bool make, unsigned mask = 022);
#endif

  Bytes plain, moxBytes;
};

}  // namespace mox::test
