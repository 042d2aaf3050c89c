// SPDX-License-Identifier: MIT
#include "window/logic/fade.h"

#include <cmath>

namespace mox::window {

// Mixes colours and counts the steps of a fade. FadeTo or JumpTo sets the faces, then each Step
// moves current_ from start_ towards target_.
design::Rgb Mix(design::Rgb from, design::Rgb to, double t) {
  auto channel = [t](std::uint8_t a, std::uint8_t b) {
    // The difference is a signed int, so channels can fall too: 255 to 175 at t = 0.5 gives 255 -
    // 40 = 215.
    return static_cast<std::uint8_t>(a + std::lround((b - a) * t));
  };
  return {channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b)};
}

int Fade::Steps(FadeSpeed speed) {
  switch (speed) {
    case FadeSpeed::None:
      return 0;
    case FadeSpeed::Slow:
      return 20;
    case FadeSpeed::Medium:
      return 10;
    case FadeSpeed::Fast:
      return 5;
  }
  return 0;
}

bool Fade::FadeTo(const Face& target, bool animate) {
  if (target == target_) return false;
  if (!animate || Steps(speed_) == 0) {
    JumpTo(target);
    return false;
  }
  // Starting from current_ avoids a jump in colour when a running fade is turned to another
  // target.
  start_ = current_;
  target_ = target;
  step_ = 0;
  running_ = true;
  return true;
}

void Fade::JumpTo(const Face& face) {
  start_ = current_ = target_ = face;
  step_ = 0;
  running_ = false;
}

bool Fade::Step() {
  if (!running_) return false;
  const int steps = Steps(speed_);
  ++step_;
  // Testing with >= also ends the fade when SetSpeed lowered the count midway, and keeps a count
  // of 0 out of the division.
  if (step_ >= steps) {
    current_ = target_;
    running_ = false;
  } else {
    const double t = static_cast<double>(step_) / steps;
    current_ = {Mix(start_.from, target_.from, t), Mix(start_.to, target_.to, t)};
  }
  return running_;
}

}  // namespace mox::window
