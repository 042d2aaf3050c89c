// SPDX-License-Identifier: MIT
// A power-cut model of what the disk may hold after a crash, in the manner of
// SQLite's crash simulation (test6.c).
//
// While a Recorder is alive, every call the engine makes through its system-call
// table (engine/platform/file_io.h) is carried out for real and written down with what it
// did: the bytes of each write, truncations, syncs of files and of the watched
// directory, new unnamed files, and the links, renames and unlinks of names in
// that directory.
//
// A crash point is a prefix of that log. What the disk holds after it:
//  - a file holds its bytes as of its last fsync or fdatasync before the crash
//    point, plus any subset of its later writes and truncations, applied in
//    order; one of those writes may be torn, only some of its pieces between the
//    file's 512-byte sector boundaries having reached the disk;
//  - the directory holds its names as of its last sync, plus any subset of the
//    later links, renames and unlinks, applied in order; an operation that no
//    longer applies once earlier ones are dropped (the name it moves or removes
//    is not there, the name it creates is taken) is skipped;
//  - a file left without a name is gone.
// The directory as it was when the recording began is taken as durable.
//
// The Model enumerates crash states at a crash point: every combination of the
// pending directory operations, and for each, the files' pending writes all
// kept, all lost, and seeded random subsets, prefixes and suffixes, with and
// without a torn write. The Stage builds a crash state as real files, keeping the
// inode of every file that was there before the recording (a journal knows its
// file by inode).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace mox::test::crash {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Ino = std::uint64_t;
using Names = std::map<std::string, Ino>;  // a directory: name -> inode

inline constexpr std::int64_t kSector = 512;

// One change to files or names, or one sync, as the model sees it.
struct Event {
  enum Kind { Write, Truncate, SyncFile, SyncDir, Create, Link, Rename, Unlink };
  Kind kind = Write;
  Ino ino = 0;              // the file written, cut, synced, created, linked, moved or unlinked
  std::int64_t offset = 0;  // Write: where; Truncate: the new length
  Bytes data{};             // Write
  std::string name{};       // Link, Unlink: the name; Rename: from
  std::string toName{};     // Rename: to
  bool noReplace = false;   // Rename
  std::string call{};       // the system call, for messages

  bool IsFileChange() const { return kind == Write || kind == Truncate; }
  bool IsNameChange() const { return kind == Link || kind == Rename || kind == Unlink; }
  bool IsSync() const { return kind == SyncFile || kind == SyncDir; }
};

struct Recording {
  Names names;                   // the directory when the recording began
  std::map<Ino, Bytes> content;  // and the bytes of its files
  std::vector<Event> events;
  std::vector<std::string> problems;  // calls the model cannot follow

  // A name for a file in messages: one of its names, or "an unnamed file".
  std::string Label(Ino ino) const;
  std::string Describe(std::size_t event) const;
};

// Records the calls through the engine's system-call table while it is alive.
// The watched directory holds the files the operation works on; links, renames
// and unlinks elsewhere are reported as problems. One at a time.
class Recorder {
 public:
  explicit Recorder(const fs::path& dir);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The recording so far; the real calls are put back.
  Recording Finish();

 private:
  // What stands in for the system calls (InstallStandIns): each makes the real
  // call, then records what it did.
  struct StandIns {
    static int open(const char* path, int flags, mode_t mode);
    static ssize_t pwrite(int fd, const void* buf, std::size_t count, off_t offset);
    static int fsync(int fd);
    static int fdatasync(int fd);
    static int ftruncate(int fd, off_t length);
    static int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags);
    static int link(const char* oldpath, const char* newpath);
    static int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);
    static int unlink(const char* path);
    static ssize_t copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out, std::size_t len,
                                   unsigned flags);
  };

  // The name `path` (relative to `dirfd`) has in the watched directory; false
  // (and a problem noted) when it lies elsewhere.
  bool NameIn(int dirfd, const char* path, std::string& name, const char* call);
  // The inode of a regular file open as `fd` that the model knows; false otherwise.
  bool KnownFile(int fd, Ino& ino, const char* call);
  // A sync's `result`, after the sync of `fd` is recorded where it succeeded.
  static int Synced(int result, int fd, const char* call);
  // A link's or unlink's `result`, after the name `path` it gave or took is
  // recorded where it succeeded, as a `kind` event of the file found as `st`
  // before the call (where `found`).
  static int NameChanged(int result, bool found, const struct stat& st, const char* path, Event::Kind kind,
                         const char* call);
  void Add(Event event);
  void Problem(std::string text) { recording_.problems.push_back(std::move(text)); }

  static Recorder* active_;
  // The engine may write from two threads at once: one call at a time is made
  // and written down, so that the log holds them in the order they were made.
  std::recursive_mutex mutex_;
  dev_t dev_ = 0;
  Ino dirIno_ = 0;
  std::set<Ino> known_;  // the files that were there and the files created since
  Recording recording_;
  bool finished_ = false;
};

