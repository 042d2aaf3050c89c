// SPDX-License-Identifier: MIT
// The file layer on Windows: Win32 calls under the C runtime's file descriptors.
//
// Every path goes to Win32 in its \\?\ form, absolute and untouched: no length
// limit of 260, and names the shell would trim (trailing dots and spaces) or
// take for devices (NUL, COM1) are files like any other. Files are opened with
// every share mode, as POSIX opens them: others may read, write, rename and
// remove them; LockFile alone keeps two conversions of one file apart.
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "moxshift/utf8.h"
#include "platform/file_io.h"

namespace mox::io {
namespace {

// open()'s private flags for NewFile: a hidden file that can be marked to go
// when its handle closes, or that goes then in any case.
constexpr int kWinTemporary = 0x02000000;
constexpr int kWinDeleteOnClose = 0x04000000;

constexpr std::uint32_t kUnknownOwner = 0xFFFFFFFFu;

int ErrnoFrom(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DELETE_PENDING:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_LINKS:
      return EMLINK;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    default:
      return EIO;
  }
}

// For the POSIX-shaped calls: -1 with errno set.
int Fail(DWORD error = ::GetLastError()) {
  errno = ErrnoFrom(error);
  return -1;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The \\?\ form of `path`: absolute, with backslashes, "." and ".." resolved as
// Win32 would, and nothing else changed.
std::wstring Win32Path(const wchar_t* path) {
  std::filesystem::path p(path);
  std::error_code ec;
  if (!p.is_absolute()) {
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return path;
    p = cwd / p;
  }
  std::wstring s = p.lexically_normal().native();
  std::replace(s.begin(), s.end(), L'/', L'\\');
  if (s.rfind(L"\\\\?\\", 0) == 0) return s;
  if (s.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + s.substr(2);
  return L"\\\\?\\" + s;
}

// A 32-bit name for a security identifier.
std::uint32_t SidDigest(PSID sid) {
  if (!sid || !::IsValidSid(sid)) return kUnknownOwner;
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (DWORD i = 0, n = ::GetLengthSid(sid); i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h == kUnknownOwner ? h - 1 : h;
}

// The process's user and the owner it gives the files it creates: the same
// user, or for an elevated administrator the Administrators group.
struct ProcessUser {
  std::vector<std::uint8_t> user, owner;  // the security identifiers
  ProcessUser() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    user = Sid(token, TokenUser);
    owner = Sid(token, TokenOwner);
    ::CloseHandle(token);
  }
  static std::vector<std::uint8_t> Sid(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD size = 0;
    ::GetTokenInformation(token, what, nullptr, 0, &size);
    std::vector<std::uint8_t> info(size ? size : 1);
    if (!size || !::GetTokenInformation(token, what, info.data(), size, &size)) return {};
    PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    return {bytes, bytes + ::GetLengthSid(sid)};
  }
  static const ProcessUser& Get() {
    static const ProcessUser it;
    return it;
  }
  bool Is(PSID sid) const {
    auto same = [&](const std::vector<std::uint8_t>& mine) {
      return !mine.empty() && ::EqualSid(sid, const_cast<std::uint8_t*>(mine.data()));
    };
    return same(user) || same(owner);
  }
};

// Files owned by this process's user, or by the owner it gives new files, are
// this user's: CurrentUser() names their owner.
std::uint32_t OwnerOf(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS)
    return kUnknownOwner;
  std::uint32_t digest = ::IsValidSid(owner) && ProcessUser::Get().Is(owner) ? CurrentUser() : SidDigest(owner);
  ::LocalFree(sd);
  return digest;
}

// What kind of file `h` is: a regular file, a directory, a link (opened as the
// reparse point itself) or anything else; `attributes`, when given, receives its
// attributes.
int TypeOfHandle(HANDLE h, FileStatus::Type& type, DWORD* attributes = nullptr) {
  if (attributes) *attributes = 0;
  // Devices and pipes. (A handle opened for attributes only may not tell its
  // type at all: the file information below decides then.)
  const DWORD kind = ::GetFileType(h);
  if (kind == FILE_TYPE_CHAR || kind == FILE_TYPE_PIPE) {
    type = FileStatus::Other;
    return 0;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return ErrnoFrom(::GetLastError());
  if (attributes) *attributes = tag.FileAttributes;
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    type = FileStatus::Directory;
  } else if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link, or a file that only carries a reparse tag (deduplicated, cloud
    // placeholder) and is a file like any other.
    const bool link = tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
    type = link ? FileStatus::SymbolicLink : FileStatus::Regular;
  } else {
    type = FileStatus::Regular;
  }
  return 0;
}

// The identity, the volume's serial number above all, only when it is asked for:
// under wine it is a round trip to another process each time.
int StatHandle(HANDLE h, unsigned fields, bool readOwner, FileStatus& out) {
  out = FileStatus{};
  out.deviceKnown = false;
  DWORD attributes = 0;
  if (int e = TypeOfHandle(h, out.type, &attributes)) return e;
  if (out.type == FileStatus::Other) return 0;
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
    return ErrnoFrom(::GetLastError());
  out.links = standard.NumberOfLinks;
  out.size = standard.EndOfFile.QuadPart;
  out.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (fields & (kStatIdentity | kStatVolume)) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return ErrnoFrom(::GetLastError());
    // The serial number stays with the volume wherever it is attached.
    if (fields & kStatVolume) out.volume = info.dwVolumeSerialNumber;
    if (fields & kStatIdentity) {
      out.device = info.dwVolumeSerialNumber;
      out.deviceKnown = info.dwVolumeSerialNumber != 0;
      out.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    }
  }
  out.owner = (fields & kStatOwner) ? (readOwner ? OwnerOf(h) : kUnknownOwner) : 0;
  return 0;
}

// A handle to what `path` names, for its attributes only; with `follow`, a link
// is followed. INVALID_HANDLE_VALUE with the error in `error` otherwise.
HANDLE OpenForStatus(const std::filesystem::path& path, bool follow, bool& readOwner, int& error) {
  const std::wstring name = Win32Path(path.c_str());
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  readOwner = true;
  HANDLE h = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShare, nullptr, OPEN_EXISTING, flags,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    readOwner = false;  // its owner may not be read by us: an owner we do not know
    h = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShare, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) error = ErrnoFrom(::GetLastError());
  return h;
}

