// SPDX-License-Identifier: MIT
// The painted controls: gradient faces and their fades, focus rectangles, the radio
// mark and the shadow of its caption, grouped push buttons, the keys that click a
// button or the panel, and the panel's caption, a line for each name.
#include <climits>

#include <QDialog>
#include <QEnterEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "window/logic/design.h"
#include "window/qt/application.h"
#include "window/qt/colors.h"
#include "window/qt/gradient_controls.h"
#include "window/qt/panel.h"

using namespace mox::qt;

namespace mox::test {

namespace {

namespace design = mox::window::design;

// The colour scheme the window gives its Rb controls.
TRbColors Scheme() {
  // Both the default and the hover gradient start from white, so a fade between them moves the
  // lower colour only, from (175, 190, 209) to (118, 148, 190). The clicked lower colour is
  // lighter than both, which lets the tests tell the three faces apart by `To` alone.
  TRbColors c;
  c.DefaultFrom = QColor(255, 255, 255);
  c.DefaultTo = QColor(175, 190, 209);
  c.OverFrom = QColor(255, 255, 255);
  c.OverTo = QColor(118, 148, 190);
  c.ClickedFrom = QColor(214, 207, 198);
  c.ClickedTo = QColor(247, 243, 235);
  c.HotTrack = QColor(0, 0, 255);
  c.BorderColor = QColor(128, 128, 128);
  c.TextShadow = QColor(255, 255, 255);
  return c;
}

// The tolerance is inclusive and holds for each channel on its own: with 8, a grey of 128 matches
// anything from 120 to 136 in red, green and blue. Alpha is not compared.
bool Near(QColor a, QColor b, int tolerance) {
  return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
         qAbs(a.blue() - b.blue()) <= tolerance;
}

QString Describe(QColor c) { return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

// The darkest pixel of `image` inside `area`.
QColor Darkest(const QImage& image, const QRect& area) {
  // Starting from white means that an empty or all-white area gives white. The strict comparison
  // below keeps the first of several equally dark pixels.
  QColor darkest(255, 255, 255);
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence `<=` in
  // both loops.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixelColor(x, y).lightness() < darkest.lightness()) darkest = image.pixelColor(x, y);
    }
  }
  return darkest;
}

// Hands the enter event straight to the widget, so hovering does not depend on where the real
// pointer is. sendEvent returns after the event is handled, which is why the event can live on the
// stack.
void SendEnter(QWidget& w) {
  const QPointF local(w.width() / 2.0, w.height() / 2.0);
  QEnterEvent enter(local, local, w.mapToGlobal(local));
  QCoreApplication::sendEvent(&w, &enter);
}

// A top-level window for the controls under test; shown and active, so that its
// children can take focus.
struct ActiveWindow {
  // Tests that put a control on the stack declare the host first. Locals are destroyed in reverse
  // order, so the control leaves its parent before this window deletes the children it still has;
  // the other way round, the window would delete a stack object.
  QWidget window;
  ActiveWindow() { window.resize(300, 120); }
  bool Show() {
    window.show();
    window.activateWindow();
    // Gives false when the window is not active before the wait times out, so callers wrap Show()
    // in QVERIFY and stop there.
    return QTest::qWaitForWindowActive(&window);
  }
};

// A white panel where the window has Panel1, in a window of the window's size.
struct PanelHost : ActiveWindow {
  // A member of the derived struct is built after the base's `window` and destroyed before it, so
  // the panel has its parent for its whole life and is never deleted by it.
  TPanel panel{&window};
  PanelHost() {
    // The base constructor has already set 300 by 120; this size replaces it.
    window.resize(560, 300);
    panel.setGeometry(design::Panel1.left, design::Panel1.top, design::Panel1.width, design::Panel1.height);
    // On a white face the tests can pick out ink by lightness alone, with 128 as the dividing
    // line.
    panel.SetColor(Qt::white);
  }
};

}  // namespace

class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest finds these slots by name: each private slot is a test, and one with the same name plus
  // `_data` fills its table first. A renamed test whose `_data` slot keeps the old name loses its
  // rows.
  void faceShowsTheGradientOfItsState_data();
  void faceShowsTheGradientOfItsState();
  void fadeTakesTheStepsOfItsSpeed_data();
  void fadeTakesTheStepsOfItsSpeed();
  void focusRectFollowsShowFocusRect_data();
  void focusRectFollowsShowFocusRect();
  void radioMarkShowsCheckColourAndBorderLines_data();
  void radioMarkShowsCheckColourAndBorderLines();
  void radioCaptionShadowSuitsTheWindow_data();
  void radioCaptionShadowSuitsTheWindow();
  void keysClickAFocusedButton_data();
  void keysClickAFocusedButton();
  void panelTakesFocusAndKeysClickIt_data();
  void panelTakesFocusAndKeysClickIt();
  void groupedButtonsStayDown_data();
  void groupedButtonsStayDown();
  void modalResultClosesTheDialog();
  void panelCaptionShowsALineForEachName_data();
  void panelCaptionShowsALineForEachName();
  void designColoursBecomeQtColours();
  void controlsStartWithTheDesign();
  void radioDotSpansItsShareOfTheMark();
  void disabledCaptionsAreTheDesignsGrey_data();
  void disabledCaptionsAreTheDesignsGrey();
  void disabledButtonShowsItsNormalFace_data();
  void disabledButtonShowsItsNormalFace();
  void panelShowsFilesOver();
};

