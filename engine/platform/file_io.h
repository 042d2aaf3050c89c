// SPDX-License-Identifier: MIT
// The file layer under the MOX operations: whole reads and writes, renames that
// never replace, and new files that appear under their name only when complete.
// It is the only part of the engine that talks to the operating system: POSIX in
// file_io_posix.cpp, Win32 in file_io_windows.cpp, the same promises from both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "moxshift/process.h"

namespace mox::io {

// A path's characters as the system takes them: bytes on Linux, UTF-16 on Windows.
using NativeChar = std::filesystem::path::value_type;

// The system calls through which the operations read and change files. Tests swap
// single entries to inject faults; everything else calls the real ones. They keep
// their POSIX shapes on every system: on Windows, file descriptors are the C
// runtime's over Win32 handles, the flags are the runtime's O_ flags (plus
// kWinNoFollow), errno carries the failure, and each entry is the Win32 call that
// does that job (renameat2 is MoveFileExW, fsync and fdatasync FlushFileBuffers,
// ftruncate sets the end of file, link is CreateHardLinkW, unlink DeleteFileW,
// copy_file_range reads and writes); linkat has no Windows counterpart there.
struct SysCalls {
  int (*open)(const NativeChar* path, int flags, unsigned mode);
  std::ptrdiff_t (*pread)(int fd, void* buf, std::size_t count, std::int64_t offset);
  std::ptrdiff_t (*pwrite)(int fd, const void* buf, std::size_t count, std::int64_t offset);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*ftruncate)(int fd, std::int64_t length);
  int (*renameat2)(int olddirfd, const NativeChar* oldpath, int newdirfd, const NativeChar* newpath, unsigned flags);
  int (*link)(const NativeChar* oldpath, const NativeChar* newpath);
  int (*linkat)(int olddirfd, const NativeChar* oldpath, int newdirfd, const NativeChar* newpath, int flags);
  int (*unlink)(const NativeChar* path);
  std::ptrdiff_t (*copy_file_range)(int fd_in, std::int64_t* off_in, int fd_out, std::int64_t* off_out, std::size_t len,
                                    unsigned flags);
  // Starts writing [offset, offset + length) of the file to its disk and returns
  // without waiting (sync_file_range with SYNC_FILE_RANGE_WRITE; nothing on
  // Windows). Only a hint: it makes nothing durable, and a write error it meets
  // is reported by the next sync of the file.
  void (*start_writeback)(int fd, std::int64_t offset, std::int64_t length);
  // Opens `name` in the folder open at `dirfd` (flags as open's) without
  // following a symbolic link and without entering a file system mounted
  // there (openat2 with RESOLVE_NO_XDEV and RESOLVE_BENEATH); -1 with ENOSYS
  // where the system has no such call (Windows; kernels before 5.6; sandboxes
  // that filter it), and OpenEntry then looks before it opens.
  int (*open_beneath)(int dirfd, const NativeChar* name, int flags);
};

#ifdef _WIN32
// Windows' runtime has no O_NOFOLLOW: with this flag, open() opens a symbolic
// link (a reparse point) itself, which OpenRegularFile then refuses.
inline constexpr int kWinNoFollow = 0x01000000;
inline constexpr unsigned kWinRenameNoReplace = 1;  // renameat2's flag there: never replace
#endif

SysCalls& Sys();            // the table in use
const SysCalls& RealSys();  // the real system calls

// Error codes: 0 for success, otherwise an errno value or one of these.
inline constexpr int kUnexpectedEof = -1;     // the file ended before the bytes asked for
inline constexpr int kNotRegular = -2;        // a FIFO, device or socket
inline constexpr int kBusy = -3;              // another conversion holds the file's lock
inline constexpr int kWrittenElsewhere = -4;  // another program has the file open for writing

// The size of the reads and writes the operations stream their blocks in: what
// the system moves fastest per call for little memory (measured on Linux, and on
// Windows under wine, where larger chunks were slower).
inline constexpr std::size_t PreferredTransfer = std::size_t{128} << 10;

// The longest file name, in the bytes NameBytes gives, that the system takes.
#ifdef _WIN32
inline constexpr std::size_t MaxNameBytes = 255 * 3;  // 255 UTF-16 units, up to 3 bytes each
#else
inline constexpr std::size_t MaxNameBytes = 255;
#endif

