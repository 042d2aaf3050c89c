// SPDX-License-Identifier: MIT
#include "window/qt/gradient_controls.h"

#include <QDialog>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>

namespace mox::qt {

namespace {

namespace design = mox::window::design;

// Captions on the light faces stay dark whatever the desktop's colours are.
const QColor kCaptionColor = ToQColor(design::Black);

// The colours run over the whole of `r`, so a caller that fills a smaller area inside it sees
// slightly less than the full range. Every type but gtVertical runs from left to right.
QLinearGradient FaceGradient(const QRectF& r, TGradientType type, const QColor& from, const QColor& to) {
  QLinearGradient g = type == gtVertical ? QLinearGradient(r.topLeft(), r.bottomLeft())
                                         : QLinearGradient(r.topLeft(), r.topRight());
  g.setColorAt(0, from);
  g.setColorAt(1, to);
  return g;
}

// A dotted rectangle with every other pixel set, as keyboard focus is shown.
void DrawFocusRect(QPainter& p, const QRect& r, const QColor& color) {
  QPen pen(color, 1);
  pen.setCosmetic(true);
  pen.setDashPattern({1, 1});
  // The caller's pen, brush and render hints come back at restore(), so this can be called in the
  // middle of a paint handler.
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // A one-pixel outline covers one column and one row more than the rectangle's size; without the
  // -1 a 10-pixel-wide `r` would be drawn 11 pixels wide.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.restore();
}

void DrawCaption(QPainter& p, const QRect& r, int flags, const QString& text, bool shadow, const QColor& shadowColor,
                 const QColor& color) {
  // The shadow goes first, one pixel right and down, so that the caption covers it where they
  // overlap.
  if (shadow) {
    p.setPen(shadowColor);
    p.drawText(r.translated(1, 1), flags, text);
  }
  p.setPen(color);
  p.drawText(r, flags, text);
}

}  // namespace

// ---- fade ---------------------------------------------------------------------

namespace {

mox::window::FadeSpeed SharedSpeed(TFadeSpeed speed) {
  switch (speed) {
    case fsNone:
      return mox::window::FadeSpeed::None;
    case fsSlow:
      return mox::window::FadeSpeed::Slow;
    case fsMedium:
      return mox::window::FadeSpeed::Medium;
    case fsFast:
      return mox::window::FadeSpeed::Fast;
  }
  // Reached only by a value outside the enumeration, which then counts as no fade.
  return mox::window::FadeSpeed::None;
}

// The shared face holds red, green and blue only, so an alpha in either colour is lost here.
mox::window::Face SharedFace(const TRbFace& face) { return {ToRgb(face.From), ToRgb(face.To)}; }

TRbFace QtFace(const mox::window::Face& face) { return {ToQColor(face.from), ToQColor(face.to)}; }

}  // namespace

TRbFade::TRbFade(QWidget* control) : control_(control) {
  timer_.setInterval(TickMs);
  connect(&timer_, &QTimer::timeout, this, &TRbFade::Step);
  // Brings the shared fade into line with the initial value of speed_; the timer stays idle until
  // FadeTo() starts it.
  fade_.SetSpeed(SharedSpeed(speed_));
}

int TRbFade::Steps(TFadeSpeed speed) { return mox::window::Fade::Steps(SharedSpeed(speed)); }

void TRbFade::SetSpeed(TFadeSpeed speed) {
  speed_ = speed;
  fade_.SetSpeed(SharedSpeed(speed));
}

// The faces are kept as Qt colours too, so that a colour Qt holds in another form
// (an alpha, another colour model) comes back as it was given when no fade mixed it.
void TRbFade::FadeTo(const TRbFace& target) {
  // Compared with the target, not with the colour now showing: asking again for the same face
  // during a fade neither restarts nor delays it.
  if (target == target_) return;
  // A hidden control has nothing to animate; it shows the right face when it appears.
  if (fade_.FadeTo(SharedFace(target), control_->isVisible())) {
    target_ = target;
    timer_.start();
    return;
  }
  JumpTo(target);
}

void TRbFade::JumpTo(const TRbFace& face) {
  // Stopped first, so that no later tick of a fade under way replaces the face set here.
  timer_.stop();
  fade_.JumpTo(SharedFace(face));
  current_ = target_ = face;
  control_->update();
}

void TRbFade::Step() {
  // On the last step the target is taken as it was given, not converted back from the shared
  // colours.
  if (!fade_.Step()) {
    timer_.stop();
    current_ = target_;
  } else {
    current_ = QtFace(fade_.Current());
  }
  control_->update();
  // Comes after current_ is updated, and for the last step as well; JumpTo() does not emit it.
  emit Stepped();
}

// ---- push button --------------------------------------------------------------

TRbButton::TRbButton(QWidget* parent) : TRbControl<QPushButton>(parent) {
  connect(this, &QAbstractButton::toggled, this, [this] { UpdateFace(); });
  connect(this, &QAbstractButton::clicked, this, [this] {
    // With a result of 0 a click leaves the dialog open. Otherwise it ends the dialog with that
    // result, and in a window that is not a QDialog it does nothing.
    if (modalResult_ == 0) return;
    if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->done(modalResult_);
  });
}

// A non-zero index makes the button checkable and ties it to the siblings with the same index; 0
// makes it a plain push button, which SetDown() and nextCheckState() leave alone.
void TRbButton::SetGroupIndex(int index) {
  groupIndex_ = index;
  setCheckable(index != 0);
  if (index == 0) setChecked(false);
}

void TRbButton::SetDown(bool down) {
  if (groupIndex_ == 0) return;  // a plain push button is never held down
  // This button goes down before the others come up, so a slot on its toggled signal can still
  // find the previous one checked.
  setChecked(down);
  if (!down || !parentWidget()) return;
  // Only direct children of the same parent are searched: the same index under another parent is a
  // separate group.
  for (TRbButton* other : parentWidget()->findChildren<TRbButton*>(Qt::FindDirectChildrenOnly)) {
    if (other != this && other->groupIndex_ == groupIndex_) other->setChecked(false);
  }
}

void TRbButton::keyPressEvent(QKeyEvent* event) {
  // In a dialog, an auto-default button already takes Return; elsewhere a push
  // button ignores it, and the window would never hear of it.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Enter on the numeric keypad carries KeypadModifier, so that one is masked out; with Ctrl,
  // Shift or Alt the key is left to the base class.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (enter && plain && !autoDefault()) {
    event->accept();
    // Repeats are accepted but do not click, so holding the key down gives one click and the
    // repeats do not travel on to the parent.
    if (!event->isAutoRepeat()) click();
    return;
  }
  TRbControl<QPushButton>::keyPressEvent(event);
}