void ControlsTest::faceShowsTheGradientOfItsState_data() {
  QTest::addColumn<QString>("state");
  QTest::addColumn<QColor>("from");
  QTest::addColumn<QColor>("to");
  // The expected colours come from the same Scheme() that the test gives the button, so changing
  // the scheme changes both sides together.
  const TRbColors c = Scheme();
  QTest::newRow("default") << "default" << c.DefaultFrom << c.DefaultTo;
  QTest::newRow("mouse over") << "over" << c.OverFrom << c.OverTo;
  QTest::newRow("pressed") << "pressed" << c.ClickedFrom << c.ClickedTo;
}

void ControlsTest::faceShowsTheGradientOfItsState() {
  QFETCH(QString, state);
  QFETCH(QColor, from);
  QFETCH(QColor, to);

  ActiveWindow host;
  TRbButton button(&host.window);
  button.setGeometry(10, 10, 89, 37);
  button.SetColors(Scheme());
  button.SetFadeSpeed(fsMedium);
  button.setText(QStringLiteral("X"));
  QVERIFY(host.Show());

  // The default row sends no event at all and checks the face the button has at rest.
  if (state == "over") SendEnter(button);
  if (state == "pressed") QTest::mousePress(&button, Qt::LeftButton);
  // The face changes over several steps; a picture taken while the fade runs would show a colour
  // in between and match neither end.
  QTRY_VERIFY(!button.Fade().Running());

  // Vertical gradient: the first row inside the border is nearly `from`, the last
  // nearly `to`; the left edge keeps clear of the caption.
  const QImage face = button.grab().toImage();
  // The gradient has already moved a little at the rows sampled below, so the tolerance grows with
  // the widest channel difference and shrinks with the height. For the hover face that is red, 255
  // - 118 = 137, and 137 * 2 / 37 gives 7, so the tolerance is 11; for the pressed face it is 37 *
  // 2 / 37 = 2, so 6. The multiplication must come before the integer division, as 2 / 37 alone is
  // 0.
  const int h = button.height();
  const int tolerance = 4 + qMax(qAbs(to.red() - from.red()),
                                 qMax(qAbs(to.green() - from.green()), qAbs(to.blue() - from.blue()))) *
                                2 / h;
  // With a height of 37, row 35 is the last one of the face and row 36 is the border, which is
  // checked separately below.
  const QColor top = face.pixelColor(5, 1), bottom = face.pixelColor(5, h - 2);
  QVERIFY2(Near(top, from, tolerance), qPrintable(Describe(top)));
  QVERIFY2(Near(bottom, to, tolerance), qPrintable(Describe(bottom)));
  // The border is the border colour, lightened towards the face at the top.
  QVERIFY2(Near(face.pixelColor(5, h - 1), Scheme().BorderColor, 8), qPrintable(Describe(face.pixelColor(5, h - 1))));
  // Ends the press begun above, so the mouse button is not left down for the rows that follow.
  if (state == "pressed") QTest::mouseRelease(&button, Qt::LeftButton);
}

void ControlsTest::fadeTakesTheStepsOfItsSpeed_data() {
  QTest::addColumn<int>("speed");
  QTest::addColumn<int>("steps");
  // The steps are the number of Stepped signals in one whole fade. With fsNone the count is 0: the
  // face must reach its new colours without a single signal.
  QTest::newRow("fsSlow") << int(fsSlow) << 20;
  QTest::newRow("fsMedium") << int(fsMedium) << 10;
  QTest::newRow("fsFast") << int(fsFast) << 5;
  QTest::newRow("fsNone") << int(fsNone) << 0;
}

void ControlsTest::fadeTakesTheStepsOfItsSpeed() {
  QFETCH(int, speed);
  QFETCH(int, steps);

  ActiveWindow host;
  TRbButton button(&host.window);
  button.setGeometry(10, 10, 89, 37);
  button.SetColors(Scheme());
  button.SetFadeSpeed(static_cast<TFadeSpeed>(speed));
  QVERIFY(host.Show());

  // Each Stepped signal appends the face as it is at that moment, so the list holds the number of
  // steps as well as their colours. The connection is made before the enter event, or the first
  // steps could be missed.
  QList<TRbFace> seen;
  connect(&button.Fade(), &TRbFade::Stepped, this, [&] { seen.append(button.Fade().Current()); });
  SendEnter(button);
  QTRY_VERIFY(!button.Fade().Running());

  const TRbColors c = Scheme();
  const TRbFace over{c.OverFrom, c.OverTo};
  // The end of the fade must be exactly the hover colours, with no tolerance, so rounding in the
  // steps may not leave the face a shade short.
  QCOMPARE(button.Fade().Current(), over);
  QCOMPARE(seen.size(), steps);
  // Every step moves the face's lower colour closer to the hover colour; red has
  // the widest way to go, so it moves on every step even at the slowest speed.
  int previous = c.DefaultTo.red();
  // Red goes from 175 to 118, 57 in all, or nearly 3 for each of 20 steps. Blue has only 19 to go
  // and would have to stand still on some step, so it could not be tested this way. With fsNone
  // the list is empty and the loop does nothing.
  for (const TRbFace& face : seen) {
    QVERIFY2(face.To.red() < previous, qPrintable(Describe(face.To)));
    previous = face.To.red();
  }

  // Leaving fades back the same way.
  seen.clear();
  // The list was cleared first, so the count below belongs to the way back alone and must equal
  // that of the way in.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&button, &leave);
  QTRY_VERIFY(!button.Fade().Running());
  QCOMPARE(button.Fade().Current(), (TRbFace{c.DefaultFrom, c.DefaultTo}));
  QCOMPARE(seen.size(), steps);
}

