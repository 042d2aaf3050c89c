// The main window, driven the way a user drives it: controls found by object name,
// files dropped on the window, buttons clicked, modal boxes and the open dialog
// answered from a timer while they run. The files are real, in a temporary directory.
#include <dirent.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/mox_operations.h"
#include "engine/notice.h"
#include "gui/application.h"
#include "gui/file_names.h"
#include "gui/panel.h"
#include "gui/rb_controls.h"
#include "gui/unit1.h"

namespace fs = std::filesystem;

namespace {

// Expected captions as UTF-8 bytes, so that the source's own encoding cannot hide
// a wrong byte.
QString Utf8(const char* bytes) { return QString::fromUtf8(bytes); }
const char* const kMake = "\xeb\xa7\x8c\xeb\x93\xa4\xea\xb8\xb0";
const char* const kRecover = "\xeb\xb3\xb5\xec\x9b\x90\xed\x95\x98\xea\xb8\xb0";
const char* const kCheck = "\xec\xb2\xb4\xed\x81\xac\xed\x95\x98\xea\xb8\xb0";
// Panel1 shows this while nothing is selected. The command tests compare against it to see that a
// selection was let go.
const char* const kPrompt =
    "\xec\xb2\x98\xeb\xa6\xac\xed\x95\xa0 \xed\x8c\x8c\xec\x9d\xbc \xed\x95\x9c\xea\xb0\x9c\xeb\xa5\xbc "
    "\xeb\x93\x9c\xeb\xa1\xad \xed\x95\x98\xec\x84\xb8\xec\x9a\x94.";
const char* const kOverwrite = "\xec\x9b\x90\xeb\xb3\xb8\xec\x97\x90 \xeb\x8d\xae\xec\x96\xb4\xec\x93\xb0\xea\xb8\xb0";
const char* const kNewFile = "\xec\x83\x88\xed\x8c\x8c\xec\x9d\xbc\xeb\xa1\x9c \xec\xa0\x80\xec\x9e\xa5\xed\x95\x98\xea\xb8\xb0";

// Large enough for MakeMoxFile to accept, which the setups depend on; a file of 10,485,760 bytes
// is refused with the TooSmall notice.
constexpr std::int64_t kMinSource = 20'480'000;

// ---- files --------------------------------------------------------------------

std::string ReadAll(const fs::path& path) {
  // The buffer gets its full size before the read, so the file must not change meanwhile. A
  // missing file makes file_size throw, which fails the test instead of comparing empty strings.
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), std::ssize(bytes));
  return bytes;
}

// A file of `size` bytes: a recognisable pattern in its first and last 64 KiB, which
// the MOX blocks cover, and a hole in between.
std::string MakeFile(const fs::path& path, std::int64_t size, std::uint32_t seed) {
  // The same 64 KiB serve for both ends of the file. Different seeds give different bytes, so that
  // one test file cannot pass for another.
  std::string edge(64 * 1024, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : edge) {
    // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The byte is taken
    // from the top because the low bits of such a generator repeat after a few steps.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  {
    // A file shorter than 64 KiB gets only its first bytes of the pattern. The block closes the
    // stream, so that the bytes are on file before the resize.
    std::ofstream out(path, std::ios::binary);
    out.write(edge.data(), static_cast<std::streamsize>(std::min<std::int64_t>(size, std::ssize(edge))));
  }
  // Growing the file fills the rest with zeros, and file systems with sparse files need no disk
  // space for it. For short files the size is already right.
  fs::resize_file(path, static_cast<std::uintmax_t>(size));
  // The tail is written only when it cannot overlap the head, that is above 131,072 bytes. For
  // kMinSource it starts at 20,480,000 - 65,536 = 20,414,464.
  if (size > 2 * std::ssize(edge)) {
    // Opening for both reading and writing keeps the contents; opening for writing alone would
    // truncate the file.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(size - std::ssize(edge));
    out.write(edge.data(), std::ssize(edge));
  }
  // The caller keeps these bytes to compare with what a command leaves behind.
  return ReadAll(path);
}