// The seam's entries.

int WinOpen(const wchar_t* path, int flags, unsigned mode) {
  DWORD access = GENERIC_READ;
  const int accessMode = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  if (accessMode == O_WRONLY) access = GENERIC_WRITE;
  if (accessMode == O_RDWR) access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if (flags & O_CREAT)
    disposition = (flags & O_EXCL) ? CREATE_NEW : (flags & O_TRUNC) ? CREATE_ALWAYS : OPEN_ALWAYS;
  else if (flags & O_TRUNC)
    disposition = TRUNCATE_EXISTING;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if ((flags & O_CREAT) && !(mode & 0222)) attributes = FILE_ATTRIBUTE_READONLY;
  if (flags & kWinNoFollow) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  if (flags & kWinTemporary) {
    attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    access |= DELETE;
  }
  if (flags & kWinDeleteOnClose) attributes |= FILE_FLAG_DELETE_ON_CLOSE;
  const std::wstring name = Win32Path(path);
  HANDLE h = ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  // No _O_RDONLY (it is 0): the handle's own access decides what the descriptor may do.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
    return -1;
  }
  return fd;
}

// Positional reads and writes move the handle's file pointer first. Passing the
// offset in an OVERLAPPED does the same in one call on Windows, but under wine
// each such call is a round trip to the wine server (a completion to post), which
// cost more than the copy of a 128 KiB chunk. A handle here is used by one thread
// at a time, so the pointer cannot move between the two calls.
int MoveTo(HANDLE h, std::int64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  return ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) ? 0 : Fail();
}

constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

