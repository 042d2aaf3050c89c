#include "cli/quoting.h"

#include <algorithm>
#include <cstdio>

namespace mox::cli {
namespace {

// The length of the well-formed UTF-8 character at the start of `s` (as RFC 3629
// has it: no overlong forms, no surrogates), or 0 when it does not begin one.
std::size_t Utf8Length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
  else return 0;
  if (s.size() < n || b(1) < low || b(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

// How many bytes at the start of `s` make a control character that a terminal
// would obey, or 0: the C0 controls and DEL; and the C1 controls U+0080 to
// U+009F (CSI among them), as UTF-8 or as single bytes 0x80 to 0x9F outside any
// UTF-8 character, which a terminal in an 8-bit code page reads as C1.
std::size_t ControlAt(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x20 || lead == 0x7F) return 1;
  const std::size_t n = Utf8Length(s);
  if (n == 2 && lead == 0xC2 && static_cast<unsigned char>(s[1]) <= 0x9F) return 2;
  if (n == 0 && lead >= 0x80 && lead <= 0x9F) return 1;
  return 0;
}

// The bytes of `s` with the control characters passed to `control` and the rest,
// a character at a time, to `other`.
template <typename Control, typename Other>
void Split(std::string_view s, Control&& control, Other&& other) {
  for (std::size_t i = 0; i < s.size();) {
    const std::string_view rest = s.substr(i);
    if (const std::size_t c = ControlAt(rest)) {
      for (std::size_t k = 0; k < c; ++k) control(static_cast<unsigned char>(rest[k]));
      i += c;
    } else {
      const std::size_t n = std::max<std::size_t>(Utf8Length(rest), 1);
      other(rest.substr(0, n));
      i += n;
    }
  }
}

bool HasControl(std::string_view s) {
  bool found = false;
  Split(s, [&](unsigned char) { found = true; }, [](std::string_view) {});
  return found;
}

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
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