// Names in a directory as raw bytes, sorted.
std::vector<std::string> ListDir(const fs::path& dir) {
  // The order of a directory iterator is unspecified, so the names are sorted before a test
  // compares them with a fixed list.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

// Decodes the names as UTF-8, which loses bytes that are not valid UTF-8. Tests with such names
// compare the raw result of ListDir instead.
QStringList ListDirText(const fs::path& dir) {
  QStringList names;
  for (const std::string& name : ListDir(dir)) names << QString::fromStdString(name);
  return names;
}

// The checksum digits a MOX file's trailer holds.
QString TrailerDigits(const fs::path& mox) {
  // The digits are the first 8 of the last 16 bytes. A MOX file made from 20,480,000 bytes is
  // 20,480,032 long, so they start at offset 20,480,016. A file under 16 bytes makes substr throw.
  const std::string bytes = ReadAll(mox);
  return QString::fromLatin1(bytes.substr(bytes.size() - 16, 8));
}

// The engine's notices while setting up, kept off the screen.
class Quiet final : public mox::NoticeSink {
 public:
  void Notice(std::string_view) override {}
};

// A file URL for `path`, every byte outside the unreserved set percent-encoded.
QUrl FileUrl(const fs::path& path) {
  // Works on the raw bytes of the path and never goes through QString, so a name that is not UTF-8
  // survives: "\xff film.avi" ends up as %FF%20film.avi. Slashes stay as they are, while %, # and
  // ? are encoded and cannot be taken for URL syntax. The path must be absolute, since its leading
  // slash ends the empty host part.
  const std::string& bytes = path.native();
  return QUrl::fromEncoded("file://" + QByteArray(bytes.data(), std::ssize(bytes)).toPercentEncoding("/"),
                           QUrl::StrictMode);
}

// ---- modal boxes and the open dialog ------------------------------------------

struct Box {
  QString className;
  QString title;
  QString text;
  // Stays -1 for a window that is not a message box.
  int icon = -1;
  int buttons = 0;
  // The window's parent, kept only to be compared with the form.
  QObject* owner = nullptr;
  bool modal = false;
  QString statusWhileShown;  // LabelSuccess's text while the box was up
  bool dialogExistingFile = false;
};

// Answers every modal window that comes up while a test runs: a message box gets
// OK, the open dialog gets the file set in `choose` or is cancelled. Each one is
// recorded first.
class ModalAnswerer : public QObject {
 public:
  // A modal window started by exec() runs its own event loop, in which this timer still fires.
  // That is how a click that opens a box can return to the test: Poll closes the box from inside
  // the click. The status function is called for each window found, so whatever it reads must
  // outlive this object.
  explicit ModalAnswerer(std::function<QString()> status) : status_(std::move(status)) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::Poll);
    timer_.start();
  }
  // In order of appearance. Tests take out or clear what they have checked, so that a later check
  // sees only new windows.
  QList<Box> boxes;
  QString choose;  // empty: cancel the open dialog

  QStringList Texts() const {
    QStringList texts;
    for (const Box& b : boxes) texts << b.text;
    return texts;
  }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // A modal window that is not visible yet is left for a later tick, so it is neither recorded
    // half set up nor answered too early.
    if (!modal || !modal->isVisible()) return;
    Box box;
    box.className = QString::fromLatin1(modal->metaObject()->className());
    box.title = modal->windowTitle();
    box.owner = modal->parent();
    box.modal = modal->isModal();
    box.statusWhileShown = status_();
    if (auto* message = qobject_cast<QMessageBox*>(modal)) {
      box.text = message->text();
      box.icon = message->icon();
      box.buttons = message->standardButtons();
      boxes << box;
      // A box without an OK button is rejected instead. Left open, it would hold up the click that
      // raised it for good.
      if (QAbstractButton* ok = message->button(QMessageBox::Ok)) {
        ok->click();
      } else {
        message->reject();
      }
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      box.dialogExistingFile = dialog->fileMode() == QFileDialog::ExistingFile;
      boxes << box;
      if (choose.isEmpty()) {
        dialog->reject();
      } else {
        dialog->selectFile(choose);
        // accept() is protected in QFileDialog but public and virtual in QDialog, so the call goes
        // through the base class and still runs the override.
        static_cast<QDialog*>(dialog)->accept();  // the dialog's own accept, as its Open button
      }
    } else {
      boxes << box;
      // A modal window of another kind must be a QDialog for this cast to hold. It is recorded
      // before being turned away, so a test that expects no boxes fails on it.
      static_cast<QDialog*>(modal)->reject();
    }
  }

  std::function<QString()> status_;
  QTimer timer_;
};

// ---- drops ----------------------------------------------------------------------

struct DropOutcome {
  // The answer to the drag move, which tells the source whether a drop at this point would be
  // taken. It is kept apart from the answer to the drop itself.
  bool moveAccepted;
  bool dropAccepted;
  Qt::DropAction action;
};

// Drags `data` over the window to `at` and drops it there, through the window as the
// platform delivers a drop, so that Qt picks the widget that gets it. The drop is
// sent even when the drag was refused, as a careless source might.
DropOutcome DropOn(QWidget& window, QPoint at, const QMimeData& data,
                   Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) {
  // The native window exists only once the form has been shown, which init() sees to.
  QWindow* handle = window.windowHandle();
  // Qt looks for the target widget when the drag enters, and the move and the drop go to the
  // target found then, so the three events must come in this order. They only point to `data`,
  // which has to live until the last one is handled.
  QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &enter);
  QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &move);
  QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &drop);
  return {move.isAccepted(), drop.isAccepted(), drop.dropAction()};
}

std::unique_ptr<QMimeData> UrlData(const QList<QUrl>& urls) {
  auto data = std::make_unique<QMimeData>();
  data->setUrls(urls);
  return data;
}

}  // namespace

// Qt Test calls init() and cleanup() around every test function, and again for each row that a
// _data function supplies. Each row therefore starts with a new window with nothing selected, an
// empty directory and an empty list of boxes. Tests act through Click and Drop, then read the
// label, the panel's caption, the recorded boxes and the directory.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void controlsStartAsDesigned_data();
  void controlsStartAsDesigned();
  void windowStartsAsDesigned();
  void tabVisitsTheButtonsOnly();
  void dropOfThreeFilesSelectsThemInOrder_data();
  void dropOfThreeFilesSelectsThemInOrder();
  void dropIsRefused_data();
  void dropIsRefused();
  void panelClickRunsTheOpenDialog_data();
  void panelClickRunsTheOpenDialog();
  void commandsReportAndReset_data();
  void commandsReportAndReset();
  void checkThenRecoverWorkOnTheSameSelection();
  void buttonsWithNothingSelectedChangeNothing_data();
  void buttonsWithNothingSelectedChangeNothing();
  void fileNamesReachTheEngineByteForByte_data();
  void fileNamesReachTheEngineByteForByte();
  void commandLineFilesComeInAsADrop();
  void escapingExceptionsAreShownAndTheProgramGoesOn_data();
  void escapingExceptionsAreShownAndTheProgramGoesOn();

 private:
  template <class T>
  T* Find(const char* name) {
    // A control of another type counts as missing too. qFatal ends the program there, which names
    // the control instead of crashing later on a null pointer.
    T* w = form->findChild<T*>(QLatin1String(name));
    if (!w) qFatal("no control named %s", name);
    return w;
  }
  QString Status() { return Find<QLabel>("LabelSuccess")->text(); }
  QString Caption() { return Find<TPanel>("Panel1")->Caption(); }
  // Returns only when the command is done, including any modal window it opened, because the
  // answerer closes those while the click is still being handled.
  void Click(const char* name) { QTest::mouseClick(Find<QWidget>(name), Qt::LeftButton); }
  // Panel1 is a direct child of the form, so its geometry is in window coordinates. For QRect(32,
  // 160, 497, 117) the drop lands at (280, 218).
  bool Drop(const QList<QUrl>& urls) {
    const auto data = UrlData(urls);
    return DropOn(*form, Find<QWidget>("Panel1")->geometry().center(), *data).dropAccepted;
  }
  bool Drop(const fs::path& path) { return Drop(QList<QUrl>{FileUrl(path)}); }
  // Whether the window has a selection, by the one visible sign of it: Check writes
  // a status whenever there is a file to check.
  bool SelectionIsEmpty() {
    // With nothing selected, Check leaves both the probe text and the list of boxes alone. With a
    // selection it writes a status over the probe. Either way the label's earlier text is lost, so
    // callers compare Status() before calling this.
    Find<QLabel>("LabelSuccess")->setText(QStringLiteral("probe"));
    const qsizetype before = answerer->boxes.size();
    Click("btnCheck");
    const bool empty = Status() == QStringLiteral("probe") && answerer->boxes.size() == before;
    // A box raised by the probe itself is taken out again, so the caller's own checks of the list
    // still hold.
    answerer->boxes.remove(before, answerer->boxes.size() - before);
    return empty;
  }

  // cleanup() releases these in a fixed order, because the answerer reads the form's label and the
  // files lie inside the temporary directory.
  std::unique_ptr<QTemporaryDir> tmp;
  fs::path dir;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<ModalAnswerer> answerer;
};

