// SPDX-License-Identifier: MIT
// A panel with bevelled edges and a caption centred both ways, a line of the caption
// to a line on the panel. It paints its own background and reports a click of the
// left mouse button, or Space, Return or Enter while it has the keyboard focus.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace mox::qt {

class TPanel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)

 public:
  enum TBevelCut { bvNone, bvLowered, bvRaised };

  explicit TPanel(QWidget* parent = nullptr);

  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  void SetBevelOuter(TBevelCut cut) {
    bevelOuter_ = cut;
    update();
  }
  void SetBevelInner(TBevelCut cut) {
    bevelInner_ = cut;
    update();
  }
  void SetBevelWidth(int pixels) {
    bevelWidth_ = pixels;
    update();
  }
  void SetColor(const QColor& color) {
    color_ = color;
    update();
  }

  // While files the window would take are dragged over it, the panel shows the
  // design's files-over colour instead of its own.
  bool FilesOver() const { return filesOver_; }
  void SetFilesOver(bool over) {
    if (filesOver_ == over) return;
    filesOver_ = over;
    update();
  }

  // The area inside the bevels that the caption may use.
  QRect CaptionRect() const;
  // The caption as it is painted, its lines joined by '\n': empty lines are left
  // out, a line wider than CaptionRect() loses its middle to an ellipsis, and when
  // there are more lines than fit, the last line that fits tells how many more there are.
  QString DisplayedCaption() const;
  // The last line when `hidden` lines do not fit.
  static QString MoreLines(qsizetype hidden);

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString caption_;
  TBevelCut bevelOuter_ = bvRaised;
  TBevelCut bevelInner_ = bvNone;
  int bevelWidth_ = 1;
  QColor color_;
  bool pressed_ = false;
  bool filesOver_ = false;
};

}  // namespace mox::qt
