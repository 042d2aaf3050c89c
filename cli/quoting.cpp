#include "cli/quoting.h"

#include <cstdio>

namespace mox::cli {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool HasControl(std::string_view s) {
  for (char c : s)
    if (IsControl(static_cast<unsigned char>(c))) return true;
  return false;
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
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += ch;
    } else if (IsControl(c)) {
      AppendEscape(out, c);
    } else {
      out += ch;
    }
  }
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
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsControl(c))
      AppendEscape(out, c);
    else
      out += ch;
  }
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
