// SPDX-License-Identifier: MIT
#include "tests/engine/faults/crash_sim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/file_io.h"
#include "tests/support/fault_injection.h"

namespace mox::test::crash {
namespace {

using mox::io::RealSys;
using mox::io::Sys;

// Keeps errno as the real call left it across the bookkeeping after it.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }
  KeepErrno(const KeepErrno&) = delete;
  KeepErrno& operator=(const KeepErrno&) = delete;

 private:
  int saved_;
};

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

[[noreturn]] void Throw(const std::string& what, const fs::path& path) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

void ReadAll(int fd, Bytes& out, std::size_t size) {
  out.resize(size);
  for (std::size_t at = 0; at < size;) {
    ssize_t n = ::pread(fd, out.data() + at, size - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot read a staged file");
    at += static_cast<std::size_t>(n);
  }
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::size_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write a staged file");
    data += n;
    offset += static_cast<std::size_t>(n);
    size -= static_cast<std::size_t>(n);
  }
}

// The names in a directory, sorted.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) Throw("cannot list", dir);
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// ---------------------------------------------------------------- Recording

std::string Recording::Label(Ino ino) const {
  // A file keeps the name it had at the start even if the log later renames it. A file born during
  // the recording gets the first name the log mentions for it: created as 'tmp' and then renamed
  // to 'data', it is 'tmp' throughout.
  for (const auto& [name, i] : names)
    if (i == ino) return Quoted(name);
  for (const Event& e : events) {
    if (e.ino != ino) continue;
    if (e.kind == Event::Link || e.kind == Event::Unlink) return Quoted(e.name);
    if (e.kind == Event::Rename) return Quoted(e.toName);
  }
  return "an unnamed file";
}

std::string Recording::Describe(std::size_t event) const {
  const Event& e = events.at(event);
  std::string text = "#" + std::to_string(event) + " " + e.call + ": ";
  switch (e.kind) {
    case Event::Write:
      return text + "write of " + std::to_string(e.data.size()) + " bytes at " + std::to_string(e.offset) + " to " +
             Label(e.ino);
    case Event::Truncate:
      return text + "length of " + Label(e.ino) + " set to " + std::to_string(e.offset);
    case Event::SyncFile:
      return text + "sync of " + Label(e.ino);
    case Event::SyncDir:
      return text + "sync of the directory";
    case Event::Create:
      return text + "new unnamed file";
    case Event::Link:
      return text + "link " + Quoted(e.name);
    case Event::Rename:
      return text + "rename " + Quoted(e.name) + " -> " + Quoted(e.toName);
    case Event::Unlink:
      return text + "unlink " + Quoted(e.name);
  }
  return text;
}

// ---------------------------------------------------------------- Recorder

Recorder* Recorder::active_ = nullptr;

Recorder::Recorder(const fs::path& dir) {
  if (active_) throw std::logic_error("one Recorder at a time");
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Throw("cannot watch", dir);
  dev_ = st.st_dev;
  dirIno_ = st.st_ino;
  for (const auto& name : Listing(dir)) {
    const fs::path path = dir / name;
    if (::lstat(path.c_str(), &st) != 0) Throw("cannot look at", path);
    if (!S_ISREG(st.st_mode)) {
      Problem("the directory holds " + Quoted(name) + ", which is not a regular file");
      continue;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Throw("cannot read", path);
    Bytes& bytes = recording_.content[st.st_ino];
    ReadAll(fd, bytes, static_cast<std::size_t>(st.st_size));
    ::close(fd);
    recording_.names[name] = st.st_ino;
    known_.insert(st.st_ino);
  }
  active_ = this;
  InstallStandIns<StandIns>();
}

// After Finish another Recorder may already be active, and undoing the installation again would
// cut it off; hence the flag.
Recorder::~Recorder() {
  if (!finished_) {
    Sys() = RealSys();
    active_ = nullptr;
  }
}

Recording Recorder::Finish() {
  Sys() = RealSys();
  active_ = nullptr;
  finished_ = true;
  return std::move(recording_);
}

void Recorder::Add(Event event) { recording_.events.push_back(std::move(event)); }

// Compares the parent directory by device and inode, so any spelling of the path is accepted that
// leads to the watched directory. A bare "a" has an empty parent and is looked up as "." from
// dirfd. The entry itself is not examined, so this also works after it has been renamed away or
// unlinked.
bool Recorder::NameIn(int dirfd, const char* path, std::string& name, const char* call) {
  const fs::path p(path);
  fs::path parent = p.parent_path();
  if (parent.empty()) parent = ".";
  struct stat st;
  if (::fstatat(dirfd, parent.c_str(), &st, 0) != 0 || st.st_dev != dev_ || st.st_ino != dirIno_ ||
      p.filename().empty()) {
    Problem(std::string(call) + " of " + Quoted(path) + " outside the watched directory");
    return false;
  }
  name = p.filename().native();
  return true;
}

bool Recorder::KnownFile(int fd, Ino& ino, const char* call) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev_ || !known_.count(st.st_ino)) {
    Problem(std::string(call) + " of a file the model does not know");
    return false;
  }
  ino = st.st_ino;
  return true;
}

