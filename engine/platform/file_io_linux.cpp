// SPDX-License-Identifier: MIT
// The file layer on Linux.
#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace mox::io {
namespace {

int RealOpen(const char* path, int flags, unsigned mode) { return ::open(path, flags, static_cast<mode_t>(mode)); }
int RealRenameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
  return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}
std::ptrdiff_t RealCopyFileRange(int fd_in, std::int64_t* off_in, int fd_out, std::int64_t* off_out, std::size_t len,
                                 unsigned flags) {
  static_assert(sizeof(off64_t) == sizeof(std::int64_t));
  return ::copy_file_range(fd_in, reinterpret_cast<off64_t*>(off_in), fd_out, reinterpret_cast<off64_t*>(off_out), len,
                           flags);
}

std::ptrdiff_t RealPread(int fd, void* buf, std::size_t count, std::int64_t offset) {
  return ::pread(fd, buf, count, static_cast<off_t>(offset));
}
std::ptrdiff_t RealPwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) {
  return ::pwrite(fd, buf, count, static_cast<off_t>(offset));
}
int RealFtruncate(int fd, std::int64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)); }
void RealStartWriteback(int fd, std::int64_t offset, std::int64_t length) {
  ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

int RealOpenBeneath(int dirfd, const char* name, int flags) {
  struct open_how how {};
  // An O_PATH open takes no flags but these. O_NONBLOCK: a FIFO at the name is not waited on.
  const int extra = (flags & O_PATH) ? O_NOFOLLOW | O_CLOEXEC : O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.flags = static_cast<unsigned>(flags | extra);
  how.resolve = RESOLVE_NO_XDEV | RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dirfd, name, &how, sizeof how);
  // A sandbox that filters the call may say EPERM; an older kernel, ENOSYS.
  if (fd < 0 && (errno == EPERM || errno == E2BIG)) errno = ENOSYS;
  return static_cast<int>(fd);
}

constexpr SysCalls kReal{RealOpen,          RealPread,          RealPwrite,     ::fsync,  ::fdatasync,
                         RealFtruncate,     RealRenameat2,      ::link,         ::linkat, ::unlink,
                         RealCopyFileRange, RealStartWriteback, RealOpenBeneath};
SysCalls current = kReal;

}  // namespace

SysCalls& Sys() { return current; }

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor: this one. Read-only, so that
    // writes to a closed stdout or stderr still fail, as they would have.
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != fd) ::close(null);
  }
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}
const SysCalls& RealSys() { return kReal; }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int CheckRegularFile(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return S_ISREG(st.st_mode) ? 0 : kNotRegular;
}

std::string NameBytes(const std::filesystem::path& name) { return name.native(); }
std::filesystem::path PathFromBytes(const std::string& bytes) { return std::filesystem::path(bytes); }

namespace {

// Fills only the fields asked for, as the Windows layer does, so that a caller
// that forgets to ask for one fails here too.
void FillStatus(const struct stat& st, unsigned fields, FileStatus& out) {
  out.type = S_ISREG(st.st_mode)   ? FileStatus::Regular
             : S_ISDIR(st.st_mode) ? FileStatus::Directory
             : S_ISLNK(st.st_mode) ? FileStatus::SymbolicLink
                                   : FileStatus::Other;
  const bool identity = (fields & kStatIdentity) != 0;
  out.device = identity ? static_cast<std::uint64_t>(st.st_dev) : 0;
  out.inode = identity ? static_cast<std::uint64_t>(st.st_ino) : 0;
  out.deviceKnown = identity;
  out.links = static_cast<std::uint64_t>(st.st_nlink);
  out.owner = (fields & kStatOwner) ? static_cast<std::uint32_t>(st.st_uid) : 0;
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  out.size = static_cast<std::int64_t>(st.st_size);
}

// The file system's id; 0 where it has none. (Both halves, whatever their sign.)
std::uint64_t VolumeOf(const struct statfs& fs) {
  int halves[2];
  static_assert(sizeof halves == sizeof fs.f_fsid);
  std::memcpy(halves, &fs.f_fsid, sizeof halves);
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(halves[1])) << 32) |
         static_cast<std::uint32_t>(halves[0]);
}

}  // namespace

int StatOpen(int fd, FileStatus& out, unsigned fields) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  FillStatus(st, fields, out);
  out.volume = 0;
  if (fields & kStatVolume) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return errno;
    out.volume = VolumeOf(fs);
  }
  return 0;
}

