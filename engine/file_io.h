// The file layer under the MOX operations: whole reads and writes, renames that
// never replace, and new files that appear under their name only when complete.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace mox::io {

// The system calls through which the operations read and change files. Tests swap
// single entries to inject faults; everything else calls the real ones.
struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*pread)(int fd, void* buf, std::size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, std::size_t count, off_t offset);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*ftruncate)(int fd, off_t length);
  int (*renameat2)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags);
  int (*link)(const char* oldpath, const char* newpath);
  int (*linkat)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);
  int (*unlink)(const char* path);
  ssize_t (*copy_file_range)(int fd_in, off_t* off_in, int fd_out, off_t* off_out, std::size_t len,
                             unsigned flags);
};

SysCalls& Sys();           // the table in use
const SysCalls& RealSys(); // the real system calls

// Error codes: 0 for success, otherwise an errno value or one of these.
inline constexpr int kUnexpectedEof = -1;  // the file ended before the bytes asked for
inline constexpr int kNotRegular = -2;     // a FIFO, device or socket
inline constexpr int kBusy = -3;           // another conversion holds the file's lock

// Makes the process safe for file work, before anything else opens a file:
// descriptors 0, 1 and 2 are open (on /dev/null, read-only, where they were
// closed: writes to them still fail), so that no file opened later gets one of
// them and receives the program's output; and
// SIGXFSZ is ignored, so that a write beyond the file size limit fails with
// EFBIG, to be rolled back and reported, instead of killing the process.
void PrepareProcess();

// The system's text for an error code.
std::string Describe(int error);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// 0 when `path` names a regular file (symbolic links followed); ENOENT, EISDIR,
// kNotRegular or another errno value otherwise.
int CheckRegularFile(const std::filesystem::path& path);

// Opens an existing regular file. Anything else is refused without blocking: the
// open itself never waits on a FIFO.
int OpenRegularFile(const std::filesystem::path& path, int flags, UniqueFd& out);

// Locks the whole file open at `fd` for this open file description, without
// waiting: shared (others may read) or exclusive (the fd must be open for writing).
// The lock belongs to the inode, so it covers every name of the file, and it
// conflicts between threads as between processes. Released when the last
// descriptor of that open goes. kBusy when another holds a conflicting lock.
int LockFile(int fd, bool exclusive);

// Exactly `count` bytes at `offset`, or an error code (kUnexpectedEof when the file
// is shorter). Interrupted and partial transfers are continued.
int ReadFull(int fd, void* buf, std::size_t count, std::int64_t offset);
int WriteFull(int fd, const void* buf, std::size_t count, std::int64_t offset);

// Renames without ever replacing an existing `to` (EEXIST then). Falls back to a
// hard link and unlink where the file system refuses RENAME_NOREPLACE, and to an
// exclusively created placeholder where it refuses hard links too.
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// 0 when nothing, not even a dangling symbolic link, has the name `path`;
// EEXIST when something has; the system's reason when that cannot be told (a
// name too long, a directory that cannot be searched).
int NameFree(const std::filesystem::path& path);

// True when the name `path` (not followed if a symbolic link) holds the file
// open at `fd`.
bool NameHolds(const std::filesystem::path& path, int fd);

// Removes the name `path`.
int RemoveName(const std::filesystem::path& path);

// Makes the directory entry changes for `path` durable.
int SyncParentDirectory(const std::filesystem::path& path);

// Copies the first `size` bytes of `from` into the empty file `to` inside the kernel,
// keeping holes as holes, a chunk of CopyChunk bytes at a time. The writeback of
// each chunk starts while the next is copied, so that the final sync has little
// left to do. `copied`, when given, hears how far the copy has come after each
// chunk; when it returns false the copy stops with ECANCELED.
inline constexpr std::int64_t CopyChunk = std::int64_t{32} << 20;
int CopyFileContents(int from, int to, std::int64_t size, const std::function<bool(std::int64_t)>& copied = {});

// A file built in the directory of `target` that gets the name `target` only when
// Publish succeeds; until then it has no name (O_TMPFILE) or a private temporary
// one, and it vanishes if the object is destroyed first.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int Create(const std::filesystem::path& target, mode_t mode);
  int fd() const { return fd_.get(); }
  // Links the file under its target name, failing with EEXIST rather than
  // replacing, and syncs the directory.
  int Publish();

 private:
  std::filesystem::path target_;
  std::filesystem::path tempName_;  // empty for an unnamed file
  UniqueFd fd_;
  bool published_ = false;
};

}  // namespace mox::io
