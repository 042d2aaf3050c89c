// SPDX-License-Identifier: MIT
#include "moxshift/operations.h"
#include "operations/transfer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "format/mox_format.h"
#include "platform/file_io.h"
#include "tests/support/test_support.h"
#include "threads/side_thread.h"

namespace mox::test {
namespace {

// Exercises make, check and recover of MOX files end to end, comparing files on disk byte for byte
// with a MOX image built apart from the engine. The fixture writes such files and damages them at
// chosen offsets, and the tests then run the three commands and look at four things: the return
// value, the file contents, the directory listing and the notices or details recorded in `sink`.
// The last section swaps the write and writeback calls in the process-wide `Sys()` table for
// logging ones, and judges their order from a shared event log. What a test swaps or switches
// there has to be put back in its TearDown.
constexpr std::size_t kMin = static_cast<std::size_t>(mox::MinSourceSize);

// Shared fixture. Its helpers rewrite whole files, so a test that needs the earlier bytes has to
// read them before calling one.
class Operations : public EngineTest {
 protected:
  // A MOX file made independently of the engine, as Make would write it.
  Bytes WriteMox(const fs::path& path, std::size_t sourceSize, std::uint64_t seed) {
    Bytes source = RandomBytes(sourceSize, seed);
    WriteFile(path, ExpectedMox(source));
    return source;
  }
  // Overwrites the trailer's checksum text.
  static void SetCrcText(const fs::path& path, const char* text8) {
    // The text takes eight bytes that start 16 from the end of the file, half way into the 32-byte
    // trailer. `text8` has to hold at least eight characters; its terminator is not copied, and
    // the file keeps its length.
    Bytes b = ReadFile(path);
    std::memcpy(b.data() + b.size() - 16, text8, 8);
    WriteFile(path, b);
  }
  static void FlipByte(const fs::path& path, std::size_t at) {
    Bytes b = ReadFile(path);
    // XOR with a non-zero mask is certain to change the byte, where storing a fixed value could
    // match what was there. A second flip at the same place undoes the first.
    b[at] ^= 0x40;
    WriteFile(path, b);
  }
};

// ---- main paths -------------------------------------------------------------

struct RoundTripCase {
  std::size_t size;
  bool overwrite;
  // Defaulted so that a case may leave it out; two-value cases run with the second thread allowed.
  bool oneThread = false;  // as where no second thread can be had
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing parameter,
// so it must stay in the namespace of RoundTripCase.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.size << (c.overwrite ? " bytes, overwrite" : " bytes, new file") << (c.oneThread ? ", one thread" : "");
}

// Test names have to be unique and can't hold the spaces and commas PrintTo writes, hence a second
// format. The case {30'000'123, false, true} becomes "30000123_newfile_onethread"; without the
// last suffix it would clash with the case that differs from it in `oneThread` alone.
std::string RoundTripName(const ::testing::TestParamInfo<RoundTripCase>& info) {
  return std::to_string(info.param.size) + (info.param.overwrite ? "_overwrite" : "_newfile") +
         (info.param.oneThread ? "_onethread" : "");
}

class RoundTrip : public Operations, public ::testing::WithParamInterface<RoundTripCase> {
 protected:
  // The thread switch outlives a test. Resetting it here rather than at the end of the body covers
  // a failed ASSERT, which leaves the body early.
  void TearDown() override { mox::threads::AllowThreads(true); }
};

TEST_P(RoundTrip, MakeCheckRecoverGivesBackEveryByte) {
  const auto [size, overwrite, oneThread] = GetParam();
  mox::threads::AllowThreads(!oneThread);
  // The local `mox` hides the namespace for plain uses, but a name before `::` is looked up among
  // namespaces and types, so `mox::MakeMoxFile` below still finds the engine.
  const fs::path source = dir / "film.avi", mox = dir / "film.avi.mox";
  // The size doubles as the seed, so cases of different lengths get different contents and a
  // failing case can be repeated exactly.
  const Bytes original = MakeRandomFile(source, size, size);

  ASSERT_TRUE(mox::MakeMoxFile(source, overwrite));
  EXPECT_EQ(ReadFile(mox), ExpectedMox(original));  // the format, byte for byte
  EXPECT_EQ(fs::file_size(mox), size + 32);
  // Overwrite mode leaves one file under the new name, new-file mode leaves both. An exact listing
  // also catches temporary or journal files left behind.
  EXPECT_EQ(ListDir(dir.path()), (overwrite ? Strings{"film.avi.mox"} : Strings{"film.avi", "film.avi.mox"}));
  if (!overwrite) {
    EXPECT_EQ(ReadFile(source), original);
  }

  std::uint32_t crc = 0;
  ASSERT_TRUE(mox::CheckMoxFile(mox, crc));
  // Eight hex digits and the terminator. Zero padding matters: a checksum of 0x1A2B must read
  // "00001A2B" to match the fixed-width text in the trailer.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", crc);
  Bytes moxBytes = ReadFile(mox);
  EXPECT_EQ(std::string(moxBytes.end() - 16, moxBytes.end() - 8), text);

  // Recover refuses a target that exists, so the kept source has to go first. In overwrite mode
  // make has already taken that name away.
  if (!overwrite) fs::remove(source);
  ASSERT_TRUE(mox::RecoverMoxFile(mox, overwrite));
  EXPECT_EQ(ReadFile(source), original);
  EXPECT_EQ(ListDir(dir.path()), (overwrite ? Strings{"film.avi"} : Strings{"film.avi", "film.avi.mox"}));
  // Success is silent: neither a notice nor a detail may come from the three commands.
  EXPECT_TRUE(sink.notices.empty());
  EXPECT_TRUE(sink.details.empty());
}

// The lengths go from blocks that touch, through gaps of 1 and 255 bytes, to about 30 MB. Both
// modes get a one-thread run whose size and mode also appear with two threads, so the two ways of
// working must give the same file.
INSTANTIATE_TEST_SUITE_P(LengthsAndModes, RoundTrip,
                         ::testing::Values(RoundTripCase{kMin, true}, RoundTripCase{kMin, false},  // adjacent blocks
                                           RoundTripCase{kMin + 1, true},
                                           RoundTripCase{kMin + 255, false},  // not multiples of 256
                                           RoundTripCase{kMin + 4096 * 3 + 7, true}, RoundTripCase{30'000'123, false},
                                           RoundTripCase{30'000'123, true}, RoundTripCase{kMin + 1, true, true},
                                           RoundTripCase{30'000'123, false, true}),
                         RoundTripName);

TEST_F(Operations, NamesOfAnyBytes) {
  // The names cover multi-byte text, runs of spaces, bytes that are not valid UTF-8, and one that
  // looks like a command-line option. A hex escape swallows every hex digit after it, so the
  // character following `\x80` must not be one; the dot ends it here.
  for (const char* name : {"한글 파일 이름.bin", "with  spaces .dat", "not-utf8-\xff\xfe\x80.bin", "-k"}) {
    const fs::path source = dir / name;
    const Bytes original = MakeRandomFile(source, kMin + 3, 42);
    ASSERT_TRUE(mox::MakeMoxFile(source, true)) << name;
    std::uint32_t crc = 0;
    ASSERT_TRUE(mox::CheckMoxFile(mox::MoxNameFor(source), crc)) << name;
    // Made in overwrite mode but recovered in new-file mode, so that both files exist at the end
    // and both can be compared.
    ASSERT_TRUE(mox::RecoverMoxFile(mox::MoxNameFor(source), false)) << name;
    EXPECT_EQ(ReadFile(source), original) << name;
    EXPECT_EQ(ReadFile(mox::MoxNameFor(source)), ExpectedMox(original)) << name;
  }
  EXPECT_TRUE(sink.notices.empty());
}

// ---- refusals -----------------------------------------------------------------

TEST_F(Operations, SizeLimitsAtTheirEdges) {
  MakeRandomFile(dir / "small.bin", kMin - 1, 1);
  EXPECT_FALSE(mox::MakeMoxFile(dir / "small.bin", true));
  EXPECT_FALSE(mox::MakeMoxFile(dir / "small.bin", false));

  // A MOX file one byte short of the limit, trailer and all.
  Bytes shortMox = ExpectedMox(RandomBytes(kMin, 2));
  // Dropping the first byte gives kMin + 31 bytes and leaves the trailer at the end intact, so the
  // refusal can come from the length alone.
  shortMox.erase(shortMox.begin());
  WriteFile(dir / "short.mox", shortMox);
  EXPECT_FALSE(mox::RecoverMoxFile(dir / "short.mox", true));
  EXPECT_FALSE(mox::RecoverMoxFile(dir / "short.mox", false));
  // Starts at a non-zero value so that the zero expected below proves the check wrote it. A
  // missing file, in contrast, leaves the caller's value alone.
  std::uint32_t crc = 7;
  EXPECT_FALSE(mox::CheckMoxFile(dir / "short.mox", crc));
  EXPECT_EQ(crc, 0u);

  // The size test comes before the extension test.
  MakeRandomFile(dir / "tiny.mox", 1000, 3);
  EXPECT_FALSE(mox::MakeMoxFile(dir / "tiny.mox", true));

  // Six refusals: two makes of small.bin, two recovers and one check of short.mox, and one make of
  // tiny.mox. Had the extension been tested first, the last would be AlreadyMox.
  EXPECT_EQ(sink.notices, Strings(6, std::string(notices::TooSmall)));
  EXPECT_EQ(ListDir(dir.path()), (Strings{"short.mox", "small.bin", "tiny.mox"}));
  EXPECT_EQ(fs::file_size(dir / "small.bin"), kMin - 1);
  EXPECT_EQ(ReadFile(dir / "short.mox"), shortMox);
}

TEST_F(Operations, AlreadyMoxInAnyCase) {
  for (const char* name : {"a.mox", "b.MoX", "c.MOX"}) {
    // kMin bytes is just long enough to pass the size test, so the extension test is what refuses.
    // The contents are random: the name decides, not a trailer.
    MakeRandomFile(dir / name, kMin, 4);
    EXPECT_FALSE(mox::MakeMoxFile(dir / name, true));
    EXPECT_FALSE(mox::MakeMoxFile(dir / name, false));
  }
  EXPECT_EQ(sink.notices, Strings(6, std::string(notices::AlreadyMox)));
  EXPECT_EQ(ListDir(dir.path()), (Strings{"a.mox", "b.MoX", "c.MOX"}));
}

TEST_F(Operations, FilesWithoutAValidTrailer) {
  // As long as the smallest valid MOX file, so it gets past the size test and is turned down for
  // its trailer.
  MakeRandomFile(dir / "plain.bin", kMin + 32, 5);
  WriteMox(dir / "zero.mox", kMin, 6);
  SetCrcText(dir / "zero.mox", "00000000");  // a stored zero means no trailer
  WriteMox(dir / "letters.mox", kMin, 7);
  SetCrcText(dir / "letters.mox", "ZZZZZZZZ");
  for (const char* name : {"plain.bin", "zero.mox", "letters.mox"}) {
    const Bytes before = ReadFile(dir / name);
    std::uint32_t crc = 1;
    EXPECT_FALSE(mox::CheckMoxFile(dir / name, crc)) << name;
    EXPECT_FALSE(mox::RecoverMoxFile(dir / name, true)) << name;
    EXPECT_FALSE(mox::RecoverMoxFile(dir / name, false)) << name;
    EXPECT_EQ(ReadFile(dir / name), before) << name;
  }
  // Three files times three commands. The unchanged bytes checked in the loop show that recover
  // reads the trailer before it alters anything, even in overwrite mode.
  EXPECT_EQ(sink.notices, Strings(9, std::string(notices::NotMox)));
  EXPECT_EQ(ListDir(dir.path()), (Strings{"letters.mox", "plain.bin", "zero.mox"}));
}

TEST_F(Operations, LowerCaseChecksumTextIsAccepted) {
  const Bytes source = WriteMox(dir / "x.mox", kMin, 8);
  Bytes b = ReadFile(dir / "x.mox");
  // Digits pass through `tolower` unchanged, so only the letters A to F are affected.
  // `ExpectedMox` writes capitals, which is why the lower-case form has to be made by hand.
  for (auto it = b.end() - 16; it != b.end() - 8; ++it) *it = static_cast<std::uint8_t>(std::tolower(*it));
  WriteFile(dir / "x.mox", b);
  std::uint32_t crc = 0;
  EXPECT_TRUE(mox::CheckMoxFile(dir / "x.mox", crc));
  EXPECT_TRUE(mox::RecoverMoxFile(dir / "x.mox", true));
  EXPECT_EQ(ReadFile(dir / "x"), source);
}

TEST_F(Operations, AnExistingTargetIsNeverReplaced) {
  const Bytes source = MakeRandomFile(dir / "a.bin", kMin, 9);
  // The file in the way is 100 random bytes, no MOX file at all: holding the name is enough to
  // stop make.
  const Bytes other = MakeRandomFile(dir / "a.bin.mox", 100, 10);
  EXPECT_FALSE(mox::MakeMoxFile(dir / "a.bin", true));
  EXPECT_FALSE(mox::MakeMoxFile(dir / "a.bin", false));
  // The order follows the calls: overwrite mode fails at its rename, new-file mode at its copy.
  EXPECT_EQ(sink.notices, (Strings{std::string(notices::RenameFailed), std::string(notices::CopyFailed)}));
  EXPECT_EQ(ReadFile(dir / "a.bin"), source);
  EXPECT_EQ(ReadFile(dir / "a.bin.mox"), other);

  sink.notices.clear();
  // A valid MOX image this time, so that recover gets as far as its target a.bin. With the
  // 100-byte file it would stop at the size test and prove nothing about the name.
  const Bytes moxBytes = ExpectedMox(RandomBytes(kMin, 11));
  WriteFile(dir / "a.bin.mox", moxBytes);
  EXPECT_FALSE(mox::RecoverMoxFile(dir / "a.bin.mox", true));
  EXPECT_FALSE(mox::RecoverMoxFile(dir / "a.bin.mox", false));
  EXPECT_EQ(sink.notices, (Strings{std::string(notices::RenameFailed), std::string(notices::CopyFailed)}));
  EXPECT_EQ(ReadFile(dir / "a.bin"), source);
  EXPECT_EQ(ReadFile(dir / "a.bin.mox"), moxBytes);

#ifndef _WIN32  // symbolic links need a privilege on Windows
  // A dangling symbolic link holds the name too.
  sink.notices.clear();
  fs::remove(dir / "a.bin.mox");
  // The link's target does not exist, so a test that follows links would call the name free. The
  // name itself must count as taken.
  fs::create_symlink("nowhere", dir / "a.bin.mox");
  EXPECT_FALSE(mox::MakeMoxFile(dir / "a.bin", true));
  EXPECT_FALSE(mox::MakeMoxFile(dir / "a.bin", false));
  EXPECT_EQ(sink.notices, (Strings{std::string(notices::RenameFailed), std::string(notices::CopyFailed)}));
  // `is_symlink` looks at the link itself, so this fails if either command replaced it or wrote
  // through it.
  EXPECT_TRUE(fs::is_symlink(dir / "a.bin.mox"));
  EXPECT_EQ(ListDir(dir.path()), (Strings{"a.bin", "a.bin.mox"}));
#endif
}

TEST_F(Operations, MissingFileFailsWithoutANotice) {
  std::uint32_t crc = 0x1234u;
  EXPECT_FALSE(mox::MakeMoxFile(dir / "gone", true));
  EXPECT_FALSE(mox::RecoverMoxFile(dir / "gone.mox", false));
  EXPECT_FALSE(mox::CheckMoxFile(dir / "gone.mox", crc));
  EXPECT_EQ(crc, 0x1234u);  // left as the caller set it
  EXPECT_TRUE(sink.notices.empty());
  // One detail for each of the three commands. A system error goes to `details`, a refusal by the
  // format's rules to `notices`.
  EXPECT_EQ(sink.details, Strings(3, "No such file or directory"));
}

#ifndef _WIN32  // FIFOs, sockets and symbolic links: Linux's (the Windows build has its own cases)
TEST_F(Operations, OnlyRegularFiles) {
  fs::create_directory(dir / "folder.mox");
  ASSERT_EQ(::mkfifo((dir / "pipe.mox").c_str(), 0600), 0);  // an open would block forever
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = (dir / "sock.mox").native();
  // Strictly less, because the copy below takes one byte more than the length for the terminator.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    fs::path path;
    const char* detail;
  };
  // /dev/null shows that the rule holds for a device as well, and for a name without the .mox
  // extension.
  for (const Case& c : {Case{dir / "folder.mox", "Is a directory"}, Case{dir / "pipe.mox", "Not a regular file"},
                        Case{dir / "sock.mox", "Not a regular file"}, Case{"/dev/null", "Not a regular file"}}) {
    sink.details.clear();
    std::uint32_t crc = 5;
    EXPECT_FALSE(mox::MakeMoxFile(c.path, true)) << c.path;
    EXPECT_FALSE(mox::MakeMoxFile(c.path, false)) << c.path;
    EXPECT_FALSE(mox::RecoverMoxFile(c.path, true)) << c.path;
    EXPECT_FALSE(mox::RecoverMoxFile(c.path, false)) << c.path;
    EXPECT_FALSE(mox::CheckMoxFile(c.path, crc)) << c.path;
    EXPECT_EQ(crc, 5u);
    // Five commands, five identical details: the kind of file is settled before size, extension or
    // trailer, which would have given notices instead.
    EXPECT_EQ(sink.details, Strings(5, c.detail)) << c.path;
  }
  ::close(sock);
  EXPECT_TRUE(sink.notices.empty());
  // The socket's name stays in the directory after its descriptor is closed, so it belongs in the
  // listing.
  EXPECT_EQ(ListDir(dir.path()), (Strings{"folder.mox", "pipe.mox", "sock.mox"}));
}

TEST_F(Operations, SymbolicLinkToARegularFileIsFollowed) {
  const Bytes original = MakeRandomFile(dir / "real.bin", kMin + 10, 12);
  fs::create_symlink("real.bin", dir / "link.bin");
  ASSERT_TRUE(mox::MakeMoxFile(dir / "link.bin", false));
  EXPECT_EQ(ReadFile(dir / "link.bin.mox"), ExpectedMox(original));
  // `symlink_status` does not follow links, so this proves the output is a file of its own, named
  // after the link and not after real.bin.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "link.bin.mox")));
  fs::create_symlink("link.bin.mox", dir / "link2.mox");
  std::uint32_t crc = 0;
  EXPECT_TRUE(mox::CheckMoxFile(dir / "link2.mox", crc));
  EXPECT_EQ(ReadFile(dir / "real.bin"), original);
}
#endif

// ---- Recover's naming and checksum ------------------------------------------------

TEST_F(Operations, RecoverRemovesWhateverExtensionThereIs) {
  // A MOX file under a name that does not end in .mox. Recover goes by the trailer and drops the
  // last extension, whatever it is.
  const Bytes source = WriteMox(dir / "notes.bin", kMin + 1, 13);
  ASSERT_TRUE(mox::RecoverMoxFile(dir / "notes.bin", true));
  EXPECT_EQ(ListDir(dir.path()), Strings{"notes"});
  EXPECT_EQ(ReadFile(dir / "notes"), source);
}

TEST_F(Operations, RecoverANameWithoutExtension) {
  const Bytes source = WriteMox(dir / "noext", kMin, 14);
  // Taken before the refused copy, to show that a file copied onto itself would have been caught
  // before it was truncated or changed.
  const Bytes moxBytes = ReadFile(dir / "noext");
  // New-file mode would copy the file onto itself.
  EXPECT_FALSE(mox::RecoverMoxFile(dir / "noext", false));
  EXPECT_EQ(sink.notices, Strings{std::string(notices::CopyFailed)});
  EXPECT_EQ(ReadFile(dir / "noext"), moxBytes);
  // Overwrite mode restores it in place under the same name.
  ASSERT_TRUE(mox::RecoverMoxFile(dir / "noext", true));
  EXPECT_EQ(ReadFile(dir / "noext"), source);
  EXPECT_EQ(ListDir(dir.path()), Strings{"noext"});
}

TEST_F(Operations, ChangedBytesAndTheChecksum) {
  const std::size_t size = kMin + 5000;
  const Bytes source = WriteMox(dir / "mid.mox", size, 15);
  // With size = kMin + 5000 the blocks are 5000 bytes apart, and size / 2 falls 2500 bytes into
  // that gap. The checksum does not see the change, so recover succeeds and carries the flipped
  // byte over.
  FlipByte(dir / "mid.mox", size / 2);  // outside both blocks: not covered
  ASSERT_TRUE(mox::RecoverMoxFile(dir / "mid.mox", true));
  Bytes expected = source;
  expected[size / 2] ^= 0x40;
  EXPECT_EQ(ReadFile(dir / "mid"), expected);

  WriteMox(dir / "tail.mox", size, 16);
  // 100 bytes before the trailer's place, well inside the tail block, so the checksum must differ.
  FlipByte(dir / "tail.mox", size - 100);
  const Bytes tailBefore = ReadFile(dir / "tail.mox");
  std::uint32_t crc = 0;
  EXPECT_FALSE(mox::CheckMoxFile(dir / "tail.mox", crc));
  // On a mismatch the computed checksum is still handed back; zero is what a refused size gives.
  EXPECT_NE(crc, 0u);
  EXPECT_EQ(ReadFile(dir / "tail.mox"), tailBefore);

  // A changed head byte: restored and cut all the same, then reported.
  const Bytes headSource = WriteMox(dir / "head.mox", size, 17);
  FlipByte(dir / "head.mox", 1234);
  EXPECT_FALSE(mox::RecoverMoxFile(dir / "head.mox", false));
  Bytes restored = ReadFile(dir / "head");
  ASSERT_EQ(restored.size(), size);
  // The tail was unscrambled with the changed head byte, so its byte there differs too.
  const std::size_t tailByte = size - static_cast<std::size_t>(mox::BlockSize) + 1234;
  Bytes expectedRestore = headSource;
  expectedRestore[1234] ^= 0x40;
  expectedRestore[tailByte] ^= 0x40;
  EXPECT_EQ(restored, expectedRestore);

  // One from the check of tail.mox and one from the recover of head.mox. The change in mid.mox
  // raises none.
  EXPECT_EQ(sink.notices, Strings(2, std::string(notices::CrcMismatch)));
}

// ---- large files ----------------------------------------------------------------

#ifndef _WIN32  // the Windows build has its own
TEST_F(Operations, SparseFileOverFourGiB) {
  // The cast comes before the shift because 9 << 29 is 4,831,838,208, more than 32 bits hold.
  const std::int64_t size = (std::int64_t{9} << 29) + 12345;  // 4.5 GiB and a bit
  const fs::path path = dir / "big.img";
  // Random bytes in both blocks and across the 4 GiB mark; holes elsewhere.
  const std::vector<Piece> pieces = PiecesOfALargeFile(size);
  {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data; what the pieces don't fill stays a hole that reads as
    // zeros.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    for (const Piece& p : pieces)
      ASSERT_EQ(::pwrite(fd, p.bytes.data(), p.bytes.size(), p.at), static_cast<ssize_t>(p.bytes.size()));
    ::close(fd);
  }
  auto readAt = [](const fs::path& file, std::int64_t at, std::size_t n) {
    Bytes out(n);
    int fd = ::open(file.c_str(), O_RDONLY);
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a lambda
    // returning Bytes can't do.
    EXPECT_EQ(::pread(fd, out.data(), n, at), static_cast<ssize_t>(n));
    ::close(fd);
    return out;
  };

  const fs::path moxPath = dir / "big.img.mox";
  ASSERT_TRUE(mox::MakeMoxFile(path, false));
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(moxPath)), size + 32);
  struct stat st;
  ASSERT_EQ(::stat(moxPath.c_str(), &st), 0);
  // `st_blocks` counts units of 512 bytes whatever the file system's block size. A copy that wrote
  // out the zeros would take about 4.5 GiB.
  EXPECT_LT(st.st_blocks * 512, std::int64_t{1} << 30);  // the copy kept the holes
  std::uint32_t crc = 0;
  EXPECT_TRUE(mox::CheckMoxFile(moxPath, crc));
  // Fifty bytes on either side of the 4 GiB mark, so an offset cut to 32 bits somewhere in the
  // copy would show.
  EXPECT_EQ(readAt(moxPath, (std::int64_t{1} << 32) - 50, 100), pieces[1].bytes);  // untouched middle
  const Bytes& tailPiece = pieces[2].bytes;
  EXPECT_NE(readAt(moxPath, size - 100, 100), Bytes(tailPiece.end() - 100, tailPiece.end()));  // scrambled

  // Frees the name that the overwriting recover renames the file to.
  fs::remove(path);
  ASSERT_TRUE(mox::RecoverMoxFile(moxPath, true));
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), size);
  for (const Piece& p : pieces) EXPECT_EQ(readAt(path, p.at, p.bytes.size()), p.bytes) << p.at;
  EXPECT_TRUE(sink.notices.empty());
}