int StatName(const std::filesystem::path& path, FileStatus& out, unsigned fields) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  FillStatus(st, fields, out);
  out.volume = 0;
  // The volume of what the name holds; a symbolic link's is its directory's.
  if ((fields & kStatVolume) && S_ISREG(st.st_mode)) {
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) return errno;
    out.volume = VolumeOf(fs);
  }
  return 0;
}

std::uint32_t CurrentUser() { return static_cast<std::uint32_t>(::geteuid()); }

bool SeveralProcessors() {
  cpu_set_t allowed;
  return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
}

void KeepOffThisProcessor(std::thread& thread) {
  cpu_set_t allowed;
  const int here = ::sched_getcpu();
  if (here < 0 || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  CPU_CLR(static_cast<std::size_t>(here), &allowed);
  if (CPU_COUNT(&allowed) > 0) ::pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed);
}

std::optional<std::uint32_t> SuperUser() { return 0; }

namespace {

// Calls `take` with the folder's descriptor and each entry of `dir` but "." and
// ".."; 0, or the error that stopped the listing.
template <typename Take>
int ForEachEntry(const std::filesystem::path& dir, const Take& take) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return errno;
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(d);
    if (!entry) return errno;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    take(::dirfd(d), *entry);
  }
}

}  // namespace

int ForEachName(const std::filesystem::path& dir, const std::function<void(const std::string&)>& take) {
  return ForEachEntry(dir, [&](int, const struct dirent& entry) { take(entry.d_name); });
}

int ListFolder(const std::filesystem::path& dir, std::vector<FolderItem>& out) {
  return ForEachEntry(dir, [&](int folder, const struct dirent& entry) {
    FolderItem item{entry.d_name, FileStatus::Other};
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
      // A file system that does not say in its listing: ask, without following.
      struct stat st;
      if (::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = static_cast<unsigned char>(IFTODT(st.st_mode));
    }
    if (type == DT_REG)
      item.type = FileStatus::Regular;
    else if (type == DT_DIR)
      item.type = FileStatus::Directory;
    else if (type == DT_LNK)
      item.type = FileStatus::SymbolicLink;
    out.push_back(std::move(item));
  });
}

std::uint64_t RandomU64() {
  std::uint64_t value = 0;
  while (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    if (errno != EINTR) {
      // No entropy source: time and process still give a value nobody can easily foresee.
      struct timespec ts;
      ::clock_gettime(CLOCK_MONOTONIC, &ts);
      return (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^ static_cast<std::uint64_t>(ts.tv_sec) ^
             (static_cast<std::uint64_t>(::getpid()) << 40);
    }
  }
  return value;
}

std::int64_t FileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

int OpenRegularFile(const std::filesystem::path& path, unsigned how, UniqueFd& out) {
  if (int err = CheckRegularFile(path)) return err;
  int flags = (how & ReadWrite) ? O_RDWR : O_RDONLY;
  if (how & NoFollow) flags |= O_NOFOLLOW;
  // O_NONBLOCK: should the name have become a FIFO since the check, the open must
  // not wait for a writer. It has no effect on regular files.
  UniqueFd fd(Sys().open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
  if (!fd) return errno;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  out = std::move(fd);
  return 0;
}

int LockFile(int fd, bool exclusive) {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;  // l_start = l_len = 0: the whole file, however long it gets
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EACCES ? kBusy : errno;
  }
  return 0;
}

int CheckNoWriters(int fd) {
  // Were a program to open the file for writing while the lease is held, the
  // kernel would signal this process (SIGIO by default, which ends it) and
  // hold that program's open until the lease is given back. SIGURG is ignored
  // unless handled; the lease goes again at once.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return ENOTSUP;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    const int err = errno;
    ::fcntl(fd, F_SETSIG, 0);
    // EAGAIN: a descriptor of the file is open for writing. Anything else
    // (EINVAL: no leases on this file system; EACCES: not the file's owner)
    // leaves the question open.
    return err == EAGAIN ? kWrittenElsewhere : ENOTSUP;
  }
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::fcntl(fd, F_SETSIG, 0);
  return 0;
}

