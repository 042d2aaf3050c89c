// SPDX-License-Identifier: MIT
#include "format/mox_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "crc32/crc32.h"
#include "platform/file_io.h"
#include "tests/support/test_support.h"

namespace mox::test {
namespace {

using mox::test::Bytes;
using mox::test::RandomBytes;
// Length of one block as an unsigned size, for buffers and loop bounds. The whole-block functions
// take bare pointers and no length, so both buffers passed to them must hold this many bytes.
constexpr auto kBlock = static_cast<std::size_t>(mox::BlockSize);

// The numbers are written out rather than derived, so that a changed constant fails here instead
// of quietly changing the file layout. The smallest source is exactly two blocks, so the first and
// last block cannot overlap; the smallest MOX file is that plus the 32-byte trailer.
TEST(MoxFormat, Constants) {
  EXPECT_EQ(mox::BlockSize, 10'240'000);
  EXPECT_EQ(mox::MinSourceSize, 20'480'000);
  EXPECT_EQ(mox::TrailerSize, 32);
  EXPECT_EQ(mox::MinMoxSize, 20'480'032);
}

TEST(MoxFormat, TrailerLayout) {
  struct Case {
    std::uint32_t crc;
    const char* text;
  };
  for (Case c : {Case{0x1234ABCDu, "1234ABCD"}, Case{0x00000F0Fu, "00000F0F"}, Case{0xFFFFFFFFu, "FFFFFFFF"},
                 Case{1u, "00000001"}}) {
    mox::MoxTrailer t = mox::MakeMoxTrailer(c.crc);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&t);
    // The trailer is checked as raw bytes, whatever its struct members are. In the first half only
    // byte 8 is set.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], i == 8 ? 1 : 0) << "byte " << i;
    // The second half is text without a terminating zero, hence the explicit length 16: eight
    // upper-case hex digits padded with zeros, then the magic. A checksum of 0xF0F is therefore
    // stored as "00000F0FL3000009".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 16, 16), std::string(c.text) + "L3000009");
    EXPECT_EQ(mox::ParseMoxTrailer(t), c.crc);
  }
}

// The stored checksum is read with strtoul's rules; 0 means "no trailer".
TEST(MoxFormat, TrailerParsingRules) {
  struct Case {
    const char* last16;  // bytes 16 to 31 of the trailer
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"1234ABCDL3000009", 0x1234ABCDu}, {"1234abcdL3000009", 0x1234ABCDu},  // lower-case digits are accepted
      {"00000000L3000009", 0},                                               // a stored zero reads as no trailer
      {"ZZZZZZZZL3000009", 0},                                               // no digits
      {"    00FFL3000009", 0xFFu},                                           // leading white space skipped
      {"0x00ABCDL3000009", 0xABCDu},                                         // prefix
      {"+0000010L3000009", 0x10u},       {"-0000001L3000009", 0xFFFFFFFFu},  // negated in 32 bits, as strtoul does
      {"12G45678L3000009", 0x12u},                                           // stops at the first non-digit
      {"1234ABCDL3000008", 0},                                               // wrong magic
      {"1234ABCDl3000009", 0},                                               // magic is case-sensitive
  };
  for (const Case& c : cases) {
    // Starts from a valid trailer whose checksum matches no expected value, so a case cannot pass
    // on the digits it began with.
    mox::MoxTrailer t = mox::MakeMoxTrailer(0x11111111u);
    // Copies 16 characters only: the literal's terminating zero would land one byte past the
    // 32-byte trailer.
    std::memcpy(reinterpret_cast<char*>(&t) + 16, c.last16, 16);
    EXPECT_EQ(mox::ParseMoxTrailer(t), c.expected) << c.last16;
  }
  // Bytes 0 to 15 are ignored on reading.
  mox::MoxTrailer t = mox::MakeMoxTrailer(0xCAFEu);
  // This also overwrites byte 8, which a new trailer sets to 1, so reading must not depend on it.
  std::memset(&t, 0x7F, 16);
  EXPECT_EQ(mox::ParseMoxTrailer(t), 0xCAFEu);
}