int Recorder::StandIns::open(const char* path, int flags, mode_t mode) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  Recorder& r = *active_;
  // O_TMPFILE contains the O_DIRECTORY bit, so all its bits must be compared; a test for any of
  // them would also match the opening of a directory.
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  struct stat st;
  // Asked before the real open, since afterwards the file exists either way and a new file could
  // not be told from an old one.
  const bool existed = !unnamed && ::lstat(path, &st) == 0;
  int fd = RealSys().open(path, flags, mode);
  if (fd < 0) return fd;
  KeepErrno keep;
  if (::fstat(fd, &st) != 0) return fd;
  const Ino ino = st.st_ino;
  if (unnamed) {
    struct stat dir;
    if (::stat(path, &dir) == 0 && dir.st_dev == r.dev_ && dir.st_ino == r.dirIno_) {
      r.known_.insert(ino);
      r.Add({.kind = Event::Create, .ino = ino, .call = "open(O_TMPFILE)"});
    } else {
      r.Problem("an unnamed file outside the watched directory");
    }
  } else if ((flags & O_CREAT) && !existed) {
    std::string name;
    if (r.NameIn(AT_FDCWD, path, name, "open(O_CREAT)")) {
      r.known_.insert(ino);
      r.Add({.kind = Event::Create, .ino = ino, .call = "open(O_CREAT)"});
      // A new file makes two events: the inode, and its name. The name is a change of the
      // directory and stays pending until the directory is synced, even if the file itself has
      // been.
      r.Add({.kind = Event::Link, .ino = ino, .name = name, .call = "open(O_CREAT)"});
    }
  } else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && S_ISREG(st.st_mode)) {
    Ino known = 0;
    if (r.KnownFile(fd, known, "open(O_TRUNC)"))
      r.Add({.kind = Event::Truncate, .ino = known, .offset = 0, .call = "open(O_TRUNC)"});
  }
  return fd;
}

ssize_t Recorder::StandIns::pwrite(int fd, const void* buf, std::size_t count, off_t offset) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  ssize_t n = RealSys().pwrite(fd, buf, count, offset);
  // A failed or empty write changed nothing. After a short one just the n bytes that were written
  // are logged, copied because the caller may reuse its buffer.
  if (n <= 0) return n;
  KeepErrno keep;
  Recorder& r = *active_;
  Ino ino = 0;
  if (r.KnownFile(fd, ino, "pwrite")) {
    const auto* p = static_cast<const std::uint8_t*>(buf);
    r.Add({.kind = Event::Write, .ino = ino, .offset = offset, .data = Bytes(p, p + n), .call = "pwrite"});
  }
  return n;
}

int Recorder::Synced(int result, int fd, const char* call) {
  // Only a sync that succeeded is logged, so after a failed one the model still counts the earlier
  // changes as pending.
  if (result != 0) return result;
  KeepErrno keep;
  Recorder& r = *active_;
  struct stat st;
  if (::fstat(fd, &st) != 0) return result;
  if (S_ISDIR(st.st_mode)) {
    // Other directories hold nothing of the model's.
    if (st.st_dev == r.dev_ && st.st_ino == r.dirIno_) r.Add({.kind = Event::SyncDir, .call = call});
    return result;
  }
  Ino ino = 0;
  if (r.KnownFile(fd, ino, call)) r.Add({.kind = Event::SyncFile, .ino = ino, .call = call});
  return result;
}