// QAbstractButton calls this on a click in place of its own toggling. Clicking a button that is
// already down releases it only with allowAllUp_; otherwise the group keeps one button down.
void TRbButton::nextCheckState() {
  if (groupIndex_ == 0) return;
  if (isChecked()) {
    if (allowAllUp_) setChecked(false);
    return;
  }
  SetDown(true);
}

void TRbButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  const TRbFace& face = fade_.Current();

  // Face inside a one-pixel border whose corner pixels stay open, for a softened edge.
  p.fillRect(r.adjusted(1, 1, -1, -1), FaceGradient(r, gradientType_, face.From, face.To));
  QPen border(colors_.BorderColor, 1);
  if (gradientBorder_) {
    // The gradient border starts halfway between the border colour and the face's first colour and
    // ends in the full border colour.
    const QColor top = ToQColor(mox::window::Mix(ToRgb(colors_.BorderColor), ToRgb(face.From), 0.5));
    border = QPen(QBrush(FaceGradient(r, gradientType_, top, colors_.BorderColor)), 1);
  }
  p.setPen(border);
  // QRect's right() and bottom() are the last pixel inside: at 100 by 30 they are 99 and 29, and
  // the top line covers columns 1 to 98, leaving the corners open.
  const int x1 = r.left(), y1 = r.top(), x2 = r.right(), y2 = r.bottom();
  p.drawLine(x1 + 1, y1, x2 - 1, y1);
  p.drawLine(x1 + 1, y2, x2 - 1, y2);
  p.drawLine(x1, y1 + 1, x1, y2 - 1);
  p.drawLine(x2, y1 + 1, x2, y2 - 1);

  // Glyph and caption as one block, centred, the glyph on the side Layout names.
  const QString caption = showCaption_ ? text() : QString();
  // Measured with the same mnemonic flag as it is drawn with, so the "&" of a shortcut takes up no
  // width.
  const QSize textSize = caption.isEmpty() ? QSize() : fontMetrics().size(Qt::TextShowMnemonic, caption);
  const QSize glyphSize = icon().isNull() ? QSize() : iconSize();
  // The spacing counts only between two parts; a lone glyph or caption would otherwise sit off
  // centre.
  const int gap = (textSize.isEmpty() || glyphSize.isEmpty()) ? 0 : spacing_;
  const bool across = layout_ == blGlyphLeft || layout_ == blGlyphRight;
  const QSize block = across ? QSize(glyphSize.width() + gap + textSize.width(),
                                     qMax(glyphSize.height(), textSize.height()))
                             : QSize(qMax(glyphSize.width(), textSize.width()),
                                     glyphSize.height() + gap + textSize.height());
  // center() rounds down for even sizes, hence the + 1. With a width of 100, a 16-pixel glyph, a
  // gap of 4 and a 20-pixel caption, the block is 40 wide and starts at 49 - 20 + 1 = 30, filling
  // 30 to 69.
  const QRect content(r.center().x() - block.width() / 2 + 1, r.center().y() - block.height() / 2 + 1, block.width(),
                      block.height());
  QRect glyphRect, textRect;
  switch (layout_) {
    case blGlyphLeft:
      glyphRect = QRect(QPoint(content.left(), content.center().y() - glyphSize.height() / 2), glyphSize);
      // The text gets the block's full height, so centring it also lines it up with a taller
      // glyph. In the example above it starts at 30 + 16 + 4 = 50.
      textRect = QRect(content.left() + glyphSize.width() + gap, content.top(), textSize.width(), content.height());
      break;
    case blGlyphRight:
      textRect = QRect(content.left(), content.top(), textSize.width(), content.height());
      // right() is the last column inside, so the + 1 makes the glyph end exactly there: 16 pixels
      // up to column 69 start at 54.
      glyphRect = QRect(QPoint(content.right() - glyphSize.width() + 1, content.center().y() - glyphSize.height() / 2),
                        glyphSize);
      break;
    case blGlyphTop:
      glyphRect = QRect(QPoint(content.center().x() - glyphSize.width() / 2, content.top()), glyphSize);
      textRect = QRect(content.left(), content.top() + glyphSize.height() + gap, content.width(), textSize.height());
      break;
    case blGlyphBottom:
      textRect = QRect(content.left(), content.top(), content.width(), textSize.height());
      glyphRect = QRect(QPoint(content.center().x() - glyphSize.width() / 2, content.bottom() - glyphSize.height() + 1),
                        glyphSize);
      break;
  }
  if (!glyphSize.isEmpty()) {
    // AlignCenter matters when the icon has no pixmap as large as iconSize() and paints a smaller
    // one.
    icon().paint(&p, glyphRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
  }
  if (!caption.isEmpty()) {
    const QColor color = CaptionColor(kCaptionColor);
    DrawCaption(p, textRect, Qt::AlignCenter | Qt::TextShowMnemonic, caption, textShadow_, colors_.TextShadow, color);
  }

  if (showFocusRect_ && hasFocus()) DrawFocusRect(p, r.adjusted(3, 3, -3, -3), kCaptionColor);
}

