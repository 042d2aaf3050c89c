// UTF-8: encoding one code point, for the places that turn UTF-16 names into
// bytes (the Windows file layer, the window's display names), and telling where
// the characters of a name's bytes begin and end and which code points they are
// (the window's display names, the command line's quoting and progress line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mox {

// Appends the UTF-8 form of `c` (any value up to U+10FFFF; a surrogate gets the
// three bytes its value would have, as WTF-8 has it).
inline void AppendUtf8(std::string& out, std::uint32_t c) {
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

// The code point of `c`, the bytes of one whole character (as Utf8StartOf tells them).
inline std::uint32_t CodePointOf(std::string_view c) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c[i])); };
  switch (c.size()) {
    case 1: return at(0);
    case 2: return (at(0) & 0x1F) << 6 | (at(1) & 0x3F);
    case 3: return (at(0) & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F);
    default: return (at(0) & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F);
  }
}

// How the bytes at the start of `s` (not empty) begin a character, as RFC 3629
// has UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF): when
// `whole`, its first `length` bytes are one character; otherwise they are the
// longest piece that could have begun one (at least a byte), and no character.
struct Utf8Start {
  std::size_t length;
  bool whole;
};

inline Utf8Start Utf8StartOf(std::string_view s) {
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
    if (lead == 0xED) high = 0x9F;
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

}  // namespace mox