int Recorder::StandIns::fsync(int fd) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  return Synced(RealSys().fsync(fd), fd, "fsync");
}

int Recorder::StandIns::fdatasync(int fd) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  return Synced(RealSys().fdatasync(fd), fd, "fdatasync");
}

int Recorder::StandIns::ftruncate(int fd, off_t length) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  int r = RealSys().ftruncate(fd, length);
  if (r == 0) {
    KeepErrno keep;
    Ino ino = 0;
    if (active_->KnownFile(fd, ino, "ftruncate"))
      active_->Add({.kind = Event::Truncate, .ino = ino, .offset = length, .call = "ftruncate"});
  }
  return r;
}

int Recorder::StandIns::renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                                  unsigned flags) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  struct stat st;
  // The inode has to be looked up before the rename, while the old name still leads to it. Links
  // are not followed, because a rename moves the link itself.
  const bool found = ::fstatat(olddirfd, oldpath, &st, AT_SYMLINK_NOFOLLOW) == 0;
  int r = RealSys().renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
  if (r != 0) return r;
  KeepErrno keep;
  Recorder& self = *active_;
  std::string from, to;
  if (!found || (flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0) {
    self.Problem("a rename the model does not follow");
    return r;
  }
  if (self.NameIn(olddirfd, oldpath, from, "renameat2") && self.NameIn(newdirfd, newpath, to, "renameat2"))
    self.Add({.kind = Event::Rename,
              .ino = st.st_ino,
              .name = from,
              .toName = to,
              .noReplace = (flags & RENAME_NOREPLACE) != 0,
              .call = "renameat2"});
  return r;
}

// The shared end of link and unlink. The caller fills st before the real call, because after an
// unlink the name no longer leads to the inode; path is the name that was added or removed.
int Recorder::NameChanged(int result, bool found, const struct stat& st, const char* path, Event::Kind kind,
                          const char* call) {
  if (result != 0) return result;
  KeepErrno keep;
  std::string name;
  if (found && active_->NameIn(AT_FDCWD, path, name, call))
    active_->Add({.kind = kind, .ino = st.st_ino, .name = name, .call = call});
  return result;
}

int Recorder::StandIns::link(const char* oldpath, const char* newpath) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  struct stat st;
  const bool found = ::lstat(oldpath, &st) == 0;
  return NameChanged(RealSys().link(oldpath, newpath), found, st, newpath, Event::Link, "link");
}

int Recorder::StandIns::linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  struct stat st;
  bool found;
  // With AT_EMPTY_PATH and an empty path, olddirfd is the file itself, one way to name an
  // O_TMPFILE file. The other goes through a /proc/self/fd link with AT_SYMLINK_FOLLOW, where not
  // following would give the inode of the link.
  if ((flags & AT_EMPTY_PATH) && oldpath[0] == '\0')
    found = ::fstat(olddirfd, &st) == 0;
  else
    found = ::fstatat(olddirfd, oldpath, &st, (flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  int r = RealSys().linkat(olddirfd, oldpath, newdirfd, newpath, flags);
  if (r != 0) return r;
  KeepErrno keep;
  Recorder& self = *active_;
  std::string name;
  if (!found || !self.known_.count(st.st_ino)) {
    self.Problem("a link to a file the model does not know");
    return r;
  }
  if (self.NameIn(newdirfd, newpath, name, "linkat"))
    self.Add({.kind = Event::Link, .ino = st.st_ino, .name = name, .call = "linkat"});
  return r;
}

int Recorder::StandIns::unlink(const char* path) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  struct stat st;
  const bool found = ::lstat(path, &st) == 0;
  return NameChanged(RealSys().unlink(path), found, st, path, Event::Unlink, "unlink");
}