void WindowTest::init() {
  tmp = std::make_unique<QTemporaryDir>();
  QVERIFY(tmp->isValid());
  // The files go into a subdirectory, which cleanup() can remove with everything in it while
  // QTemporaryDir still owns the directory around it.
  dir = fs::path(QFile::encodeName(tmp->path()).toStdString()) / "files";
  fs::create_directory(dir);
  form = std::make_unique<TForm1>();
  form->show();
  // Drops go through the native window and mouse clicks need visible controls, so the test waits
  // until the window is on screen.
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  // Comes last because its status function looks up LabelSuccess in the form.
  answerer = std::make_unique<ModalAnswerer>([this] { return Status(); });
}

void WindowTest::cleanup() {
  // The answerer goes first: a tick of its timer after the form was gone would look for the label
  // through a null pointer.
  answerer.reset();
  form.reset();
  fs::remove_all(dir);  // QTemporaryDir cannot remove names that are not UTF-8
  tmp.reset();
}

// ---- start-up -------------------------------------------------------------------

void WindowTest::controlsStartAsDesigned_data() {
  // Each row must stream its values in the order and with the types of these columns, and QFETCH
  // must ask for the same types.
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("className");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("tabOrder");  // place among the ordered controls; -1: none
  QTest::addColumn<bool>("tabStop");
  QTest::addColumn<int>("checked");  // -1: not a choice
  QTest::addColumn<int>("fontPixels");
  QTest::addColumn<bool>("bold");

  // Tab order and tab stop are separate: Panel1 and the radio buttons have a place in the focus
  // chain but no tab stop. RbRadioButton1 starts checked, so a command works in place unless a
  // test picks the other choice.
  QTest::newRow("btnMake") << "btnMake" << "TRbButton" << QRect(44, 32, 89, 37) << Utf8(kMake) << 0 << true << -1 << 11 << false;
  QTest::newRow("btnRecover") << "btnRecover" << "TRbButton" << QRect(156, 32, 89, 37) << Utf8(kRecover) << 1 << true << -1 << 11 << false;
  QTest::newRow("btnCheck") << "btnCheck" << "TRbButton" << QRect(268, 32, 89, 37) << Utf8(kCheck) << 2 << true << -1 << 11 << false;
  QTest::newRow("Panel1") << "Panel1" << "TPanel" << QRect(32, 160, 497, 117) << Utf8(kPrompt) << 3 << false << -1 << 11 << false;
  QTest::newRow("RbRadioButton1") << "RbRadioButton1" << "TRbRadioButton" << QRect(44, 96, 149, 17) << Utf8(kOverwrite) << 4 << false << 1 << 11 << false;
  QTest::newRow("RbRadioButton2") << "RbRadioButton2" << "TRbRadioButton" << QRect(44, 119, 149, 17) << Utf8(kNewFile) << 5 << false << 0 << 11 << false;
  QTest::newRow("LabelSuccess") << "LabelSuccess" << "QLabel" << QRect(232, 100, 181, 29) << QString() << -1 << false << -1 << 21 << true;
}

void WindowTest::controlsStartAsDesigned() {
  QFETCH(QString, name);
  QFETCH(QString, className);
  QFETCH(QRect, geometry);
  QFETCH(QString, caption);
  QFETCH(int, tabOrder);
  QFETCH(bool, tabStop);
  QFETCH(int, checked);
  QFETCH(int, fontPixels);
  QFETCH(bool, bold);

  // The temporary byte array lives until the end of the whole statement, so the pointer stays
  // valid during the lookup.
  QWidget* w = Find<QWidget>(name.toLatin1().constData());
  // Compares the exact class, where a cast would also accept a derived one.
  QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
  QCOMPARE(w->parentWidget(), form.get());
  QCOMPARE(w->geometry(), geometry);
  QVERIFY(w->isVisible());
  QVERIFY(w->isEnabled());

  QString text;
  if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
  if (auto* panel = qobject_cast<TPanel*>(w)) text = panel->Caption();
  if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
  QCOMPARE(text.toUtf8(), caption.toUtf8());

  // Every character of the caption has a glyph in the control's font or its
  // fallbacks: no empty boxes.
  const QFontMetrics metrics(w->font());
  // Goes through whole code points, so a character outside the 16-bit range is looked up once and
  // not as two surrogate halves.
  for (const uint ch : text.toUcs4()) QVERIFY2(metrics.inFontUcs4(ch), qPrintable(QString::number(ch, 16)));
  QCOMPARE(w->font().pixelSize(), fontPixels);
  QCOMPARE(w->font().bold(), bold);

  // The focus chain holds the ordered controls in tab order.
  const QStringList ordered{"btnMake", "btnRecover", "btnCheck", "Panel1", "RbRadioButton1", "RbRadioButton2"};
  QStringList chain;
  // The chain is a ring through the widgets of the window, so the walk ends on coming back to the
  // form. Widgets outside the list are passed over, as they may stand between the ordered ones.
  for (QWidget* next = form->nextInFocusChain(); next != form.get(); next = next->nextInFocusChain()) {
    if (ordered.contains(next->objectName())) chain << next->objectName();
  }
  QCOMPARE(chain, ordered);
  // LabelSuccess is not in the chain as filtered, so indexOf gives -1, the value in its row.
  QCOMPARE(chain.indexOf(name), tabOrder);
  QCOMPARE(bool(w->focusPolicy() & Qt::TabFocus), tabStop);

  if (checked >= 0) QCOMPARE(qobject_cast<QAbstractButton*>(w)->isChecked(), checked == 1);
}