#endif

// ---- writeback while converting ----------------------------------------------

// What the file layer was asked to do, in order: writes, and starts of writeback.
struct IoEvent {
  // True for a start of writeback, false for a write. For a write, `length` is what was really
  // written, not what was asked for.
  bool writeback;
  int fd;
  std::int64_t at, length;
};
std::vector<IoEvent> gIoEvents;
std::mutex gIoEventsMutex;  // the two halves of the blocks are written from two threads

std::ptrdiff_t LoggedPwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) {
  // Held across the real call, so that a write is in the log before another thread can log a
  // writeback. Taking it just for the push would let the log show an order that never happened.
  const std::lock_guard<std::mutex> lock(gIoEventsMutex);
  const std::ptrdiff_t n = mox::io::RealSys().pwrite(fd, buf, count, offset);
  // A failed write adds nothing, and a short one adds the part that was written; the coverage sum
  // further down relies on that.
  if (n > 0) gIoEvents.push_back({false, fd, offset, n});
  return n;
}
void LoggedWriteback(int fd, std::int64_t offset, std::int64_t length) {
  const std::lock_guard<std::mutex> lock(gIoEventsMutex);
  gIoEvents.push_back({true, fd, offset, length});
  mox::io::RealSys().start_writeback(fd, offset, length);
}