std::ptrdiff_t WinPread(int fd, void* buf, std::size_t count, std::int64_t offset) {
  if (offset < 0) return errno = EINVAL, -1;
  const HANDLE h = HandleOf(fd);
  if (MoveTo(h, offset) != 0) return -1;
  DWORD done = 0;
  if (!::ReadFile(h, buf, static_cast<DWORD>(std::min(count, kMaxTransfer)), &done, nullptr)) {
    const DWORD e = ::GetLastError();
    return e == ERROR_HANDLE_EOF ? 0 : Fail(e);
  }
  return static_cast<std::ptrdiff_t>(done);
}

std::ptrdiff_t WinPwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) {
  if (offset < 0) return errno = EINVAL, -1;
  const HANDLE h = HandleOf(fd);
  if (MoveTo(h, offset) != 0) return -1;
  DWORD done = 0;
  if (!::WriteFile(h, buf, static_cast<DWORD>(std::min(count, kMaxTransfer)), &done, nullptr)) return Fail();
  return static_cast<std::ptrdiff_t>(done);
}

int WinFlush(int fd) { return ::FlushFileBuffers(HandleOf(fd)) ? 0 : Fail(); }

int WinSetLength(int fd, std::int64_t length) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = length;
  return ::SetFileInformationByHandle(HandleOf(fd), FileEndOfFileInfo, &info, sizeof info) ? 0 : Fail();
}

int WinRename(int, const wchar_t* from, int, const wchar_t* to, unsigned flags) {
  const DWORD how = MOVEFILE_WRITE_THROUGH | ((flags & kWinRenameNoReplace) ? 0 : MOVEFILE_REPLACE_EXISTING);
  return ::MoveFileExW(Win32Path(from).c_str(), Win32Path(to).c_str(), how) ? 0 : Fail();
}

int WinLink(const wchar_t* from, const wchar_t* to) {
  return ::CreateHardLinkW(Win32Path(to).c_str(), Win32Path(from).c_str(), nullptr) ? 0 : Fail();
}

int WinLinkat(int, const wchar_t*, int, const wchar_t*, int) {
  errno = ENOSYS;
  return -1;
}

// As unlink() does, whatever the file's read-only attribute says.
int WinUnlink(const wchar_t* path) {
  const std::wstring name = Win32Path(path);
  if (::DeleteFileW(name.c_str())) return 0;
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY))
    return Fail(error);
  if (!::SetFileAttributesW(name.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
    return Fail(error);
  if (::DeleteFileW(name.c_str())) return 0;
  const DWORD again = ::GetLastError();
  ::SetFileAttributesW(name.c_str(), attributes);
  return Fail(again);
}

bool AllZero(const std::uint8_t* p, std::size_t n) {
  return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

// Copies up to `len` bytes through a buffer. It only ever copies into the new,
// empty file of a copy: a run of zeros is skipped, left to read back as zeros
// (and to stay a hole on a sparse file).
std::ptrdiff_t WinCopy(int fd_in, std::int64_t* off_in, int fd_out, std::int64_t* off_out, std::size_t len, unsigned) {
  static thread_local std::vector<std::uint8_t> buffer(std::size_t{8} << 20);
  const std::ptrdiff_t got = WinPread(fd_in, buffer.data(), std::min(len, buffer.size()), *off_in);
  if (got <= 0) return got;
  const auto n = static_cast<std::size_t>(got);
  if (!AllZero(buffer.data(), n)) {
    for (std::size_t done = 0; done < n;) {
      const std::ptrdiff_t put = WinPwrite(fd_out, buffer.data() + done, n - done,
                                           *off_out + static_cast<std::int64_t>(done));
      if (put < 0) return -1;
      if (put == 0) return errno = EIO, -1;
      done += static_cast<std::size_t>(put);
    }
  }
  *off_in += got;
  *off_out += got;
  return got;
}

// Windows writes a file's cached pages back on its own schedule and has no call
// that starts it for a range without waiting.
void WinStartWriteback(int, std::int64_t, std::int64_t) {}

// A reparse point at a name is refused by the open with kWinNoFollow; there is
// no call that opens only beneath a folder.
int WinOpenBeneath(int, const wchar_t*, int) {
  errno = ENOSYS;
  return -1;
}

constexpr SysCalls kReal{WinOpen, WinPread,  WinPwrite, WinFlush, WinFlush,          WinSetLength,  WinRename,
                         WinLink, WinLinkat, WinUnlink, WinCopy,  WinStartWriteback, WinOpenBeneath};
SysCalls current = kReal;

}  // namespace

SysCalls& Sys() { return current; }
const SysCalls& RealSys() { return kReal; }

// wchar_t is a UTF-16 unit on Windows.
std::string NameBytes(const std::filesystem::path& name) {
  const std::wstring& w = name.native();
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::filesystem::path PathFromBytes(const std::string& bytes) {
  const std::u16string units = Utf8ToUtf16(bytes);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) >= 0) continue;
    // A closed standard stream: NUL, read-only, so that writes to it still fail.
    const int null = ::_wopen(L"NUL", _O_RDONLY | _O_BINARY);
    if (null >= 0 && null != fd) {
      ::_dup2(null, fd);
      ::_close(null);
    }
  }
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
  // Progress lines redraw themselves with terminal escapes.
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err != INVALID_HANDLE_VALUE && ::GetConsoleMode(err, &mode))
    ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