namespace {

// The entry `name` of the folder open at `dirFd`, opened with `flags` as
// OpenEntry and StatEntry promise: 0 with `out` open and `st` filled, or an
// error code.
int OpenInFolder(int dirFd, const std::string& name, int flags, UniqueFd& out, FileStatus& st) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return ENOENT;
  struct stat folder;
  if (::fstat(dirFd, &folder) != 0) return errno;
  UniqueFd fd(Sys().open_beneath(dirFd, name.c_str(), flags));
  if (!fd && errno == ENOSYS) {
    // No openat2: look first, through the cached attributes alone (a mounted
    // file system is not asked), and open only a plain entry of this folder's
    // own file system; what is opened must then be what was looked at.
    struct statx seen;
    if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO,
                &seen) != 0)
      return errno == EACCES ? EXDEV : errno;  // EACCES: a file system that keeps its root from us
    if (S_ISLNK(seen.stx_mode)) return ELOOP;
    if ((seen.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (seen.stx_attributes & STATX_ATTR_MOUNT_ROOT))
      return EXDEV;
    if (::makedev(seen.stx_dev_major, seen.stx_dev_minor) != folder.st_dev) return EXDEV;
    fd.reset(::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return errno;
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0) return errno;
    if (opened.st_dev != folder.st_dev || opened.st_ino != seen.stx_ino) return EXDEV;
  }
  if (!fd) return errno;
  if (int e = StatOpen(fd.get(), st, kStatIdentity | kStatOwner)) return e;  // an O_PATH descriptor too
  if (st.device != static_cast<std::uint64_t>(folder.st_dev)) return EXDEV;
  if (st.type == FileStatus::SymbolicLink) return ELOOP;  // an O_PATH open of the link itself
  if (st.type == FileStatus::Directory) return EISDIR;
  if (st.type != FileStatus::Regular) return kNotRegular;
  if (!(flags & O_PATH)) {
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  }
  out = std::move(fd);
  return 0;
}

int OpenFolder(const std::filesystem::path& dir, UniqueFd& out) {
  out.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return out ? 0 : errno;
}

}  // namespace

int OpenEntry(const std::filesystem::path& dir, const std::string& name, UniqueFd& out, FileStatus& st) {
  UniqueFd folder;
  if (int e = OpenFolder(dir, folder)) return e;
  int e = OpenInFolder(folder.get(), name, O_RDONLY, out, st);
  if (e == EACCES) {
    // Not readable by this user: whose it is, all the same.
    UniqueFd path;
    const int s = OpenInFolder(folder.get(), name, O_PATH, path, st);
    return s == 0 ? EACCES : s;
  }
  return e;
}

int StatEntry(const std::filesystem::path& dir, const std::string& name, FileStatus& st) {
  UniqueFd folder, path;
  if (int e = OpenFolder(dir, folder)) return e;
  return OpenInFolder(folder.get(), name, O_PATH, path, st);
}

int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (Sys().renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;

  // No RENAME_NOREPLACE here (FUSE, for one): a hard link refuses an existing name.
  if (Sys().link(from.c_str(), to.c_str()) == 0) {
    if (Sys().unlink(from.c_str()) == 0) return 0;
    err = errno;
    Sys().unlink(to.c_str());
    return err;
  }
  err = errno;
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK) return err;

  // No hard links either: claim the name first, then rename over our placeholder.
  int placeholder = Sys().open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (placeholder < 0) return errno;
  ::close(placeholder);
  if (Sys().renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return 0;
  err = errno;
  Sys().unlink(to.c_str());
  return err;
}

namespace {

// A read through a map of the file that the kernel cannot satisfy (an I/O error,
// or a page beyond an end that another program has moved) raises SIGBUS in the
// reading thread. While ReadPieces walks a map, the thread's guard names it, and
// such a signal for an address inside it ends the walk instead of the process.
struct MapGuard {
  sigjmp_buf jump;
  std::uintptr_t begin;
  std::uintptr_t end;
};
thread_local MapGuard* tMapGuard = nullptr;
struct sigaction gEarlierBusAction;

void OnBusError(int signal, siginfo_t* info, void* context) {
  const MapGuard* guard = tMapGuard;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (guard && info->si_code > 0 && at >= guard->begin && at < guard->end) siglongjmp(tMapGuard->jump, 1);
  // Anybody else's: what was there before.
  if (gEarlierBusAction.sa_flags & SA_SIGINFO) {
    gEarlierBusAction.sa_sigaction(signal, info, context);
  } else if (gEarlierBusAction.sa_handler != SIG_DFL && gEarlierBusAction.sa_handler != SIG_IGN) {
    gEarlierBusAction.sa_handler(signal);
  } else if (gEarlierBusAction.sa_handler == SIG_IGN && info->si_code <= 0) {
    // A signal sent by somebody, ignored as before.
  } else {
    // The default action (which a fault gets even where the signal is ignored):
    // the fault happens again on return, now without this handler; a signal that
    // was sent is sent again.
    ::signal(signal, SIG_DFL);
    if (info->si_code <= 0) ::raise(signal);
  }
}

bool CatchBusErrors() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &gEarlierBusAction) == 0;
  }();
  return installed;
}

