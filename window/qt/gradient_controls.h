// SPDX-License-Identifier: MIT
// Gradient-drawn push and radio buttons. Both paint a face that fades between three
// gradients (default, mouse over, pressed) on a timer, draw their caption with a
// one-pixel shadow, and otherwise behave as the Qt buttons they are built on, except
// that Return and Enter click a push button that has the focus, as Space does.
#pragma once

#include <QColor>
#include <QEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "window/logic/design.h"
#include "window/logic/fade.h"
#include "window/qt/colors.h"

namespace mox::qt {

// The colours of an Rb control's face; a control starts with the window's design.
struct TRbColors {
  QColor DefaultFrom = ToQColor(mox::window::design::DefaultFrom);
  QColor DefaultTo = ToQColor(mox::window::design::DefaultTo);
  QColor OverFrom = ToQColor(mox::window::design::OverFrom);
  QColor OverTo = ToQColor(mox::window::design::OverTo);
  QColor ClickedFrom = ToQColor(mox::window::design::ClickedFrom);
  QColor ClickedTo = ToQColor(mox::window::design::ClickedTo);
  // The caption's colour under the mouse when HotTrack is on.
  QColor HotTrack = ToQColor(mox::window::design::HotTrack);
  QColor BorderColor = ToQColor(mox::window::design::BorderColor);
  // On a dark window, radio captions take a dark shadow instead.
  QColor TextShadow = ToQColor(mox::window::design::TextShadow);
};

// How many steps a fade takes; fsNone switches the face at once.
enum TFadeSpeed { fsNone, fsSlow, fsMedium, fsFast };
enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
enum TGradientType { gtVertical, gtHorizontal };
enum TRadioType { rsSmall, rsLarge };

// A pair of gradient end colours.
struct TRbFace {
  QColor From;
  QColor To;
  friend bool operator==(const TRbFace& a, const TRbFace& b) { return a.From == b.From && a.To == b.To; }
};

// The face a control shows, moving towards the face of its state one timer tick at a
// time. Each step asks the control for a repaint and nothing more.
class TRbFade : public QObject {
  Q_OBJECT
 public:
  explicit TRbFade(QWidget* control);

  static int Steps(TFadeSpeed speed);  // timer ticks from one face to the next
  static constexpr int TickMs = mox::window::Fade::TickMs;

  void SetSpeed(TFadeSpeed speed);
  TFadeSpeed Speed() const { return speed_; }
  // Starts a fade from the face shown now; an unchanged target keeps a running fade.
  void FadeTo(const TRbFace& target);
  // Shows `face` at once.
  void JumpTo(const TRbFace& face);
  const TRbFace& Current() const { return current_; }
  const TRbFace& Target() const { return target_; }
  bool Running() const { return timer_.isActive(); }

 signals:
  void Stepped();  // after every tick, with Current() updated

 private:
  void Step();

  QWidget* control_;
  QTimer timer_;
  TFadeSpeed speed_ = fsMedium;
  mox::window::Fade fade_;  // counts the steps and mixes the colours
  TRbFace current_, target_;
};

// What both Rb controls share: the colour scheme, the fade between the faces of the
// states, and the caption settings. `Button` is the Qt button class underneath.
template <typename Button>
class TRbControl : public Button {
 public:
  explicit TRbControl(QWidget* parent) : Button(parent) {
    fade_.JumpTo(StateFace());
    QObject::connect(this, &QAbstractButton::pressed, this, [this] { UpdateFace(); });
    QObject::connect(this, &QAbstractButton::released, this, [this] { UpdateFace(); });
  }

  const TRbColors& Colors() const { return colors_; }
  void SetColors(const TRbColors& colors) {
    colors_ = colors;
    fade_.JumpTo(StateFace());
  }
  TFadeSpeed FadeSpeed() const { return fade_.Speed(); }
  void SetFadeSpeed(TFadeSpeed speed) { fade_.SetSpeed(speed); }
  bool HotTrack() const { return hotTrack_; }
  void SetHotTrack(bool on) { Set(hotTrack_, on); }
  bool TextShadow() const { return textShadow_; }
  void SetTextShadow(bool on) { Set(textShadow_, on); }
  bool ShowCaption() const { return showCaption_; }
  void SetShowCaption(bool on) { Set(showCaption_, on); }
  int Spacing() const { return spacing_; }
  void SetSpacing(int pixels) { Set(spacing_, pixels); }
  bool ShowFocusRect() const { return showFocusRect_; }
  void SetShowFocusRect(bool on) { Set(showFocusRect_, on); }

  const TRbFade& Fade() const { return fade_; }

 protected:
  // True while the control shows its pressed face.
  virtual bool Pressed() const { return this->isDown(); }

  TRbFace StateFace() const {
    const mox::window::SchemeOf<TRbFace> faces{{colors_.DefaultFrom, colors_.DefaultTo},
                                               {colors_.OverFrom, colors_.OverTo},
                                               {colors_.ClickedFrom, colors_.ClickedTo}};
    return mox::window::StateFace(faces, this->isEnabled(), Pressed(), hovered_);
  }
  void UpdateFace() { fade_.FadeTo(StateFace()); }