void ControlsTest::focusRectFollowsShowFocusRect_data() {
  QTest::addColumn<bool>("radio");
  QTest::addColumn<bool>("showFocusRect");
  QTest::newRow("push button, on") << false << true;
  QTest::newRow("push button, off") << false << false;
  QTest::newRow("radio button, on") << true << true;
  QTest::newRow("radio button, off") << true << false;
}

void ControlsTest::focusRectFollowsShowFocusRect() {
  QFETCH(bool, radio);
  QFETCH(bool, showFocusRect);

  ActiveWindow host;
  // The common base class lets the rest of the test handle both kinds of control alike; only
  // SetShowFocusRect needs the concrete type, so it is called before the pointer is widened.
  QAbstractButton* control = nullptr;
  if (radio) {
    auto* r = new TRbRadioButton(&host.window);
    r->SetShowFocusRect(showFocusRect);
    r->setGeometry(10, 10, 149, 17);
    control = r;
  } else {
    auto* b = new TRbButton(&host.window);
    b->SetShowFocusRect(showFocusRect);
    b->setGeometry(10, 10, 89, 37);
    control = b;
  }
  control->setText(QStringLiteral("Caption"));
  // Gives the focus another place to be. Without a second widget the control could already hold
  // the focus when the first picture is taken, and the two pictures would not differ.
  auto* other = new QPushButton(&host.window);
  other->setGeometry(10, 60, 50, 20);
  QVERIFY(host.Show());

  other->setFocus();
  QTRY_VERIFY(other->hasFocus());
  // The two pictures are taken with nothing but the focus changed between them. The comparison at
  // the end works both ways: they must differ when the rectangle is on and be identical when it is
  // off.
  const QImage without = control->grab().toImage();
  control->setFocus();
  QTRY_VERIFY(control->hasFocus());
  const QImage with = control->grab().toImage();
  // Focus changes nothing on these controls but the focus rectangle.
  QCOMPARE(with != without, showFocusRect);
}

void ControlsTest::radioMarkShowsCheckColourAndBorderLines_data() {
  QTest::addColumn<bool>("checked");
  QTest::addColumn<int>("markSize");
  QTest::newRow("large, checked") << true << int(rsLarge);
  QTest::newRow("large, not checked") << false << int(rsLarge);
  QTest::newRow("small, checked") << true << int(rsSmall);
}

void ControlsTest::radioMarkShowsCheckColourAndBorderLines() {
  QFETCH(bool, checked);
  QFETCH(int, markSize);

  ActiveWindow host;
  TRbRadioButton radio(&host.window);
  radio.setGeometry(10, 10, 149, 17);
  radio.SetColors(Scheme());
  radio.SetRadioType(static_cast<TRadioType>(markSize));
  radio.SetCheckColor(QColor(0, 128, 0));
  radio.SetBorderLinesColor(QColor(128, 128, 128));
  radio.setChecked(checked);
  QVERIFY(host.Show());

  // The mark's place is asked of the control rather than written down, so the sampled pixels
  // follow the mark when its size changes.
  const QRect mark = radio.MarkRect();
  QCOMPARE(mark.width(), markSize == rsLarge ? 15 : 11);
  const QImage image = radio.grab().toImage();
  const QColor centre = image.pixelColor(mark.center());
  if (checked) {
    QVERIFY2(Near(centre, QColor(0, 128, 0), 10), qPrintable(Describe(centre)));
  } else {
    // The check colour has a green of 128 and would fail here, while the greens of the scheme's
    // default gradient run from 190 to 255 and pass.
    QVERIFY2(centre.green() > 150, qPrintable(Describe(centre)));  // the face, no dot
  }
  // Samples the mark's leftmost column at half height, where the border line is. The tolerance of
  // 40 accepts 88 to 168 in each channel, leaving room for a line blended with its surroundings.
  const QColor edge = image.pixelColor(mark.left(), mark.center().y());
  QVERIFY2(Near(edge, QColor(128, 128, 128), 40), qPrintable(Describe(edge)));
}

void ControlsTest::groupedButtonsStayDown_data() {
  QTest::addColumn<int>("groupIndex");
  QTest::addColumn<bool>("allowAllUp");
  QTest::addColumn<QString>("clicks");  // a and b, in order
  QTest::addColumn<bool>("aDown");
  QTest::addColumn<bool>("bDown");
  // `clicks` is played back a letter at a time. In "ab" the first click puts a down, and the
  // second puts b down and must let a up, although a itself was not clicked again.
  QTest::newRow("GroupIndex 0 is a push button") << 0 << false << "a" << false << false;
  QTest::newRow("grouped, click holds it down") << 1 << false << "a" << true << false;
  QTest::newRow("grouped, second click keeps it down") << 1 << false << "aa" << true << false;
  QTest::newRow("grouped, the other takes over") << 1 << false << "ab" << false << true;
  // Same clicks as the "aa" row above, where a stays down; AllowAllUp alone makes the difference.
  QTest::newRow("AllowAllUp, second click lets it up") << 1 << true << "aa" << false << false;
}