TEST(MoxFormat, ZeroHeadScramblesToTheRowPattern) {
  // With zeros as input the output is the pattern itself: byte 300 becomes 300 % 256 = 44. A tail
  // XORed before the head was scrambled would stay all zero and fail the last check.
  Bytes head(kBlock, 0), tail(kBlock, 0);
  mox::ScrambleBlocks(head.data(), tail.data());
  for (std::size_t k = 0; k < kBlock; ++k) ASSERT_EQ(head[k], k % 256) << k;
  EXPECT_EQ(tail, head);  // the tail is XORed with the scrambled head
}

TEST(MoxFormat, ScrambleOrderAndInverse) {
  const Bytes plainHead = RandomBytes(kBlock, 1), plainTail = RandomBytes(kBlock, 2);
  Bytes head = plainHead, tail = plainTail;
  mox::ScrambleBlocks(head.data(), tail.data());
  // Samples every 4099th byte. 4099 % 256 is 3, which shares no factor with 256, so the roughly
  // 2500 samples still meet every value of the pattern.
  for (std::size_t k = 0; k < kBlock; k += 4099) {
    auto scrambledHead = static_cast<std::uint8_t>(plainHead[k] ^ (k % 256));
    ASSERT_EQ(head[k], scrambledHead);
    ASSERT_EQ(tail[k], plainTail[k] ^ scrambledHead);  // the head already scrambled
  }
  // Undoing the head first would XOR the tail with the plain head: wrong bytes.
  Bytes wrongTail = tail;
  // The scrambled tail is plain tail ^ plain head ^ pattern. Removing the plain head leaves the
  // pattern behind, so the bytes are wrong wherever k % 256 is not 0.
  for (std::size_t k = 0; k < kBlock; ++k) wrongTail[k] = static_cast<std::uint8_t>(wrongTail[k] ^ plainHead[k]);
  EXPECT_NE(wrongTail, plainTail);

  mox::UnscrambleBlocks(head.data(), tail.data());
  EXPECT_EQ(head, plainHead);
  EXPECT_EQ(tail, plainTail);
}

TEST(MoxFormat, ChunkedTransformsEqualTheWholeBlock) {
  const Bytes plainHead = RandomBytes(kBlock, 3), plainTail = RandomBytes(kBlock, 4);
  Bytes wholeHead = plainHead, wholeTail = plainTail;
  mox::ScrambleBlocks(wholeHead.data(), wholeTail.data());
  // 4096 and 262144 are multiples of 256, so each chunk starts at the pattern's beginning; 1000
  // and 333333 are not, so the second chunk starts at phase 232 or 21. The two largest sizes also
  // leave a shorter last chunk.
  for (std::size_t chunk : {std::size_t{1000}, std::size_t{4096}, std::size_t{262144}, std::size_t{333333}}) {
    Bytes head = plainHead, tail = plainTail;
    for (std::size_t k = 0; k < kBlock; k += chunk) {
      std::size_t n = std::min(chunk, kBlock - k);
      // The pointers are already advanced, so the last argument is needed to tell the function
      // where in the block the chunk lies. Passing 0 for each chunk would restart the pattern.
      mox::ScrambleChunk(head.data() + k, tail.data() + k, n, static_cast<std::int64_t>(k));
    }
    ASSERT_EQ(head, wholeHead) << chunk;
    ASSERT_EQ(tail, wholeTail) << chunk;
    for (std::size_t k = 0; k < kBlock; k += chunk) {
      std::size_t n = std::min(chunk, kBlock - k);
      mox::UnscrambleChunk(head.data() + k, tail.data() + k, n, static_cast<std::int64_t>(k));
    }
    ASSERT_EQ(head, plainHead) << chunk;
    ASSERT_EQ(tail, plainTail) << chunk;
  }
}