void WindowTest::windowStartsAsDesigned() {
  QCOMPARE(form->objectName(), QStringLiteral("Form1"));
  QCOMPARE(form->windowTitle(), QStringLiteral(" drovask's MOXSHIFT"));
  QCOMPARE(form->size(), QSize(562, 301));
  QVERIFY(!QApplication::windowIcon().isNull());
  QCOMPARE(form->font().pixelSize(), 11);
  QCOMPARE(Find<QLabel>("LabelSuccess")->palette().color(QPalette::WindowText), QColor(128, 128, 128));

  // Every status the label can show fits into it, whatever the checksum's digits.
  const QLabel* label = Find<QLabel>("LabelSuccess");
  QStringList statuses{"SUCCESS!", "FAILED!", "CRC ERROR!"};
  // Repeats each hex digit eight times, from 0x00000000 to 0xFFFFFFFF; 15 * 0x11111111 still fits
  // in 32 bits. Whichever digit is widest in the font is thus measured in every place.
  for (unsigned digit = 0; digit < 16; ++digit) statuses << QString::asprintf("0x%08X OK", digit * 0x11111111u);
  for (const QString& status : statuses) {
    QVERIFY2(label->fontMetrics().horizontalAdvance(status) <= label->width(), qPrintable(status));
  }
  QVERIFY(label->fontMetrics().height() <= label->height());
  QCOMPARE(Find<QFileDialog>("OpenDialog1")->fileMode(), QFileDialog::ExistingFile);

  // The Rb controls share one colour scheme and fade at medium speed.
  const TRbColors expected{QColor(255, 255, 255), QColor(175, 190, 209), QColor(255, 255, 255),
                           QColor(118, 148, 190), QColor(214, 207, 198), QColor(247, 243, 235),
                           QColor(0, 0, 255),     QColor(128, 128, 128), QColor(255, 255, 255)};
  // Compares field by field, so a colour added to TRbColors goes unchecked until it is added here
  // too.
  auto sameColors = [&](const TRbColors& c) {
    return c.DefaultFrom == expected.DefaultFrom && c.DefaultTo == expected.DefaultTo && c.OverFrom == expected.OverFrom &&
           c.OverTo == expected.OverTo && c.ClickedFrom == expected.ClickedFrom && c.ClickedTo == expected.ClickedTo &&
           c.HotTrack == expected.HotTrack && c.BorderColor == expected.BorderColor && c.TextShadow == expected.TextShadow;
  };
  for (const char* name : {"btnMake", "btnRecover", "btnCheck"}) {
    auto* b = Find<TRbButton>(name);
    QVERIFY(sameColors(b->Colors()));
    QCOMPARE(b->FadeSpeed(), fsMedium);
    QVERIFY(!b->HotTrack() && b->TextShadow() && b->ShowCaption() && b->GradientBorder() && b->ShowFocusRect());
    QCOMPARE(b->Spacing(), 2);
    QCOMPARE(b->GradientType(), gtVertical);
    QVERIFY(b->GroupIndex() == 0 && !b->isCheckable() && !b->Down() && b->ModalResult() == 0);
  }
  for (const char* name : {"RbRadioButton1", "RbRadioButton2"}) {
    auto* r = Find<TRbRadioButton>(name);
    QVERIFY(sameColors(r->Colors()));
    QCOMPARE(r->FadeSpeed(), fsMedium);
    QVERIFY(!r->HotTrack() && r->TextShadow() && r->ShowCaption() && !r->ShowFocusRect());
    QCOMPARE(r->Spacing(), 3);
    QCOMPARE(r->BorderLinesColor(), QColor(128, 128, 128));
    QCOMPARE(r->CheckColor(), QColor(0, 128, 0));
    QCOMPARE(r->RadioType(), rsLarge);
  }

  // The two choices exclude each other.
  Click("RbRadioButton2");
  QVERIFY(Find<QAbstractButton>("RbRadioButton2")->isChecked());
  QVERIFY(!Find<QAbstractButton>("RbRadioButton1")->isChecked());

  // Resizable, and the controls stay where they are.
  QVERIFY(form->minimumSize() != form->maximumSize());
  form->resize(800, 500);
  // The window system may apply the new size later, so the comparison is retried while events are
  // processed.
  QTRY_COMPARE(form->size(), QSize(800, 500));
  QCOMPARE(Find<QWidget>("Panel1")->geometry(), QRect(32, 160, 497, 117));
  QCOMPARE(Find<QWidget>("btnCheck")->geometry(), QRect(268, 32, 89, 37));
}

void WindowTest::tabVisitsTheButtonsOnly() {
  form->activateWindow();
  // Without an active window there is no focus widget, and the key presses below would have
  // nowhere to go.
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  QTRY_COMPARE(QApplication::focusWidget(), Find<QWidget>("btnMake"));
  QStringList visited;
  for (int i = 0; i < 4; ++i) {
    // Each press goes to the widget that has the focus at that moment. Starting at btnMake, the
    // third press wraps round to it and the fourth shows that the ring repeats.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << QApplication::focusWidget()->objectName();
  }
  // The parentheses keep the commas of the list from being read as separate macro arguments.
  QCOMPARE(visited, (QStringList{"btnRecover", "btnCheck", "btnMake", "btnRecover"}));
}

// ---- selection --------------------------------------------------------------------

