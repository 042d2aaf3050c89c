// A panel with bevelled edges and a caption drawn as one line, centred both ways. It
// paints its own background and reports a click of the left mouse button.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class TPanel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)

 public:
  enum TBevelCut { bvNone, bvLowered, bvRaised };

  explicit TPanel(QWidget* parent = nullptr);

  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  void SetBevelOuter(TBevelCut cut) { bevelOuter_ = cut; update(); }
  void SetBevelInner(TBevelCut cut) { bevelInner_ = cut; update(); }
  void SetBevelWidth(int pixels) { bevelWidth_ = pixels; update(); }
  void SetColor(const QColor& color) { color_ = color; update(); }

  // The area inside the bevels that the caption may use.
  QRect CaptionRect() const;
  // The caption as it is painted: line breaks do not start new lines but show as
  // gaps, and a caption wider than CaptionRect() loses its middle to an ellipsis.
  QString DisplayedCaption() const;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString caption_;
  TBevelCut bevelOuter_ = bvRaised;
  TBevelCut bevelInner_ = bvNone;
  int bevelWidth_ = 1;
  QColor color_;
  bool pressed_ = false;
};