ssize_t Recorder::StandIns::copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out, std::size_t len,
                                            unsigned flags) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  // Taken before the call, which moves *off_out or, when that is null, the file position past the
  // copied bytes.
  const off_t start = off_out ? *off_out : ::lseek(fd_out, 0, SEEK_CUR);
  ssize_t n = RealSys().copy_file_range(fd_in, off_in, fd_out, off_out, len, flags);
  if (n <= 0) return n;
  KeepErrno keep;
  Recorder& r = *active_;
  Ino ino = 0;
  if (!r.KnownFile(fd_out, ino, "copy_file_range")) return n;
  // What the copy put there, read back.
  Bytes copied(static_cast<std::size_t>(n));
  for (std::size_t at = 0; at < copied.size();) {
    ssize_t got = ::pread(fd_out, copied.data() + at, copied.size() - at, start + static_cast<off_t>(at));
    if (got <= 0) {
      r.Problem("copy_file_range whose bytes cannot be read back");
      return n;
    }
    at += static_cast<std::size_t>(got);
  }
  r.Add({.kind = Event::Write, .ino = ino, .offset = start, .data = std::move(copied), .call = "copy_file_range"});
  return n;
}

// ---------------------------------------------------------------- applying changes

std::vector<std::pair<std::size_t, std::size_t>> SectorPieces(std::int64_t offset, std::size_t size) {
  // Cuts a write into half-open ranges, relative to its first byte, at the sector boundaries of
  // the file. With a kSector of 512, 1000 bytes at offset 500 give [0, 12), [12, 524) and [524,
  // 1000). A size of 0 gives no pieces.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  for (std::size_t begin = 0; begin < size;) {
    const auto toBoundary = static_cast<std::size_t>(kSector - (offset + static_cast<std::int64_t>(begin)) % kSector);
    const std::size_t end = std::min(size, begin + toBoundary);
    pieces.emplace_back(begin, end);
    begin = end;
  }
  return pieces;
}

// A truncation sets the length, growing with zeros where needed, and ignores pieces. For a write,
// pieces holds one flag for each range of SectorPieces, in order; null means the whole write. A
// range left out keeps its old bytes, or reads as zeros if a later kept range extends the file
// past it.
void ApplyFileChange(Bytes& content, const Event& e, const std::vector<std::uint8_t>* pieces) {
  if (e.kind == Event::Truncate) {
    content.resize(static_cast<std::size_t>(e.offset), 0);
    return;
  }
  const auto at = static_cast<std::size_t>(e.offset);
  auto put = [&](std::size_t begin, std::size_t end) {
    if (content.size() < at + end) content.resize(at + end, 0);  // a hole up to the write reads as zeros
    std::memcpy(content.data() + at + begin, e.data.data() + begin, end - begin);
  };
  if (!pieces) return put(0, e.data.size());
  const auto all = SectorPieces(e.offset, e.data.size());
  for (std::size_t i = 0; i < all.size(); ++i)
    if ((*pieces)[i]) put(all[i].first, all[i].second);
}

// Returns false, leaving names as they were, when the change does not fit the directory it meets.
// That happens when an earlier change was dropped: after a lost link of 'tmp', the rename of 'tmp'
// has nothing to move. Comparing the inode stops a rename or unlink from hitting another file
// under the same name.
bool ApplyNameChange(Names& names, const Event& e) {
  switch (e.kind) {
    case Event::Link:
      return names.emplace(e.name, e.ino).second;
    case Event::Rename: {
      auto it = names.find(e.name);
      if (it == names.end() || it->second != e.ino) return false;
      // Must come before the noReplace test, which would otherwise find the file's own name and
      // refuse.
      if (e.name == e.toName) return true;
      if (e.noReplace && names.count(e.toName)) return false;
      names.erase(it);
      names[e.toName] = e.ino;
      return true;
    }
    case Event::Unlink: {
      auto it = names.find(e.name);
      if (it == names.end() || it->second != e.ino) return false;
      names.erase(it);
      return true;
    }
    default:
      throw std::logic_error("not a change of names");
  }
}

