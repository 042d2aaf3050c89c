// SPDX-License-Identifier: MIT
// UTF-8 and UTF-16: the conversions both ways, lone surrogates kept or shown as
// U+FFFD, and ill-formed UTF-8 with one U+FFFD for each maximal ill-formed part.
#include "moxshift/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace mox::test {
namespace {

// Tables of literal bytes and units, and one sweep over the 16-bit units, pin the conversions
// between UTF-16 and UTF-8. Utf16ToUtf8 and Utf8ToUtf16 must undo each other, so a lone surrogate
// travels as three bytes between them. Utf16ToWellFormedUtf8 and WellFormedUtf8 put U+FFFD in its
// place, and Utf8StartOf measures the first character or ill-formed part. Similar byte strings
// recur in several tables, so a change in how ill-formed bytes are divided shows up in more than
// one test.
constexpr char16_t kFffd16 = 0xFFFD;
const std::string kFffd = "\xef\xbf\xbd";

// ---- both ways, exactly -------------------------------------------------------------

TEST(Utf8, Utf16ComesBackExactly) {
  // Each row is tested in both directions. Where the letter b follows a byte escape, the literal
  // is split, because a hex escape swallows the hex digits after it. In TwoHighsThenLow the first
  // 0xD800 stays alone as ED A0 80, and the second joins 0xDC00 into U+10000, F0 90 80 80.
  const struct {
    const char* name;
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {"Empty", u"", ""},
      {"Ascii", u"film.avi", "film.avi"},
      {"TwoBytes", u"caf\u00e9", "caf\xc3\xa9"},
      {"Korean", u"\uc601\ud654.avi", "\xec\x98\x81\xed\x99\x94.avi"},
      {"LastOfThreeBytes", u"\uffff", "\xef\xbf\xbf"},
      {"FourBytes", u"\U0001F3AC", "\xf0\x9f\x8e\xac"},
      {"FirstOfFourBytes", u"\U00010000", "\xf0\x90\x80\x80"},
      {"LastOfFourBytes", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {"LoneHigh",
       {u'a', 0xD800, u'b'},
       "a\xed\xa0\x80"
       "b"},
      {"LoneLow",
       {u'a', 0xDC00, u'b'},
       "a\xed\xb0\x80"
       "b"},
      {"LoneHighAtEnd", {u'x', 0xDBFF}, "x\xed\xaf\xbf"},
      {"LoneLowFirst", {0xDFFF, u'x'}, "\xed\xbf\xbfx"},
      {"PairBackwards", {0xDC00, 0xD800}, "\xed\xb0\x80\xed\xa0\x80"},
      {"TwoHighsThenLow", {0xD800, 0xD800, 0xDC00}, "\xed\xa0\x80\xf0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mox::Utf16ToUtf8(c.units), c.bytes);
    EXPECT_EQ(mox::Utf8ToUtf16(c.bytes), c.units);
  }
}

// Every unit alone, and before each kind of neighbour: the UTF-16 comes back unit
// for unit.
TEST(Utf8, EveryUtf16UnitComesBack) {
  // The counter is wider than char16_t: a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // would never end.
  for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
    // A zero means no neighbour. The four surrogates are the ends of the high and the low range,
    // so a high u forms a pair with the last two and stays alone before the others.
    for (char16_t next : {u'\0', u'a', char16_t(0xD800), char16_t(0xDBFF), char16_t(0xDC00), char16_t(0xDFFF)}) {
      std::u16string units(1, static_cast<char16_t>(u));
      if (next != u'\0') units += next;
      // The plus promotes the unit to an integer, so that a failure prints its number.
      ASSERT_EQ(mox::Utf8ToUtf16(mox::Utf16ToUtf8(units)), units) << std::hex << u << " " << +next;
    }
  }
}

// ---- ill-formed UTF-8 ----------------------------------------------------------------

TEST(Utf8, IllFormedPartsBecomeOneFffdEach) {
  const char16_t r = kFffd16;
  // A part ends at the first byte that cannot continue it. F4 allows only 80 to 8F next, so F4 90
  // 80 80 gives four U+FFFD, while F0 9F 8E is a good beginning cut short and gives one. ED A0
  // before z also gives one, since this conversion accepts surrogates in three bytes. Letters in
  // the last row are escapes because b, c and d would extend the escape before them.
  const struct {
    const char* name;
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"Latin1", "caf\xe9.avi", {u'c', u'a', u'f', r, u'.', u'a', u'v', u'i'}},
      {"LoneContinuations", "\x80\xbf", {r, r}},
      {"OverlongSlash", "\xc0\xaf", {r, r}},
      {"OverlongTwoBytes", "\xc1\xbf", {r, r}},
      {"OverlongThreeBytes", "\xe0\x80\xaf", {r, r, r}},
      {"OverlongFourBytes", "\xf0\x8f\xbf\xbf", {r, r, r, r}},
      {"PastU10FFFF", "\xf4\x90\x80\x80", {r, r, r, r}},
      {"NoLeadByteF5", "\xf5\x80", {r, r}},
      {"TruncatedAtEnd", "a\xe1\x80", {u'a', r}},
      {"TruncatedBeforeAscii", "\xf1\x80\x80z", {r, u'z'}},
      {"TruncatedFourBytes", "\xf0\x9f\x8e", {r}},
      {"TruncatedSurrogate", "\xed\xa0z", {r, u'z'}},
      // A pair as two halves of three bytes each: Utf16ToUtf8 writes the four
      // bytes of its character instead.
      {"PairAsTwoHalves", "\xed\xa0\x80\xed\xb0\x80", {r, r}},
      // The Unicode standard's example of U+FFFD for maximal subparts (table 3-8).
      {"Table3_8", "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64", {u'a', r, r, r, u'b', r, u'c', r, r, u'd'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mox::Utf8ToUtf16(c.bytes), c.units);
  }
}

// ---- for showing ----------------------------------------------------------------------

TEST(Utf8, WellFormedUtf8JoinsPairsAndReplacesLoneHalves) {
  EXPECT_EQ(mox::Utf16ToWellFormedUtf8(u"\uc601\ud654.avi"), "\xec\x98\x81\xed\x99\x94.avi");
  EXPECT_EQ(mox::Utf16ToWellFormedUtf8(u"\U0001F3AC"), "\xf0\x9f\x8e\xac");
  EXPECT_EQ(mox::Utf16ToWellFormedUtf8(std::u16string{u'a', 0xD800, u'b', 0xDC00}), "a" + kFffd + "b" + kFffd);
  EXPECT_EQ(mox::Utf16ToWellFormedUtf8(std::u16string{u'x', 0xDBFF}), "x" + kFffd);
  EXPECT_EQ(mox::Utf16ToWellFormedUtf8(std::u16string{0xDC00, 0xD800}), kFffd + kFffd);
}

// ---- for showing bytes ---------------------------------------------------------

// The ill-formed cases follow the Unicode standard's practice for U+FFFD (chapter 3,
// "U+FFFD Substitution of Maximal Subparts"), table 3-8 among them.
TEST(Utf8, WellFormedUtf8ReplacesEachMaximalIllFormedPart) {
  // Surrogates are not let through here: after ED only 80 to 9F may follow, so ED A0 80 becomes
  // three U+FFFD, where Utf8ToUtf16 gives back the single unit 0xD800.
  const struct {
    const char* name;
    std::string given;
    std::string shown;
  } cases[] = {
      {"Ascii", "film.avi", "film.avi"},
      {"Korean", "\xec\x98\x81\xed\x99\x94.avi", "\xec\x98\x81\xed\x99\x94.avi"},
      {"FourBytes", "\xf0\x9f\x8e\xac", "\xf0\x9f\x8e\xac"},
      {"Latin1", "caf\xe9.avi", "caf" + std::string(kFffd) + ".avi"},
      {"LoneContinuations", "\x80\xbf", std::string(kFffd) + std::string(kFffd)},
      {"Overlong", "\xc0\xaf", std::string(kFffd) + std::string(kFffd)},
      {"Surrogate", "\xed\xa0\x80", std::string(kFffd) + std::string(kFffd) + std::string(kFffd)},
      {"PastU10FFFF", "\xf4\x90\x80\x80",
       std::string(kFffd) + std::string(kFffd) + std::string(kFffd) + std::string(kFffd)},
      {"TruncatedAtEnd", "a\xe1\x80", "a" + std::string(kFffd)},
      {"TruncatedBeforeAscii", "\xf1\x80\x80z", std::string(kFffd) + "z"},
      {"Table3_8", "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
       "a" + std::string(kFffd) + std::string(kFffd) + std::string(kFffd) + "b" + std::string(kFffd) + "c" +
           std::string(kFffd) + std::string(kFffd) + "d"},
  };
  for (const auto& c : cases) EXPECT_EQ(mox::WellFormedUtf8(c.given), c.shown) << c.name;
}

// ---- one character at a time -------------------------------------------------------

TEST(Utf8, StartOfTellsTheFirstCharacter) {
  // For an ill-formed start, length covers its first maximal part, so that a caller can step past
  // it: E1 80 gives 2, but E0 9F BF gives 1, because E0 needs A0 to BF next.
  const struct {
    const char* name;
    std::string bytes;
    std::size_t length;
    bool whole;
    std::uint32_t codePoint;  // when whole
  } cases[] = {
      {"Ascii", "ab", 1, true, 'a'},
      {"TwoBytes", "\xc3\xa9", 2, true, 0xE9},
      {"Korean", "\xec\x98\x81\xed\x99\x94", 3, true, 0xC601},
      {"FourBytes", "\xf0\x9f\x8e\xac", 4, true, 0x1F3AC},
      {"LastCodePoint", "\xf4\x8f\xbf\xbf", 4, true, 0x10FFFF},
      {"Overlong", "\xc0\xaf", 1, false, 0},
      {"OverlongThree", "\xe0\x9f\xbf", 1, false, 0},
      {"Surrogate", "\xed\xa0\x80", 1, false, 0},
      {"PastU10FFFF", "\xf4\x90\x80\x80", 1, false, 0},
      {"Continuation", "\x80", 1, false, 0},
      {"TruncatedThree", "\xe1\x80", 2, false, 0},
      {"TruncatedFour",
       "\xf0\x9f\x8e"
       "a",
       3, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const mox::Utf8Start start = mox::Utf8StartOf(c.bytes);
    EXPECT_EQ(start.length, c.length);
    EXPECT_EQ(start.whole, c.whole);
    // CodePointOf gets exactly the bytes of one whole character. For EC 98 81 that is 0xC000 +
    // 0x600 + 1 = 0xC601.
    if (c.whole) {
      EXPECT_EQ(mox::CodePointOf(std::string_view(c.bytes).substr(0, start.length)), c.codePoint);
    }
  }
}

}  // namespace
}  // namespace mox::test