void WindowTest::dropOfThreeFilesSelectsThemInOrder_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("firstIsMox");
  QTest::addColumn<QString>("status");  // %CRC%: the first file's trailer digits
  QTest::addColumn<QStringList>("after");
  // Overwriting is the choice at start, so a.avi gives way to a.avi.mox, while the two other files
  // must keep their names and bytes.
  QTest::newRow("make") << "btnMake" << false << "SUCCESS!" << QStringList{"a.avi.mox", "b.avi", "c.avi"};
  QTest::newRow("recover") << "btnRecover" << true << "SUCCESS!" << QStringList{"a.avi", "b.avi", "c.avi"};
  QTest::newRow("check") << "btnCheck" << true << "0x%CRC% OK" << QStringList{"a.avi.mox", "b.avi", "c.avi"};
}

void WindowTest::dropOfThreeFilesSelectsThemInOrder() {
  QFETCH(QString, button);
  QFETCH(bool, firstIsMox);
  QFETCH(QString, status);
  QFETCH(QStringList, after);

  // A status to be cleared: Check on a file that is gone.
  QVERIFY(Drop(dir / "gone.avi"));
  Click("btnCheck");
  QCOMPARE(Status(), QStringLiteral("CRC ERROR!"));

  // Only the first file is fit for the command; the others would fail with a notice.
  fs::path a = dir / "a.avi";
  const fs::path b = dir / "b.avi", c = dir / "c.avi";
  const std::string original = MakeFile(a, kMinSource, 1);
  if (firstIsMox) {
    // Declared before `installed`, so it is destroyed after it. The block ends before the button
    // is clicked, so a notice from the command itself would still come up as a box.
    Quiet quiet;
    mox::ScopedNoticeSink installed(quiet);
    QVERIFY(mox::MakeMoxFile(a, true));
    // Appends to the name without a separator: a.avi becomes a.avi.mox. From here on `a` is the
    // file to be dropped.
    a += ".mox";
  }
  const std::string bBytes = MakeFile(b, 100, 2), cBytes = MakeFile(c, 1000, 3);
  const QString crc = firstIsMox ? TrailerDigits(a) : QString();

  QVERIFY(Drop({FileUrl(a), FileUrl(b), FileUrl(c)}));
  // Each name is followed by a line break, the last one included.
  const QString names = QString::fromStdString(a.native()) + "\r\n" + QString::fromStdString(b.native()) + "\r\n" +
                        QString::fromStdString(c.native()) + "\r\n";
  QCOMPARE(Caption(), names);
  QCOMPARE(Status(), QString());
  QVERIFY(!Find<TPanel>("Panel1")->DisplayedCaption().contains('\n'));  // shown as one line

  Click(button.toLatin1().constData());
  QCOMPARE(Status(), QString(status).replace(QStringLiteral("%CRC%"), crc));
  QVERIFY(answerer->boxes.isEmpty());
  QCOMPARE(ListDirText(dir), after);
  QVERIFY(ReadAll(b) == bBytes);
  QVERIFY(ReadAll(c) == cBytes);
  if (button == "btnRecover") QVERIFY(ReadAll(dir / "a.avi") == original);
}

void WindowTest::dropIsRefused_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("text") << "text";
  QTest::newRow("web URL") << "http";
  QTest::newRow("file on another host") << "host";
  QTest::newRow("local file with a web URL") << "mixed";
  QTest::newRow("file URL with a NUL byte") << "nul";
  QTest::newRow("relative file URL") << "relative";
  QTest::newRow("move only") << "move";
  QTest::newRow("files outside the panel") << "outside";
  QTest::newRow("files after the window closed") << "closed";
}

void WindowTest::dropIsRefused() {
  QFETCH(QString, kind);
  const fs::path file = dir / "film.avi";
  MakeFile(file, 1000, 1);
  // Something to lose: a selection and a status.
  QVERIFY(Drop(dir / "gone.avi"));
  Click("btnCheck");
  const QString caption = Caption(), status = Status();
  QCOMPARE(status, QStringLiteral("CRC ERROR!"));

  QMimeData data;
  QPoint at = Find<QWidget>("Panel1")->geometry().center();
  // The drag offers these three actions unless the row narrows them, so in the other rows the
  // refusal comes from the data, the place or the closed window.
  Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  if (kind == "text") data.setText(QString::fromStdString(file.native()));
  if (kind == "http") data.setUrls({QUrl(QStringLiteral("https://example.com/film.avi"))});
  if (kind == "host") data.setUrls({QUrl(QStringLiteral("file://fileserver/share/film.avi"))});
  // One URL that is not a local file is enough to refuse the whole drop, although the first names
  // a file that exists.
  if (kind == "mixed") data.setUrls({FileUrl(file), QUrl(QStringLiteral("https://example.com/film.avi"))});
  // Decoded, the path holds a NUL byte. A C string would end there and name the existing film.avi,
  // so a panel that took this drop would select a file the URL does not name.
  if (kind == "nul") data.setUrls({QUrl::fromEncoded(FileUrl(file).toEncoded() + "%00.txt")});
  // No slash follows the scheme, so the URL does not say which directory the name belongs to.
  if (kind == "relative") data.setUrls({QUrl(QStringLiteral("file:film.avi"))});
  if (kind == "move") {
    data.setUrls({FileUrl(file)});
    actions = Qt::MoveAction;
  }
  if (kind == "outside" || kind == "closed") data.setUrls({FileUrl(file)});
  // btnCheck ends at x = 356 and Panel1 begins at y = 160, so only the form itself lies under this
  // point.
  if (kind == "outside") at = QPoint(480, 60);  // window background, right of the buttons
  if (kind == "closed") {
    // Closing the last window would otherwise make Qt quit the application, with the remaining
    // rows still to run. The setting is put back below.
    QApplication::setQuitOnLastWindowClosed(false);  // the test goes on after the close
    QVERIFY(form->close());
  }

  if (kind == "outside") {
    // The buttons and the window itself take no drop, whatever lies under the mouse:
    // Qt finds no widget there to give the drop to.
    for (const QPoint p : {at, Find<QWidget>("btnMake")->geometry().center(), Find<QWidget>("LabelSuccess")->geometry().center()}) {
      // An ignored message is used up by one occurrence, so it is announced again for each point.
      // If the warning does not come, the test fails, which proves that Qt found no target.
      QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No drag target set")));
      const DropOutcome outcome = DropOn(*form, p, data, actions);
      QVERIFY(!outcome.moveAccepted);
      QVERIFY(!outcome.dropAccepted);
    }
  } else {
    const DropOutcome outcome = DropOn(*form, at, data, actions);
    QVERIFY(!outcome.moveAccepted);
    QVERIFY(!outcome.dropAccepted);
  }
  QApplication::setQuitOnLastWindowClosed(true);
  if (kind == "closed") return;  // the closed window's selection is released
  // Caption and status are compared first because SelectionIsEmpty() overwrites the label. It
  // removes its own boxes, so the check of the list after it sees only those from the refused
  // drop.
  QCOMPARE(Caption(), caption);
  QCOMPARE(Status(), status);
  QVERIFY(!SelectionIsEmpty());
  QVERIFY(answerer->boxes.isEmpty());
  QCOMPARE(ListDirText(dir), QStringList{"film.avi"});
}

