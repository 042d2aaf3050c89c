// SPDX-License-Identifier: MIT
#include "cli/quoting.h"

#include <cstdio>

#include "moxshift/utf8.h"

namespace mox::cli {
namespace {

// True for a character that a terminal would obey: the C0 controls and DEL; the
// C1 controls U+0080 to U+009F (CSI among them), as UTF-8 or as a single byte
// 0x80 to 0x9F outside any UTF-8 character, which a terminal in an 8-bit code
// page reads as C1; the bidirectional embeddings, overrides and isolates U+202A
// to U+202E and U+2066 to U+2069, which reorder what follows them on the line
// ("a\u202Eiva.exe" shows as "aexe.avi"); and U+2028 and U+2029, which some
// terminals and viewers break the line at.
bool IsControl(std::string_view character) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(character[i]); };
  switch (character.size()) {
    case 1:
      return at(0) < 0x20 || at(0) == 0x7F || (at(0) >= 0x80 && at(0) <= 0x9F);
    case 2:
      return at(0) == 0xC2 && at(1) <= 0x9F;
    case 3:
      if (at(0) != 0xE2) return false;
      if (at(1) == 0x80) return at(2) >= 0xA8 && at(2) <= 0xAE;  // U+2028 to U+202E
      return at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9;    // U+2066 to U+2069
    default:
      return false;
  }
}

// The bytes of `s` a character at a time (a byte that begins none on its own):
// the bytes of each control character to `control`, every other character to `other`.
template <typename Control, typename Other>
void Split(std::string_view s, Control&& control, Other&& other) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Start start = Utf8StartOf(s.substr(i));
    const std::string_view character = s.substr(i, start.whole ? start.length : 1);
    if (IsControl(character)) {
      for (char byte : character) control(static_cast<unsigned char>(byte));
    } else {
      other(character);
    }
    i += character.size();
  }
}

bool HasControl(std::string_view s) {
  bool found = false;
  Split(
      s, [&](unsigned char) { found = true; }, [](std::string_view) {});
  return found;
}

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
}

std::string DollarQuoted(std::string_view name) {
  std::string out = "$'";
  Split(
      name, [&](unsigned char c) { AppendEscape(out, c); },
      [&](std::string_view character) {
        if (character == "\\" || character == "'") out += '\\';
        out += character;
      });
  out += '\'';
  return out;
}

}  // namespace

std::string QuoteName(std::string_view name) {
  // A name that itself begins with $' is quoted too, so that the quoted form of
  // one name can never be another name as it is.
  return HasControl(name) || name.substr(0, 2) == "$'" ? DollarQuoted(name) : std::string(name);
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Split(
      text, [&](unsigned char c) { AppendEscape(out, c); }, [&](std::string_view character) { out += character; });
  return out;
}

std::string ShellWord(std::string_view name) {
  if (HasControl(name)) return DollarQuoted(name);
  bool plain = !name.empty() && name.front() != '-';
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool safe = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("._/+,-=:@%").find(ch) != std::string_view::npos;
    if (!safe) plain = false;
  }
  if (plain) return std::string(name);
  std::string out = "'";
  for (char ch : name) {
    if (ch == '\'')
      out += "'\\''";
    else
      out += ch;
  }
  out += '\'';
  return out;
}

}  // namespace mox::cli
