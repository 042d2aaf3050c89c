// SPDX-License-Identifier: MIT
// The fade of a gradient control's face from one pair of colours to another, a
// step per timer tick. The control owns the timer and paints Current(); this only
// counts the steps and mixes the colours.
#pragma once

#include "window/logic/design.h"

namespace mox::window {

enum class FadeSpeed { None, Slow, Medium, Fast };

struct Face {
  design::Rgb from, to;
  friend bool operator==(const Face&, const Face&) = default;
};

// `t` of the way from `from` to `to`, each channel rounded to the nearest.
design::Rgb Mix(design::Rgb from, design::Rgb to, double t);

class Fade {
 public:
  // Timer ticks from one face to the next; None switches at once.
  static int Steps(FadeSpeed speed);
  static constexpr int TickMs = 15;

  void SetSpeed(FadeSpeed speed) { speed_ = speed; }
  FadeSpeed Speed() const { return speed_; }

  // Starts a fade from the face shown now. An unchanged target keeps a running fade.
  // Returns true when the caller's timer must run; false when nothing changed or,
  // for `animate` false (a hidden control) or no steps, when the face jumped there.
  bool FadeTo(const Face& target, bool animate = true);
  void JumpTo(const Face& face);
  // One tick. Returns true while more ticks are due.
  bool Step();

  const Face& Current() const { return current_; }
  const Face& Target() const { return target_; }
  bool Running() const { return running_; }

 private:
  FadeSpeed speed_ = FadeSpeed::Medium;
  Face start_{}, current_{}, target_{};
  int step_ = 0;
  bool running_ = false;
};

// The three faces of a control, in the design's colours or, for a window that keeps
// its colours in its toolkit's own form, in those.
template <typename F>
struct SchemeOf {
  F normal, over, clicked;
};
using Scheme = SchemeOf<Face>;
inline constexpr Scheme WindowScheme{{design::DefaultFrom, design::DefaultTo},
                                     {design::OverFrom, design::OverTo},
                                     {design::ClickedFrom, design::ClickedTo}};

// The face of a control's state: pressed wins over the mouse over it.
template <typename F>
F StateFace(const SchemeOf<F>& scheme, bool pressed, bool hovered) {
  if (pressed) return scheme.clicked;
  if (hovered) return scheme.over;
  return scheme.normal;
}

// The same for a control that may be disabled: a disabled control shows its normal
// face, whatever the mouse or a key held down did to it.
template <typename F>
F StateFace(const SchemeOf<F>& scheme, bool enabled, bool pressed, bool hovered) {
  if (!enabled) return scheme.normal;
  return StateFace(scheme, pressed, hovered);
}

// The drop panel's colour: its own, or another while files it would take are dragged
// over it.
inline design::Rgb PanelColor(bool filesOver) { return filesOver ? design::PanelFilesOver : design::PanelFace; }

}  // namespace mox::window