int StatOpen(int fd, FileStatus& out, unsigned fields) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  return StatHandle(h, fields, /*readOwner=*/true, out);
}

int StatName(const std::filesystem::path& path, FileStatus& out, unsigned fields) {
  bool readOwner = false;
  int error = 0;
  HANDLE h = OpenForStatus(path, /*follow=*/false, readOwner, error);
  if (h == INVALID_HANDLE_VALUE) return error;
  const int e = StatHandle(h, fields, readOwner, out);
  ::CloseHandle(h);
  return e;
}

std::optional<std::uint32_t> SuperUser() { return std::nullopt; }

namespace {

// Calls `take` with each entry of `dir` but "." and "..": FindFirstFileExW on the
// folder's \\?\ form, where directory_iterator would throw (std::bad_alloc
// among others) and go through the paths Win32 trims. Only `take` and the names
// allocate; a throw from them still closes the search.
template <typename Take>
int ForEachEntry(const std::filesystem::path& dir, const Take& take) {
  const std::wstring folder = Win32Path(dir.c_str());
  std::wstring pattern = folder;
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // No entry at all, not even "." (a volume's empty root): nothing to list, if
    // the folder is there.
    if (error == ERROR_FILE_NOT_FOUND) {
      const DWORD attributes = ::GetFileAttributesW(folder.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return ErrnoFrom(::GetLastError());
      return attributes & FILE_ATTRIBUTE_DIRECTORY ? 0 : ENOTDIR;
    }
    return ErrnoFrom(error);
  }
  std::unique_ptr<void, decltype(&::FindClose)> closer(search, ::FindClose);
  for (;;) {
    const wchar_t* name = entry.cFileName;
    if (std::wcscmp(name, L".") != 0 && std::wcscmp(name, L"..") != 0) take(entry);
    if (!::FindNextFileW(search, &entry)) {
      const DWORD error = ::GetLastError();
      return error == ERROR_NO_MORE_FILES ? 0 : ErrnoFrom(error);
    }
  }
}

}  // namespace

int ForEachName(const std::filesystem::path& dir, const std::function<void(const std::string&)>& take) {
  return ForEachEntry(dir, [&](const WIN32_FIND_DATAW& entry) { take(NameBytes(entry.cFileName)); });
}

int ListFolder(const std::filesystem::path& dir, std::vector<FolderItem>& out) {
  return ForEachEntry(dir, [&](const WIN32_FIND_DATAW& entry) {
    FolderItem item{NameBytes(entry.cFileName), FileStatus::Regular};
    // A reparse point (a symbolic link, a junction, a mount point) is never
    // followed; a device has no entry in a folder.
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      item.type = FileStatus::SymbolicLink;
    else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      item.type = FileStatus::Directory;
    out.push_back(std::move(item));
  });
}

std::uint32_t CurrentUser() {
  const auto& user = ProcessUser::Get().user;
  return user.empty() ? kUnknownOwner - 1 : SidDigest(const_cast<std::uint8_t*>(user.data()));
}