void WindowTest::panelClickRunsTheOpenDialog_data() {
  QTest::addColumn<bool>("choose");
  QTest::newRow("cancelled") << false;
  QTest::newRow("file chosen") << true;
}

void WindowTest::panelClickRunsTheOpenDialog() {
  QFETCH(bool, choose);
  // Selected and checked before the click: a MOX file.
  const fs::path source = dir / "film.avi", mox = dir / "film.avi.mox", other = dir / "notes.txt";
  MakeFile(source, kMinSource, 4);
  MakeFile(other, 100, 5);
  {
    Quiet quiet;
    mox::ScopedNoticeSink installed(quiet);
    QVERIFY(mox::MakeMoxFile(source, true));
  }
  QVERIFY(Drop(mox));
  Click("btnCheck");
  const QString checked = "0x" + TrailerDigits(mox) + " OK";
  QCOMPARE(Status(), checked);
  const QString caption = Caption();

  if (choose) answerer->choose = QString::fromStdString(other.native());
  // Returns after the answerer has chosen the file or cancelled the dialog.
  Click("Panel1");
  QCOMPARE(answerer->boxes.size(), 1);
  // Taken out of the list, so that the checks below see only what Check raises.
  const Box dialog = answerer->boxes.takeFirst();
  QCOMPARE(dialog.className, QStringLiteral("QFileDialog"));
  QCOMPARE(dialog.owner, form.get());
  QVERIFY(dialog.modal);
  QVERIFY(dialog.dialogExistingFile);

  QCOMPARE(Status(), checked);  // a choice does not clear the status
  if (!choose) {
    QCOMPARE(Caption(), caption);
    Click("btnCheck");  // still the MOX file
    QCOMPARE(Status(), checked);
    QVERIFY(answerer->boxes.isEmpty());
  } else {
    QCOMPARE(Caption(), QString::fromStdString(other.native()) + "\r\n");
    Click("btnCheck");  // now the small file
    QCOMPARE(Status(), QStringLiteral("CRC ERROR!"));
    // The notes file has 100 bytes, so this notice shows that Check read the newly chosen file and
    // no longer the MOX file.
    QCOMPARE(answerer->Texts(), QStringList{QString::fromUtf8(mox::notices::TooSmall)});
  }
}

// ---- commands ---------------------------------------------------------------------

void WindowTest::commandsReportAndReset_data() {
  QTest::addColumn<QString>("setup");     // plain, mox, bad-crc or missing
  QTest::addColumn<qint64>("size");       // of the plain file
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("overwrite");    // RbRadioButton1 checked
  QTest::addColumn<QString>("status");    // %CRC%: the trailer's digits
  QTest::addColumn<QStringList>("notices");
  QTest::addColumn<bool>("resets");       // prompt back and selection gone
  QTest::addColumn<QStringList>("after"); // the directory afterwards

  const QString tooSmall = QString::fromUtf8(mox::notices::TooSmall);
  const QString notMox = QString::fromUtf8(mox::notices::NotMox);
  const QString mismatch = QString::fromUtf8(mox::notices::CrcMismatch);
  const QStringList none;
  const qint64 min = kMinSource;

  // Make and recover let the selection go whether they succeed or fail; check keeps it in both
  // cases. A missing file gives a failed status without a notice, unlike a file that is there but
  // unfit.
  QTest::newRow("make in place") << "plain" << min << "btnMake" << true << "SUCCESS!" << none << true << QStringList{"film.avi.mox"};
  QTest::newRow("make as new file") << "plain" << min << "btnMake" << false << "SUCCESS!" << none << true << QStringList{"film.avi", "film.avi.mox"};
  QTest::newRow("make 10 MB file") << "plain" << qint64(10'485'760) << "btnMake" << true << "FAILED!" << QStringList{tooSmall} << true << QStringList{"film.avi"};
  QTest::newRow("make missing file") << "missing" << min << "btnMake" << true << "FAILED!" << none << true << QStringList{};
  QTest::newRow("recover in place") << "mox" << min << "btnRecover" << true << "SUCCESS!" << none << true << QStringList{"film.avi"};
  QTest::newRow("recover as new file") << "mox" << min + 777 << "btnRecover" << false << "SUCCESS!" << none << true << QStringList{"film.avi", "film.avi.mox"};
  // With 32 bytes more than kMinSource the file is exactly as long as a MOX file made from
  // kMinSource bytes, so its length alone cannot give it away and the contents must.
  QTest::newRow("recover non-MOX file") << "plain" << min + 32 << "btnRecover" << true << "FAILED!" << QStringList{notMox} << true << QStringList{"film.avi"};
  QTest::newRow("check MOX file") << "mox" << min << "btnCheck" << true << "0x%CRC% OK" << none << false << QStringList{"film.avi.mox"};
  QTest::newRow("check damaged MOX file") << "bad-crc" << min << "btnCheck" << true << "CRC ERROR!" << QStringList{mismatch} << false << QStringList{"film.avi.mox"};
  QTest::newRow("check 10 MB file") << "plain" << qint64(10'485'760) << "btnCheck" << true << "CRC ERROR!" << QStringList{tooSmall} << false << QStringList{"film.avi"};
  QTest::newRow("check missing file") << "missing" << min << "btnCheck" << true << "CRC ERROR!" << none << false << QStringList{};
}

