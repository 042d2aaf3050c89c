// SPDX-License-Identifier: MIT
// The design's colours (window/logic/design.h) as Qt colours and back: the one place
// where the Qt window turns the one into the other.
#pragma once

#include <QColor>
#include <cstdint>

#include "window/logic/design.h"

namespace mox::qt {

// An opaque Qt colour of the same red, green and blue.
inline QColor ToQColor(const mox::window::design::Rgb& rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

// The red, green and blue of `color`, whatever form Qt holds it in; the alpha is dropped.
inline mox::window::design::Rgb ToRgb(const QColor& color) {
  return {static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
          static_cast<std::uint8_t>(color.blue())};
}

}  // namespace mox::qt