bool SeveralProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return false;
  return (process & (process - 1)) != 0;  // more than one bit
}

// The passes over both blocks keep to one thread here (kTransfersFromTwoThreads).
void KeepOffThisProcessor(std::thread&) {}

std::uint64_t RandomU64() {
  std::uint64_t value = 0;
  if (::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
    return value;
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t{::GetCurrentProcessId()} << 40);
}

std::int64_t FileSize(int fd) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(HandleOf(fd), &size)) return -1;
  return size.QuadPart;
}

int CheckRegularFile(const std::filesystem::path& path) {
  bool readOwner = false;
  int error = 0;
  HANDLE h = OpenForStatus(path, /*follow=*/true, readOwner, error);
  if (h == INVALID_HANDLE_VALUE) return error;
  FileStatus::Type type = FileStatus::Other;
  const int e = TypeOfHandle(h, type);
  ::CloseHandle(h);
  if (e) return e;
  if (type == FileStatus::Directory) return EISDIR;
  return type == FileStatus::Regular ? 0 : kNotRegular;
}

int OpenRegularFile(const std::filesystem::path& path, unsigned how, UniqueFd& out) {
  if (int err = CheckRegularFile(path)) return err;
  int flags = (how & ReadWrite) ? O_RDWR : O_RDONLY;
  if (how & NoFollow) flags |= kWinNoFollow;
  UniqueFd fd(Sys().open(path.c_str(), flags, 0));
  if (!fd) return errno;
  FileStatus::Type type = FileStatus::Other;
  if (int e = TypeOfHandle(HandleOf(fd.get()), type)) return e;
  if (type == FileStatus::SymbolicLink) return ELOOP;
  if (type != FileStatus::Regular) return type == FileStatus::Directory ? EISDIR : kNotRegular;
  out = std::move(fd);
  return 0;
}

int LockFile(int fd, bool exclusive) {
  OVERLAPPED whole{};  // from byte 0, for as far as a file can go
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (::LockFileEx(HandleOf(fd), flags, 0, MAXDWORD, MAXDWORD, &whole)) return 0;
  const DWORD e = ::GetLastError();
  return e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? kBusy : ErrnoFrom(e);
}

int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return Sys().renameat2(0, from.c_str(), 0, to.c_str(), kWinRenameNoReplace) == 0 ? 0 : errno;
}

int ReadPieces(int fd, std::int64_t offset, std::int64_t length, std::size_t piece, std::uint8_t* buffer,
               std::size_t bufferSize, PieceFn take, void* context) {
  return ReadPiecesCopied(fd, offset, length, piece, buffer, bufferSize, take, context);
}

int NameFree(const std::filesystem::path& path) {
  const std::wstring name = Win32Path(path.c_str());
  if (::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) return EEXIST;
  const DWORD e = ::GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : ErrnoFrom(e);
}

int SyncParentDirectory(const std::filesystem::path&, int) { return 0; }

// Other handles' access is what their share modes allow; nothing here asks.
int CheckNoWriters(int) { return ENOTSUP; }

int OpenEntry(const std::filesystem::path& dir, const std::string& name, UniqueFd& out, FileStatus& st) {
  const std::filesystem::path path = dir / PathFromBytes(name);
  int e = OpenRegularFile(path, ReadOnly | NoFollow, out);
  if (!e) return StatOpen(out.get(), st, kStatIdentity | kStatOwner);
  if (e == EACCES) {
    const int s = StatName(path, st, kStatIdentity | kStatOwner);
    return s != 0 ? s : st.type == FileStatus::Regular ? EACCES : kNotRegular;
  }
  return e;
}

int StatEntry(const std::filesystem::path& dir, const std::string& name, FileStatus& st) {
  const int e = StatName(dir / PathFromBytes(name), st, kStatIdentity | kStatOwner);
  if (e) return e;
  if (st.type == FileStatus::SymbolicLink) return ELOOP;
  if (st.type == FileStatus::Directory) return EISDIR;
  return st.type == FileStatus::Regular ? 0 : kNotRegular;
}

