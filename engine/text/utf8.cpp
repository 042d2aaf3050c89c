// SPDX-License-Identifier: MIT
#include "moxshift/utf8.h"

namespace mox {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsSurrogate(std::uint32_t c) { return c >= 0xD800 && c < 0xE000; }
bool IsHighSurrogate(std::uint32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(std::uint32_t c) { return c >= 0xDC00 && c < 0xE000; }

// Utf8StartOf, and with `surrogates` the three bytes of a surrogate taken for a
// character too.
Utf8Start StartOf(std::string_view s, bool surrogates) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = at(0);
  if (lead < 0x80) return {1, true};
  // The length the lead byte announces, and the range its first continuation
  // byte must lie in (which rules out overlong forms, surrogates and values past
  // U+10FFFF); the later continuation bytes are 80..BF.
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED && !surrogates) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t good = 1;  // bytes of a well-formed prefix
  while (good < length && good < s.size()) {
    const std::uint8_t b = at(good);
    const bool fits = good == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) break;
    ++good;
  }
  return {good, good == length};
}

// The code point `units` begin with (not empty) and how many units it takes; a
// lone surrogate is its own value, one unit long.
struct Utf16Start {
  std::uint32_t value;
  std::size_t length;
};

Utf16Start Utf16StartOf(std::u16string_view units) {
  const std::uint32_t u = units[0];
  if (IsHighSurrogate(u) && units.size() > 1 && IsLowSurrogate(units[1]))
    return {0x10000 + ((u - 0xD800) << 10) + (units[1] - 0xDC00u), 2};
  return {u, 1};
}

void AppendUtf16(std::u16string& out, std::uint32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

template <bool kKeepLoneSurrogates>
std::string FromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    const Utf16Start c = Utf16StartOf(units.substr(i));
    AppendUtf8(out, kKeepLoneSurrogates || !IsSurrogate(c.value) ? c.value : kReplacement);
    i += c.length;
  }
  return out;
}

}  // namespace

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::uint32_t CodePointOf(std::string_view c) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c[i])); };
  switch (c.size()) {
    case 1:
      return at(0);
    case 2:
      return (at(0) & 0x1F) << 6 | (at(1) & 0x3F);
    case 3:
      return (at(0) & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F);
    default:
      return (at(0) & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F);
  }
}

Utf8Start Utf8StartOf(std::string_view s) { return StartOf(s, false); }

std::string Utf16ToUtf8(std::u16string_view units) { return FromUtf16<true>(units); }

std::string Utf16ToWellFormedUtf8(std::u16string_view units) { return FromUtf16<false>(units); }

std::string WellFormedUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Start c = Utf8StartOf(bytes.substr(i));
    if (c.whole)
      out.append(bytes.substr(i, c.length));
    else
      out += "\xef\xbf\xbd";
    i += c.length;
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Start c = StartOf(bytes.substr(i), true);
    const std::uint32_t value = c.whole ? CodePointOf(bytes.substr(i, c.length)) : kReplacement;
    i += c.length;
    if (IsHighSurrogate(value) && i < bytes.size()) {
      // The halves of a pair each in three bytes: Utf16ToUtf8 writes the pair's
      // character instead, so these are bytes it never wrote.
      const Utf8Start next = StartOf(bytes.substr(i), true);
      if (next.whole && IsLowSurrogate(CodePointOf(bytes.substr(i, next.length)))) {
        out += static_cast<char16_t>(kReplacement);
        out += static_cast<char16_t>(kReplacement);
        i += next.length;
        continue;
      }
    }
    AppendUtf16(out, value);
  }
  return out;
}

}  // namespace mox