void ControlsTest::groupedButtonsStayDown() {
  QFETCH(int, groupIndex);
  QFETCH(bool, allowAllUp);
  QFETCH(QString, clicks);
  QFETCH(bool, aDown);
  QFETCH(bool, bDown);

  ActiveWindow host;
  TRbButton a(&host.window), b(&host.window);
  a.setGeometry(0, 0, 89, 37);
  b.setGeometry(100, 0, 89, 37);
  // Both buttons get the same index and the same parent, so for an index other than 0 they form
  // one group. This is done before the first click.
  for (TRbButton* button : {&a, &b}) {
    button->SetGroupIndex(groupIndex);
    button->SetAllowAllUp(allowAllUp);
  }
  QVERIFY(host.Show());
  // The clicks follow each other without waiting for the fades. Down() must be right at once,
  // whereas the painted face catches up later and is waited for below.
  for (const QChar c : clicks) QTest::mouseClick(c == 'a' ? &a : &b, Qt::LeftButton);
  QCOMPARE(a.Down(), aDown);
  QCOMPARE(b.Down(), bDown);
  // A button held down shows the pressed face; one that is up does not.
  QTRY_VERIFY(!a.Fade().Running());
  QTRY_VERIFY(!b.Fade().Running());
  const TRbColors c = Scheme();
  // ClickedTo differs from both DefaultTo and OverTo, so this holds whether a released button has
  // settled on its default face or on its hover face.
  QCOMPARE(a.Fade().Current().To == c.ClickedTo, aDown);
  QCOMPARE(b.Fade().Current().To == c.ClickedTo, bDown);
}

void ControlsTest::modalResultClosesTheDialog() {
  QDialog dialog;
  TRbButton plain(&dialog), closing(&dialog);
  // Moves the second button below the first, so that they do not lie on top of each other at the
  // dialog's origin.
  closing.move(0, 40);
  closing.SetModalResult(7);
  // Shown with show() rather than exec(), which would block here until the dialog closed and leave
  // no chance to click.
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  // A button with no modal result set must leave the dialog open; this also shows that the closing
  // below comes from SetModalResult and not from just any click.
  QTest::mouseClick(&plain, Qt::LeftButton);
  QVERIFY(dialog.isVisible());
  QTest::mouseClick(&closing, Qt::LeftButton);
  QVERIFY(!dialog.isVisible());
  QCOMPARE(dialog.result(), 7);
}

void ControlsTest::radioCaptionShadowSuitsTheWindow_data() {
  QTest::addColumn<QColor>("window");
  QTest::addColumn<QColor>("text");
  QTest::addColumn<bool>("dark");
  QTest::newRow("light window") << QColor(239, 239, 239) << QColor(0, 0, 0) << false;
  QTest::newRow("dark window") << QColor(53, 53, 53) << QColor(255, 255, 255) << true;
  QTest::newRow("near-black window") << QColor(30, 30, 30) << QColor(230, 230, 230) << true;
}

void ControlsTest::radioCaptionShadowSuitsTheWindow() {
  QFETCH(QColor, window);
  QFETCH(QColor, text);
  QFETCH(bool, dark);

  ActiveWindow host;
  // Changes a copy of the window's own palette, so the roles not named here keep their values.
  QPalette palette = host.window.palette();
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  host.window.setPalette(palette);
  host.window.setAutoFillBackground(true);
  TRbRadioButton radio(&host.window);
  radio.setGeometry(10, 10, 149, 17);
  radio.SetColors(Scheme());
  radio.setText(QStringLiteral("Caption"));
  QVERIFY(host.Show());

  // The colour set stays; only the painting follows the window.
  QCOMPARE(radio.Colors().TextShadow, QColor(255, 255, 255));
  if (dark) {
    // The limit is the window's own lightness: on the (30, 30, 30) window the shadow may be at
    // most 30, although the colour set still says white.
    QVERIFY2(radio.CaptionShadowColor().lightness() <= window.lightness(),
             qPrintable(Describe(radio.CaptionShadowColor())));
  } else {
    QCOMPARE(radio.CaptionShadowColor(), QColor(255, 255, 255));
  }

  // Where the shadow shows, it is darker than what it covers on a dark window and
  // lighter on a light one: it sets the caption off, never blurs it.
  radio.SetTextShadow(true);
  const QImage with = radio.grab().toImage();
  radio.SetTextShadow(false);
  const QImage without = radio.grab().toImage();
  // Counts the pixels the shadow changes. Equal pixels are skipped in the loop, so if no shadow
  // were painted there would be nothing to compare and the loop would pass; the count at the end
  // catches that.
  int changed = 0;
  for (int y = 0; y < with.height(); ++y) {
    // Starts two pixels past the mark, so that only the caption's part of the control is compared.
    for (int x = radio.MarkRect().right() + 2; x < with.width(); ++x) {
      // `a` is the pixel with the shadow and `b` the same pixel without it.
      const QColor a = with.pixelColor(x, y), b = without.pixelColor(x, y);
      if (a == b) continue;
      ++changed;
      if (dark) {
        QVERIFY2(a.lightness() < b.lightness(),
                 qPrintable(QStringLiteral("%1 over %2 at %3,%4").arg(Describe(a), Describe(b)).arg(x).arg(y)));
      } else {
        QVERIFY2(a.lightness() > b.lightness(),
                 qPrintable(QStringLiteral("%1 over %2 at %3,%4").arg(Describe(a), Describe(b)).arg(x).arg(y)));
      }
    }
  }
  QVERIFY(changed > 10);
}