void WindowTest::commandsReportAndReset() {
  QFETCH(QString, setup);
  QFETCH(qint64, size);
  QFETCH(QString, button);
  QFETCH(bool, overwrite);
  QFETCH(QString, status);
  QFETCH(QStringList, notices);
  QFETCH(bool, resets);
  QFETCH(QStringList, after);

  const fs::path source = dir / "film.avi", mox = dir / "film.avi.mox";
  // For the missing setup this path is dropped without the file ever being made.
  fs::path selected = source;
  std::string original;
  if (setup != "missing") original = MakeFile(source, size, 6);
  if (setup == "mox" || setup == "bad-crc") {
    Quiet quiet;
    mox::ScopedNoticeSink installed(quiet);
    // Converts in place, so film.avi is gone when recover runs, and a film.avi found afterwards
    // was written by the command.
    QVERIFY(mox::MakeMoxFile(source, true));
    selected = mox;
  }
  if (setup == "bad-crc") {
    // One digit of the stored checksum changed.
    std::fstream f(mox, std::ios::binary | std::ios::in | std::ios::out);
    // The first of the digits that TrailerDigits reads.
    f.seekg(-16, std::ios::end);
    const char digit = static_cast<char>(f.get());
    // A file stream needs a seek between reading and writing, and this one also goes back over the
    // digit just read.
    f.seekp(-16, std::ios::end);
    // The new digit always differs from the old one: 0 becomes 1, and a 7, say, becomes 0. It
    // stays a valid digit, so the file fails on the comparison of checksums and not on its form.
    f.put(digit == '0' ? '1' : '0');
  }
  const QString crc = setup == "mox" ? TrailerDigits(mox) : QString();

  if (!overwrite) Click("RbRadioButton2");
  QVERIFY(Drop(selected));
  const QString caption = Caption();
  QCOMPARE(Status(), QString());

  Click(button.toLatin1().constData());

  QCOMPARE(Status(), QString(status).replace(QStringLiteral("%CRC%"), crc));
  QCOMPARE(answerer->Texts(), notices);
  for (const Box& box : answerer->boxes) {
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, int(QMessageBox::Critical));
    QCOMPARE(box.buttons, int(QMessageBox::Ok));
    QCOMPARE(box.owner, form.get());
    QVERIFY(box.modal);
    QCOMPARE(box.statusWhileShown, QString());  // the notice comes before the status
  }
  answerer->boxes.clear();
  QCOMPARE(Caption(), resets ? Utf8(kPrompt) : caption);
  // Must follow the checks of status and caption, since the probe clicks Check and overwrites the
  // label.
  QCOMPARE(SelectionIsEmpty(), resets);
  QCOMPARE(ListDirText(dir), after);

  // A MOX file is 32 bytes longer than its source: 20,480,000 bytes become 20,480,032.
  if (status == "SUCCESS!" && button == "btnMake") QCOMPARE(fs::file_size(mox), std::uintmax_t(size + 32));
  if (status == "SUCCESS!" && button == "btnRecover") QVERIFY(ReadAll(source) == original);
  // Making a new file must leave the source as it was. In place there is no source left to
  // compare.
  if (status == "SUCCESS!" && !overwrite && button == "btnMake") QVERIFY(ReadAll(source) == original);
}

void WindowTest::checkThenRecoverWorkOnTheSameSelection() {
  const fs::path source = dir / "film.avi", mox = dir / "film.avi.mox";
  const std::string original = MakeFile(source, kMinSource + 4096, 7);
  QVERIFY(Drop(source));
  Click("btnMake");
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));

  // The make let its selection go, so the MOX file has to be dropped. The check that follows keeps
  // it, and Recover works without another drop.
  QVERIFY(Drop(mox));
  Click("btnCheck");
  QCOMPARE(Status(), "0x" + TrailerDigits(mox) + " OK");
  QCOMPARE(Caption(), QString::fromStdString(mox.native()) + "\r\n");
  Click("btnRecover");
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QCOMPARE(ListDirText(dir), QStringList{"film.avi"});
  QVERIFY(ReadAll(source) == original);
  QVERIFY(answerer->boxes.isEmpty());
}

void WindowTest::buttonsWithNothingSelectedChangeNothing_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("afterMake");
  for (const char* button : {"btnMake", "btnRecover", "btnCheck"}) {
    // newRow copies the name, so a temporary string is enough.
    QTest::newRow(qPrintable(QStringLiteral("%1 at start").arg(button))) << button << false;
    QTest::newRow(qPrintable(QStringLiteral("%1 after a make").arg(button))) << button << true;
  }
}

void WindowTest::buttonsWithNothingSelectedChangeNothing() {
  QFETCH(QString, button);
  QFETCH(bool, afterMake);
  // A successful make empties the selection but leaves SUCCESS! in the label. The click below must
  // then change neither that text nor the files.
  if (afterMake) {
    MakeFile(dir / "film.avi", kMinSource, 8);
    QVERIFY(Drop(dir / "film.avi"));
    Click("btnMake");
    QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  }
  const QString status = Status();
  const QStringList files = ListDirText(dir);

  Click(button.toLatin1().constData());

  QCOMPARE(Status(), status);
  QCOMPARE(Caption(), Utf8(kPrompt));
  QCOMPARE(ListDirText(dir), files);
  QVERIFY(answerer->boxes.isEmpty());
}

// ---- file names ---------------------------------------------------------------