// How much of a file a walk maps at a time: mapped pages count as the process's
// memory while they are mapped.
constexpr std::int64_t kMapWindow = std::int64_t{1} << 20;

// Walks [offset, offset + length) of `fd` through one map: 0, or the error of a
// byte that could not be read; `mapped` false when the file cannot be mapped.
int WalkMapped(int fd, std::int64_t offset, std::int64_t length, std::size_t piece, PieceFn take, void* context,
               bool& mapped) {
  static const std::int64_t kPage = ::sysconf(_SC_PAGESIZE);
  const std::int64_t start = offset - offset % kPage;
  const auto mapLength = static_cast<std::size_t>(offset + length - start);
  void* const map = ::mmap(nullptr, mapLength, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  mapped = map != MAP_FAILED;
  if (!mapped) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(map) + (offset - start);
  MapGuard guard;
  guard.begin = reinterpret_cast<std::uintptr_t>(map);
  guard.end = guard.begin + mapLength;
  if (sigsetjmp(guard.jump, 1) != 0) {
    tMapGuard = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ::munmap(map, mapLength);
    // A file now shorter than the bytes asked for ended early, as a read would
    // find; anything else is the disk's failure.
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size < offset + length) return kUnexpectedEof;
    return EIO;
  }
  tMapGuard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  for (std::int64_t done = 0; done < length; done += static_cast<std::int64_t>(piece)) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(piece), length - done));
    take(context, bytes + done, n, offset + done);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tMapGuard = nullptr;
  ::munmap(map, mapLength);
  return 0;
}

// A fault's signal that the thread blocks (a mask inherited from whoever started
// the process) is never handled: the kernel ends the process with it.
bool BusErrorsBlocked() {
  sigset_t mask;
  return ::pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0 || sigismember(&mask, SIGBUS) == 1;
}

}  // namespace

int ReadPieces(int fd, std::int64_t offset, std::int64_t length, std::size_t piece, std::uint8_t* buffer,
               std::size_t bufferSize, PieceFn take, void* context) {
  // A test that stands in for pread sees every read.
  if (Sys().pread != RealSys().pread || piece == 0 || static_cast<std::int64_t>(piece) > kMapWindow ||
      BusErrorsBlocked() || !CatchBusErrors())
    return ReadPiecesCopied(fd, offset, length, piece, buffer, bufferSize, take, context);
  const std::int64_t window = kMapWindow - kMapWindow % static_cast<std::int64_t>(piece);
  for (std::int64_t done = 0; done < length; done += window) {
    const std::int64_t n = std::min(window, length - done);
    bool mapped = false;
    const int e = WalkMapped(fd, offset + done, n, piece, take, context, mapped);
    if (!mapped) return ReadPiecesCopied(fd, offset + done, length - done, piece, buffer, bufferSize, take, context);
    if (e) return e;
  }
  return 0;
}

int NameFree(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return EEXIST;
  return errno == ENOENT ? 0 : errno;
}

int SyncParentDirectory(const std::filesystem::path& path, int onSameVolume) {
  UniqueFd dir(::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir && errno == EACCES && onSameVolume >= 0) {
    // A folder that may be entered but not read cannot be opened to be synced:
    // its whole file system is, which includes the folder.
    return ::syncfs(onSameVolume) == 0 ? 0 : errno;
  }
  if (!dir) return errno;
  if (Sys().fsync(dir.get()) != 0 && errno != EINVAL) return errno;  // EINVAL: no directory sync here
  return 0;
}

namespace {

// Copies [offset, offset + length) within the kernel: copy_file_range where the file
// system takes it, sendfile otherwise.
int CopyRange(int from, int to, off_t offset, off_t length) {
  off_t in = offset, out = offset;
  bool useSendfile = false;
  while (length > 0) {
    auto chunk = static_cast<std::size_t>(std::min<off_t>(length, off_t{1} << 30));
    ssize_t n;
    if (!useSendfile) {
      std::int64_t in64 = in, out64 = out;
      n = Sys().copy_file_range(from, &in64, to, &out64, chunk, 0);
      in = static_cast<off_t>(in64);
      out = static_cast<off_t>(out64);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        useSendfile = true;
        continue;
      }
    } else {
      if (::lseek(to, out, SEEK_SET) < 0) return errno;
      n = ::sendfile(to, from, &in, chunk);
      if (n > 0) out += n;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kUnexpectedEof;  // the source shrank under us
    length -= n;
  }
  return 0;
}

}  // namespace