void ControlsTest::keysClickAFocusedButton_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<bool>("inDialog");
  QTest::addColumn<int>("clicks");
  // Keys and modifiers travel through the table as plain ints and are cast back when the key is
  // sent. A new row needs the same int() casts, as the streamed type must match its column.
  const int none = Qt::NoModifier;
  QTest::newRow("Return") << int(Qt::Key_Return) << none << false << 1;
  QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << 1;
  QTest::newRow("Space") << int(Qt::Key_Space) << none << false << 1;
  // A modifier such as Ctrl keeps Return from clicking, but KeypadModifier must not: Qt sets it on
  // the keypad's Enter, as in the row above.
  QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << false << 0;
  QTest::newRow("A") << int(Qt::Key_A) << none << false << 0;
  // A dialog's auto-default button takes Return itself: one click, not two.
  QTest::newRow("Return in a dialog") << int(Qt::Key_Return) << none << true << 1;
}

void ControlsTest::keysClickAFocusedButton() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(bool, inDialog);
  QFETCH(int, clicks);

  // Both windows are built for each row, but only the button's parent is shown. The button comes
  // last, so it is destroyed before either of them.
  ActiveWindow host;
  QDialog dialog;
  QWidget* parent = inDialog ? static_cast<QWidget*>(&dialog) : &host.window;
  TRbButton button(parent);
  button.setGeometry(10, 10, 89, 37);
  button.setText(QStringLiteral("Go"));
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  if (inDialog) {
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
  } else {
    QVERIFY(host.Show());
  }
  button.setFocus();
  QTRY_VERIFY(button.hasFocus());
  // Sends a press and a release. A button that reacted to both, or once itself and once through
  // the dialog, would give 2 clicks here instead of 1.
  QTest::keyClick(&button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(clicked.size(), clicks);
}

void ControlsTest::panelTakesFocusAndKeysClickIt_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("clicks");
  const int none = Qt::NoModifier;
  QTest::newRow("Space") << int(Qt::Key_Space) << none << 1;
  QTest::newRow("Return") << int(Qt::Key_Return) << none << 1;
  QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
  QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
  QTest::newRow("A") << int(Qt::Key_A) << none << 0;
}

void ControlsTest::panelTakesFocusAndKeysClickIt() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(int, clicks);

  PanelHost host;
  TPanel& panel = host.panel;
  // The caption ends in a line break, as a list of file names does.
  panel.SetCaption(QStringLiteral("/tmp/a.avi\r\n"));
  panel.setFocusPolicy(Qt::StrongFocus);
  // Takes the focus first, so that the panel is certain to be without it in the first picture.
  auto* other = new QPushButton(&host.window);
  other->setGeometry(10, 10, 50, 20);
  QSignalSpy clicked(&panel, &TPanel::clicked);
  QVERIFY(host.Show());

  other->setFocus();
  QTRY_VERIFY(other->hasFocus());
  const QImage without = panel.grab().toImage();
  panel.setFocus();
  QTRY_VERIFY(panel.hasFocus());
  // Focus shows as a dotted line inside the bevels.
  const QImage with = panel.grab().toImage();
  QVERIFY(with != without);
  const QRect inner = panel.CaptionRect();
  // The line is dotted, so a given pixel may fall in a gap. Two neighbours in the middle of the
  // top row are tested, and one dark one is enough.
  QVERIFY(with.pixelColor(inner.left() + inner.width() / 2, inner.top()).lightness() < 128 ||
          with.pixelColor(inner.left() + inner.width() / 2 + 1, inner.top()).lightness() < 128);

  QTest::keyClick(&panel, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(clicked.size(), clicks);
}

void ControlsTest::panelCaptionShowsALineForEachName_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QStringList>("shown");  // empty: the long name elided
  QTest::addColumn<int>("names");          // more than fit: the last line counts the rest
  const QString a = QStringLiteral("/tmp/a.avi"), b = QStringLiteral("/tmp/b.avi"), c = QStringLiteral("/tmp/c.avi");
  const QString prompt = QStringLiteral(
      "\uCC98\uB9AC\uD560 \uD30C\uC77C \uD55C\uAC1C\uB97C \uB4DC\uB86D \uD558\uC138\uC694.");
  QString many;
  // Forty names are more than the panel has room for. They are numbered so that the test can check
  // which ones are shown and in which order.
  for (int i = 0; i < 40; ++i) many += QStringLiteral("/tmp/film%1.avi\r\n").arg(i);
  // The 300 letters make the name wider than the panel, while the folder before it and the ending
  // after it stay short.
  const QString longName = QStringLiteral("/home/user/") + QString(300, QChar('x')) + QStringLiteral(".avi\r\n");
  // Three names, each ended by a line break, must give exactly three lines: the last break adds no
  // empty line, and no carriage return stays in the text.
  QTest::newRow("three names") << a + "\r\n" + b + "\r\n" + c + "\r\n" << QStringList{a, b, c} << 0;
  QTest::newRow("one name") << a + "\r\n" << QStringList{a} << 0;
  QTest::newRow("long name") << longName << QStringList() << 0;
  QTest::newRow("forty names") << many << QStringList() << 40;
  QTest::newRow("Korean prompt") << prompt << QStringList{prompt} << 0;
}