void WindowTest::fileNamesReachTheEngineByteForByte_data() {
  // Held as bytes because a QString cannot carry a name that is not valid UTF-8 without loss.
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<bool>("rawUriList");  // the drop as a file manager sends it
  // The bytes FF, FE and C0 occur nowhere in valid UTF-8, so decoding this name and encoding it
  // again cannot give it back.
  const QByteArray notUtf8("\xff\xfe film \xc0.avi");
  const QByteArray korean("\xec\x98\x81\xed\x99\x94 100% #1?.avi");
  QTest::newRow("not UTF-8, URLs") << notUtf8 << false;
  QTest::newRow("not UTF-8, uri-list") << notUtf8 << true;
  QTest::newRow("Korean and URL characters, URLs") << korean << false;
  QTest::newRow("Korean and URL characters, uri-list") << korean << true;
}

void WindowTest::fileNamesReachTheEngineByteForByte() {
  QFETCH(QByteArray, name);
  QFETCH(bool, rawUriList);
  const fs::path file = dir / name.toStdString();
  MakeFile(file, kMinSource, 9);

  QMimeData data;
  if (rawUriList) {
    // Puts the encoded line into the drop data as it stands, ended by the CR LF of the uri-list
    // format, without a QUrl in the data in between.
    data.setData(QStringLiteral("text/uri-list"), FileUrl(file).toEncoded() + "\r\n");
  } else {
    data.setUrls({FileUrl(file)});
  }
  QVERIFY(DropOn(*form, Find<QWidget>("Panel1")->geometry().center(), data).dropAccepted);
  Click("btnMake");
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QVERIFY(answerer->boxes.isEmpty());
  // Compared as raw bytes: the name must come back unchanged with .mox added, and the source be
  // gone since the make worked in place.
  QCOMPARE(ListDir(dir), std::vector<std::string>{name.toStdString() + ".mox"});
}

void WindowTest::commandLineFilesComeInAsADrop() {
  const fs::path first = dir / "\xff film.avi", second = dir / "other.avi";
  MakeFile(first, kMinSource, 10);
  MakeFile(second, 10, 11);
  const fs::path previous = fs::current_path();
  // The relative name is to be resolved against this directory. The old one is restored before the
  // first check, so a failed check cannot leave the process in a directory that cleanup() removes.
  fs::current_path(dir);
  // Strings of its own because argv points to writable characters; data() gives that, with the
  // terminating NUL. The null pointer after the last argument is what main() receives too.
  std::string program = "moxshift", a = first.native(), b = "other.avi";  // the second one relative
  char* argv[] = {program.data(), a.data(), b.data(), nullptr};
  const moxgui::FileNames files = moxgui::CommandLineFiles(3, argv);
  fs::current_path(previous);
  QCOMPARE(files.size(), std::size_t(2));
  QVERIFY(files[0] == first);
  // The name was given relative and the directory has been changed back, so the equality shows
  // that the path was made absolute during the call.
  QVERIFY(files[1] == second);

  // An old status, which MakeDropFileList must clear just as a real drop does.
  Find<QLabel>("LabelSuccess")->setText(QStringLiteral("old"));
  form->MakeDropFileList(files);
  QCOMPARE(Caption(), moxgui::DisplayName(first) + "\r\n" + QString::fromStdString(second.native()) + "\r\n");
  QCOMPARE(Status(), QString());
  Click("btnMake");
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QVERIFY(fs::exists(first.native() + ".mox"));
}

// ---- exceptions ---------------------------------------------------------------

namespace {

// Throws from inside event delivery, a std::exception for one event type and an int for the other.
// Other events go to the base class.
class Thrower : public QObject {
 public:
  bool thrown = false;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      // Set before the throw, so the test can tell an exception that was caught from an event that
      // never arrived.
      thrown = true;
      throw std::runtime_error("disk on fire");
    }
    if (e->type() == QEvent::User + 1) {
      thrown = true;
      throw 42;
    }
    return QObject::event(e);
  }
};

}  // namespace

void WindowTest::escapingExceptionsAreShownAndTheProgramGoesOn_data() {
  QTest::addColumn<QString>("where");
  QTest::addColumn<QString>("message");
  QTest::newRow("std::exception in an event handler") << "event" << "disk on fire";
  QTest::newRow("non-exception in an event handler") << "event-int" << "";
  QTest::newRow("std::exception in a guarded slot") << "slot" << "disk on fire";
}

void WindowTest::escapingExceptionsAreShownAndTheProgramGoesOn() {
  QFETCH(QString, where);
  QFETCH(QString, message);
  Thrower thrower;
  if (where == "event" || where == "event-int") {
    QEvent event(where == "event" ? QEvent::User : static_cast<QEvent::Type>(QEvent::User + 1));
    // Delivery goes through the application object, a TApplication here. An exception that got
    // past it would leave this call instead of returning false.
    QVERIFY(!QCoreApplication::sendEvent(&thrower, &event));  // not handled, but back here
    QVERIFY(thrower.thrown);
  } else {
    // The zero timer runs the function from the event loop, which turns while the next line waits,
    // so nothing in this test stands between the throw and RunGuarded.
    QTimer::singleShot(0, this, [] { moxgui::RunGuarded([] { throw std::runtime_error("disk on fire"); }); });
  }
  QTRY_COMPARE(answerer->boxes.size(), 1);
  const Box box = answerer->boxes.takeFirst();
  QCOMPARE(box.className, QStringLiteral("QMessageBox"));
  // Differs from the title Error of the engine's notices, which tells the two kinds of box apart.
  QCOMPARE(box.title, QStringLiteral("moxshift"));
  // A thrown int carries no message, so its row expects an empty text.
  QCOMPARE(box.text, message);
  QCOMPARE(box.icon, int(QMessageBox::Critical));
  QVERIFY(box.modal);

  // The program goes on: the window still works.
  MakeFile(dir / "film.avi", kMinSource, 12);
  QVERIFY(Drop(dir / "film.avi"));
  Click("btnMake");
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
}

int main(int argc, char** argv) {
  // Must exist before the first widget is made, and the exception tests depend on it being this
  // class and not a plain QApplication.
  TApplication app(argc, argv);
  WindowTest test;
  // Gives the number of failed tests, so the exit status is zero only when none failed.
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
