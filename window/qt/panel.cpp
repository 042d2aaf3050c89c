// SPDX-License-Identifier: MIT
#include "window/qt/panel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "window/logic/design.h"
#include "window/logic/fade.h"
#include "window/logic/names.h"
#include "window/logic/texts.h"
#include "window/qt/colors.h"

namespace mox::qt {

namespace {

// Captions on the panel's own background stay dark whatever the desktop's colours are.
const QColor kCaptionColor = ToQColor(mox::window::design::Black);
const QColor kDisabledCaptionColor = ToQColor(mox::window::design::Gray);
constexpr int kCaptionMargin = 2;

}  // namespace

TPanel::TPanel(QWidget* parent) : QWidget(parent), color_(palette().color(QPalette::Window)) {}

void TPanel::SetCaption(const QString& caption) {
  caption_ = caption;
  setAccessibleDescription(caption);  // what a screen reader reads out after the name
  update();
}

QRect TPanel::CaptionRect() const {
  int inset = kCaptionMargin;
  if (bevelOuter_ != bvNone) inset += bevelWidth_;
  if (bevelInner_ != bvNone) inset += bevelWidth_;
  return rect().adjusted(inset, inset, -inset, -inset);
}

QString TPanel::MoreLines(qsizetype hidden) {
  return QString::fromStdString(mox::window::texts::MoreLines(static_cast<std::size_t>(hidden)));
}

QString TPanel::DisplayedCaption() const {
  const QFontMetrics metrics = fontMetrics();
  const QRect room = CaptionRect();
  const int fit = room.height() / std::max(1, metrics.lineSpacing());
  QStringList lines;
  for (const std::string& line :
       mox::window::PanelLines(caption_.toStdString(), static_cast<std::size_t>(std::max(fit, 0)))) {
    lines << metrics.elidedText(QString::fromStdString(line), Qt::ElideMiddle, room.width());
  }
  return lines.join(QChar('\n'));
}

void TPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), filesOver_ ? ToQColor(mox::window::PanelColor(true)) : color_);

  const QColor light = palette().color(QPalette::Light);
  const QColor dark = palette().color(QPalette::Dark);
  QRect r = rect();
  auto bevel = [&](TBevelCut cut) {
    if (cut == bvNone) return;
    const QColor topLeft = cut == bvRaised ? light : dark;
    const QColor bottomRight = cut == bvRaised ? dark : light;
    for (int i = 0; i < bevelWidth_; ++i) {
      p.setPen(topLeft);
      p.drawLine(r.left(), r.top(), r.right(), r.top());
      p.drawLine(r.left(), r.top(), r.left(), r.bottom());
      p.setPen(bottomRight);
      p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
      p.drawLine(r.right(), r.top(), r.right(), r.bottom());
      r.adjust(1, 1, -1, -1);
    }
  };
  bevel(bevelOuter_);
  bevel(bevelInner_);

  p.setPen(isEnabled() ? kCaptionColor : kDisabledCaptionColor);
  p.drawText(CaptionRect(), Qt::AlignCenter, DisplayedCaption());

  if (hasFocus()) {
    // A dotted line inside the bevels, every other pixel set, as keyboard focus is shown.
    QPen pen(kCaptionColor, 1);
    pen.setCosmetic(true);
    pen.setDashPattern({1, 1});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(CaptionRect().adjusted(0, 0, -1, -1));
  }
}

void TPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  QWidget::mousePressEvent(event);
}

void TPanel::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) pressed_ = false;
  QWidget::mouseReleaseEvent(event);
  if (click) emit clicked();
}

void TPanel::keyPressEvent(QKeyEvent* event) {
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (plain && !event->isAutoRepeat()) {
        event->accept();
        emit clicked();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void TPanel::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TPanel::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void TPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

}  // namespace mox::qt
