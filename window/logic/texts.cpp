// SPDX-License-Identifier: MIT
#include "window/logic/texts.h"

#include <cstdio>

namespace mox::window::texts {

std::string CheckedOk(std::uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X OK", static_cast<unsigned>(crc));
  return text;
}

std::string MoreLines(std::size_t hidden) { return "\u2026 \uc678 " + std::to_string(hidden) + "\uac1c"; }

}  // namespace mox::window::texts