int CopyFileContents(int from, int to, std::int64_t size, const std::function<bool(std::int64_t)>& copied) {
  off_t pos = 0;
  auto end = static_cast<off_t>(size);
  // Copies [begin, stop) a chunk at a time, starting each chunk's writeback.
  auto copyData = [&](off_t begin, off_t stop) -> int {
    for (off_t at = begin; at < stop;) {
      const off_t n = std::min<off_t>(stop - at, static_cast<off_t>(CopyChunk));
      for (off_t step = at; step < at + n;) {
        const off_t m = std::min<off_t>(at + n - step, static_cast<off_t>(CopyStep));
        if (int err = CopyRange(from, to, step, m)) return err;
        step += m;
        if (copied && step < at + n && !copied(step)) return ECANCELED;
      }
      StartWriteback(to, at, n);
      at += n;
      if (copied && !copied(at)) return ECANCELED;
    }
    return 0;
  };
  while (pos < end) {
    off_t data = ::lseek(from, pos, SEEK_DATA);
    off_t hole = end;
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (errno != EINVAL && errno != EOPNOTSUPP) return errno;
      data = pos;  // no hole detection here: copy everything
    } else {
      hole = ::lseek(from, data, SEEK_HOLE);
      if (hole < 0) hole = end;
    }
    if (data >= end) break;
    hole = std::min(hole, end);
    if (int err = copyData(data, hole)) return err;
    pos = hole;
  }
  // The length, including a hole at the end.
  if (Sys().ftruncate(to, static_cast<std::int64_t>(end)) != 0) return errno;
  if (copied && !copied(end)) return ECANCELED;
  return 0;
}

namespace {

// The process's umask, read without changing it: setting it to read it back
// would give a file that another thread creates meanwhile the wrong mode.
mode_t ProcessUmask() {
  UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  char text[4096];
  ssize_t n = status ? ::read(status.get(), text, sizeof text - 1) : -1;
  if (n > 0) {
    text[n] = '\0';
    if (const char* line = std::strstr(text, "\nUmask:"))
      return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8) & 0777);
  }
  // No /proc (or a kernel before 4.7): the one way left.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

NewFile::~NewFile() {
  if (published_) return;
  if (!tempName_.empty()) Sys().unlink(tempName_.c_str());
  // Without a name the file is gone for everyone else already; what is left is
  // the kernel's work, which need not hold up the caller.
  if (fd_) {
    try {
      std::thread([fd = fd_.release()] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: closed here, when fd_ goes.
    }
  }
}

int NewFile::Create(const std::filesystem::path& target, std::uint32_t mode, bool exactMode) {
  target_ = target;
  mode_ = mode;
  auto dir = ParentOf(target);
  int fd = Sys().open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) {
    fd_.reset(fd);
    if (exactMode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) return errno;
    return 0;
  }
  int err = errno;
  if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return err;

  // No unnamed files on this file system: a private name in the same directory.
  std::string name = (dir / ".moxshift-XXXXXX").native();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  fd_.reset(fd);
  tempName_ = name;
  // mkostemp ignores the mode: apply the umask as open would.
  const mode_t mask = exactMode ? 0 : ProcessUmask();
  if (::fchmod(fd, static_cast<mode_t>(mode) & ~mask) != 0) return errno;
  return 0;
}

int NewFile::Publish() {
  int err = 0;
  if (tempName_.empty()) {
    std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (Sys().linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      err = errno;
      // Without /proc, AT_EMPTY_PATH does the same where the process may use it.
      if (err == ENOENT && Sys().linkat(fd_.get(), "", AT_FDCWD, target_.c_str(), AT_EMPTY_PATH) == 0) err = 0;
    }
  } else {
    err = RenameNoReplace(tempName_, target_);
  }
  if (err) return err;
  published_ = true;
  if (int syncErr = SyncParentDirectory(target_, fd_.get())) {
    // Whether the name survives a crash is unknown: take it back and report.
    Sys().unlink(target_.c_str());
    published_ = false;
    tempName_.clear();
    return syncErr;
  }
  return 0;
}

}  // namespace mox::io