// Applies the whole log, as if nothing had been lost. A name change that does not fit throws,
// since it means that the log and the starting names do not agree.
State Replay(const Recording& recording) {
  State state;
  state.names = recording.names;
  std::map<Ino, Bytes> content = recording.content;
  for (std::size_t i = 0; i < recording.events.size(); ++i) {
    const Event& e = recording.events[i];
    if (e.IsFileChange()) ApplyFileChange(content[e.ino], e);
    // Each of these succeeded when it was made, in this order.
    if (e.IsNameChange() && !ApplyNameChange(state.names, e))
      throw std::logic_error("the log does not replay at " + recording.Describe(i));
  }
  for (const auto& [name, ino] : state.names) state.content[ino] = content[ino];
  state.description = "every change of the log kept";
  state.atEnd = true;
  return state;
}

// ---------------------------------------------------------------- Model

std::vector<std::size_t> Model::CrashPoints() const {
  // A crash between two syncs leaves a state that is also possible just before the later one, with
  // the changes in between dropped, so these points cover the whole log. A point is the number of
  // events that have happened: the event at that index has not.
  std::vector<std::size_t> points;
  for (std::size_t i = 0; i < rec_.events.size(); ++i)
    if (rec_.events[i].IsSync()) points.push_back(i);
  points.push_back(rec_.events.size());
  return points;
}

// File changes with an index below the result are durable. Without a sync it is 0, so none is. The
// loop tests i before lowering it, and thus ends properly at 0 with an unsigned index.
std::size_t Model::SyncedAt(Ino ino, std::size_t point) const {
  for (std::size_t i = point; i-- > 0;) {
    const Event& e = rec_.events[i];
    if (e.kind == Event::SyncFile && e.ino == ino) return i;
  }
  return 0;
}

// The content of a file after the events before upTo, cached since many states start from the same
// one. With a base for index 10 stored, a request for 25 copies it and applies only events 10 to
// 24. A file that was not there at the start begins empty.
const Bytes& Model::Base(Ino ino, std::size_t upTo) {
  auto found = bases_.find({ino, upTo});
  if (found != bases_.end()) return found->second;
  // From the nearest earlier base of the same file, or from its start.
  Bytes bytes;
  std::size_t from = 0;
  auto it = bases_.lower_bound({ino, upTo});
  if (it != bases_.begin() && std::prev(it)->first.first == ino) {
    --it;
    bytes = it->second;
    from = it->first.second;
  } else if (auto start = rec_.content.find(ino); start != rec_.content.end()) {
    bytes = start->second;
  }
  for (std::size_t i = from; i < upTo; ++i) {
    const Event& e = rec_.events[i];
    if (e.ino == ino && e.IsFileChange()) ApplyFileChange(bytes, e);
  }
  return bases_.emplace(std::make_pair(ino, upTo), std::move(bytes)).first->second;
}

std::string Model::Variant::Key() const {
  std::string key(keep.begin(), keep.end());
  key += '|' + std::to_string(torn) + '|';
  key.append(pieces.begin(), pieces.end());
  return key;
}

