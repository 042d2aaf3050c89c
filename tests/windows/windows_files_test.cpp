// SPDX-License-Identifier: MIT
// What only the Windows build meets: names that Win32's usual paths mangle or
// cannot hold, files over 4 GiB, names that are taken, read-only files, and
// LockFileEx between two conversions.
#include <windows.h>
// after windows.h
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "format/mox_format.h"
#include "moxshift/operations.h"
#include "platform/file_io.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

namespace mox::test {
namespace {

using namespace mox::test;
namespace notices = mox::notices;

constexpr std::size_t kSize = static_cast<std::size_t>(mox::MinSourceSize) + 4321;

// The exact name, past Win32's trimming of trailing dots and spaces and its
// device names.
std::wstring Exact(const fs::path& path) { return L"\\\\?\\" + fs::absolute(path).lexically_normal().native(); }

HANDLE OpenExact(const fs::path& path, DWORD access, DWORD disposition) {
  return ::CreateFileW(Exact(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void WriteAt(HANDLE h, std::int64_t at, const Bytes& bytes) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
  DWORD done = 0;
  ASSERT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, &ov));
  ASSERT_EQ(done, bytes.size());
}

Bytes ReadAt(const fs::path& path, std::int64_t at, std::size_t n) {
  HANDLE h = OpenExact(path, GENERIC_READ, OPEN_EXISTING);
  Bytes out(n);
  if (h == INVALID_HANDLE_VALUE) return {};
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
  DWORD done = 0;
  const BOOL ok = ::ReadFile(h, out.data(), static_cast<DWORD>(n), &done, &ov);
  ::CloseHandle(h);
  if (!ok) return {};
  out.resize(done);
  return out;
}

std::int64_t SizeOf(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(Exact(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

Bytes ReadExact(const fs::path& path) {
  const std::int64_t size = SizeOf(path);
  return size < 0 ? Bytes{} : ReadAt(path, 0, static_cast<std::size_t>(size));
}

void WriteExact(const fs::path& path, const Bytes& bytes) {
  HANDLE h = OpenExact(path, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  WriteAt(h, 0, bytes);
  ::CloseHandle(h);
}

bool Exists(const fs::path& path) { return ::GetFileAttributesW(Exact(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Wine keeps its files on a Linux file system, whose names are UTF-8: it cannot
// store an unpaired surrogate. And as root it writes files whatever their
// read-only attribute says.
bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    plain = mox::test::RandomBytes(kSize, 77);
    moxBytes = ExpectedMox(plain);
  }
  // The directory's names, as the file layer gives them.
  Strings Names() const { return mox::test::ListDir(dir.path()); }

  mox::test::TempDir dir;
  mox::test::RecordingSink sink;
  mox::ScopedNoticeSink installed{sink};
  Bytes plain, moxBytes;
};

// Every name NTFS holds: other scripts, a character beyond the BMP (a surrogate
// pair), an unpaired surrogate, a trailing dot and space, a device name.
TEST_F(WindowsFiles, AnyNameRoundTripsInPlaceAndAsNewFiles) {
  const std::vector<std::wstring> names = {
      L"\uC601\uD654 \uD30C\uC77C.bin",  // 영화 파일.bin
      L"caf\u00E9 \u0436\u0443\u0440\u043D\u0430\u043B.bin",
      L"\U0001F3AC clip.bin",
      std::wstring(L"lone") + wchar_t(0xD800) + L"surrogate.bin",
      L"trailing dot.",
      L"trailing space ",
      L"NUL.bin",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(mox::io::NameBytes(name));
    if (UnderWine() && name.find(wchar_t(0xD800)) != name.npos) continue;
    const fs::path source = dir.path() / name;
    const fs::path mox = mox::MoxNameFor(source);
    WriteExact(source, plain);

    ASSERT_TRUE(mox::MakeMoxFile(source, /*overwrite=*/true)) << testing::PrintToString(sink.details);
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(ReadExact(mox), moxBytes);
    std::uint32_t crc = 0;
    EXPECT_TRUE(mox::CheckMoxFile(mox, crc));
    ASSERT_TRUE(mox::RecoverMoxFile(mox, /*overwrite=*/false));
    EXPECT_EQ(ReadExact(source), plain);
    ::DeleteFileW(Exact(mox).c_str());
    ASSERT_TRUE(mox::MakeMoxFile(source, /*overwrite=*/false));
    EXPECT_EQ(ReadExact(mox), moxBytes);
    ::DeleteFileW(Exact(source).c_str());
    ASSERT_TRUE(mox::RecoverMoxFile(mox, /*overwrite=*/true));
    EXPECT_EQ(ReadExact(source), plain);
    EXPECT_EQ(Names(), (Strings{mox::io::NameBytes(name)}));
    ::DeleteFileW(Exact(source).c_str());
  }
  EXPECT_TRUE(sink.notices.empty());
}

// Folders listed by their exact names, even those Win32's usual paths trim or
// take for a device, and those deeper than MAX_PATH; each entry but "." and ".."
// once, as the file layer's name bytes.
TEST_F(WindowsFiles, ForEachNameListsAnyFolder) {
  const std::vector<std::wstring> files = {
      L"\uC601\uD654 \uD30C\uC77C.bin",  // 영화 파일.bin
      L"\U0001F3AC clip.bin",           L"trailing dot.", L"trailing space ", L"NUL.bin", L".moxshift-journal-1-2-3",
  };
  std::wstring deep = L"deep";
  while (Exact(dir.path() / deep).size() < 300) deep += L"\\" + std::wstring(40, L'd');
  struct Case {
    const wchar_t* what;
    std::wstring folder;  // under the test's directory
  };
  const Case cases[] = {
      {L"plain", L"plain"},       {L"a trailing dot", L"folder."}, {L"a trailing space", L"folder "},
      {L"a device name", L"NUL"}, {L"deeper than MAX_PATH", deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mox::io::NameBytes(c.what));
    const fs::path folder = dir.path() / c.folder;
    std::vector<std::wstring> made;  // each folder on the way, the deepest last
    for (const fs::path& part : fs::path(c.folder)) {
      made.push_back((made.empty() ? L"" : made.back() + L"\\") + part.native());
      ::CreateDirectoryW(Exact(dir.path() / made.back()).c_str(), nullptr);
    }
    ASSERT_TRUE(Exists(folder));
    Strings got;
    EXPECT_EQ(mox::io::ForEachName(folder, [&](const std::string& name) { got.push_back(name); }), 0);
    EXPECT_EQ(got, Strings{});
    Strings expected;
    for (const auto& name : files) {
      WriteExact(folder / name, Bytes{1, 2, 3});
      expected.push_back(mox::io::NameBytes(name));
    }
    got.clear();
    EXPECT_EQ(mox::io::ForEachName(folder, [&](const std::string& name) { got.push_back(name); }), 0);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // Names that the temporary directory's own removal could not reach.
    for (const auto& name : files) ::DeleteFileW(Exact(folder / name).c_str());
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::RemoveDirectoryW(Exact(dir.path() / *it).c_str());
    EXPECT_FALSE(Exists(dir.path() / made.front()));
  }
  const auto count = [](const fs::path& folder) {
    int names = 0;
    return std::make_pair(mox::io::ForEachName(folder, [&](const std::string&) { ++names; }), names);
  };
  EXPECT_EQ(count(dir.path() / L"missing"), std::make_pair(ENOENT, 0));
  WriteExact(dir.path() / L"a file", Bytes{1});
  EXPECT_NE(count(dir.path() / L"a file").first, 0);
}

TEST_F(WindowsFiles, NameBytesRoundTrip) {
  const std::vector<std::wstring> names = {L"",
                                           L"plain",
                                           L"\uC601\uD654",
                                           L"\U0001F3AC",
                                           std::wstring(1, wchar_t(0xDC00)),
                                           std::wstring(1, wchar_t(0xD800)) + L"x"};
  for (const auto& name : names) EXPECT_EQ(mox::io::PathFromBytes(mox::io::NameBytes(name)).native(), name);
  EXPECT_EQ(mox::io::NameBytes(L"\uC601"), "\xEC\x98\x81");
  EXPECT_EQ(mox::io::NameBytes(L"\U0001F3AC"), "\xF0\x9F\x8E\xAC");
  // Bytes NameBytes never gives are no other name: an overlong '/' is no separator.
  EXPECT_EQ(mox::io::PathFromBytes("a\xC0\xAF"
                                   "b")
                .native(),
            L"a\uFFFD\uFFFDb");
}

// A sparse file of 4.5 GiB: both blocks and a piece across the 4 GiB mark.
TEST_F(WindowsFiles, SparseFileOverFourGiB) {
  const std::int64_t size = (std::int64_t{9} << 29) + 12345;
  const fs::path path = dir / "big.img";
  const std::vector<mox::test::Piece> pieces = mox::test::PiecesOfALargeFile(size);
  {
    HANDLE h = OpenExact(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD ignored = 0;
    ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    ASSERT_TRUE(::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end));
    for (const mox::test::Piece& p : pieces) WriteAt(h, p.at, p.bytes);
    ::CloseHandle(h);
  }
  const fs::path moxPath = dir / "big.img.mox";
  ASSERT_TRUE(mox::MakeMoxFile(path, /*overwrite=*/true)) << testing::PrintToString(sink.details);
  EXPECT_EQ(SizeOf(moxPath), size + 32);
  std::uint32_t crc = 0;
  EXPECT_TRUE(mox::CheckMoxFile(moxPath, crc));
  EXPECT_EQ(ReadAt(moxPath, (std::int64_t{1} << 32) - 50, 100), pieces[1].bytes);  // the middle is untouched
  EXPECT_NE(ReadAt(moxPath, size - 100, 100), Bytes(pieces[2].bytes.end() - 100, pieces[2].bytes.end()));

  // Back as a new file: a copy of all 4.5 GiB, the holes read as zeros.
  ASSERT_TRUE(mox::RecoverMoxFile(moxPath, /*overwrite=*/false)) << testing::PrintToString(sink.details);
  EXPECT_EQ(SizeOf(path), size);
  for (const mox::test::Piece& p : pieces) EXPECT_EQ(ReadAt(path, p.at, p.bytes.size()), p.bytes) << p.at;
  EXPECT_EQ(ReadAt(path, std::int64_t{3} << 30, 4096), Bytes(4096, 0));
  EXPECT_TRUE(sink.notices.empty());
}

// A name that is taken is never replaced, in place or as a new file.
TEST_F(WindowsFiles, TakenNamesAreNeverReplaced) {
  const Bytes other = mox::test::RandomBytes(1000, 5);
  struct Case {
    bool make;
    bool overwrite;
    std::string_view notice;
  };
  for (const Case& c : {Case{true, true, notices::RenameFailed}, Case{true, false, notices::CopyFailed},
                        Case{false, true, notices::RenameFailed}, Case{false, false, notices::CopyFailed}}) {
    SCOPED_TRACE(std::string(c.make ? "make" : "recover") + (c.overwrite ? " in place" : " -k"));
    sink.notices.clear();
    const fs::path input = dir / (c.make ? "a.bin" : "a.bin.mox");
    const fs::path taken = dir / (c.make ? "a.bin.mox" : "a.bin");
    WriteExact(input, c.make ? plain : moxBytes);
    WriteExact(taken, other);
    EXPECT_FALSE(c.make ? mox::MakeMoxFile(input, c.overwrite) : mox::RecoverMoxFile(input, c.overwrite));
    EXPECT_EQ(sink.notices, (Strings{std::string(c.notice)}));
    EXPECT_EQ(ReadExact(input), c.make ? plain : moxBytes);
    EXPECT_EQ(ReadExact(taken), other);
    EXPECT_EQ(Names(), (Strings{"a.bin", "a.bin.mox"}));  // no journal, no temporary file
    ::DeleteFileW(Exact(input).c_str());
    ::DeleteFileW(Exact(taken).c_str());
  }
}

TEST_F(WindowsFiles, ReadOnlyFiles) {
  const fs::path source = dir / "ro.bin";
  WriteExact(source, plain);
  ASSERT_TRUE(::SetFileAttributesW(Exact(source).c_str(), FILE_ATTRIBUTE_READONLY));

  // In place needs writing: refused, untouched. (Only where the system refuses
  // this user to write it: not for root under wine.)
  HANDLE writable = OpenExact(source, GENERIC_WRITE, OPEN_EXISTING);
  if (writable == INVALID_HANDLE_VALUE) {
    EXPECT_FALSE(mox::MakeMoxFile(source, /*overwrite=*/true));
    EXPECT_EQ(sink.details, (Strings{"Permission denied"}));
    EXPECT_EQ(ReadExact(source), plain);
  } else {
    ::CloseHandle(writable);
    EXPECT_TRUE(UnderWine()) << "Windows let a read-only file be opened for writing";
  }

  // As a new file: made, read-only as its source was, and removable as any file.
  ASSERT_TRUE(mox::MakeMoxFile(source, /*overwrite=*/false));
  const fs::path mox = dir / "ro.bin.mox";
  EXPECT_EQ(ReadExact(mox), moxBytes);
  const DWORD attributes = ::GetFileAttributesW(Exact(mox).c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Names(), (Strings{"ro.bin", "ro.bin.mox"}));
  EXPECT_EQ(mox::io::RemoveName(mox), 0);
  EXPECT_EQ(Names(), (Strings{"ro.bin"}));
}

TEST_F(WindowsFiles, OneConversionOfAFileAtATime) {
  const fs::path source = dir / "busy.bin";
  WriteExact(source, plain);
  mox::io::UniqueFd holder;
  ASSERT_EQ(mox::io::OpenRegularFile(source, mox::io::ReadWrite, holder), 0);
  ASSERT_EQ(mox::io::LockFile(holder.get(), /*exclusive=*/true), 0);
  EXPECT_FALSE(mox::MakeMoxFile(source, true));
  EXPECT_FALSE(mox::MakeMoxFile(source, false));
  EXPECT_EQ(sink.details, Strings(2, "The file is being converted by another process."));
  holder.reset();
  EXPECT_EQ(ReadExact(source), plain);
  EXPECT_EQ(Names(), (Strings{"busy.bin"}));

  // A check holds a shared lock: a conversion must wait for it, another check need not.
  ASSERT_EQ(mox::io::OpenRegularFile(source, mox::io::ReadOnly, holder), 0);
  ASSERT_EQ(mox::io::LockFile(holder.get(), /*exclusive=*/false), 0);
  mox::io::UniqueFd reader;
  ASSERT_EQ(mox::io::OpenRegularFile(source, mox::io::ReadOnly, reader), 0);
  EXPECT_EQ(mox::io::LockFile(reader.get(), /*exclusive=*/false), 0);
  sink.details.clear();
  EXPECT_FALSE(mox::MakeMoxFile(source, true));
  EXPECT_EQ(sink.details, (Strings{"The file is being converted by another process."}));
}

// A copy that fails or is stopped leaves no hidden temporary file behind.
TEST_F(WindowsFiles, AFailedCopyLeavesNothing) {
  const fs::path source = dir / "c.bin";
  WriteExact(source, plain);
  struct Case {
    FaultInjector::Call call;
    int nth;
  };
  for (const Case& c :
       {Case{FaultInjector::CopyFileRange, 1}, Case{FaultInjector::CopyFileRange, 2}, Case{FaultInjector::Pwrite, 1},
        Case{FaultInjector::Pwrite, 5}, Case{FaultInjector::Fsync, 1}, Case{FaultInjector::kNamesNewFile, 1}}) {
    FaultInjector faults;
    faults.FailAt(c.call, c.nth, ENOSPC);
    EXPECT_FALSE(mox::MakeMoxFile(source, /*overwrite=*/false));
    EXPECT_EQ(faults.Injected(), 1) << c.call << " " << c.nth;
    EXPECT_EQ(Names(), (Strings{"c.bin"})) << c.call << " " << c.nth;
  }
  EXPECT_EQ(ReadExact(source), plain);
}

}  // namespace
}  // namespace mox::test