TEST(MoxFormat, ChunkTransformsFollowTheRuleAtAnyOffsetAndLength) {
  // Pieces at every kind of position: the pattern's phase (offset mod 256) and
  // the length decide which of the wide and byte-wise steps run, and where.
  const Bytes plainHead = RandomBytes(kBlock, 7), plainTail = RandomBytes(kBlock, 8);
  const std::size_t offsets[] = {0, 1, 15, 16, 17, 63, 100, 255, 256, 257, 4096 + 9, kBlock - 4096, kBlock - 70};
  // Lengths on and around 16, 64 and 128, plus 0, which must change nothing.
  const std::size_t counts[] = {0, 1, 2, 15, 16, 17, 31, 63, 64, 65, 127, 128, 129, 300, 4096, 4099};
  for (std::size_t offset : offsets) {
    for (std::size_t count : counts) {
      // Near the block's end only the lengths that fit are run: at kBlock - 70 that is up to 65,
      // at kBlock - 4096 up to 4096 but not 4099.
      if (offset + count > kBlock) continue;
      Bytes head(plainHead.begin() + static_cast<std::ptrdiff_t>(offset),
                 plainHead.begin() + static_cast<std::ptrdiff_t>(offset + count));
      Bytes tail(plainTail.begin() + static_cast<std::ptrdiff_t>(offset),
                 plainTail.begin() + static_cast<std::ptrdiff_t>(offset + count));
      // One byte at a time, straight from the rule: head ^= position mod 256,
      // then tail ^= the scrambled head.
      Bytes wantHead = head, wantTail = tail;
      for (std::size_t k = 0; k < count; ++k) {
        wantHead[k] = static_cast<std::uint8_t>(wantHead[k] ^ ((offset + k) % 256));
        wantTail[k] = static_cast<std::uint8_t>(wantTail[k] ^ wantHead[k]);
      }
      mox::ScrambleChunk(head.data(), tail.data(), count, static_cast<std::int64_t>(offset));
      ASSERT_EQ(head, wantHead) << "offset " << offset << " count " << count;
      ASSERT_EQ(tail, wantTail) << "offset " << offset << " count " << count;
      mox::UnscrambleChunk(head.data(), tail.data(), count, static_cast<std::int64_t>(offset));
      ASSERT_TRUE(std::equal(head.begin(), head.end(), plainHead.begin() + static_cast<std::ptrdiff_t>(offset)))
          << "offset " << offset << " count " << count;
      ASSERT_TRUE(std::equal(tail.begin(), tail.end(), plainTail.begin() + static_cast<std::ptrdiff_t>(offset)))
          << "offset " << offset << " count " << count;
    }
  }
}

TEST(MoxFormat, ChecksumSeedsTheTailWithTheHeadsComplement) {
  const Bytes head = RandomBytes(kBlock, 5), tail = RandomBytes(kBlock, 6);
  const auto n = static_cast<std::int32_t>(kBlock);
  std::uint32_t c1 = mox::Crc32Update(0, head.data(), n);
  std::uint32_t expected = mox::Crc32Update(c1 ^ 0xFFFFFFFFu, tail.data(), n);
  EXPECT_EQ(mox::MoxChecksum(head.data(), tail.data()), expected);
  EXPECT_NE(expected, mox::Crc32Update(c1, tail.data(), n));  // not the CRC of both in a row
  // Both CRCs here start from 0, so the two blocks can be summed independently, in either order,
  // and joined afterwards to the same value as the seeded calculation.
  EXPECT_EQ(mox::JoinMoxChecksum(c1, mox::Crc32Update(0, tail.data(), n)), expected);
}

// The limit itself is large enough, and a negative size counts as too small.
TEST(MoxFormat, SizeTest) {
  EXPECT_TRUE(mox::IsTooSmall(-1, 10));
  EXPECT_TRUE(mox::IsTooSmall(mox::MinSourceSize - 1, mox::MinSourceSize));
  EXPECT_FALSE(mox::IsTooSmall(mox::MinSourceSize, mox::MinSourceSize));
  // The low 32 bits of 5 << 32 are all 0, so a size cut to 32 bits would wrongly be too small.
  EXPECT_FALSE(mox::IsTooSmall(std::int64_t{5} << 32, mox::MinSourceSize));  // high word counts
  EXPECT_TRUE(mox::IsTooSmall(std::int64_t{-1} << 40, mox::MinSourceSize));
}