// Picks which pending changes reached the disk, and in half of the draws tries to tear one write
// too. Independent drops alone would seldom give orderly losses: with 20 changes at p = 0.5,
// keeping exactly the first ten has a chance of about one in a million.
Model::Variant Model::RandomVariant(const std::vector<std::size_t>& pending, std::mt19937_64& rng) const {
  const std::size_t n = pending.size();
  auto below = [&rng](std::size_t bound) { return static_cast<std::size_t>(rng() % bound); };
  Variant v;
  v.keep.assign(n, 0);
  std::size_t tearAt = SIZE_MAX;  // the write a crash would most likely catch in flight
  switch (below(4)) {
    case 0: {  // each by itself
      const double p = std::uniform_real_distribution<double>(0.05, 0.95)(rng);
      std::bernoulli_distribution coin(p);
      for (auto& k : v.keep) k = coin(rng);
      break;
    }
    case 1: {  // in order up to a point
      const std::size_t j = below(n + 1);
      std::fill(v.keep.begin(), v.keep.begin() + static_cast<std::ptrdiff_t>(j), 1);
      tearAt = j;
      break;
    }
    case 2: {  // in reverse order up to a point
      const std::size_t j = below(n + 1);
      std::fill(v.keep.begin() + static_cast<std::ptrdiff_t>(j), v.keep.end(), 1);
      if (j > 0) tearAt = j - 1;
      break;
    }
    default: {  // all but a run, or only a run
      std::size_t a = below(n + 1), b = below(n + 1);
      if (a > b) std::swap(a, b);
      const bool inside = below(2) == 0;
      for (std::size_t i = 0; i < n; ++i) v.keep[i] = ((i >= a && i < b) == inside);
      break;
    }
  }
  if (below(2) == 0) return v;  // no torn write

  auto tearable = [&](std::size_t i) {
    const Event& e = rec_.events[pending[i]];
    return e.kind == Event::Write && SectorPieces(e.offset, e.data.size()).size() > 1;
  };
  // The write next to the kept range is preferred. The bound is tested first, because tearAt may
  // be SIZE_MAX or n, and neither is an index into pending.
  if (tearAt >= n || !tearable(tearAt)) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < n; ++i)
      if (tearable(i)) candidates.push_back(i);
    if (candidates.empty()) return v;
    tearAt = candidates[below(candidates.size())];
  }
  const Event& e = rec_.events[pending[tearAt]];
  const std::size_t count = SectorPieces(e.offset, e.data.size()).size();
  v.torn = tearAt;
  // Cleared so that Enumerate goes to its branch for the torn write; a kept one would be applied
  // whole.
  v.keep[tearAt] = 0;
  v.pieces.assign(count, 0);
  switch (below(3)) {
    case 0: {  // the first pieces
      const std::size_t j = 1 + below(count - 1);
      std::fill(v.pieces.begin(), v.pieces.begin() + static_cast<std::ptrdiff_t>(j), 1);
      break;
    }
    case 1:  // one piece
      v.pieces[below(count)] = 1;
      break;
    default: {  // any, but neither none nor all
      std::size_t kept;
      do {
        kept = 0;
        for (auto& p : v.pieces) kept += (p = static_cast<std::uint8_t>(below(2)));
      } while (kept == 0 || kept == count);
      break;
    }
  }
  return v;
}