// Whether ReadFull and WriteFull may be called on one descriptor from two threads
// at once. On Windows a positional transfer moves the handle's file pointer
// first (see file_io_windows.cpp): a handle serves one thread at a time there.
#ifdef _WIN32
inline constexpr bool kTransfersFromTwoThreads = false;
#else
inline constexpr bool kTransfersFromTwoThreads = true;  // pread and pwrite
#endif

// Whether this process may run on more than one processor.
bool SeveralProcessors();

// Keeps the new `thread` off the processor the caller runs on, where the system
// lets a thread's processors be chosen (Linux). A new thread is queued on its
// creator's processor first; on a virtual machine, whose idle processors the
// scheduler takes for busy ones, it can wait there until the creator's time
// slice ends, longer than a pass over both blocks takes. Nothing where a thread
// cannot be kept anywhere else.
void KeepOffThisProcessor(std::thread& thread);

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

// What the system tells of a file.
struct FileStatus {
  enum Type { Regular, Directory, SymbolicLink, Other };
  Type type = Other;
  std::uint64_t device = 0;  // the file's identity: its volume and its number there
  std::uint64_t inode = 0;
  // Its file system's identity as it stays across mounts (Linux: the file
  // system's id, from its UUID where it has one; Windows: the volume's serial
  // number); 0 when not asked for or when the system has none. The device
  // above can change when a disk is attached again.
  std::uint64_t volume = 0;
  std::uint64_t links = 0;  // how many names it has
  std::uint32_t owner = 0;  // the owning user, as CurrentUser() names users; only when asked for
  std::uint32_t mode = 0;   // permission bits as POSIX has them (Windows: 0444 when read-only, else 0666)
  std::int64_t size = 0;
  // False where the system could not tell the volume (wine, for a handle whose
  // file was renamed): the file number alone then tells files in one folder apart.
  bool deviceKnown = true;
  // A status read without its identity (inode 0) is the same file as none.
  bool SameFile(const FileStatus& other) const {
    return inode != 0 && inode == other.inode && (device == other.device || !deviceKnown || !other.deviceKnown);
  }
};

// What StatOpen and StatName find out besides the type, the size, the number of
// links and the mode. On Windows each is one more question to the system: the
// identity asks for the volume's serial number (under wine a round trip to
// another process), the owner for the security descriptor. Left out, they read
// as 0, and the status is the same file as no other.
enum StatFields : unsigned {
  kStatBasic = 0,
  kStatIdentity = 1,  // device, inode, deviceKnown
  kStatOwner = 2,     // owner
  kStatVolume = 4,    // volume (one more call on Linux)
};

// The file open at `fd`.
int StatOpen(int fd, FileStatus& out, unsigned fields = kStatIdentity);
// The file called `path`; a symbolic link is told of, not followed.
int StatName(const std::filesystem::path& path, FileStatus& out, unsigned fields = kStatIdentity);

// The user running the program: the effective user id on Linux, a digest of the
// user's security identifier on Windows.
std::uint32_t CurrentUser();

// The user who may change anybody's files and whose files nobody else can make:
// root on Linux; Windows has no single such user.
std::optional<std::uint32_t> SuperUser();

// 64 bits nobody can foresee.
std::uint64_t RandomU64();

// The size of the file open at `fd`, or -1.
std::int64_t FileSize(int fd);

// Make the file's data durable (SyncData) or its data and metadata (Sync), or
// cut or extend it to `length`: 0 or an error code.
int Sync(int fd);
int SyncData(int fd);
// Starts writing [offset, offset + length) of the file to its disk without
// waiting (Sys().start_writeback): a later sync then has less left to wait for.
void StartWriteback(int fd, std::int64_t offset, std::int64_t length);
int Truncate(int fd, std::int64_t length);

// 0 when `path` names a regular file (symbolic links followed); ENOENT, EISDIR,
// kNotRegular or another errno value otherwise.
int CheckRegularFile(const std::filesystem::path& path);

// How OpenRegularFile opens: for reading, or for reading and writing; with
// NoFollow, a symbolic link at the name is refused.
enum OpenHow : unsigned { ReadOnly = 0, ReadWrite = 1, NoFollow = 2 };

// Opens an existing regular file. Anything else is refused without blocking: the
// open itself never waits on a FIFO. Others may still open, rename and remove
// the file; only its lock keeps conversions apart.
int OpenRegularFile(const std::filesystem::path& path, unsigned how, UniqueFd& out);

