// SPDX-License-Identifier: MIT
// UTF-8 and UTF-16: encoding and decoding UTF-8, and turning UTF-16 into UTF-8
// and back. Every conversion of the program goes through here: the Windows file
// layer's names, the window's display names and texts, the command line's
// quoting and progress line.
//
// Lone surrogates. UTF-16 as Windows keeps it may hold half of a surrogate pair
// without the other half (NTFS takes such names). Here such a unit is a code
// point of its own, never joined with a neighbour and never dropped:
//   - AppendUtf8 and Utf16ToUtf8 write it as the three bytes its value would
//     have (as WTF-8 does), and Utf8ToUtf16 reads those three bytes back as
//     that unit, so that every UTF-16 string comes back exactly;
//   - Utf8StartOf, which is about UTF-8 as RFC 3629 has it, takes those three
//     bytes for no character;
//   - Utf16ToWellFormedUtf8, for text to be shown, writes U+FFFD for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mox {

// Appends the UTF-8 form of `c` (any value up to U+10FFFF; a surrogate gets the
// three bytes its value would have).
void AppendUtf8(std::string& out, std::uint32_t c);

// The code point of `c`, the bytes of one whole character (as Utf8StartOf tells
// them; also the three bytes of a surrogate that AppendUtf8 writes).
std::uint32_t CodePointOf(std::string_view c);

// How the bytes at the start of `s` (not empty) begin a character, as RFC 3629
// has UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF): when
// `whole`, its first `length` bytes are one character; otherwise they are the
// longest piece that could have begun one (at least a byte), and no character.
struct Utf8Start {
  std::size_t length;
  bool whole;
};
Utf8Start Utf8StartOf(std::string_view s);

// UTF-16 in UTF-8: a surrogate pair as its character, a lone surrogate as its
// three bytes. Nothing is lost: Utf8ToUtf16 gives `units` back.
std::string Utf16ToUtf8(std::u16string_view units);

// UTF-8 in UTF-16, the inverse of Utf16ToUtf8: each character, and the three
// bytes of a lone surrogate, become their units. Whatever Utf16ToUtf8 never
// writes becomes U+FFFD, one for each maximal ill-formed part as Utf8StartOf
// tells them: an overlong form, a truncated sequence, a byte that begins
// nothing, a value past U+10FFFF, and a surrogate pair written as two halves
// of three bytes each (a U+FFFD for each half).
std::u16string Utf8ToUtf16(std::string_view bytes);

// UTF-16 as well-formed UTF-8, for showing: as Utf16ToUtf8, but a lone surrogate
// becomes U+FFFD.
std::string Utf16ToWellFormedUtf8(std::u16string_view units);

// Bytes as well-formed UTF-8, for showing: each character Utf8StartOf takes as
// whole stays, each maximal ill-formed part (a lone surrogate's three bytes
// among them) becomes one U+FFFD.
std::string WellFormedUtf8(std::string_view bytes);

}  // namespace mox