// Hands visit states that a crash at this point can leave: each subset of the pending name
// changes, and for each resulting directory some choices among the pending file changes. One State
// is reused for all calls, so visit must copy what it wants to keep.
std::size_t Model::Enumerate(std::size_t point, const Options& options, std::mt19937_64& rng,
                             const std::function<void(const State&)>& visit) {
  const auto& events = rec_.events;
  std::size_t dirSynced = 0;  // events before it are durable
  for (std::size_t i = point; i-- > 0;)
    if (events[i].kind == Event::SyncDir) {
      dirSynced = i;
      break;
    }
  Names durable = rec_.names;
  std::vector<std::size_t> pendingNames;
  for (std::size_t i = 0; i < point; ++i) {
    // Name changes before the last directory sync are durable; later ones may be lost. With a link
    // at 0, a directory sync at 1, a rename at 2 and the point at 3, just the rename is pending.
    if (!events[i].IsNameChange()) continue;
    if (i < dirSynced)
      ApplyNameChange(durable, events[i]);
    else
      pendingNames.push_back(i);
  }
  if (pendingNames.size() > 16) throw std::runtime_error("too many directory operations between syncs to combine");

  const std::string where = point == events.size() ? "at the end of the log" : "before " + rec_.Describe(point);
  std::set<Names> seen;
  std::size_t visited = 0;
  State state;
  state.atEnd = point == events.size();
  // Bit j says whether pending change j was kept. With a link of 'tmp' and its rename to 'data'
  // pending in an empty directory, the four masks give three results: empty, 'tmp' and 'data'. The
  // rename alone does not apply and repeats the empty one, which seen filters out.
  for (std::uint32_t mask = 0; mask < (1u << pendingNames.size()); ++mask) {
    Names names = durable;
    std::string dirText;
    for (std::size_t j = 0; j < pendingNames.size(); ++j) {
      const std::size_t i = pendingNames[j];
      const bool kept = (mask >> j) & 1u;
      const bool applied = kept && ApplyNameChange(names, events[i]);
      dirText += std::string(dirText.empty() ? "" : ", ") +
                 (applied ? "kept"
                  : kept  ? "skipped"
                          : "dropped") +
                 " " + rec_.Describe(i);
    }
    if (!seen.insert(names).second) continue;

    // The pending writes and truncations of the files with a name.
    std::set<Ino> named;
    // Changes to files without a name in this directory cannot be seen after the crash, so varying
    // them would only repeat states.
    for (const auto& [name, ino] : names) named.insert(ino);
    std::map<Ino, std::size_t> syncedAt;
    for (Ino ino : named) syncedAt[ino] = SyncedAt(ino, point);
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < point; ++i)
      if (events[i].IsFileChange() && named.count(events[i].ino) && i >= syncedAt[events[i].ino]) pending.push_back(i);

    std::vector<Variant> variants;
    std::set<std::string> keys;
    auto add = [&](Variant v) {
      if (keys.insert(v.Key()).second) variants.push_back(std::move(v));
    };
    // Everything kept and everything lost are tried in each directory, before the random choices.
    // With nothing pending the two are equal and give one state. Repeats are dropped, so fewer
    // than randomPerPoint + 2 variants may result.
    add({std::vector<std::uint8_t>(pending.size(), 1)});
    add({std::vector<std::uint8_t>(pending.size(), 0)});
    if (!pending.empty())
      for (int r = 0; r < options.randomPerPoint; ++r) add(RandomVariant(pending, rng));

    for (const Variant& v : variants) {
      state.names = names;
      for (auto it = state.content.begin(); it != state.content.end();)
        it = named.count(it->first) ? std::next(it) : state.content.erase(it);
      for (Ino ino : named) {
        const Bytes& base = Base(ino, syncedAt[ino]);
        state.content[ino].assign(base.begin(), base.end());
      }
      std::size_t kept = 0;
      // Starting from the synced content, the kept changes go on in log order, so where two writes
      // overlap the later kept one wins.
      for (std::size_t j = 0; j < pending.size(); ++j) {
        const Event& e = events[pending[j]];
        if (v.keep[j]) {
          ApplyFileChange(state.content[e.ino], e);
          ++kept;
        } else if (j == v.torn) {
          ApplyFileChange(state.content[e.ino], e, &v.pieces);
        }
      }
      state.description = "crash " + where + "; directory: " + (dirText.empty() ? "nothing pending" : dirText) +
                          "; files: " + std::to_string(kept) + " of " + std::to_string(pending.size()) +
                          " pending writes and truncations kept";
      state.torn = v.torn != SIZE_MAX;
      if (state.torn) {
        std::size_t pieces = 0;
        for (auto p : v.pieces) pieces += p;
        state.description += ", " + rec_.Describe(pending[v.torn]) + " torn (" + std::to_string(pieces) + " of " +
                             std::to_string(v.pieces.size()) + " sector pieces)";
      }
      visit(state);
      ++visited;
    }
  }
  return visited;
}

// ---------------------------------------------------------------- Stage

void Stage::KeepSurvivors(const Recording& recording) {
  // Picks the files that had a name when the recording began and still have one. Build puts these
  // back as the same inodes, while other files are created anew. Collect must run first: it moves
  // them to hold_, where Build looks for them.
  std::set<Ino> before;
  for (const auto& [name, ino] : recording.names) before.insert(ino);
  for (const auto& name : Listing(dir_)) {
    struct stat st;
    if (::lstat((dir_ / name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && before.count(st.st_ino))
      kept_[st.st_ino];  // its bytes are read by the next Collect
  }
}

// onDisk must match the file's bytes on entry, as it decides what is written, and matches them
// again on return. Only runs of differing units are written: if units 1 and 2 of a file differ,
// one write of 8192 bytes at 4096 covers both.
void Stage::Rewrite(const fs::path& path, Bytes& onDisk, const Bytes& wanted) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) Throw("cannot open", path);
  constexpr std::size_t kUnit = 4096;
  const std::size_t common = std::min(onDisk.size(), wanted.size());
  for (std::size_t at = 0; at < common;) {
    std::size_t n = std::min(kUnit, common - at);
    if (std::memcmp(onDisk.data() + at, wanted.data() + at, n) == 0) {
      at += n;
      continue;
    }
    std::size_t end = at + n;  // a run of differing units, written at once
    while (end < common) {
      std::size_t m = std::min(kUnit, common - end);
      if (std::memcmp(onDisk.data() + end, wanted.data() + end, m) == 0) break;
      end += m;
    }
    WriteAll(fd, wanted.data() + at, end - at, at);
    std::memcpy(onDisk.data() + at, wanted.data() + at, end - at);
    at = end;
  }
  if (wanted.size() > common) WriteAll(fd, wanted.data() + common, wanted.size() - common, common);
  // When the file grows, the write above has already extended it and this changes nothing; when it
  // shrinks, this cuts the tail.
  if (wanted.size() != onDisk.size() && ::ftruncate(fd, static_cast<off_t>(wanted.size())) != 0)
    Throw("cannot cut", path);
  onDisk.resize(wanted.size());
  if (wanted.size() > common) std::memcpy(onDisk.data() + common, wanted.data() + common, wanted.size() - common);
  ::close(fd);
}