TEST(MoxFormat, Naming) {
  struct Case {
    const char* path;
    const char* extension;
    bool isMox;
    const char* recovered;
  };
  // The recovered name drops the last extension whether or not it is ".mox", and a dot in a
  // directory name does not count. A bare ".mox" is all extension here, unlike in std::filesystem,
  // where a leading dot starts the stem; its recovered name is empty.
  const Case cases[] = {
      {"video.avi.mox", ".mox", true, "video.avi"},
      {"dir/video.MoX", ".MoX", true, "dir/video"},
      {"notes.bin", ".bin", false, "notes"},
      {"noext", "", false, "noext"},
      {"dir.d/noext", "", false, "dir.d/noext"},
      {"a.moxx", ".moxx", false, "a"},
      {".mox", ".mox", true, ""},
      {"trailing.", ".", false, "trailing"},
      {"한글 파일.avi.mox", ".mox", true, "한글 파일.avi"},
#ifndef _WIN32  // a Linux name need not be UTF-8
      {"bad\xff\xfe.mox", ".mox", true, "bad\xff\xfe"},
#else
      {"dir\\video.mox", ".mox", true, "dir\\video"},
      {"dir.d\\noext", "", false, "dir.d\\noext"},
#endif
  };
  using mox::io::NameBytes;
  for (const Case& c : cases) {
    // Paths are built from and compared as bytes, so that names which are not valid UTF-8 must
    // come through unchanged.
    const std::filesystem::path p = mox::io::PathFromBytes(c.path);
    EXPECT_EQ(NameBytes(mox::ExtensionOf(p)), c.extension) << c.path;
    EXPECT_EQ(mox::HasMoxExtension(p), c.isMox) << c.path;
    EXPECT_EQ(NameBytes(mox::RecoveredNameFor(p)), c.recovered) << c.path;
    // The suffix is added even to a name that already ends in it, so "video.avi.mox" becomes
    // "video.avi.mox.mox".
    EXPECT_EQ(NameBytes(mox::MoxNameFor(p)), std::string(c.path) + ".mox") << c.path;
  }
}

TEST(MoxFormat, FileReaders) {
  mox::test::TempDir dir;
  struct Case {
    Bytes content;
    std::uint32_t expected;
  };
  // Appends a trailer with the given text to `body`. The checksum of 0 passed first is only a
  // filler, since the copy replaces all 16 text bytes.
  auto withTrailer = [](Bytes body, const char* last16) {
    mox::MoxTrailer t = mox::MakeMoxTrailer(0);
    std::memcpy(reinterpret_cast<char*>(&t) + 16, last16, 16);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&t);
    body.insert(body.end(), p, p + 32);
    return body;
  };
  // Reading the trailer needs just the last 32 bytes, not a file of MinMoxSize: 132 bytes with a
  // trailer give its checksum. A file that is too short gives the same 0 as one without the magic.
  const Case cases[] = {
      {withTrailer(RandomBytes(100, 1), "0BADF00DL3000009"), 0x0BADF00Du},
      {withTrailer({}, "0000abcdL3000009"), 0xABCDu},  // exactly 32 bytes
      {Bytes(31, '9'), 0},                             // too short for a trailer
      {Bytes{}, 0},
      {RandomBytes(4096, 2), 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    auto path = dir / ("f" + std::to_string(i++));
    mox::test::WriteFile(path, c.content);
    mox::io::UniqueFd fd;
    ASSERT_EQ(mox::io::OpenRegularFile(path, mox::io::ReadOnly, fd), 0);
    EXPECT_EQ(mox::io::FileSize(fd.get()), static_cast<std::int64_t>(c.content.size()));
    EXPECT_EQ(mox::ReadMoxTrailer(fd.get()), c.expected) << path;
  }
}

}  // namespace
}  // namespace mox::test