  // The caption's colour: `normal`, grey when disabled, the hot-track colour under
  // the mouse when HotTrack is on.
  QColor CaptionColor(const QColor& normal) const {
    if (!this->isEnabled()) return ToQColor(mox::window::design::Gray);
    return hotTrack_ && hovered_ ? colors_.HotTrack : normal;
  }

  void enterEvent(QEnterEvent* event) override {
    hovered_ = true;
    UpdateFace();
    Button::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    hovered_ = false;
    UpdateFace();
    Button::leaveEvent(event);
  }
  // A control disabled under the mouse or while held down goes back to its normal face.
  void changeEvent(QEvent* event) override {
    Button::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) UpdateFace();
  }
  bool hitButton(const QPoint& pos) const override { return this->rect().contains(pos); }

  template <typename T>
  void Set(T& setting, const T& value) {
    setting = value;
    this->update();
  }

  TRbColors colors_;
  TRbFade fade_{this};
  bool hovered_ = false;
  bool hotTrack_ = false;
  bool textShadow_ = true;
  bool showCaption_ = true;
  int spacing_ = 4;
  bool showFocusRect_ = true;
};

// The properties of TRbControl, for each Rb control to declare to moc, which reads
// no template.
#define MOX_RB_CONTROL_PROPERTIES                                    \
  Q_PROPERTY(TFadeSpeed FadeSpeed READ FadeSpeed WRITE SetFadeSpeed) \
  Q_PROPERTY(bool HotTrack READ HotTrack WRITE SetHotTrack)          \
  Q_PROPERTY(bool TextShadow READ TextShadow WRITE SetTextShadow)    \
  Q_PROPERTY(bool ShowCaption READ ShowCaption WRITE SetShowCaption) \
  Q_PROPERTY(int Spacing READ Spacing WRITE SetSpacing)              \
  Q_PROPERTY(bool ShowFocusRect READ ShowFocusRect WRITE SetShowFocusRect)

class TRbButton : public TRbControl<QPushButton> {
  Q_OBJECT
  MOX_RB_CONTROL_PROPERTIES
  Q_PROPERTY(TButtonLayout Layout READ Layout WRITE SetLayout)
  Q_PROPERTY(TGradientType GradientType READ GradientType WRITE SetGradientType)
  Q_PROPERTY(bool GradientBorder READ GradientBorder WRITE SetGradientBorder)
  Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
  Q_PROPERTY(bool AllowAllUp READ AllowAllUp WRITE SetAllowAllUp)
  Q_PROPERTY(bool Down READ Down WRITE SetDown)
  Q_PROPERTY(int ModalResult READ ModalResult WRITE SetModalResult)

 public:
  explicit TRbButton(QWidget* parent = nullptr);

  TButtonLayout Layout() const { return layout_; }
  void SetLayout(TButtonLayout layout) { Set(layout_, layout); }
  TGradientType GradientType() const { return gradientType_; }
  void SetGradientType(TGradientType type) { Set(gradientType_, type); }
  bool GradientBorder() const { return gradientBorder_; }
  void SetGradientBorder(bool on) { Set(gradientBorder_, on); }
  // Buttons with the same non-zero GroupIndex and the same parent stay down when
  // clicked, one at a time; with AllowAllUp a click lets the down one go up again.
  // GroupIndex 0 is a plain push button.
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int index);
  bool AllowAllUp() const { return allowAllUp_; }
  void SetAllowAllUp(bool on) { allowAllUp_ = on; }
  bool Down() const { return isChecked(); }
  void SetDown(bool down);
  // Non-zero: a click closes the dialog the button sits in with this result.
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int result) { modalResult_ = result; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void nextCheckState() override;
  bool Pressed() const override { return isDown() || isChecked(); }

 private:
  TButtonLayout layout_ = blGlyphLeft;
  TGradientType gradientType_ = gtVertical;
  bool gradientBorder_ = true;
  int groupIndex_ = 0;
  bool allowAllUp_ = false;
  int modalResult_ = 0;
};

class TRbRadioButton : public TRbControl<QRadioButton> {
  Q_OBJECT
  MOX_RB_CONTROL_PROPERTIES
  Q_PROPERTY(QColor BorderLinesColor READ BorderLinesColor WRITE SetBorderLinesColor)
  Q_PROPERTY(QColor CheckColor READ CheckColor WRITE SetCheckColor)
  Q_PROPERTY(TRadioType RadioType READ RadioType WRITE SetRadioType)

 public:
  explicit TRbRadioButton(QWidget* parent = nullptr);

  QColor BorderLinesColor() const { return borderLinesColor_; }
  void SetBorderLinesColor(const QColor& color) { Set(borderLinesColor_, color); }
  QColor CheckColor() const { return checkColor_; }
  void SetCheckColor(const QColor& color) { Set(checkColor_, color); }
  TRadioType RadioType() const { return radioType_; }
  void SetRadioType(TRadioType type) { Set(radioType_, type); }

  // Where the round mark is painted, in widget coordinates.
  QRect MarkRect() const;
  // The colour of the caption's shadow: Colors().TextShadow on a light window; on a
  // dark one, where the caption is light, a shade darker than the window.
  QColor CaptionShadowColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor borderLinesColor_ = ToQColor(mox::window::design::BorderLinesColor);
  QColor checkColor_ = ToQColor(mox::window::design::CheckColor);
  TRadioType radioType_ = rsLarge;
};

}  // namespace mox::qt
