#include "cli/quoting.h"

#include <cstdio>

#include "engine/utf8.h"

namespace mox::cli {
namespace {

// True for a character that a terminal would obey: the C0 controls and DEL; and
// the C1 controls U+0080 to U+009F (CSI among them), as UTF-8 or as a single byte
// 0x80 to 0x9F outside any UTF-8 character, which a terminal in an 8-bit code
// page reads as C1.
bool IsControl(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return lead < 0x20 || lead == 0x7F || (lead >= 0x80 && lead <= 0x9F);
  return character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) <= 0x9F;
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