// A crash state: the names in the directory and the bytes of each named file.
struct State {
  Names names;
  std::map<Ino, Bytes> content;
  std::string description;
  bool atEnd = false;  // the crash point is the end of the log
  bool torn = false;   // a write in it is torn
};

struct Options {
  int randomPerPoint = 24;  // random variants of the pending writes per crash point and directory combination
};

class Model {
 public:
  explicit Model(const Recording& recording) : rec_(recording) {}

  // Just before each sync, and the end of the log: where each epoch's crash
  // states are the most varied.
  std::vector<std::size_t> CrashPoints() const;

  // Calls `visit` with each distinct crash state after events [0, point); returns
  // how many there were.
  std::size_t Enumerate(std::size_t point, const Options& options, std::mt19937_64& rng,
                        const std::function<void(const State&)>& visit);

 private:
  // Which pending writes and truncations persist, and which write (if any) is torn.
  struct Variant {
    std::vector<std::uint8_t> keep{};
    std::size_t torn = SIZE_MAX;
    std::vector<std::uint8_t> pieces{};  // of the torn write: which persisted
    std::string Key() const;
  };
  Variant RandomVariant(const std::vector<std::size_t>& pending, std::mt19937_64& rng) const;

  // The file's bytes after every write and truncation before event `upTo`.
  const Bytes& Base(Ino ino, std::size_t upTo);
  // The index of the file's last sync before `point`, or 0.
  std::size_t SyncedAt(Ino ino, std::size_t point) const;

  const Recording& rec_;
  std::map<std::pair<Ino, std::size_t>, Bytes> bases_;
};

// The pieces of a write of `size` bytes at `offset` between the file's sector
// boundaries, as [begin, end) within the write.
std::vector<std::pair<std::size_t, std::size_t>> SectorPieces(std::int64_t offset, std::size_t size);

// Applies a write or truncation; `pieces` (of a torn write) says which pieces persisted.
void ApplyFileChange(Bytes& content, const Event& event, const std::vector<std::uint8_t>* pieces = nullptr);

// Applies a link, rename or unlink if it still applies; false when skipped.
bool ApplyNameChange(Names& names, const Event& event);

// The directory with every change of the log applied: what the run left behind,
// if the log accounts for all it did. A copy that went around the system-call
// table (sendfile, say) shows up as a difference from the real directory.
State Replay(const Recording& recording);

// Builds crash states as real files in `dir`. The files it keeps (those that were
// in the directory when a recording began and are still there after it) wait
// between states under their inode number in `hold`, a directory on the same file
// system, and are renamed in and rewritten where they differ; every other file is
// created anew for each state.
class Stage {
 public:
  Stage(fs::path dir, fs::path hold) : dir_(std::move(dir)), hold_(std::move(hold)) {}

  // Keeps the files of the recording's starting directory that are in the directory now.
  void KeepSurvivors(const Recording& recording);

  // Fills the empty directory with `state`.
  void Build(const State& state);

  struct Entry {
    std::string name;
    Ino ino = 0;
    const Bytes* content = nullptr;  // null for anything but a regular file; valid until the next Collect
  };
  // The directory as it is now, sorted by name; then empties it, the kept files
  // going back to `hold`. A kept file that is gone cannot be staged again: Build
  // then throws.
  std::vector<Entry> Collect();

 private:
  void Rewrite(const fs::path& path, Bytes& onDisk, const Bytes& wanted);

  fs::path dir_, hold_;
  std::map<Ino, Bytes> kept_;            // each kept file's bytes as they are on disk
  std::map<std::string, Bytes> others_;  // the other files' bytes, read by the last Collect
  std::set<Ino> lost_;                   // kept files that a state's repair removed
};

}  // namespace mox::test::crash