// ---- radio button -------------------------------------------------------------

TRbRadioButton::TRbRadioButton(QWidget* parent) : TRbControl<QRadioButton>(parent) { showFocusRect_ = false; }

QRect TRbRadioButton::MarkRect() const {
  const int size = radioType_ == rsLarge ? design::LargeRadioMark : design::SmallRadioMark;
  // One pixel in from the left and centred in height, rounding down: a 13-pixel mark in a height
  // of 20 starts at 3.
  return QRect(1, (height() - size) / 2, size, size);
}

QColor TRbRadioButton::CaptionShadowColor() const {
  // The caption sits on the window's own colour, in the window's text colour: a
  // white shadow under light text on a dark window only blurs it.
  const QColor window = palette().color(QPalette::Window);
  if (window.lightness() >= 128) return colors_.TextShadow;
  // darker(250) divides the colour's HSV value by 2.5, so a background of value 50 gets a shadow
  // of value 20.
  return window.darker(250);
}

void TRbRadioButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect mark = MarkRect();
  const TRbFace& face = fade_.Current();

  p.setRenderHint(QPainter::Antialiasing, true);
  // Half a pixel in on each side, the one-pixel outline runs through pixel centres: it stays sharp
  // and inside the mark.
  const QRectF circle = QRectF(mark).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(borderLinesColor_, 1));
  p.setBrush(FaceGradient(circle, gtVertical, face.From, face.To));
  p.drawEllipse(circle);
  if (isChecked()) {
    // RadioDot is the diameter in a large mark and shrinks in proportion for a small one;
    // drawEllipse() below takes radii, hence the halves.
    const double dot = mark.width() * design::RadioDot / static_cast<double>(design::LargeRadioMark);
    p.setPen(Qt::NoPen);
    p.setBrush(checkColor_);
    p.drawEllipse(QRectF(mark).center(), dot / 2, dot / 2);
  }
  p.setRenderHint(QPainter::Antialiasing, false);

  // Without a caption there is no focus rectangle either, as that is drawn around the text.
  if (!showCaption_ || text().isEmpty()) return;
  const int left = mark.right() + 1 + spacing_;
  const QRect textArea(left, 0, width() - left, height());
  const QColor color = CaptionColor(palette().color(QPalette::WindowText));
  const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
  DrawCaption(p, textArea, flags, text(), textShadow_, CaptionShadowColor(), color);
  if (showFocusRect_ && hasFocus()) {
    // Measured with the flags used for drawing, so it follows the text and not the whole area. The
    // clipping to rect() keeps the right edge visible when the caption is wider than the control.
    const QRect used = fontMetrics().boundingRect(textArea, flags, text());
    DrawFocusRect(p, used.adjusted(-1, 0, 2, 1).intersected(rect()), palette().color(QPalette::WindowText));
  }
}

}  // namespace mox::qt