void ControlsTest::panelCaptionShowsALineForEachName() {
  QFETCH(QString, caption);
  QFETCH(QStringList, shown);
  QFETCH(int, names);

  PanelHost host;
  TPanel& panel = host.panel;
  panel.SetBevelOuter(TPanel::bvRaised);
  panel.SetBevelInner(TPanel::bvLowered);
  panel.SetCaption(caption);
  QVERIFY(host.Show());

  // Caption() gives back the text just as it was set, line breaks included; DisplayedCaption() is
  // the version cut to fit, with lines parted by a bare '\n'.
  QCOMPARE(panel.Caption(), caption);
  const QStringList lines = panel.DisplayedCaption().split('\n');
  const QFontMetrics metrics = panel.fontMetrics();
  const QRect inner = panel.CaptionRect();
  if (names > 0) {
    // As many names as fit, in order, and a last line that counts the others.
    QVERIFY(lines.size() >= 2);
    // Together with the next check this pins the number of lines. With an inner height of 109 and
    // a line spacing of 16, for example, 6 lines take 96 and fit, while 7 would take 112, so 6 is
    // the only count that passes.
    QVERIFY(lines.size() * metrics.lineSpacing() <= inner.height());
    QVERIFY((lines.size() + 1) * metrics.lineSpacing() > inner.height());  // no room wasted
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) QCOMPARE(lines[i], QStringLiteral("/tmp/film%1.avi").arg(i));
    // The last line is not a name, so size - 1 names are shown. With 6 lines, 5 of the 40 names
    // are visible and the last line must count 35.
    QCOMPARE(lines.last(), TPanel::MoreLines(names - (lines.size() - 1)));
  } else if (shown.isEmpty()) {
    QCOMPARE(lines.size(), 1);
    // U+2026 is the single ellipsis character, not three dots. As the line must still end in
    // ".avi", the cut may not be at its end.
    QVERIFY(lines[0].contains(QChar(0x2026)));
    QVERIFY(lines[0].endsWith(QStringLiteral(".avi")));  // the file name stays visible
  } else {
    QCOMPARE(lines, shown);
  }
  // This covers the counting line and the elided name too, not only the names shown whole.
  for (const QString& line : lines) QVERIFY(metrics.horizontalAdvance(line) <= inner.width());

  // The ink lies in as many lines of text as are shown, centred both ways inside the bevels.
  const QImage image = panel.grab().toImage();
  // -1 stands for no ink found yet, and `left` starts at the largest int so that the first dark
  // pixel replaces it.
  int top = -1, bottom = -1, left = INT_MAX, right = -1;
  for (int y = inner.top(); y <= inner.bottom(); ++y) {
    for (int x = inner.left(); x <= inner.right(); ++x) {
      // Pixels lighter than 128 are the white face or the pale rims of letters; they are left out
      // of the ink's bounds.
      if (image.pixelColor(x, y).lightness() > 128) continue;
      if (top < 0) top = y;
      bottom = y;
      left = qMin(left, x);
      right = qMax(right, x);
    }
  }
  QVERIFY(top >= 0);
  // The ink's height must lie between count - 1 and count line spacings. For 3 lines at a spacing
  // of 16 that is more than 32 and less than 48, so lines drawn on top of each other fail, and so
  // does an extra line.
  const auto count = static_cast<int>(lines.size());
  QVERIFY2(bottom - top < count * metrics.lineSpacing(),
           qPrintable(QStringLiteral("ink rows %1..%2").arg(top).arg(bottom)));
  QVERIFY2(bottom - top > (count - 1) * metrics.lineSpacing(),
           qPrintable(QStringLiteral("ink rows %1..%2").arg(top).arg(bottom)));
  // Each sum is twice a centre, which avoids halves. The tolerance is therefore doubled as well:
  // with a font height of 16 the sums may differ by 10, so the centres by 5 pixels. Letters do not
  // fill their line evenly above and below, hence the leeway.
  QVERIFY(qAbs((top + bottom) - (inner.top() + inner.bottom())) <= metrics.height() / 2 + 2);
  // Compares the left margin with the right one; a difference of 4 means the ink is 2 pixels off
  // centre.
  QVERIFY(qAbs((left - inner.left()) - (inner.right() - right)) <= 4);
}

void ControlsTest::designColoursBecomeQtColours() {
  // Three different channel values, so that red and blue swapped on the way would show.
  const QColor c = ToQColor(design::Rgb{1, 128, 255});
  QCOMPARE(c, QColor(1, 128, 255));
  QVERIFY(c == c.toRgb() && c != c.toHsv());  // held as RGB: QColor's == compares the colour model too
  QCOMPARE(c.alpha(), 255);
  QVERIFY(ToRgb(QColor(10, 20, 30, 40)) == (design::Rgb{10, 20, 30}));  // the alpha goes
  const QColor hsv = QColor::fromHsv(200, 100, 150);
  QVERIFY(hsv == hsv.toHsv() && hsv != hsv.toRgb());  // held as HSV
  // ToRgb must give the red, green and blue that the HSV colour stands for, not its hue,
  // saturation and value.
  const design::Rgb fromHsv = ToRgb(hsv);
  QVERIFY(fromHsv.r == hsv.red() && fromHsv.g == hsv.green() && fromHsv.b == hsv.blue());
  for (const design::Rgb rgb : {design::White, design::Black, design::Gray, design::Blue, design::Green,
                                design::DefaultTo, design::OverTo, design::ClickedFrom, design::ClickedTo}) {
    // The conversion there and back must lose nothing, which is why the comparison is exact.
    QVERIFY(ToRgb(ToQColor(rgb)) == rgb);
  }
}