// Needs an empty stage, so Collect has to run between two builds. The first name of an inode makes
// the file and further names are hard links to it. A kept file gets its bytes in hold_ and is then
// renamed in, which preserves its inode; hold_ must be on the same file system, since rename
// cannot cross to another.
void Stage::Build(const State& state) {
  if (!Listing(dir_).empty()) throw std::logic_error("the stage is not empty");
  std::map<Ino, fs::path> placed;
  for (const auto& [name, ino] : state.names) {
    const fs::path path = dir_ / name;
    if (auto it = placed.find(ino); it != placed.end()) {  // another name of a file already there
      if (::link(it->second.c_str(), path.c_str()) != 0) Throw("cannot link", path);
      continue;
    }
    if (lost_.count(ino)) throw std::runtime_error("a kept file was lost in an earlier state");
    const Bytes& wanted = state.content.at(ino);
    if (auto kept = kept_.find(ino); kept != kept_.end()) {
      const fs::path held = hold_ / std::to_string(ino);
      Rewrite(held, kept->second, wanted);
      if (::rename(held.c_str(), path.c_str()) != 0) Throw("cannot move in", held);
    } else {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) Throw("cannot create", path);
      WriteAll(fd, wanted.data(), wanted.size(), 0);
      ::close(fd);
    }
    placed[ino] = path;
  }
}

// Reads what is in the stage and then empties it. Entry::content is null for anything but a
// regular file. It points into kept_ or others_, so it must be used before the next Collect, which
// clears others_, and the next Build, which rewrites kept bytes.
std::vector<Stage::Entry> Stage::Collect() {
  std::vector<Entry> entries;
  others_.clear();
  std::set<Ino> read;
  for (const auto& name : Listing(dir_)) {
    const fs::path path = dir_ / name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) Throw("cannot look at", path);
    Entry entry{name, st.st_ino, nullptr};
    if (S_ISREG(st.st_mode)) {
      auto kept = kept_.find(st.st_ino);
      Bytes& bytes = kept != kept_.end() ? kept->second : others_[name];
      if (read.insert(st.st_ino).second) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Throw("cannot read", path);
        ReadAll(fd, bytes, static_cast<std::size_t>(st.st_size));
        ::close(fd);
      }
      entry.content = &bytes;
    }
    entries.push_back(std::move(entry));
  }
  std::set<Ino> moved;
  // Runs after all reading, since it takes the names away. A kept file leaves by its first name;
  // its further names are simply removed, and the inode lives on in hold_.
  for (const Entry& e : entries) {
    const fs::path path = dir_ / e.name;
    if (e.content && kept_.count(e.ino) && moved.insert(e.ino).second) {
      const fs::path held = hold_ / std::to_string(e.ino);
      if (::rename(path.c_str(), held.c_str()) != 0) Throw("cannot move out", path);
    } else {
      std::error_code ec;
      fs::remove_all(path, ec);
      if (ec) throw std::runtime_error("cannot remove " + path.string());
    }
  }
  // A kept file that is neither here nor held is gone for good: no later state
  // can have it back.
  for (const auto& [ino, bytes] : kept_) {
    // A kept file that had no name in the last state has stayed in hold_ and passes. One that was
    // deleted from the stage does not, and a later Build that needs it throws.
    struct stat st;
    const fs::path held = hold_ / std::to_string(ino);
    if (::lstat(held.c_str(), &st) != 0 || st.st_ino != ino) lost_.insert(ino);
  }
  return entries;
}

}  // namespace mox::test::crash
