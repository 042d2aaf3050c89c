// SPDX-License-Identifier: MIT
#include "window/logic/texts.h"

#include <cstdio>

namespace mox::window::texts {

std::string CheckedOk(std::uint32_t crc) {
  // Needs 14 bytes: 2 for "0x", 8 digits, 3 for " OK" and the terminating NUL. %08X pads with
  // zeros, so 0x1A2B gives "0x00001A2B OK".
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X OK", static_cast<unsigned>(crc));
  return text;
}

std::string AboutText(std::string_view version) {
  std::string text = "drovask's MOXSHIFT\n\ubc84\uc804 ";
  text += version;
  text += "\n\nMIT \ub77c\uc774\uc120\uc2a4\ub85c \ubc30\ud3ec\ub429\ub2c8\ub2e4.\n";
  text += ProjectUrl;
  return text;
}

std::string MoreLines(std::size_t hidden) { return "\u2026 \uc678 " + std::to_string(hidden) + "\uac1c"; }

}  // namespace mox::window::texts
