// SPDX-License-Identifier: MIT
// Where the window's controls sit and how the gradient controls are coloured, in
// pixels at 96 dots per inch. Every window lays itself out from these, scaled to its
// screen where its toolkit does not do that for it.
#pragma once

#include <cstdint>

namespace mox::window::design {

struct Box {
  int left, top, width, height;
  friend bool operator==(const Box&, const Box&) = default;
};

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr int ClientWidth = 562;
inline constexpr int ClientHeight = 301;

inline constexpr Box BtnMake{44, 32, 89, 37};
inline constexpr Box BtnRecover{156, 32, 89, 37};
inline constexpr Box BtnCheck{268, 32, 89, 37};
// Shown beside the command buttons while work runs.
inline constexpr Box BtnCancel{380, 32, 89, 37};
inline constexpr Box Panel1{32, 160, 497, 117};
inline constexpr Box RbRadioButton1{44, 96, 149, 17};
inline constexpr Box RbRadioButton2{44, 119, 149, 17};
inline constexpr Box LabelSuccess{232, 100, 181, 29};
// Over the status while long work runs.
inline constexpr Box ProgressBar1{232, 104, 181, 21};

// The smallest client area that keeps every control above whole.
inline constexpr int MinClientWidth = Panel1.left + Panel1.width;
inline constexpr int MinClientHeight = Panel1.top + Panel1.height;
static_assert(MinClientWidth >= BtnCancel.left + BtnCancel.width &&
              MinClientWidth >= LabelSuccess.left + LabelSuccess.width &&
              MinClientWidth >= RbRadioButton1.left + RbRadioButton1.width);
static_assert(MinClientHeight >= RbRadioButton2.top + RbRadioButton2.height);

// Font heights in pixels: the window's text, and the status label's bold text.
inline constexpr int FontPixels = 11;
inline constexpr int StatusFontPixels = 21;

inline constexpr Rgb White{255, 255, 255};
inline constexpr Rgb Black{0, 0, 0};
inline constexpr Rgb Gray{128, 128, 128};
inline constexpr Rgb Blue{0, 0, 255};
inline constexpr Rgb Green{0, 128, 0};

// The faces of the push and radio buttons: default, under the mouse, pressed.
inline constexpr Rgb DefaultFrom = White;
inline constexpr Rgb DefaultTo{175, 190, 209};
inline constexpr Rgb OverFrom = White;
inline constexpr Rgb OverTo{118, 148, 190};
inline constexpr Rgb ClickedFrom{214, 207, 198};
inline constexpr Rgb ClickedTo{247, 243, 235};
inline constexpr Rgb HotTrack = Blue;
inline constexpr Rgb BorderColor = Gray;
inline constexpr Rgb TextShadow = White;
inline constexpr Rgb CheckColor = Green;
inline constexpr Rgb BorderLinesColor = Gray;
inline constexpr Rgb StatusColor = Gray;  // the status label's text
// The drop panel's face, and its face while files it would take are dragged over it.
inline constexpr Rgb PanelFace = White;
inline constexpr Rgb PanelFilesOver{222, 231, 244};

inline constexpr int ButtonSpacing = 2;
inline constexpr int RadioSpacing = 3;
inline constexpr int LargeRadioMark = 15;  // the round mark's diameter
inline constexpr int SmallRadioMark = 11;
// The check dot's diameter in the large mark; in another mark it keeps its share.
inline constexpr int RadioDot = 7;

}  // namespace mox::window::design