// Whether anybody has the file open at `fd` for writing, asked without
// waiting on them: 0 when nobody has, kWrittenElsewhere when somebody has,
// ENOTSUP where the system cannot tell. `fd` must be open for reading only,
// and this process must have no descriptor of the file open for writing.
// (Linux: a read lease, which the kernel grants only while no descriptor of the
// file is open for writing, taken and given back at once; it cannot tell on
// file systems without leases, nor for a file of another user's without
// CAP_LEASE. Windows: cannot tell.)
int CheckNoWriters(int fd);

// Locks the whole file open at `fd` for this open file description, without
// waiting: shared (others may read) or exclusive (the fd must be open for writing).
// The lock belongs to the inode, so it covers every name of the file, and it
// conflicts between threads as between processes. Released when the last
// descriptor of that open goes. kBusy when another holds a conflicting lock.
// (Linux: an open file description lock. Windows: LockFileEx on the handle,
// which also keeps other handles from writing, and from reading under an
// exclusive lock.)
int LockFile(int fd, bool exclusive);

// Exactly `count` bytes at `offset`, or an error code (kUnexpectedEof when the file
// is shorter). Interrupted and partial transfers are continued.
int ReadFull(int fd, void* buf, std::size_t count, std::int64_t offset);
int WriteFull(int fd, const void* buf, std::size_t count, std::int64_t offset);

// Hands the bytes [offset, offset + length) of the open file `fd` to `take`, in
// order, in pieces of `piece` bytes (the last may be shorter), with the offset of
// each. On Linux the bytes are read through a read-only map of the file, with no
// copy; where the file cannot be mapped, in a thread that blocks SIGBUS, on
// Windows, and while a test stands in for pread, they are read with ReadFull into
// `buffer` (`bufferSize` bytes, a multiple of `piece`). A walk may end in the
// middle of `take`: it must not throw, nor own anything that needs destroying.
// A byte that cannot be read (an I/O error, or the file cut shorter by another
// program meanwhile) ends the walk with an error code, as ReadFull would give it,
// never with a signal.
using PieceFn = void (*)(void* context, const std::uint8_t* piece, std::size_t count, std::int64_t offset);
int ReadPieces(int fd, std::int64_t offset, std::int64_t length, std::size_t piece, std::uint8_t* buffer,
               std::size_t bufferSize, PieceFn take, void* context);
// The same, always through `buffer`: what ReadPieces does where it cannot map.
int ReadPiecesCopied(int fd, std::int64_t offset, std::int64_t length, std::size_t piece, std::uint8_t* buffer,
                     std::size_t bufferSize, PieceFn take, void* context);

// Renames without ever replacing an existing `to` (EEXIST then). Falls back to a
// hard link and unlink where the file system refuses RENAME_NOREPLACE, and to an
// exclusively created placeholder where it refuses hard links too.
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// 0 when nothing, not even a dangling symbolic link, has the name `path`;
// EEXIST when something has; the system's reason when that cannot be told (a
// name too long, a directory that cannot be searched).
int NameFree(const std::filesystem::path& path);

// The folder that holds `path`: "." for a name without one.
std::filesystem::path ParentOf(const std::filesystem::path& path);

// Calls `take` with the name bytes of each entry of the directory `dir` but "."
// and ".."; 0, or the error that stopped the listing.
int ForEachName(const std::filesystem::path& dir, const std::function<void(const std::string&)>& take);

// An entry of a folder as the folder's own listing tells it: its name bytes
// (NameBytes) and what it is, a symbolic link as itself (Windows: any reparse
// point, a junction among them), never followed.
struct FolderItem {
  std::string name;
  FileStatus::Type type = FileStatus::Other;
};

// The entries of the folder `dir` but "." and "..", in the order the system
// lists them; 0, or the error that stopped the listing.
int ListFolder(const std::filesystem::path& dir, std::vector<FolderItem>& out);

// Walks the folder `dir` and the folders below it, depth first: in each folder
// its entries in byte order of their names (as NameBytes gives them), the
// entries of a subfolder at the subfolder's place. A symbolic link is never
// followed, to a folder or to anything else. `wanted` is asked about each
// regular file and each folder by name: `file` hears of each regular file it
// takes, and a folder it refuses is not entered. Each folder that cannot be
// listed (`dir` itself among them) goes to `unreadable` with the reason, at its
// place, and the walk goes on with the rest.
void WalkFolder(const std::filesystem::path& dir,
                const std::function<bool(const std::string& name, FileStatus::Type type)>& wanted,
                const std::function<void(const std::filesystem::path& file)>& file,
                const std::function<void(const std::filesystem::path& folder, int error)>& unreadable);