int CopyFileContents(int from, int to, std::int64_t size, const std::function<bool(std::int64_t)>& copied) {
  // Sparse, so that the runs of zeros the copy skips take no room.
  DWORD ignored = 0;
  ::DeviceIoControl(HandleOf(to), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  // The whole length first: writes inside the file are far cheaper than writes
  // that extend it, one by one.
  if (Sys().ftruncate(to, size) != 0) return errno;
  for (std::int64_t at = 0; at < size;) {
    const std::int64_t stop = std::min(size, at + CopyStep);
    std::int64_t in = at, out = at;
    while (in < stop) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(stop - in, std::int64_t{1} << 30));
      const std::ptrdiff_t n = Sys().copy_file_range(from, &in, to, &out, want, 0);
      if (n < 0) return errno;
      if (n == 0) return kUnexpectedEof;  // the source shrank under us
    }
    at = stop;
    if (copied && !copied(at)) return ECANCELED;
  }
  // The length, including zeros at the end that were skipped.
  if (Sys().ftruncate(to, size) != 0) return errno;
  if (copied && !copied(size)) return ECANCELED;
  return 0;
}

namespace {

bool MarkForDeletion(int fd, bool gone) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = gone ? TRUE : FALSE;
  return ::SetFileInformationByHandle(HandleOf(fd), FileDispositionInfo, &disposition, sizeof disposition);
}

// Whether the volume of `dir` takes hard links.
bool HardLinksIn(const std::filesystem::path& dir) {
  const std::wstring name = Win32Path(dir.c_str());
  HANDLE h = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD flags = 0;
  wchar_t fileSystem[MAX_PATH + 1] = {};
  const BOOL ok = ::GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, fileSystem, MAX_PATH + 1);
  ::CloseHandle(h);
  if (!ok) return false;
  const std::wstring fs = fileSystem;
  return (flags & FILE_SUPPORTS_HARD_LINKS) || fs == L"NTFS" || fs == L"ReFS";
}

}  // namespace

NewFile::~NewFile() {
  if (published_) {
    fd_.reset();  // a hard link's temporary name goes with the handle
    // Read-only only now: a name may be deleted on close only while it is writable.
    if (!(mode_ & 0222)) {
      const std::wstring name = Win32Path(target_.c_str());
      const DWORD attributes = ::GetFileAttributesW(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES)
        ::SetFileAttributesW(name.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
    }
    return;
  }
  if (tempName_.empty()) return;
  // Marked for deletion, it goes with its handle; otherwise by its name.
  const bool marked = deleteOnClose_;
  fd_.reset();
  if (!marked) Sys().unlink(tempName_.c_str());
}

int NewFile::Create(const std::filesystem::path& target, std::uint32_t mode, bool /*exactMode*/) {
  target_ = target;
  mode_ = mode;
  const auto dir = ParentOf(target);
  for (int attempt = 0; attempt < 8; ++attempt) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(RandomU64()));
    auto name = dir / (std::string(".moxshift-") + hex + ".tmp");
    linkToPublish_ = attempt == 0 ? HardLinksIn(dir) : linkToPublish_;
    const int fd = Sys().open(
        name.c_str(), O_RDWR | O_CREAT | O_EXCL | kWinTemporary | (linkToPublish_ ? kWinDeleteOnClose : 0), 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    fd_.reset(fd);
    tempName_ = name;
    deleteOnClose_ = linkToPublish_ || MarkForDeletion(fd, true);
    return 0;
  }
  return EEXIST;
}

int NewFile::Publish() {
  HANDLE h = HandleOf(fd_.get());
  // Visible before it has its name (the attribute belongs to the file, not to a name).
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  if (linkToPublish_) {
    // A second name, which refuses a taken one; the temporary name goes on close.
    if (Sys().link(tempName_.c_str(), target_.c_str()) != 0) return errno;
  } else {
    if (deleteOnClose_) {
      if (!MarkForDeletion(fd_.get(), false)) return ErrnoFrom(::GetLastError());
      deleteOnClose_ = false;
    }
    if (int err = RenameNoReplace(tempName_, target_)) return err;
  }
  published_ = true;
  return 0;
}

}  // namespace mox::io