class Writeback : public Operations {
 protected:
  void SetUp() override {
    // The log is a global, so events of an earlier test would otherwise be counted in this one.
    gIoEvents.clear();
    mox::io::Sys().pwrite = LoggedPwrite;
    mox::io::Sys().start_writeback = LoggedWriteback;
  }
  // Puts back the whole table, not just the two entries changed in SetUp.
  void TearDown() override { mox::io::Sys() = mox::io::RealSys(); }

  // The writeback an in-place conversion of a file with `length` bytes before any
  // trailer started: each step of each block once (the two halves of the blocks
  // may be converted side by side), each of them only after all of its bytes
  // were written to that file, the first before the last block write, and
  // nothing else.
  static void ExpectBlocksWrittenBackInSteps(std::int64_t length) {
    using mox::BlockSize, mox::WritebackStep;
    std::vector<IoEvent> starts;
    for (const IoEvent& e : gIoEvents)
      if (e.writeback) starts.push_back(e);
    ASSERT_FALSE(starts.empty());
    // The first start names the descriptor of the converted file. Writes on other descriptors are
    // left out of the sums below.
    const int fd = starts.front().fd;
    std::vector<std::pair<std::int64_t, std::int64_t>> head, tail;
    for (const IoEvent& e : starts) {
      EXPECT_EQ(e.fd, fd);
      (e.at < BlockSize ? head : tail).emplace_back(e.at, e.length);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> expectedHead, expectedTail;
    for (std::int64_t at = 0; at < BlockSize; at += WritebackStep) {
      // The last step is cut short where the block size is not a multiple of the step.
      const std::int64_t n = std::min(WritebackStep, BlockSize - at);
      expectedHead.emplace_back(at, n);
      expectedTail.emplace_back(length - BlockSize + at, n);
    }
    // Starts from two threads may be logged in either order, so both lists are sorted before they
    // are compared. A repeated, missing or extra step still shows up as a difference.
    std::sort(head.begin(), head.end());
    std::sort(tail.begin(), tail.end());
    EXPECT_EQ(head, expectedHead);
    EXPECT_EQ(tail, expectedTail);
    // Each start comes after every byte it names was written.
    for (std::size_t i = 0; i < gIoEvents.size(); ++i) {
      const IoEvent& start = gIoEvents[i];
      if (!start.writeback) continue;
      std::int64_t covered = 0;
      for (std::size_t j = 0; j < i; ++j) {
        const IoEvent& w = gIoEvents[j];
        if (w.writeback || w.fd != fd) continue;
        // The overlap of a write with the started range. A write of bytes 0 to 100 against a start
        // covering 50 to 150 adds 100 - 50 = 50; ranges that don't meet give `to` <= `from` and
        // add nothing.
        const std::int64_t from = std::max(w.at, start.at), to = std::min(w.at + w.length, start.at + start.length);
        if (to > from) covered += to - from;
      }
      // Equality asks for more than full coverage: a byte written twice before the start would
      // push the sum above the length.
      EXPECT_EQ(covered, start.length) << "writeback of " << start.at << " started before its bytes were written";
    }
    // Started while converting, not all at the end.
    const auto firstStart = std::find_if(gIoEvents.begin(), gIoEvents.end(),
                                         [](const IoEvent& e) { return e.writeback; });
    // Searched from the back, so this is the latest write into the head block. The tail block and
    // trailer start at or beyond BlockSize and don't match.
    const auto lastHeadWrite = std::find_if(gIoEvents.rbegin(), gIoEvents.rend(), [&](const IoEvent& e) {
      return !e.writeback && e.fd == fd && e.at < BlockSize;
    });
    ASSERT_NE(lastHeadWrite, gIoEvents.rend());
    // Turns the reverse iterator into a forward index: for the last event, rend - rbegin - 1 is
    // size - 1. Both sides are then positions in the same log.
    EXPECT_LT(firstStart - gIoEvents.begin(), gIoEvents.rend() - lastHeadWrite - 1);
  }
};

// Both blocks go to the disk a step at a time while the rest is converted, in
// place and both ways; the bytes themselves are what they always were.
TEST_F(Writeback, StartsForEachStepOfBothBlocksAsItIsWritten) {
  // Three chunks and 77 bytes lie between the blocks, so a writeback that strayed into the middle
  // would show as an extra step.
  const std::size_t size = kMin + 3 * mox::ChunkSize + 77;
  const fs::path source = dir / "clip.mkv", mox = dir / "clip.mkv.mox";
  const Bytes plain = RandomBytes(size, 31);
  WriteFile(source, plain);

  ASSERT_TRUE(mox::MakeMoxFile(source, /*overwrite=*/true));
  EXPECT_EQ(ReadFile(mox), ExpectedMox(plain));
  ExpectBlocksWrittenBackInSteps(static_cast<std::int64_t>(size));

  // Without this the starts of the make would be counted again with those of the recover, and the
  // lists would hold every step twice.
  gIoEvents.clear();
  ASSERT_TRUE(mox::RecoverMoxFile(mox, /*overwrite=*/true));
  EXPECT_EQ(ReadFile(source), plain);
  // The source size again, not size + 32: the tail block ends where the trailer begins, so make
  // and recover must name the same ranges.
  ExpectBlocksWrittenBackInSteps(static_cast<std::int64_t>(size));
}

}  // namespace
}  // namespace mox::test