void ControlsTest::controlsStartWithTheDesign() {
  // Neither control has a parent or is shown, and no setter is called before the colours are read,
  // so these are the values the constructors leave.
  TRbButton button;
  TRbRadioButton radio;
  for (const TRbColors& c : {button.Colors(), radio.Colors()}) {
    QCOMPARE(c.DefaultFrom, ToQColor(design::DefaultFrom));
    QCOMPARE(c.DefaultTo, ToQColor(design::DefaultTo));
    QCOMPARE(c.OverFrom, ToQColor(design::OverFrom));
    QCOMPARE(c.OverTo, ToQColor(design::OverTo));
    QCOMPARE(c.ClickedFrom, ToQColor(design::ClickedFrom));
    QCOMPARE(c.ClickedTo, ToQColor(design::ClickedTo));
    QCOMPARE(c.HotTrack, ToQColor(design::HotTrack));
    QCOMPARE(c.BorderColor, ToQColor(design::BorderColor));
    QCOMPARE(c.TextShadow, ToQColor(design::TextShadow));
  }
  const TRbFace normal{ToQColor(design::DefaultFrom), ToQColor(design::DefaultTo)};
  // Checked straight after construction and without waiting: a new control must already rest on
  // its default face, not fade towards it.
  QCOMPARE(button.Fade().Current(), normal);
  QCOMPARE(radio.Fade().Current(), normal);
  QCOMPARE(radio.BorderLinesColor(), ToQColor(design::BorderLinesColor));
  QCOMPARE(radio.CheckColor(), ToQColor(design::CheckColor));
  // The mark is placed within the control, so the control gets its usual size before MarkRect() is
  // asked for.
  radio.setGeometry(0, 0, 149, 17);
  QCOMPARE(radio.MarkRect().size(), QSize(design::LargeRadioMark, design::LargeRadioMark));
  // The mark must take its new size at once, without being shown or repainted.
  radio.SetRadioType(rsSmall);
  QCOMPARE(radio.MarkRect().size(), QSize(design::SmallRadioMark, design::SmallRadioMark));
}

void ControlsTest::radioDotSpansItsShareOfTheMark() {
  ActiveWindow host;
  TRbRadioButton radio(&host.window);
  radio.setGeometry(10, 10, 149, 17);
  // No colours are set here, so the dot is painted in the design's check colour, the one it is
  // compared with below.
  radio.setChecked(true);
  QVERIFY(host.Show());

  // Across the middle of the large mark, the dot is RadioDot pixels of the check
  // colour, its rim smoothed a little into the face.
  const QImage image = radio.grab().toImage();
  const QRect mark = radio.MarkRect();
  // Counts along one row through the mark's middle. A pixel more than 32 off the check colour in
  // some channel belongs to the face, the border or the outer rim and is not counted. The count
  // must match exactly, so a dot that is too wide fails as well as one too narrow.
  int dot = 0;
  for (int x = mark.left(); x <= mark.right(); ++x) {
    if (Near(image.pixelColor(x, mark.center().y()), ToQColor(design::CheckColor), 32)) ++dot;
  }
  QCOMPARE(dot, design::RadioDot);
}

void ControlsTest::disabledCaptionsAreTheDesignsGrey_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<bool>("enabled");
  // Gives six rows, each control enabled and disabled. The enabled rows show that the grey comes
  // from disabling and is not simply the caption's usual colour.
  for (const char* control : {"button", "radio", "panel"}) {
    QTest::addRow("%s, enabled", control) << QString::fromLatin1(control) << true;
    QTest::addRow("%s, disabled", control) << QString::fromLatin1(control) << false;
  }
}

void ControlsTest::disabledCaptionsAreTheDesignsGrey() {
  QFETCH(QString, control);
  QFETCH(bool, enabled);

  ActiveWindow host;
  host.window.resize(560, 300);
  // Sets the window's background and text, so that the expected black does not depend on the
  // desktop's theme.
  QPalette palette = host.window.palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  host.window.setPalette(palette);
  host.window.setAutoFillBackground(true);
  QWidget* widget = nullptr;
  QRect captionArea;
  if (control == "button") {
    auto* b = new TRbButton(&host.window);
    b->setGeometry(10, 10, 89, 37);
    b->setText(QStringLiteral("Caption"));
    widget = b;
    captionArea = QRect(4, 4, 81, 29);  // inside the focus rectangle
  } else if (control == "radio") {
    auto* r = new TRbRadioButton(&host.window);
    r->setGeometry(10, 10, 149, 17);
    r->setText(QStringLiteral("Caption"));
    widget = r;
    // Leaves the mark out, since its border lines or dot could be darker than the caption and be
    // taken for it. If the mark ends at column 14, the area starts at 16 and is 133 wide, up to
    // the last column, 148.
    captionArea = QRect(r->MarkRect().right() + 2, 0, 149 - r->MarkRect().right() - 2, 17);
  } else {
    auto* p = new TPanel(&host.window);
    p->setGeometry(32, 160, 497, 117);
    p->SetColor(Qt::white);
    p->SetCaption(QStringLiteral("Caption"));
    widget = p;
    // Asked for after the geometry is set, because the rectangle depends on the panel's size.
    captionArea = p->CaptionRect();
  }
  widget->setEnabled(enabled);
  QVERIFY(host.Show());

  // The darkest ink is the caption's own colour: black, or the design's grey.
  const QColor darkest = Darkest(widget->grab().toImage(), captionArea);
  // Smoothed letter edges mix the ink with a lighter background, so they can only be lighter than
  // the ink itself. The darkest pixel is thus the closest to the true text colour, and 12 allows
  // for strokes too thin to cover a whole pixel.
  const QColor expected = enabled ? ToQColor(design::Black) : ToQColor(design::Gray);
  QVERIFY2(Near(darkest, expected, 12), qPrintable(Describe(darkest)));
}

