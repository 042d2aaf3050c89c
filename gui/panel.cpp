#include "gui/panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>

namespace {

// Captions on the panel's own background stay dark whatever the desktop's colours are.
const QColor kCaptionColor(0, 0, 0);
constexpr int kCaptionMargin = 2;

}  // namespace

TPanel::TPanel(QWidget* parent) : QWidget(parent), color_(palette().color(QPalette::Window)) {}

void TPanel::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

// With the default single bevel of width 1 the inset is 2 + 1 = 3, so a 100 by 40 panel leaves 94
// by 34.
QRect TPanel::CaptionRect() const {
  int inset = kCaptionMargin;
  if (bevelOuter_ != bvNone) inset += bevelWidth_;
  if (bevelInner_ != bvNone) inset += bevelWidth_;
  return rect().adjusted(inset, inset, -inset, -inset);
}

QString TPanel::DisplayedCaption() const {
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  const QString line = caption_.split(lineBreak, Qt::SkipEmptyParts).join(QStringLiteral("  "));
  return fontMetrics().elidedText(line, Qt::ElideMiddle, CaptionRect().width());
}

void TPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), color_);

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

  p.setPen(kCaptionColor);
  p.drawText(CaptionRect(), Qt::AlignCenter | Qt::TextSingleLine, DisplayedCaption());
}

void TPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  QWidget::mousePressEvent(event);
}

void TPanel::mouseReleaseEvent(QMouseEvent* event) {
  // Worked out before pressed_ is cleared: a press that began elsewhere, or a release outside the
  // panel, is no click.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) pressed_ = false;
  QWidget::mouseReleaseEvent(event);
  if (click) emit clicked();
}