// True when the name `path` (not followed if a symbolic link) holds the file
// open at `fd`; or the file whose status, read with its identity, is `open`
// (a file kept open keeps its identity: it need not be asked for again).
bool NameHolds(const std::filesystem::path& path, int fd);
bool NameHolds(const std::filesystem::path& path, const FileStatus& open);

// The entry `name` of the folder `dir`, looked at through the folder's own
// file system only: a symbolic link is not followed, and a file system mounted
// at the entry (whoever mounted it) is never entered nor asked anything, so
// that neither can hang the caller or make up what the entry holds.
// OpenEntry opens it for reading when it is a regular file there and fills `st`
// (identity and owner): 0; ENOENT; ELOOP for a symbolic link; EXDEV for a mount
// point or anything on another device; EISDIR or kNotRegular; EACCES, with `st`
// filled, for a regular file there that this user may not read; or the
// system's reason when it fails. StatEntry fills `st` the same way without
// opening it.
int OpenEntry(const std::filesystem::path& dir, const std::string& name, UniqueFd& out, FileStatus& st);
int StatEntry(const std::filesystem::path& dir, const std::string& name, FileStatus& st);

// Removes the name `path`.
int RemoveName(const std::filesystem::path& path);

// Makes the directory entry changes for `path` durable. Where the folder may be
// entered but not read, so that it cannot be opened to be synced (mode 711 or
// 733), the whole file system of `onSameVolume` (an open file there, when
// given) is synced instead. (Windows: NTFS has logged them before MoveFileExW
// returns; nothing is left to do.)
int SyncParentDirectory(const std::filesystem::path& path, int onSameVolume = -1);

// Copies the first `size` bytes of `from` into the empty file `to` inside the kernel,
// keeping holes as holes, a chunk of CopyChunk bytes at a time. The writeback of
// each chunk starts while the next is copied, so that the final sync has little
// left to do. `copied`, when given, hears how far the copy has come after every
// CopyStep bytes at most; when it returns false the copy stops with ECANCELED.
inline constexpr std::int64_t CopyChunk = std::int64_t{32} << 20;
// How often a copy tells how far it has come, and so how soon a stop is heard: a
// chunk can take a quarter of a second where the disk holds the writer back.
inline constexpr std::int64_t CopyStep = std::int64_t{4} << 20;
static_assert(CopyChunk % CopyStep == 0, "a chunk is whole steps");
int CopyFileContents(int from, int to, std::int64_t size, const std::function<bool(std::int64_t)>& copied = {});

// A file built in the directory of `target` that gets the name `target` only when
// Publish succeeds; until then it has no name (O_TMPFILE) or a private temporary
// one, and it vanishes if the object is destroyed first. On Windows the
// temporary name is a hidden file created to be deleted when its handle
// closes, so that even a killed process leaves nothing; Publish gives it its
// name as a hard link, and the temporary name goes with the handle. (Where the
// volume has no hard links, FAT and exFAT, it is marked for deletion just after
// it is created, unmarked and renamed to its name.)
//
// A file destroyed before it is published loses its temporary name at once; on
// Linux its descriptor is then closed on a thread of its own, since the close of
// a large unnamed file waits for its writeback and frees its blocks (a tenth of a
// second and more per GB), and nothing can see the file meanwhile.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // `mode`: the permission bits, as POSIX has them, less the process's umask
  // unless `exactMode`; on Windows, a mode without any write bit makes the file
  // read-only when it is published.
  int Create(const std::filesystem::path& target, std::uint32_t mode, bool exactMode = false);
  int fd() const { return fd_.get(); }
  // Links the file under its target name, failing with EEXIST rather than
  // replacing, and syncs the directory.
  int Publish();

 private:
  std::filesystem::path target_;
  std::filesystem::path tempName_;  // empty for an unnamed file
  UniqueFd fd_;
  std::uint32_t mode_ = 0;
  bool published_ = false;
#ifdef _WIN32
  bool deleteOnClose_ = false;  // marked to go when its handle closes
  bool linkToPublish_ = false;  // published as a hard link
#endif
};

}  // namespace mox::io