void ControlsTest::disabledButtonShowsItsNormalFace_data() {
  QTest::addColumn<QString>("state");  // the control, then how the mouse leaves it
  for (const char* state : {"button over", "button down", "radio over"}) QTest::newRow(state) << QString(state);
}

// A control disabled under the mouse (or held down) goes back to its default face,
// its caption grey; enabled again under the mouse, it shows the hover face again.
void ControlsTest::disabledButtonShowsItsNormalFace() {
  QFETCH(QString, state);
  // The row's name is also its data: the first word picks the control and the last one says
  // whether the mouse button is held down.
  const bool radio = state.startsWith(QStringLiteral("radio"));
  const bool pressed = state.endsWith(QStringLiteral("down"));

  ActiveWindow host;
  host.window.resize(300, 120);
  TRbButton* button = nullptr;
  TRbRadioButton* radioButton = nullptr;
  QWidget* widget = nullptr;
  if (radio) {
    radioButton = new TRbRadioButton(&host.window);
    radioButton->setGeometry(10, 10, 149, 17);
    radioButton->SetColors(Scheme());
    radioButton->setText(QStringLiteral("Caption"));
    widget = radioButton;
  } else {
    button = new TRbButton(&host.window);
    button->setGeometry(10, 10, 89, 37);
    button->SetColors(Scheme());
    button->setText(QStringLiteral("Caption"));
    widget = button;
  }
  // The return type has to be spelled out: a lambda without it would return the fade by value
  // instead of a reference to the control's own.
  auto fade = [&]() -> const TRbFade& { return radio ? radioButton->Fade() : button->Fade(); };
  QVERIFY(host.Show());

  const TRbColors c = Scheme();
  const TRbFace normal{c.DefaultFrom, c.DefaultTo}, over{c.OverFrom, c.OverTo};
  // Entering comes before the press, so the pressed row also counts as under the mouse, which the
  // last check of the test relies on.
  SendEnter(*widget);
  if (pressed) QTest::mousePress(widget, Qt::LeftButton);
  QTRY_VERIFY(!fade().Running());
  // Makes sure there is something to undo; otherwise a control that never left its default face
  // would pass the next check.
  QVERIFY(fade().Current() != normal);

  widget->setEnabled(false);
  QTRY_VERIFY(!fade().Running());
  QCOMPARE(fade().Current(), normal);
  // The radio button is checked through its fade alone; the pixel positions below belong to the
  // push button's size.
  if (!radio) {
    // The pixels: the face's last row is the default gradient's lower colour, not the
    // hover colour, and the caption is the design's grey.
    const QImage face = widget->grab().toImage();
    const QColor bottom = face.pixelColor(5, widget->height() - 2);
    // DefaultTo and OverTo are 57 apart in red, well beyond both tolerances, so this one pixel is
    // enough to tell the two faces apart.
    QVERIFY2(Near(bottom, c.DefaultTo, 6), qPrintable(Describe(bottom)));
    QVERIFY2(!Near(bottom, c.OverTo, 20), qPrintable(Describe(bottom)));
    const QColor darkest = Darkest(face, QRect(4, 4, 81, 29));
    QVERIFY2(Near(darkest, ToQColor(design::Gray), 12), qPrintable(Describe(darkest)));
  }

  // The release comes while the control is still disabled, so no button is held when it is enabled
  // again and the expected face is the hover one, not the pressed one.
  if (pressed) QTest::mouseRelease(widget, Qt::LeftButton);
  // No new enter event is sent. The hover face has to come back because the mouse never left, not
  // because it arrived again.
  widget->setEnabled(true);
  QTRY_VERIFY(!fade().Running());
  QCOMPARE(fade().Current(), over);
}

// While files the window would take are dragged over the panel, its face takes the
// design's files-over colour; otherwise it keeps its own.
void ControlsTest::panelShowsFilesOver() {
  PanelHost host;
  TPanel& panel = host.panel;
  QVERIFY(host.Show());

  const QPoint inside(20, 20);  // clear of the bevels and the caption
  // Each state is painted afresh by grab(), so the colour must be there as soon as the flag is
  // set; the test waits for nothing and compares exactly.
  QCOMPARE(panel.grab().toImage().pixelColor(inside), QColor(Qt::white));
  QVERIFY(!panel.FilesOver());
  // Sets the state directly, without a drag, so this tests the painting and not which files are
  // accepted.
  panel.SetFilesOver(true);
  QVERIFY(panel.FilesOver());
  QCOMPARE(panel.grab().toImage().pixelColor(inside), ToQColor(design::PanelFilesOver));
  // Clearing the flag must bring back the panel's own white, which shows that the files-over
  // colour did not overwrite it.
  panel.SetFilesOver(false);
  QCOMPARE(panel.grab().toImage().pixelColor(inside), QColor(Qt::white));
}

}  // namespace mox::test

using namespace mox::test;

int main(int argc, char** argv) {
  // Qt needs the application object before any widget is created, and the tests create widgets as
  // soon as they run.
  TApplication app(argc, argv);
  ControlsTest test;
  // qExec reads QtTest's own options from the arguments, such as the names of the tests to run,
  // and returns the number of failures, so the program exits with 0 when all pass.
  return QTest::qExec(&test, argc, argv);
}

#include "controls_test.moc"
