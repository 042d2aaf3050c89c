// SPDX-License-Identifier: MIT
// The main window, driven the way a user drives it: controls found by object name,
// files dropped on the window, buttons clicked and keys pressed, modal boxes and the
// open dialog answered from a timer while they run. The files are real, in a
// temporary directory. Commands run on a thread of their own; a probe in their
// progress reports holds them there while a test looks at the window.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QCompleter>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "moxshift/notice.h"
#include "moxshift/operations.h"
#include "platform/file_io.h"
#include "tests/support/fault_injection.h"
#include "threads/side_thread.h"
#include "window/qt/application.h"
#include "window/qt/file_names.h"
#include "window/qt/gradient_controls.h"
#include "window/qt/main_window.h"
#include "window/qt/panel.h"
#include "window/qt/worker.h"

using namespace mox::qt;

namespace fs = std::filesystem;

namespace mox::test {

namespace {

// Expected captions as UTF-8 bytes, so that the source's own encoding cannot hide
// a wrong byte.
QString Utf8(const char* bytes) { return QString::fromUtf8(bytes); }
const char* const kMake = "\xeb\xa7\x8c\xeb\x93\xa4\xea\xb8\xb0";
const char* const kRecover = "\xeb\xb3\xb5\xec\x9b\x90\xed\x95\x98\xea\xb8\xb0";
const char* const kCheck = "\xec\xb2\xb4\xed\x81\xac\xed\x95\x98\xea\xb8\xb0";
const char* const kPrompt =
    "\xec\xb2\x98\xeb\xa6\xac\xed\x95\xa0 \xed\x8c\x8c\xec\x9d\xbc \xed\x95\x9c\xea\xb0\x9c\xeb\xa5\xbc "
    "\xeb\x93\x9c\xeb\xa1\xad \xed\x95\x98\xec\x84\xb8\xec\x9a\x94.";
const char* const kOverwrite = "\xec\x9b\x90\xeb\xb3\xb8\xec\x97\x90 \xeb\x8d\xae\xec\x96\xb4\xec\x93\xb0\xea\xb8\xb0";
const char* const kNewFile =
    "\xec\x83\x88\xed\x8c\x8c\xec\x9d\xbc\xeb\xa1\x9c \xec\xa0\x80\xec\x9e\xa5\xed\x95\x98\xea\xb8\xb0";
const char* const kPanelName = "\xed\x8c\x8c\xec\x9d\xbc \xec\x84\xa0\xed\x83\x9d";
const char* const kCancel = "\xec\xb7\xa8\xec\x86\x8c";
const char* const kFolderItem = "\xed\x8f\xb4\xeb\x8d\x94 \xec\x97\xb4\xea\xb8\xb0(&F)\xe2\x80\xa6";

constexpr std::int64_t kMinSource = 20'480'000;

// ---- files --------------------------------------------------------------------

std::string ReadAll(const fs::path& path) {
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), std::ssize(bytes));
  return bytes;
}

// A file of `size` bytes: a recognisable pattern in its first and last 64 KiB, which
// the MOX blocks cover, and a hole in between.
std::string MakeFile(const fs::path& path, std::int64_t size, std::uint32_t seed) {
  std::string edge(64 * 1024, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : edge) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  {
    std::ofstream out(path, std::ios::binary);
    out.write(edge.data(), static_cast<std::streamsize>(std::min<std::int64_t>(size, std::ssize(edge))));
  }
  fs::resize_file(path, static_cast<std::uintmax_t>(size));
  if (size > 2 * std::ssize(edge)) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(size - std::ssize(edge));
    out.write(edge.data(), std::ssize(edge));
  }
  return ReadAll(path);
}

// Names in a directory as raw bytes, sorted.
std::vector<std::string> ListDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

QStringList ListDirText(const fs::path& dir) {
  QStringList names;
  for (const std::string& name : ListDir(dir)) names << QString::fromStdString(name);
  return names;
}

// The checksum digits a MOX file's trailer holds.
QString TrailerDigits(const fs::path& mox) {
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
  const std::string& bytes = path.native();
  return QUrl::fromEncoded("file://" + QByteArray(bytes.data(), std::ssize(bytes)).toPercentEncoding("/"),
                           QUrl::StrictMode);
}

// ---- modal boxes and the open dialog ------------------------------------------

struct Box {
  QString className;
  QString objectName;
  QString title;
  QString text;
  QString informative;     // a message box's text below the main text
  bool plainText = false;  // both texts shown as they are, never read as markup
  int icon = -1;
  int buttons = 0;
  QString yesText, noText, okText;  // a box's standard buttons
  QObject* owner = nullptr;
  bool modal = false;
  QString statusWhileShown;          // LabelSuccess's text while the box was up
  bool dialogExistingFiles = false;  // the open dialog takes several existing files
};

// Answers every modal window that comes up while a test runs: a message box gets
// OK (a question gets `answer`), the open dialog gets the file set in `choose` or is
// cancelled, or is handed to `dialogHandler` when one is set. Each one is recorded first.
class ModalAnswerer : public QObject {
 public:
  explicit ModalAnswerer(std::function<QString()> status) : status_(std::move(status)) {
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::Poll);
    timer_.start();
  }
  QList<Box> boxes;
  QString choose;  // empty: cancel the open dialog
  QMessageBox::StandardButton answer = QMessageBox::No;
  std::function<void(QFileDialog*)> dialogHandler;  // answers the dialog itself
  int holdMs = 0;                                   // how long each box stays up before it is answered
  std::function<void()> beforeAnswer;               // called just before a box is answered

  QStringList Texts() const {
    QStringList texts;
    for (const Box& b : boxes) texts << b.text;
    return texts;
  }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    if (holdMs > 0) {
      if (held_ != modal) {
        held_ = modal;
        heldFor_.start();
        return;
      }
      if (heldFor_.elapsed() < holdMs) return;
    }
    if (beforeAnswer) beforeAnswer();
    Box box;
    box.className = QString::fromLatin1(modal->metaObject()->className());
    box.objectName = modal->objectName();
    box.title = modal->windowTitle();
    box.owner = modal->parent();
    box.modal = modal->isModal();
    box.statusWhileShown = status_();
    if (auto* message = qobject_cast<QMessageBox*>(modal)) {
      box.text = message->text();
      box.informative = message->informativeText();
      const auto* below = message->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
      box.plainText = message->textFormat() == Qt::PlainText && (!below || below->textFormat() == Qt::PlainText);
      box.icon = message->icon();
      box.buttons = message->standardButtons();
      if (QAbstractButton* yes = message->button(QMessageBox::Yes)) box.yesText = yes->text();
      if (QAbstractButton* no = message->button(QMessageBox::No)) box.noText = no->text();
      if (QAbstractButton* ok = message->button(QMessageBox::Ok)) box.okText = ok->text();
      boxes << box;
      if (QAbstractButton* ok = message->button(QMessageBox::Ok)) {
        ok->click();
      } else if (QAbstractButton* choice = message->button(answer)) {
        choice->click();
      } else {
        message->reject();
      }
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      if (dialog == answering_) return;  // its answer is under way
      box.dialogExistingFiles = dialog->fileMode() == QFileDialog::ExistingFiles;
      boxes << box;
      // Answered from a call of its own rather than from this timer, which does not
      // run again until its slot returns: so a box the dialog puts up meanwhile, as
      // its "File not found", is answered in turn.
      answering_ = dialog;
      QMetaObject::invokeMethod(
          this,
          [this, dialog = QPointer<QFileDialog>(dialog)] {
            if (dialog) Answer(*dialog);
            answering_ = nullptr;
          },
          Qt::QueuedConnection);
    } else {
      boxes << box;
      static_cast<QDialog*>(modal)->reject();
    }
  }

  void Answer(QFileDialog& dialog) {
    if (dialogHandler) return dialogHandler(&dialog);
    if (choose.isEmpty()) return dialog.reject();
    // To the file's folder, and the name into the name field as a user types it:
    // selectFile() alone leaves that field as it is while it has the focus, as it has
    // once the dialog is the active window, and the dialog then has nothing to open.
    dialog.selectFile(choose);
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(choose);
    static_cast<QDialog&>(dialog).accept();  // the dialog's own accept, as its Open button
    if (dialog.isVisible()) {
      // Not taken: cancelled, so that the test fails on what follows rather than
      // offers the same name again for ever.
      qWarning("the open dialog did not take %s", qPrintable(choose));
      dialog.reject();
    }
  }

  std::function<QString()> status_;
  QPointer<QWidget> held_;  // the box being held up, holdMs from heldFor_'s start
  QElapsedTimer heldFor_;
  QTimer timer_;
  QPointer<QFileDialog> answering_;  // the dialog whose answer is under way
};

// Answers a file dialog as a user who goes to `folder`, types `typed` into its name
// field and takes it; a dialog that does not take it is cancelled.
void TypeAndTake(QFileDialog& dialog, const fs::path& folder, const QString& typed) {
  auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!name) return dialog.reject();
  dialog.setDirectory(QString::fromStdString(folder.native()));
  name->setText(typed);
  static_cast<QDialog&>(dialog).accept();
  if (dialog.isVisible()) dialog.reject();
}

// ---- held work ------------------------------------------------------------------

// Holds every command at its progress reports, on the command's own thread, until
// it is released or the command is asked to stop; so a test can look at the window
// while work runs, whatever the speed of the disk.
class Gate {
 public:
  Gate() {
    mox::qt::TWorker::SetProgressProbe([this](const mox::qt::TWorker& worker, std::int64_t done, std::int64_t total) {
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) onWindowThread = true;
      if (reports.fetch_add(1) == 0) {
        firstDone = done;
        firstTotal = total;
      }
      // Bounded, so that a failing test cannot hang for ever.
      const QDeadlineTimer deadline(60000);
      while (!released && !worker.StopRequested() && !deadline.hasExpired()) QThread::msleep(1);
    });
  }
  ~Gate() {
    released = true;
    mox::qt::TWorker::SetProgressProbe({});
  }
  // True once a command is held.
  bool Holding() {
    return QTest::qWaitFor([this] { return reports.load() > 0; }, 30000);
  }

  std::atomic<bool> released{false};
  std::atomic<int> reports{0};
  std::atomic<bool> onWindowThread{false};
  std::atomic<std::int64_t> firstDone{-1};
  std::atomic<std::int64_t> firstTotal{-1};
};

// ---- drops ----------------------------------------------------------------------

struct DropOutcome {
  bool moveAccepted;
  bool dropAccepted;
  Qt::DropAction action;
};

// Drags `data` over the window to `at` and drops it there, through the window as the
// platform delivers a drop, so that Qt picks the widget that gets it. The drop is
// sent even when the drag was refused, as a careless source might.
DropOutcome DropOn(QWidget& window, QPoint at, const QMimeData& data,
                   Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) {
  QWindow* handle = window.windowHandle();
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

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void controlsStartAsDesigned_data();
  void controlsStartAsDesigned();
  void windowStartsAsDesigned();
  void tabVisitsTheButtonsAndThePanel();
  void tabNeverLandsOnARadioButton_data();
  void tabNeverLandsOnARadioButton();
  void keysActivateTheFocusedControl_data();
  void keysActivateTheFocusedControl();
  void severalFilesAreProcessedInOrder_data();
  void severalFilesAreProcessedInOrder();
  void dropIsRefused_data();
  void dropIsRefused();
  void panelClickRunsTheOpenDialog_data();
  void panelClickRunsTheOpenDialog();
  void openDialogLeavesNoCompletionListBehind();
  void openDialogSpeaksKorean();
  void aboutComesWithF1AndTheContextMenu();
  void openDialogTakesSeveralFiles();
  void aDroppedFolderStandsForItsFiles();
  void aFolderCanBeChosen();
  void choosingAFolderWaitsForTheWork();
  void aStopLeavesWhatIsLeftToDoSelected();
  void commandsReportAndReset_data();
  void commandsReportAndReset();
  void workRunsOffTheWindowThreadWithProgress_data();
  void workRunsOffTheWindowThreadWithProgress();
  void stopEndsACopyAndLeavesNothing_data();
  void stopEndsACopyAndLeavesNothing();
  void closingDuringWorkAsksFirst_data();
  void closingDuringWorkAsksFirst();
  void closeQuestionGoesWhenTheWorkEnds();
  void noProgressBehindABox_data();
  void noProgressBehindABox();
  void checkReportsAnInterruptedConversion();
  void checkThenRecoverWorkOnTheSameSelection();
  void buttonsWithNothingSelectedChangeNothing_data();
  void buttonsWithNothingSelectedChangeNothing();
  void fileNamesReachTheEngineByteForByte_data();
  void fileNamesReachTheEngineByteForByte();
  void commandLineFilesComeInAsADrop();
  void commandLineStartsItsCommand_data();
  void commandLineStartsItsCommand();
  void commandLineNamesAfterTheEndOfOptionsAreFiles();
  void escapingExceptionsAreShownAndTheProgramGoesOn_data();
  void escapingExceptionsAreShownAndTheProgramGoesOn();
  void windowKeepsEveryControlWhole();
  void panelShowsFilesItWouldTake_data();
  void panelShowsFilesItWouldTake();
  void controlsHaveAccessibleNames();

 private:
  template <class T>
  T* Find(const char* name) {
    T* w = form->findChild<T*>(QLatin1String(name));
    if (!w) qFatal("no control named %s", name);
    return w;
  }
  QString Status() { return Find<QLabel>("LabelSuccess")->text(); }
  QString Caption() { return Find<TPanel>("Panel1")->Caption(); }
  void Click(const char* name) { QTest::mouseClick(Find<QWidget>(name), Qt::LeftButton); }
  // Waits until the window has shown the status of the command under way.
  bool Idle() {
    return QTest::qWaitFor([this] { return !form->Busy(); }, 120000);
  }
  // Clicks a button and waits for the status of what it started.
  bool Run(const char* name) {
    Click(name);
    return Idle();
  }
  bool Activate() {
    form->activateWindow();
    return QTest::qWaitForWindowActive(form.get());
  }
  // The controls that wait while work runs.
  QList<QWidget*> Controls() {
    QList<QWidget*> controls;
    for (const char* name : {"btnMake", "btnRecover", "btnCheck", "RbRadioButton1", "RbRadioButton2", "Panel1"})
      controls << Find<QWidget>(name);
    return controls;
  }
  bool Drop(const QList<QUrl>& urls) {
    const auto data = UrlData(urls);
    return DropOn(*form, Find<QWidget>("Panel1")->geometry().center(), *data).dropAccepted;
  }
  bool Drop(const fs::path& path) { return Drop(QList<QUrl>{FileUrl(path)}); }
  // Starts Make of `file` as a new file and holds it at its first progress report.
  bool StartHeldCopy(const fs::path& file) {
    gate = std::make_unique<Gate>();
    Click("RbRadioButton2");
    if (!Drop(file)) return false;
    Click("btnMake");
    return gate->Holding();
  }
  // The context menu's entry that chooses a folder; null when there is none.
  QAction* FolderAction() {
    for (QAction* action : form->actions())
      if (action->text() == Utf8(kFolderItem)) return action;
    return nullptr;
  }
  // The panel's caption for `files`: each name followed by CR LF.
  static QString CaptionOf(const std::vector<fs::path>& files) {
    QString caption;
    for (const fs::path& file : files) caption += QString::fromStdString(file.native()) + "\r\n";
    return caption;
  }
  // Whether the window has a selection, by the one visible sign of it: Check writes
  // a status whenever there is a file to check.
  bool SelectionIsEmpty() {
    Find<QLabel>("LabelSuccess")->setText(QStringLiteral("probe"));
    const qsizetype before = answerer->boxes.size();
    if (!Run("btnCheck")) return false;
    const bool empty = Status() == QStringLiteral("probe") && answerer->boxes.size() == before;
    answerer->boxes.remove(before, answerer->boxes.size() - before);
    return empty;
  }

  std::unique_ptr<QTemporaryDir> tmp;
  fs::path dir;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<ModalAnswerer> answerer;
  std::unique_ptr<Gate> gate;  // goes after the window, whose work may still use it
};

void WindowTest::init() {
  tmp = std::make_unique<QTemporaryDir>();
  QVERIFY(tmp->isValid());
  dir = fs::path(QFile::encodeName(tmp->path()).toStdString()) / "files";
  fs::create_directory(dir);
  form = std::make_unique<TForm1>();
  form->show();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  answerer = std::make_unique<ModalAnswerer>([this] { return Status(); });
}

void WindowTest::cleanup() {
  answerer.reset();
  form.reset();
  gate.reset();
  QApplication::setQuitOnLastWindowClosed(true);
  fs::remove_all(dir);  // QTemporaryDir cannot remove names that are not UTF-8
  tmp.reset();
}

// ---- start-up -------------------------------------------------------------------

void WindowTest::controlsStartAsDesigned_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("className");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<int>("tabOrder");  // place among the ordered controls; -1: none
  QTest::addColumn<bool>("tabStop");
  QTest::addColumn<int>("checked");  // -1: not a choice
  QTest::addColumn<int>("fontPixels");
  QTest::addColumn<bool>("bold");

  // clang-format off
  QTest::newRow("btnMake") << "btnMake" << "TRbButton" << QRect(44, 32, 89, 37) << Utf8(kMake) << 0 << true << -1 << 11 << false;
  QTest::newRow("btnRecover") << "btnRecover" << "TRbButton" << QRect(156, 32, 89, 37) << Utf8(kRecover) << 1 << true << -1 << 11 << false;
  QTest::newRow("btnCheck") << "btnCheck" << "TRbButton" << QRect(268, 32, 89, 37) << Utf8(kCheck) << 2 << true << -1 << 11 << false;
  QTest::newRow("Panel1") << "Panel1" << "TPanel" << QRect(32, 160, 497, 117) << Utf8(kPrompt) << 3 << true << -1 << 11 << false;
  QTest::newRow("RbRadioButton1") << "RbRadioButton1" << "TRbRadioButton" << QRect(44, 96, 149, 17) << Utf8(kOverwrite) << 4 << false << 1 << 11 << false;
  QTest::newRow("RbRadioButton2") << "RbRadioButton2" << "TRbRadioButton" << QRect(44, 119, 149, 17) << Utf8(kNewFile) << 5 << false << 0 << 11 << false;
  QTest::newRow("LabelSuccess") << "LabelSuccess" << "QLabel" << QRect(232, 100, 181, 29) << QString() << -1 << false << -1 << 21 << true;
  // clang-format on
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

  QWidget* w = Find<QWidget>(name.toLatin1().constData());
  // The window's own controls live in the window's namespace; the class is the last part.
  QCOMPARE(QString::fromLatin1(w->metaObject()->className()).split(QStringLiteral("::")).last(), className);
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
  for (const uint ch : text.toUcs4()) QVERIFY2(metrics.inFontUcs4(ch), qPrintable(QString::number(ch, 16)));
  QCOMPARE(w->font().pixelSize(), fontPixels);
  QCOMPARE(w->font().bold(), bold);

  // The focus chain holds the ordered controls in tab order.
  const QStringList ordered{"btnMake", "btnRecover", "btnCheck", "Panel1", "RbRadioButton1", "RbRadioButton2"};
  QStringList chain;
  for (QWidget* next = form->nextInFocusChain(); next != form.get(); next = next->nextInFocusChain()) {
    if (ordered.contains(next->objectName())) chain << next->objectName();
  }
  QCOMPARE(chain, ordered);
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
  for (unsigned digit = 0; digit < 16; ++digit) statuses << QString::asprintf("0x%08X OK", digit * 0x11111111u);
  for (const QString& status : statuses) {
    QVERIFY2(label->fontMetrics().horizontalAdvance(status) <= label->width(), qPrintable(status));
  }
  QVERIFY(label->fontMetrics().height() <= label->height());
  // The open dialog is made when it is first needed, not with the window.
  QVERIFY(form->findChild<QFileDialog*>() == nullptr);
  QVERIFY(form->OpenDialog1.isNull());
  // The progress and the Cancel button show only while long work runs; the Cancel
  // button stands in the row of buttons.
  QVERIFY(!Find<QProgressBar>("ProgressBar1")->isVisible());
  QVERIFY(!Find<TRbButton>("btnCancel")->isVisible());
  QCOMPARE(Find<TRbButton>("btnCancel")->geometry(), QRect(380, 32, 89, 37));
  QCOMPARE(Find<TRbButton>("btnCancel")->text(), Utf8("\xec\xb7\xa8\xec\x86\x8c"));

  // The Rb controls share one colour scheme and fade at medium speed.
  const TRbColors expected{QColor(255, 255, 255), QColor(175, 190, 209), QColor(255, 255, 255),
                           QColor(118, 148, 190), QColor(214, 207, 198), QColor(247, 243, 235),
                           QColor(0, 0, 255),     QColor(128, 128, 128), QColor(255, 255, 255)};
  auto sameColors = [&](const TRbColors& c) {
    return c.DefaultFrom == expected.DefaultFrom && c.DefaultTo == expected.DefaultTo &&
           c.OverFrom == expected.OverFrom && c.OverTo == expected.OverTo && c.ClickedFrom == expected.ClickedFrom &&
           c.ClickedTo == expected.ClickedTo && c.HotTrack == expected.HotTrack &&
           c.BorderColor == expected.BorderColor && c.TextShadow == expected.TextShadow;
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
  QTRY_COMPARE(form->size(), QSize(800, 500));
  QCOMPARE(Find<QWidget>("Panel1")->geometry(), QRect(32, 160, 497, 117));
  QCOMPARE(Find<QWidget>("btnCheck")->geometry(), QRect(268, 32, 89, 37));
}

void WindowTest::tabVisitsTheButtonsAndThePanel() {
  QVERIFY(Activate());
  QTRY_COMPARE(QApplication::focusWidget(), Find<QWidget>("btnMake"));
  QStringList visited;
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << QApplication::focusWidget()->objectName();
  }
  // The radio buttons stay out; the hidden Cancel button too.
  QCOMPARE(visited, (QStringList{"btnRecover", "btnCheck", "Panel1", "btnMake", "btnRecover"}));
}

void WindowTest::tabNeverLandsOnARadioButton_data() {
  QTest::addColumn<QString>("radio");  // the radio button clicked first
  QTest::addColumn<bool>("selected");  // with a file selected, so that Make runs
  QTest::newRow("new file, nothing selected") << "RbRadioButton2" << false;
  QTest::newRow("new file, a file selected") << "RbRadioButton2" << true;
  QTest::newRow("overwrite, nothing selected") << "RbRadioButton1" << false;
}

void WindowTest::tabNeverLandsOnARadioButton() {
  QFETCH(QString, radio);
  QFETCH(bool, selected);
  if (selected) {
    MakeFile(dir / "small.avi", 4096, 3);  // too small: Make refuses it with a box
    QVERIFY(Drop(dir / "small.avi"));
  }
  QVERIFY(Activate());
  Click(radio.toLatin1().constData());
  Click("btnMake");
  QVERIFY(Idle());
  const bool newFile = Find<QAbstractButton>("RbRadioButton2")->isChecked();
  // Keys go to the focused control, or to the window when none has the focus.
  auto focused = [this]() -> QWidget* {
    QWidget* widget = QApplication::focusWidget();
    return widget ? widget : form.get();
  };
  QStringList visited;
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(focused(), Qt::Key_Tab);
    visited << focused()->objectName();
  }
  QVERIFY2(!visited.contains("RbRadioButton1") && !visited.contains("RbRadioButton2"), qPrintable(visited.join(' ')));
  // An arrow key where Tab has gone changes no mode.
  QTest::keyClick(focused(), Qt::Key_Down);
  QTest::keyClick(focused(), Qt::Key_Up);
  QCOMPARE(Find<QAbstractButton>("RbRadioButton2")->isChecked(), newFile);
}

void WindowTest::keysActivateTheFocusedControl_data() {
  QTest::addColumn<QString>("focus");  // the control with the focus
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("outcome");  // a status, or "dialog" for the open dialog, or "" for nothing
  const int none = Qt::NoModifier, keypad = Qt::KeypadModifier;
  QTest::newRow("Return on btnCheck") << "btnCheck" << int(Qt::Key_Return) << none << "0x%CRC% OK";
  QTest::newRow("keypad Enter on btnCheck") << "btnCheck" << int(Qt::Key_Enter) << keypad << "0x%CRC% OK";
  QTest::newRow("Space on btnCheck") << "btnCheck" << int(Qt::Key_Space) << none << "0x%CRC% OK";
  QTest::newRow("Return on btnMake") << "btnMake" << int(Qt::Key_Return) << none << "FAILED!";
  QTest::newRow("Ctrl+Return on btnCheck") << "btnCheck" << int(Qt::Key_Return) << int(Qt::ControlModifier) << "";
  QTest::newRow("Space on Panel1") << "Panel1" << int(Qt::Key_Space) << none << "dialog";
  QTest::newRow("Return on Panel1") << "Panel1" << int(Qt::Key_Return) << none << "dialog";
  QTest::newRow("keypad Enter on Panel1") << "Panel1" << int(Qt::Key_Enter) << keypad << "dialog";
  QTest::newRow("Ctrl+O on btnRecover") << "btnRecover" << int(Qt::Key_O) << int(Qt::ControlModifier) << "dialog";
  QTest::newRow("A on Panel1") << "Panel1" << int(Qt::Key_A) << none << "";
}

void WindowTest::keysActivateTheFocusedControl() {
  QFETCH(QString, focus);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(QString, outcome);
  // A MOX file selected: Check gives its checksum, Make refuses it with a notice.
  const fs::path source = dir / "film.avi", mox = dir / "film.avi.mox";
  MakeFile(source, kMinSource, 13);
  {
    Quiet quiet;
    mox::ScopedNoticeSink installed(quiet);
    QVERIFY(mox::MakeMoxFile(source, true));
  }
  QVERIFY(Drop(mox));
  const QString crc = TrailerDigits(mox);
  QVERIFY(Activate());
  QWidget* control = Find<QWidget>(focus.toLatin1().constData());
  control->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), control);

  QTest::keyClick(control, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QVERIFY(Idle());

  if (outcome == "dialog") {
    QCOMPARE(answerer->boxes.size(), 1);
    QCOMPARE(answerer->boxes.front().className, QStringLiteral("QFileDialog"));
    QCOMPARE(answerer->boxes.front().objectName, QStringLiteral("OpenDialog1"));
    QCOMPARE(Status(), QString());
  } else if (outcome == "FAILED!") {
    QCOMPARE(Status(), outcome);
    QCOMPARE(answerer->Texts(), QStringList{QString::fromUtf8(mox::notices::AlreadyMox)});
  } else {
    QCOMPARE(Status(), QString(outcome).replace(QStringLiteral("%CRC%"), crc));
    QVERIFY(answerer->boxes.isEmpty());
  }
}

// ---- selection --------------------------------------------------------------------

void WindowTest::severalFilesAreProcessedInOrder_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("kinds");   // of a, b and c: p plain, s plain but too small, m MOX
  QTest::addColumn<QString>("status");  // %CRC%: c's trailer digits
  QTest::addColumn<QStringList>("after");
  QTest::addColumn<QStringList>("failing");  // the files that get a box, in order
  // clang-format off
  QTest::newRow("make, all fit") << "btnMake" << "ppp" << "SUCCESS!" << QStringList{"a.avi.mox", "b.avi.mox", "c.avi.mox"} << QStringList{};
  QTest::newRow("make, the first too small") << "btnMake" << "spp" << "FAILED!" << QStringList{"a.avi", "b.avi.mox", "c.avi.mox"} << QStringList{"a.avi"};
  QTest::newRow("make, the last two too small") << "btnMake" << "pss" << "FAILED!" << QStringList{"a.avi.mox", "b.avi", "c.avi"} << QStringList{"b.avi", "c.avi"};
  QTest::newRow("recover, all MOX") << "btnRecover" << "mmm" << "SUCCESS!" << QStringList{"a.avi", "b.avi", "c.avi"} << QStringList{};
  QTest::newRow("recover, the second too small") << "btnRecover" << "msm" << "FAILED!" << QStringList{"a.avi", "b.avi", "c.avi"} << QStringList{"b.avi"};
  QTest::newRow("check, all MOX") << "btnCheck" << "mmm" << "0x%CRC% OK" << QStringList{"a.avi.mox", "b.avi.mox", "c.avi.mox"} << QStringList{};
  QTest::newRow("check, the second too small") << "btnCheck" << "msm" << "CRC ERROR!" << QStringList{"a.avi.mox", "b.avi", "c.avi.mox"} << QStringList{"b.avi"};
  QTest::newRow("check, the last two too small") << "btnCheck" << "mss" << "CRC ERROR!" << QStringList{"a.avi.mox", "b.avi", "c.avi"} << QStringList{"b.avi", "c.avi"};
  // clang-format on
}

void WindowTest::severalFilesAreProcessedInOrder() {
  QFETCH(QString, button);
  QFETCH(QString, kinds);
  QFETCH(QString, status);
  QFETCH(QStringList, after);
  QFETCH(QStringList, failing);

  // A status to be cleared: Check on a file that is gone.
  QVERIFY(Drop(dir / "gone.avi"));
  QVERIFY(Run("btnCheck"));
  QCOMPARE(Status(), QStringLiteral("CRC ERROR!"));
  answerer->boxes.clear();

  std::vector<fs::path> files;
  std::vector<std::string> originals;
  for (int i = 0; i < 3; ++i) {
    fs::path file = dir / (std::string(1, char('a' + i)) + ".avi");
    const char kind = kinds.at(i).toLatin1();
    originals.push_back(MakeFile(file, kind == 's' ? 1000 * (i + 1) : kMinSource + 4096 * i, 20 + std::uint32_t(i)));
    if (kind == 'm') {
      Quiet quiet;
      mox::ScopedNoticeSink installed(quiet);
      QVERIFY(mox::MakeMoxFile(file, true));
      file += ".mox";
    }
    files.push_back(file);
  }
  const QString crc = kinds.at(2) == 'm' ? TrailerDigits(files[2]) : QString();

  QVERIFY(Drop({FileUrl(files[0]), FileUrl(files[1]), FileUrl(files[2])}));
  QStringList names;
  for (const fs::path& file : files) names << QString::fromStdString(file.native());
  QCOMPARE(Caption(), names.join("\r\n") + "\r\n");
  QCOMPARE(Status(), QString());
  // Every name on a line of its own.
  QCOMPARE(Find<TPanel>("Panel1")->DisplayedCaption(), names.join('\n'));

  QVERIFY(Run(button.toLatin1().constData()));
  QCOMPARE(Status(), QString(status).replace(QStringLiteral("%CRC%"), crc));
  QCOMPARE(ListDirText(dir), after);
  // Each failing file has its own box, in order, naming the file below the notice;
  // each one is up before the status is shown.
  QCOMPARE(answerer->boxes.size(), failing.size());
  for (qsizetype i = 0; i < failing.size(); ++i) {
    const Box& box = answerer->boxes.at(i);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, int(QMessageBox::Critical));
    QCOMPARE(box.text, QString::fromUtf8(mox::notices::TooSmall));
    QCOMPARE(box.informative, QString::fromStdString((dir / failing.at(i).toStdString()).native()));
    QCOMPARE(box.statusWhileShown, QString());
  }
  // What was made or restored is whole; what failed is untouched.
  for (int i = 0; i < 3; ++i) {
    const fs::path plain = dir / (std::string(1, char('a' + i)) + ".avi");
    if (fs::exists(plain)) QVERIFY(ReadAll(plain) == originals[std::size_t(i)]);
  }
  if (button != "btnCheck") QCOMPARE(Caption(), Utf8(kPrompt));
  if (button == "btnCheck") QCOMPARE(Caption(), names.join("\r\n") + "\r\n");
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
  QVERIFY(Run("btnCheck"));
  const QString caption = Caption(), status = Status();
  QCOMPARE(status, QStringLiteral("CRC ERROR!"));
  answerer->boxes.clear();  // the reason why

  QMimeData data;
  QPoint at = Find<QWidget>("Panel1")->geometry().center();
  Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  if (kind == "text") data.setText(QString::fromStdString(file.native()));
  if (kind == "http") data.setUrls({QUrl(QStringLiteral("https://example.com/film.avi"))});
  if (kind == "host") data.setUrls({QUrl(QStringLiteral("file://fileserver/share/film.avi"))});
  if (kind == "mixed") data.setUrls({FileUrl(file), QUrl(QStringLiteral("https://example.com/film.avi"))});
  if (kind == "nul") data.setUrls({QUrl::fromEncoded(FileUrl(file).toEncoded() + "%00.txt")});
  if (kind == "relative") data.setUrls({QUrl(QStringLiteral("file:film.avi"))});
  if (kind == "move") {
    data.setUrls({FileUrl(file)});
    actions = Qt::MoveAction;
  }
  if (kind == "outside" || kind == "closed") data.setUrls({FileUrl(file)});
  if (kind == "outside") at = QPoint(480, 60);  // window background, right of the buttons
  if (kind == "closed") {
    QApplication::setQuitOnLastWindowClosed(false);  // the test goes on after the close
    QVERIFY(form->close());
  }

  if (kind == "outside") {
    // The buttons and the window itself take no drop, whatever lies under the mouse:
    // Qt finds no widget there to give the drop to.
    for (const QPoint p :
         {at, Find<QWidget>("btnMake")->geometry().center(), Find<QWidget>("LabelSuccess")->geometry().center()}) {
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
  QVERIFY(Run("btnCheck"));
  const QString checked = "0x" + TrailerDigits(mox) + " OK";
  QCOMPARE(Status(), checked);
  const QString caption = Caption();

  if (choose) answerer->choose = QString::fromStdString(other.native());
  Click("Panel1");
  QCOMPARE(answerer->boxes.size(), 1);
  const Box dialog = answerer->boxes.takeFirst();
  QCOMPARE(dialog.className, QStringLiteral("QFileDialog"));
  QCOMPARE(dialog.objectName, QStringLiteral("OpenDialog1"));
  QCOMPARE(dialog.owner, form.get());
  QVERIFY(dialog.modal);
  QVERIFY(dialog.dialogExistingFiles);
  // Gone once it has closed, with all it had.
  QTRY_VERIFY(form->findChild<QFileDialog*>() == nullptr);
  QVERIFY(form->OpenDialog1.isNull());

  if (!choose) {
    QCOMPARE(Status(), checked);  // nothing chosen, nothing changes
    QCOMPARE(Caption(), caption);
    QVERIFY(Run("btnCheck"));  // still the MOX file
    QCOMPARE(Status(), checked);
    QVERIFY(answerer->boxes.isEmpty());
  } else {
    QCOMPARE(Status(), QString());  // the old result does not stand beside the new file
    QCOMPARE(Caption(), QString::fromStdString(other.native()) + "\r\n");
    QVERIFY(Run("btnCheck"));  // now the small file
    QCOMPARE(Status(), QStringLiteral("CRC ERROR!"));
    QCOMPARE(answerer->Texts(), QStringList{QString::fromUtf8(mox::notices::TooSmall)});
  }
}

// Qt's own dialogs speak Korean as the window does: its translations are loaded.
void WindowTest::openDialogSpeaksKorean() {
  QString title, lookIn, fileName, open, cancel;
  answerer->dialogHandler = [&](QFileDialog* dialog) {
    title = dialog->windowTitle();
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))) lookIn = label->text();
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))) fileName = label->text();
    if (auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
      if (QAbstractButton* button = buttons->button(QDialogButtonBox::Open)) open = button->text();
      if (QAbstractButton* button = buttons->button(QDialogButtonBox::Cancel)) cancel = button->text();
    }
    dialog->reject();
  };
  Click("Panel1");
  QCOMPARE(answerer->boxes.size(), 1);
  // "열기", "다음에서 찾기:", "파일 이름(&N):", "열기(&O)", "취소": Qt's own Korean words.
  QCOMPARE(title, Utf8("\xec\x97\xb4\xea\xb8\xb0"));
  QCOMPARE(lookIn, Utf8("\xeb\x8b\xa4\xec\x9d\x8c\xec\x97\x90\xec\x84\x9c \xec\xb0\xbe\xea\xb8\xb0:"));
  QCOMPARE(fileName, Utf8("\xed\x8c\x8c\xec\x9d\xbc \xec\x9d\xb4\xeb\xa6\x84(&N):"));
  QCOMPARE(open, Utf8("\xec\x97\xb4\xea\xb8\xb0(&O)"));
  QCOMPARE(cancel, Utf8("\xec\xb7\xa8\xec\x86\x8c"));
}

void WindowTest::aboutComesWithF1AndTheContextMenu() {
  const QString version = QStringLiteral(MOXSHIFT_VERSION);
  QVERIFY(!version.isEmpty());
  // F1 opens it, from wherever the focus is in the window.
  form->btnCheck->setFocus();
  QTest::keyClick(form.get(), Qt::Key_F1);
  QCOMPARE(answerer->boxes.size(), 1);
  const Box about = answerer->boxes.takeFirst();
  QCOMPARE(about.className, QStringLiteral("QMessageBox"));
  // "MOXSHIFT 정보"
  QCOMPARE(about.title, Utf8("MOXSHIFT \xec\xa0\x95\xeb\xb3\xb4"));
  QVERIFY2(about.text.contains(version), qPrintable(about.text));
  QVERIFY2(about.text.contains(QStringLiteral("MIT")), qPrintable(about.text));
  QVERIFY2(about.text.contains(QStringLiteral("https://github.com/drovask/moxshift")), qPrintable(about.text));
  QVERIFY(about.plainText);
  QCOMPARE(about.buttons, int(QMessageBox::Ok));
  QCOMPARE(about.okText, Utf8("\xed\x99\x95\xec\x9d\xb8"));  // "확인": Qt's own Korean OK
  QCOMPARE(about.owner, form.get());
  QVERIFY(about.modal);

  // The window's context menu holds the same entry, "MOXSHIFT 정보(&A)".
  QCOMPARE(form->contextMenuPolicy(), Qt::ActionsContextMenu);
  QAction* entry = nullptr;
  for (QAction* action : form->actions())
    if (action->text() == Utf8("MOXSHIFT \xec\xa0\x95\xeb\xb3\xb4(&A)")) entry = action;
  QVERIFY(entry);
  QCOMPARE(entry->shortcut(), QKeySequence(Qt::Key_F1));
  entry->trigger();
  QCOMPARE(answerer->boxes.size(), 1);
  QCOMPARE(answerer->boxes.takeFirst().text, about.text);
  QCOMPARE(Status(), QString());  // nothing else changed
}

void WindowTest::openDialogLeavesNoCompletionListBehind() {
  // A name typed into the dialog, and taken while its completion list is still up,
  // as Return in the name field makes the dialog do.
  const fs::path film = dir / "film.avi", other = dir / "filler.avi";
  MakeFile(film, 1000, 14);
  MakeFile(other, 1000, 15);
  QPointer<QAbstractItemView> popup;
  bool listWasUp = false;
  answerer->dialogHandler = [&](QFileDialog* dialog) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (!name || !name->completer() || !model) return dialog->reject();
    const QString folder = QString::fromStdString(dir.native());
    dialog->setDirectory(folder);
    if (!QTest::qWaitFor([&] { return model->rowCount(model->index(folder)) == 2; }, 10000)) return dialog->reject();
    popup = name->completer()->popup();
    QTest::keyClicks(name, QStringLiteral("fil"));
    if (!QTest::qWaitFor([&] { return popup && popup->isVisible() && popup->model()->rowCount() == 2; }, 10000))
      return dialog->reject();
    QTest::keyClicks(name, QStringLiteral("m.avi"));
    listWasUp = QTest::qWaitFor([&] { return popup && popup->isVisible() && popup->model()->rowCount() == 1; }, 10000);
    static_cast<QDialog*>(dialog)->accept();
  };
  QVERIFY(Activate());
  Click("Panel1");
  QVERIFY(listWasUp);
  QCOMPARE(Caption(), QString::fromStdString(film.native()) + "\r\n");
  // No list is left up to take the next click or key for itself.
  QVERIFY(QApplication::activePopupWidget() == nullptr);
  QVERIFY(popup.isNull() || !popup->isVisible());
  // The dialog goes, and the list with it.
  QTRY_VERIFY(form->findChild<QFileDialog*>() == nullptr);
  QVERIFY(popup.isNull());

  // The next click reaches its button: Check runs on the chosen file.
  QVERIFY(Run("btnCheck"));
  QCOMPARE(Status(), QStringLiteral("CRC ERROR!"));
  QCOMPARE(answerer->Texts(), (QStringList{QString(), QString::fromUtf8(mox::notices::TooSmall)}));
}

// Several files chosen at once in the dialog are the selection, in the order the
// dialog gives them, as a drop of them would be.
void WindowTest::openDialogTakesSeveralFiles() {
  const fs::path a = dir / "a.avi", b = dir / "b.avi", c = dir / "c.avi";
  for (const fs::path& file : {a, b, c}) MakeFile(file, 1000, 16);
  // Several names are typed as the dialog lists them: each in quotes.
  answerer->dialogHandler = [&](QFileDialog* dialog) {
    TypeAndTake(*dialog, dir, QStringLiteral("\"a.avi\" \"c.avi\""));
  };
  QVERIFY(Activate());
  Click("Panel1");
  QCOMPARE(answerer->boxes.size(), 1);
  QVERIFY(answerer->boxes.takeFirst().dialogExistingFiles);
  QCOMPARE(Caption(), QString::fromStdString(a.native()) + "\r\n" + QString::fromStdString(c.native()) + "\r\n");
  QVERIFY(Run("btnCheck"));
  QCOMPARE(Status(), QStringLiteral("CRC ERROR!"));
  QCOMPARE(answerer->boxes.size(), 2);  // each file's own box, in order
  QCOMPARE(answerer->boxes.at(0).informative, QString::fromStdString(a.native()));
  QCOMPARE(answerer->boxes.at(1).informative, QString::fromStdString(c.native()));
}

// A folder dropped on the panel stands for the files in it and below it, in name
// order, found when a command starts: Make takes what is not MOX, never a hidden
// file. The progress counts the files, not the folder.
void WindowTest::aDroppedFolderStandsForItsFiles() {
  const fs::path folder = dir / "films";
  fs::create_directories(folder / "sub");
  const std::string b = MakeFile(folder / "b.avi", kMinSource, 50);
  const std::string c = MakeFile(folder / "sub" / "c.avi", kMinSource + 4096, 51);
  const std::string hidden = MakeFile(folder / ".hidden.avi", kMinSource, 52);
  MakeFile(folder / "old.mox", 1000, 53);

  gate = std::make_unique<Gate>();
  QVERIFY(Drop(folder));
  QCOMPARE(Caption(), QString::fromStdString(folder.native()) + "\r\n");
  QVERIFY(Activate());
  Click("btnMake");
  QVERIFY(gate->Holding());
  auto* bar = Find<QProgressBar>("ProgressBar1");
  QTRY_VERIFY(bar->isVisible());
  QTRY_COMPARE(bar->format(), QStringLiteral("1/2  %p%"));
  gate->released = true;
  QVERIFY(Idle());
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QVERIFY(answerer->boxes.isEmpty());
  QCOMPARE(ListDirText(folder), (QStringList{".hidden.avi", "b.avi.mox", "old.mox", "sub"}));
  QCOMPARE(ListDirText(folder / "sub"), QStringList{"c.avi.mox"});
  QVERIFY(ReadAll(folder / ".hidden.avi") == hidden);

  // Recover takes the MOX files, and one that is no MOX file fails with its box.
  gate.reset();
  QVERIFY(Drop(folder));
  QVERIFY(Run("btnRecover"));
  QCOMPARE(Status(), QStringLiteral("FAILED!"));
  QCOMPARE(answerer->boxes.size(), 1);
  QCOMPARE(answerer->boxes.at(0).informative, QString::fromStdString((folder / "old.mox").native()));
  QCOMPARE(ListDirText(folder), (QStringList{".hidden.avi", "b.avi", "old.mox", "sub"}));
  QVERIFY(ReadAll(folder / "b.avi") == b);
  QVERIFY(ReadAll(folder / "sub" / "c.avi") == c);
}

// A folder is chosen from the context menu's entry or with Ctrl+Shift+O, in a dialog
// that shows folders only, and becomes the selection as a drop of it would.
void WindowTest::aFolderCanBeChosen() {
  const fs::path folder = dir / "films";
  fs::create_directories(folder / "sub");
  MakeFile(folder / "a", kMinSource, 60);
  MakeFile(folder / "sub" / "b", kMinSource + 4096, 61);
  const std::string hidden = MakeFile(folder / ".hidden", kMinSource, 62);
  const fs::path other = dir / "other.avi";
  MakeFile(other, 1000, 63);

  // The entry comes before the About box's in the context menu.
  QAction* entry = FolderAction();
  QVERIFY(entry);
  QCOMPARE(entry->objectName(), QStringLiteral("folderAction"));
  QCOMPARE(entry->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  const QList<QAction*> actions = form->actions();
  QVERIFY(actions.indexOf(entry) < actions.indexOf(form->findChild<QAction*>(QStringLiteral("aboutAction"))));

  // Cancelled: the selection and the status stay as they were.
  QVERIFY(Drop(other));
  Find<QLabel>("LabelSuccess")->setText(QStringLiteral("old"));
  bool foldersOnly = false;
  answerer->dialogHandler = [&](QFileDialog* dialog) {
    foldersOnly = dialog->fileMode() == QFileDialog::Directory && dialog->testOption(QFileDialog::ShowDirsOnly) &&
                  dialog->testOption(QFileDialog::DontUseNativeDialog);
    dialog->reject();
  };
  entry->trigger();
  QCOMPARE(answerer->boxes.size(), 1);
  Box box = answerer->boxes.takeFirst();
  QCOMPARE(box.className, QStringLiteral("QFileDialog"));
  QCOMPARE(box.objectName, QStringLiteral("FolderDialog1"));
  QCOMPARE(box.owner, form.get());
  QVERIFY(box.modal);
  QVERIFY(foldersOnly);
  QTRY_VERIFY(form->findChild<QFileDialog*>() == nullptr);
  QVERIFY(form->FolderDialog1.isNull());
  QCOMPARE(Caption(), CaptionOf({other}));
  QCOMPARE(Status(), QStringLiteral("old"));

  // Chosen by its name in its parent folder, and taken: the folder is the selection.
  answerer->dialogHandler = [&](QFileDialog* dialog) { TypeAndTake(*dialog, dir, QStringLiteral("films")); };
  QVERIFY(Activate());
  QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  QCOMPARE(answerer->boxes.size(), 1);
  QCOMPARE(answerer->boxes.takeFirst().objectName, QStringLiteral("FolderDialog1"));
  QCOMPARE(Caption(), CaptionOf({folder}));
  QCOMPARE(Status(), QString());  // as after a drop
  QTRY_VERIFY(form->findChild<QFileDialog*>() == nullptr);

  // Make takes the folder's files, and not the hidden one.
  QVERIFY(Run("btnMake"));
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QVERIFY(answerer->boxes.isEmpty());
  QCOMPARE(ListDirText(folder), (QStringList{".hidden", "a.mox", "sub"}));
  QCOMPARE(ListDirText(folder / "sub"), QStringList{"b.mox"});
  QVERIFY(ReadAll(folder / ".hidden") == hidden);
}

// While work runs no folder is chosen: the entry and its key wait.
void WindowTest::choosingAFolderWaitsForTheWork() {
  const fs::path film = dir / "film.avi";
  MakeFile(film, kMinSource, 64);
  QVERIFY(Activate());
  QVERIFY(StartHeldCopy(film));
  QAction* entry = FolderAction();
  QVERIFY(entry);
  QVERIFY(!entry->isEnabled());
  entry->trigger();
  QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  QVERIFY(answerer->boxes.isEmpty());
  QVERIFY(form->findChild<QFileDialog*>() == nullptr);
  QCOMPARE(Caption(), CaptionOf({film}));
  gate->released = true;
  QVERIFY(Idle());
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QVERIFY(entry->isEnabled());  // back once the work is done
}

// A batch converted in place and stopped after its first file: the files left to do
// stay selected, and Make then converts them as if they had been chosen anew. A
// selection of a folder stays the folder, which the next command expands anew.
void WindowTest::aStopLeavesWhatIsLeftToDoSelected() {
  const std::vector<fs::path> files{dir / "a.avi", dir / "b.avi", dir / "c.avi"};
  QList<QUrl> urls;
  for (std::size_t i = 0; i < files.size(); ++i) {
    MakeFile(files[i], kMinSource + 4096 * std::int64_t(i), 70 + std::uint32_t(i));
    urls << FileUrl(files[i]);
  }
  gate = std::make_unique<Gate>();
  QVERIFY(Drop(urls));
  QVERIFY(Activate());
  Click("btnMake");
  QVERIFY(gate->Holding());
  QTest::keyClick(form.get(), Qt::Key_Escape);
  QVERIFY(Idle());
  QCOMPARE(Status(), QString());
  QVERIFY(answerer->boxes.isEmpty());
  QCOMPARE(ListDirText(dir), (QStringList{"a.avi.mox", "b.avi", "c.avi"}));
  QCOMPARE(Caption(), CaptionOf({files[1], files[2]}));

  gate->released = true;
  QVERIFY(Run("btnMake"));
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QVERIFY(answerer->boxes.isEmpty());
  QCOMPARE(ListDirText(dir), (QStringList{"a.avi.mox", "b.avi.mox", "c.avi.mox"}));
  QCOMPARE(Caption(), Utf8(kPrompt));

  const fs::path folder = dir / "films";
  fs::create_directory(folder);
  for (const char* name : {"d.avi", "e.avi"}) MakeFile(folder / name, kMinSource, 73);
  gate.reset();  // a gate's end takes its probe away: the old one goes first
  gate = std::make_unique<Gate>();
  QVERIFY(Drop(folder));
  Click("btnMake");
  QVERIFY(gate->Holding());
  QTest::keyClick(form.get(), Qt::Key_Escape);
  QVERIFY(Idle());
  QCOMPARE(ListDirText(folder), (QStringList{"d.avi.mox", "e.avi"}));
  QCOMPARE(Caption(), CaptionOf({folder}));
  gate->released = true;
  QVERIFY(Run("btnMake"));
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QVERIFY(answerer->boxes.isEmpty());
  QCOMPARE(ListDirText(folder), (QStringList{"d.avi.mox", "e.avi.mox"}));
}

// ---- commands ---------------------------------------------------------------------

void WindowTest::commandsReportAndReset_data() {
  QTest::addColumn<QString>("setup");  // plain, mox, bad-crc, missing, directory, taken or mox-taken
  QTest::addColumn<qint64>("size");    // of the plain file
  QTest::addColumn<QString>("fault");  // write or sync: every such call fails
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("overwrite");       // RbRadioButton1 checked
  QTest::addColumn<QString>("status");       // %CRC%: the trailer's digits
  QTest::addColumn<QStringList>("texts");    // the boxes' texts; %FILE%: the selected file
  QTest::addColumn<QString>("informative");  // the text below the one box's notice
  QTest::addColumn<bool>("resets");          // prompt back and selection gone
  QTest::addColumn<QStringList>("after");    // the directory afterwards

  const QString tooSmall = QString::fromUtf8(mox::notices::TooSmall);
  const QString notMox = QString::fromUtf8(mox::notices::NotMox);
  const QString mismatch = QString::fromUtf8(mox::notices::CrcMismatch);
  const QString copyFailed = QString::fromUtf8(mox::notices::CopyFailed);
  const QString renameFailed = QString::fromUtf8(mox::notices::RenameFailed);
  const QStringList none;
  const QString no;
  const qint64 min = kMinSource;

  // clang-format off
  QTest::newRow("make in place") << "plain" << min << no << "btnMake" << true << "SUCCESS!" << none << no << true << QStringList{"film.avi.mox"};
  QTest::newRow("make as new file") << "plain" << min << no << "btnMake" << false << "SUCCESS!" << none << no << true << QStringList{"film.avi", "film.avi.mox"};
  QTest::newRow("make 10 MB file") << "plain" << qint64(10'485'760) << no << "btnMake" << true << "FAILED!" << QStringList{tooSmall} << no << true << QStringList{"film.avi"};
  QTest::newRow("recover in place") << "mox" << min << no << "btnRecover" << true << "SUCCESS!" << none << no << true << QStringList{"film.avi"};
  QTest::newRow("recover as new file") << "mox" << min + 777 << no << "btnRecover" << false << "SUCCESS!" << none << no << true << QStringList{"film.avi", "film.avi.mox"};
  QTest::newRow("recover non-MOX file") << "plain" << min + 32 << no << "btnRecover" << true << "FAILED!" << QStringList{notMox} << no << true << QStringList{"film.avi"};
  QTest::newRow("check MOX file") << "mox" << min << no << "btnCheck" << true << "0x%CRC% OK" << none << no << false << QStringList{"film.avi.mox"};
  QTest::newRow("check damaged MOX file") << "bad-crc" << min << no << "btnCheck" << true << "CRC ERROR!" << QStringList{mismatch} << no << false << QStringList{"film.avi.mox"};
  QTest::newRow("check 10 MB file") << "plain" << qint64(10'485'760) << no << "btnCheck" << true << "CRC ERROR!" << QStringList{tooSmall} << no << false << QStringList{"film.avi"};

  // Failures without a notice show their reason, with the file's name.
  QTest::newRow("make missing file") << "missing" << min << no << "btnMake" << true << "FAILED!" << QStringList{"%FILE%: No such file or directory"} << no << true << QStringList{};
  QTest::newRow("check missing file") << "missing" << min << no << "btnCheck" << true << "CRC ERROR!" << QStringList{"%FILE%: No such file or directory"} << no << false << QStringList{};
  // A folder stands for its files: an empty one holds nothing to make, and says so.
  QTest::newRow("make a directory") << "directory" << min << no << "btnMake" << false << "FAILED!" << QStringList{"%FILE%: No file without the .mox extension in the folder"} << no << true << QStringList{"film.avi"};
  QTest::newRow("make as new file, write fails") << "plain" << min << "write" << "btnMake" << false << "FAILED!" << QStringList{"%FILE%: Write failed: No space left on device"} << no << true << QStringList{"film.avi"};
  QTest::newRow("make as new file, sync fails") << "plain" << min << "sync" << "btnMake" << false << "FAILED!" << QStringList{"%FILE%: Sync failed: Input/output error"} << no << true << QStringList{"film.avi"};
  QTest::newRow("make in place, sync fails") << "plain" << min << "sync" << "btnMake" << true << "FAILED!" << QStringList{"%FILE%: Sync failed: Input/output error"} << no << true << QStringList{"film.avi"};
  // A notice and its reason share one box: the notice as the engine words it, the reason below.
  QTest::newRow("make as new file, name taken") << "taken" << min << no << "btnMake" << false << "FAILED!" << QStringList{copyFailed} << "%TAKEN%: File exists" << true << QStringList{"film.avi", "film.avi.mox"};
  QTest::newRow("recover in place, name taken") << "mox-taken" << min << no << "btnRecover" << true << "FAILED!" << QStringList{renameFailed} << "%TAKEN%: File exists" << true << QStringList{"film.avi", "film.avi.mox"};
  // clang-format on
}

void WindowTest::commandsReportAndReset() {
  QFETCH(QString, setup);
  QFETCH(qint64, size);
  QFETCH(QString, fault);
  QFETCH(QString, button);
  QFETCH(bool, overwrite);
  QFETCH(QString, status);
  QFETCH(QStringList, texts);
  QFETCH(QString, informative);
  QFETCH(bool, resets);
  QFETCH(QStringList, after);

  const fs::path source = dir / "film.avi", mox = dir / "film.avi.mox";
  fs::path selected = source;
  std::string original;
  if (setup == "directory") {
    fs::create_directory(source);
  } else if (setup != "missing") {
    original = MakeFile(source, size, 6);
  }
  if (setup == "mox" || setup == "bad-crc" || setup == "mox-taken") {
    Quiet quiet;
    mox::ScopedNoticeSink installed(quiet);
    QVERIFY(mox::MakeMoxFile(source, true));
    selected = mox;
  }
  std::string taken;  // what holds the name the result needs
  if (setup == "taken") taken = MakeFile(mox, 1234, 16);
  if (setup == "mox-taken") taken = MakeFile(source, 1234, 16);
  const std::string moxBytes = setup == "mox-taken" ? ReadAll(mox) : std::string();
  if (setup == "bad-crc") {
    // One digit of the stored checksum changed.
    std::fstream f(mox, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(-16, std::ios::end);
    const char digit = static_cast<char>(f.get());
    f.seekp(-16, std::ios::end);
    f.put(digit == '0' ? '1' : '0');
  }
  const QString crc = setup == "mox" ? TrailerDigits(mox) : QString();

  if (!overwrite) Click("RbRadioButton2");
  QVERIFY(Drop(selected));
  const QString caption = Caption();
  QCOMPARE(Status(), QString());

  {
    std::optional<mox::test::FaultInjector> faults;
    if (!fault.isEmpty()) faults.emplace();
    if (fault == "write") faults->FailAlways(mox::test::FaultInjector::Pwrite, ENOSPC);
    if (fault == "sync") faults->FailAlways(mox::test::FaultInjector::Fdatasync, EIO);
    QVERIFY(Run(button.toLatin1().constData()));
  }

  const QString file = QString::fromStdString(selected.native());
  QCOMPARE(Status(), QString(status).replace(QStringLiteral("%CRC%"), crc));
  QCOMPARE(answerer->Texts(), texts.replaceInStrings(QStringLiteral("%FILE%"), file));
  // One box for one failure: its notice keeps the engine's words, the reason goes below.
  // A taken name is told of as the file that has it (%TAKEN%).
  const QString takenFile = QString::fromStdString((setup == "mox-taken" ? source : mox).native());
  if (!answerer->boxes.isEmpty())
    QCOMPARE(answerer->boxes.front().informative,
             informative.replace(QStringLiteral("%FILE%"), file).replace(QStringLiteral("%TAKEN%"), takenFile));
  for (const Box& box : answerer->boxes) {
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, int(QMessageBox::Critical));
    QCOMPARE(box.buttons, int(QMessageBox::Ok));
    QVERIFY(box.plainText);
    QCOMPARE(box.owner, form.get());
    QVERIFY(box.modal);
    QCOMPARE(box.statusWhileShown, QString());  // the notice comes before the status
  }
  answerer->boxes.clear();
  QCOMPARE(Caption(), resets ? Utf8(kPrompt) : caption);
  QCOMPARE(SelectionIsEmpty(), resets);
  QCOMPARE(ListDirText(dir), after);

  if (status == "SUCCESS!" && button == "btnMake") QCOMPARE(fs::file_size(mox), std::uintmax_t(size + 32));
  if (status == "SUCCESS!" && button == "btnRecover") QVERIFY(ReadAll(source) == original);
  if (status == "SUCCESS!" && !overwrite && button == "btnMake") QVERIFY(ReadAll(source) == original);
  // A failure leaves the file as it was, and what holds the name it needed.
  if (!fault.isEmpty()) QVERIFY(ReadAll(source) == original);
  if (setup == "taken") QVERIFY(ReadAll(source) == original && ReadAll(mox) == taken);
  if (setup == "mox-taken") QVERIFY(ReadAll(mox) == moxBytes && ReadAll(source) == taken);
}

// ---- work on its own thread --------------------------------------------------------

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

void WindowTest::workRunsOffTheWindowThreadWithProgress_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("files");
  QTest::newRow("make as new file") << "btnMake" << 1;
  QTest::newRow("recover as new file") << "btnRecover" << 1;
  QTest::newRow("make two files as new files") << "btnMake" << 2;
}

void WindowTest::workRunsOffTheWindowThreadWithProgress() {
  QFETCH(QString, button);
  QFETCH(int, files);
  const bool recover = button == "btnRecover";
  QList<QUrl> urls;
  QStringList before, after;
  for (int i = 0; i < files; ++i) {
    fs::path file = dir / (i == 0 ? "film.avi" : "more.avi");
    MakeFile(file, kMinSource + 8192 * i, 30 + std::uint32_t(i));
    after << QString::fromStdString(file.filename().native())
          << QString::fromStdString(file.filename().native()) + ".mox";
    if (recover) {
      Quiet quiet;
      mox::ScopedNoticeSink installed(quiet);
      QVERIFY(mox::MakeMoxFile(file, true));
      file += ".mox";
    }
    urls << FileUrl(file);
  }
  after.sort();
  gate = std::make_unique<Gate>();
  Click("RbRadioButton2");
  QVERIFY(Drop(urls));
  const QString caption = Caption();
  Find<QLabel>("LabelSuccess")->setText(QStringLiteral("old"));
  QVERIFY(Activate());

  Click(button.toLatin1().constData());
  QVERIFY(form->Busy());
  QVERIFY(gate->Holding());
  QVERIFY(!gate->onWindowThread);

  // The window goes on while the work is held: the controls wait, the old status
  // is gone, the progress shows with the Cancel button, and the window repaints.
  for (QWidget* control : Controls()) QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
  QCOMPARE(Status(), QString());
  auto* bar = Find<QProgressBar>("ProgressBar1");
  QTRY_VERIFY(bar->isVisible());
  QVERIFY(Find<QWidget>("btnCancel")->isVisible());
  QVERIFY(Find<QWidget>("btnCancel")->isEnabled());
  const double fraction = double(gate->firstDone.load()) / double(gate->firstTotal.load());
  QVERIFY(fraction > 0 && fraction < 1);
  QTRY_COMPARE(bar->value(), static_cast<int>((0 + fraction) / files * bar->maximum()));
  QCOMPARE(bar->format(), files > 1 ? QStringLiteral("1/%1  %p%").arg(files) : QStringLiteral("%p%"));
  PaintCounter counter;
  bar->installEventFilter(&counter);
  form->update();
  QTRY_VERIFY(counter.paints > 0);

  // Nothing else starts meanwhile: no drop, no dialog, no other command.
  MakeFile(dir / "late.avi", 100, 33);
  QVERIFY(!Drop(dir / "late.avi"));
  QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
  Click("btnCheck");
  QVERIFY(answerer->boxes.isEmpty());
  QCOMPARE(Caption(), caption);
  fs::remove(dir / "late.avi");

  // Let go, it finishes as it would have.
  gate->released = true;
  QVERIFY(Idle());
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QCOMPARE(Caption(), Utf8(kPrompt));
  QCOMPARE(ListDirText(dir), after);
  QVERIFY(answerer->boxes.isEmpty());
  QVERIFY(!bar->isVisible());
  QVERIFY(!Find<QWidget>("btnCancel")->isVisible());
  for (QWidget* control : Controls()) QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
  QCOMPARE(QApplication::focusWidget(), Find<QWidget>(button.toLatin1().constData()));  // back where it was
  QVERIFY(gate->reports.load() > 1);
}

void WindowTest::stopEndsACopyAndLeavesNothing_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("overwrite");
  QTest::addColumn<QString>("how");  // Esc, or the Cancel button
  QTest::addColumn<int>("files");
  QTest::addColumn<QString>("status");
  QTest::addColumn<int>("converted");  // files that were converted all the same
  // A stop clears the status and keeps what is left of the selection, for another try.
  QTest::newRow("make as new file, Esc") << "btnMake" << false << "Esc" << 1 << "" << 0;
  QTest::newRow("make as new file, Cancel") << "btnMake" << false << "Cancel" << 1 << "" << 0;
  QTest::newRow("recover as new file, Esc") << "btnRecover" << false << "Esc" << 1 << "" << 0;
  QTest::newRow("make two as new files, Esc") << "btnMake" << false << "Esc" << 2 << "" << 0;
  // In place, a conversion takes milliseconds and goes on to its end; the files
  // after it are skipped.
  QTest::newRow("make in place, Esc") << "btnMake" << true << "Esc" << 1 << "SUCCESS!" << 1;
  QTest::newRow("make two in place, Esc") << "btnMake" << true << "Esc" << 2 << "" << 1;
}

void WindowTest::stopEndsACopyAndLeavesNothing() {
  QFETCH(QString, button);
  QFETCH(bool, overwrite);
  QFETCH(QString, how);
  QFETCH(int, files);
  QFETCH(QString, status);
  QFETCH(int, converted);
  const bool recover = button == "btnRecover";
  QList<QUrl> urls;
  std::vector<fs::path> paths;
  for (int i = 0; i < files; ++i) {
    fs::path file = dir / (i == 0 ? "film.avi" : "more.avi");
    MakeFile(file, kMinSource + 4096 * i, 40 + std::uint32_t(i));
    if (recover) {
      Quiet quiet;
      mox::ScopedNoticeSink installed(quiet);
      QVERIFY(mox::MakeMoxFile(file, true));
      file += ".mox";
    }
    urls << FileUrl(file);
    paths.push_back(file);
  }
  std::vector<std::string> bytes;
  bytes.reserve(paths.size());
  for (const fs::path& path : paths) bytes.push_back(ReadAll(path));
  const QStringList names = ListDirText(dir);

  gate = std::make_unique<Gate>();
  if (!overwrite) Click("RbRadioButton2");
  QVERIFY(Drop(urls));
  const QString selected = Caption();
  QVERIFY(Activate());
  Click(button.toLatin1().constData());
  QVERIFY(gate->Holding());
  if (how == "Esc") {
    QTest::keyClick(form.get(), Qt::Key_Escape);
  } else {
    QTRY_VERIFY(Find<QWidget>("btnCancel")->isVisible());
    Click("btnCancel");
  }
  QVERIFY(Idle());

  QCOMPARE(Status(), status);
  QVERIFY(answerer->boxes.isEmpty());  // a stop asked for needs no box
  // The selection goes after a finished command; after a stop, what is left to do
  // stays selected, without the files converted all the same.
  QString left;
  for (std::size_t i = std::size_t(converted); i < paths.size(); ++i)
    left += QString::fromStdString(paths[i].native()) + "\r\n";
  QCOMPARE(Caption(), !status.isEmpty() ? Utf8(kPrompt) : converted == 0 ? selected : left);
  if (converted == 0) {
    // Nothing left behind, not even under a temporary name; the inputs untouched.
    QCOMPARE(ListDirText(dir), names);
    for (std::size_t i = 0; i < paths.size(); ++i) QVERIFY(ReadAll(paths[i]) == bytes[i]);
  } else {
    QVERIFY(fs::exists(dir / "film.avi.mox"));
    if (files > 1) QVERIFY(ReadAll(dir / "more.avi") == bytes[1]);  // skipped
  }
}

void WindowTest::closingDuringWorkAsksFirst_data() {
  QTest::addColumn<QString>("how");  // answer yes, answer no, or the window destroyed
  QTest::newRow("cancel: yes") << "yes";
  QTest::newRow("cancel: no") << "no";
  QTest::newRow("window destroyed") << "destroyed";
}

void WindowTest::closingDuringWorkAsksFirst() {
  QFETCH(QString, how);
  const fs::path film = dir / "film.avi";
  const std::string original = MakeFile(film, kMinSource, 50);
  gate = std::make_unique<Gate>();
  Click("RbRadioButton2");
  QVERIFY(Drop(film));
  Click("btnMake");
  QVERIFY(gate->Holding());

  if (how == "destroyed") {
    form.reset();  // stops the work and waits for it
    QCOMPARE(ListDirText(dir), QStringList{"film.avi"});
    QVERIFY(ReadAll(film) == original);
    return;
  }

  QApplication::setQuitOnLastWindowClosed(false);  // the test goes on after the close
  answerer->answer = how == "yes" ? QMessageBox::Yes : QMessageBox::No;
  QVERIFY(!form->close());  // not at once: the question comes first
  QCOMPARE(answerer->boxes.size(), 1);
  const Box question = answerer->boxes.takeFirst();
  QCOMPARE(question.className, QStringLiteral("QMessageBox"));
  QCOMPARE(question.icon, int(QMessageBox::Question));
  QCOMPARE(question.buttons, int(QMessageBox::Yes | QMessageBox::No));
  // Korean, as the question: "예(&Y)" and "아니요(&N)".
  QCOMPARE(question.yesText, Utf8("\xec\x98\x88(&Y)"));
  QCOMPARE(question.noText, Utf8("\xec\x95\x84\xeb\x8b\x88\xec\x9a\x94(&N)"));
  QCOMPARE(question.owner, form.get());
  QVERIFY(question.modal);

  if (how == "yes") {
    // The copy stops, and the window closes once it has.
    QVERIFY(Idle());
    QTRY_VERIFY(!form->isVisible());
    QCOMPARE(ListDirText(dir), QStringList{"film.avi"});
    QVERIFY(ReadAll(film) == original);
  } else {
    QVERIFY(form->isVisible());
    QVERIFY(form->Busy());
    gate->released = true;
    QVERIFY(Idle());
    QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
    QVERIFY(form->isVisible());
    QCOMPARE(ListDirText(dir), (QStringList{"film.avi", "film.avi.mox"}));
  }
  QVERIFY(answerer->boxes.isEmpty());
}

void WindowTest::closeQuestionGoesWhenTheWorkEnds() {
  const fs::path film = dir / "film.avi";
  MakeFile(film, kMinSource, 51);
  gate = std::make_unique<Gate>();
  Click("RbRadioButton2");
  QVERIFY(Drop(film));
  Click("btnMake");
  QVERIFY(gate->Holding());

  QApplication::setQuitOnLastWindowClosed(false);  // the test goes on after a close
  // Left up for a while, then answered Yes, which would close the window.
  answerer->holdMs = 3000;
  answerer->answer = QMessageBox::Yes;
  bool asked = false;
  // The work ends while the question is up.
  QTimer::singleShot(200, form.get(), [&] {
    asked = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
    gate->released = true;
  });
  QVERIFY(!form->close());  // the question has gone unanswered, and the window stays
  QVERIFY(asked);
  QVERIFY(answerer->boxes.isEmpty());
  QVERIFY(!QApplication::activeModalWidget());
  QVERIFY(form->isVisible());
  QVERIFY(!form->Busy());
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QCOMPARE(ListDirText(dir), (QStringList{"film.avi", "film.avi.mox"}));
}

void WindowTest::noProgressBehindABox_data() {
  QTest::addColumn<int>("files");
  QTest::addColumn<bool>("longFirst");  // a file first whose progress shows before the box
  QTest::newRow("one file too small") << 1 << false;
  QTest::newRow("two files too small") << 2 << false;
  QTest::newRow("a long file, then one too small") << 2 << true;
}

void WindowTest::noProgressBehindABox() {
  QFETCH(int, files);
  QFETCH(bool, longFirst);
  QList<QUrl> urls;
  for (int i = 0; i < files; ++i) {
    const fs::path file = dir / (i == 0 ? "small.avi" : "more.avi");
    // Too small for Make, but the long first file.
    MakeFile(file, longFirst && i == 0 ? kMinSource : 10'000'000, 52 + std::uint32_t(i));
    urls << FileUrl(file);
  }
  bool shown = false;  // the long file's progress
  if (longFirst) {
    gate = std::make_unique<Gate>();
    // Held until its progress shows.
    QTimer::singleShot(0, form.get(), [this, &shown] {
      shown = QTest::qWaitFor([this] { return Find<QWidget>("ProgressBar1")->isVisible(); }, 30000);
      gate->released = true;
    });
  }
  QVERIFY(Drop(urls));
  // Each box stays up well past the delay after which work shows its progress.
  answerer->holdMs = 2 * TForm1::ProgressDelayMs + 200;
  bool behind = false;
  answerer->beforeAnswer = [&] {
    behind = behind || Find<QWidget>("ProgressBar1")->isVisible() || Find<QWidget>("btnCancel")->isVisible();
  };
  QVERIFY(Run("btnMake"));
  QCOMPARE(answerer->boxes.size(), longFirst ? 1 : files);
  QVERIFY(!behind);
  if (longFirst) QVERIFY(shown);
  QCOMPARE(Status(), QStringLiteral("FAILED!"));
}

void WindowTest::checkReportsAnInterruptedConversion() {
  // A Make in place killed right after its rename: the journal is there, the
  // blocks are not converted yet.
  const fs::path source = dir / "film.avi", mox = dir / "film.avi.mox";
  MakeFile(source, kMinSource, 60);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    Quiet quiet;
    mox::ScopedNoticeSink installed(quiet);
    // A child forked from the window's threads starts none of its own.
    mox::threads::AllowThreads(false);
    mox::test::FaultInjector faults;
    faults.ExitAt(mox::test::FaultInjector::Renameat2, 1, /*after=*/true);
    mox::MakeMoxFile(source, true);
    ::_exit(0);
  }
  int wait = 0;
  QCOMPARE(::waitpid(pid, &wait, 0), pid);
  QVERIFY(WIFEXITED(wait) && WEXITSTATUS(wait) == mox::test::FaultInjector::kExitStatus);
  QVERIFY(fs::exists(mox));
  const QStringList before = ListDirText(dir);
  QString journal;
  for (const QString& name : before)
    if (name.startsWith(QStringLiteral(".moxshift-journal-"))) journal = name;

  QVERIFY(Drop(mox));
  QVERIFY(Run("btnCheck"));
  QCOMPARE(Status(), QStringLiteral("CRC ERROR!"));
  // The reason, naming the journal, and what undoes it, in one box; Check itself changes nothing.
  QCOMPARE(answerer->Texts(), QStringList{QString::fromStdString(mox.native()) +
                                          ": An interrupted make of 'film.avi' was found (journal '" + journal +
                                          "'); it must be repaired first; nothing was changed. Make or Recover on "
                                          "this file undoes it first."});
  QCOMPARE(answerer->boxes.front().informative, QString());
  QCOMPARE(ListDirText(dir), before);
}

void WindowTest::checkThenRecoverWorkOnTheSameSelection() {
  const fs::path source = dir / "film.avi", mox = dir / "film.avi.mox";
  const std::string original = MakeFile(source, kMinSource + 4096, 7);
  QVERIFY(Drop(source));
  QVERIFY(Run("btnMake"));
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));

  QVERIFY(Drop(mox));
  QVERIFY(Run("btnCheck"));
  QCOMPARE(Status(), "0x" + TrailerDigits(mox) + " OK");
  QCOMPARE(Caption(), QString::fromStdString(mox.native()) + "\r\n");
  QVERIFY(Run("btnRecover"));
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QCOMPARE(ListDirText(dir), QStringList{"film.avi"});
  QVERIFY(ReadAll(source) == original);
  QVERIFY(answerer->boxes.isEmpty());
}

void WindowTest::buttonsWithNothingSelectedChangeNothing_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<bool>("afterMake");
  for (const char* button : {"btnMake", "btnRecover", "btnCheck"}) {
    QTest::newRow(qPrintable(QStringLiteral("%1 at start").arg(button))) << button << false;
    QTest::newRow(qPrintable(QStringLiteral("%1 after a make").arg(button))) << button << true;
  }
}

void WindowTest::buttonsWithNothingSelectedChangeNothing() {
  QFETCH(QString, button);
  QFETCH(bool, afterMake);
  if (afterMake) {
    MakeFile(dir / "film.avi", kMinSource, 8);
    QVERIFY(Drop(dir / "film.avi"));
    QVERIFY(Run("btnMake"));
    QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  }
  const QString status = Status();
  const QStringList files = ListDirText(dir);

  Click(button.toLatin1().constData());
  QVERIFY(!form->Busy());  // nothing to start

  QCOMPARE(Status(), status);
  QCOMPARE(Caption(), Utf8(kPrompt));
  QCOMPARE(ListDirText(dir), files);
  QVERIFY(answerer->boxes.isEmpty());
}

// ---- file names ---------------------------------------------------------------

void WindowTest::fileNamesReachTheEngineByteForByte_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<bool>("rawUriList");  // the drop as a file manager sends it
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
    data.setData(QStringLiteral("text/uri-list"), FileUrl(file).toEncoded() + "\r\n");
  } else {
    data.setUrls({FileUrl(file)});
  }
  QVERIFY(DropOn(*form, Find<QWidget>("Panel1")->geometry().center(), data).dropAccepted);
  QVERIFY(Run("btnMake"));
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QVERIFY(answerer->boxes.isEmpty());
  QCOMPARE(ListDir(dir), std::vector<std::string>{name.toStdString() + ".mox"});
}

void WindowTest::commandLineFilesComeInAsADrop() {
  const fs::path first = dir / "\xff film.avi", second = dir / "other.avi";
  MakeFile(first, kMinSource, 10);
  MakeFile(second, kMinSource, 11);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  std::string program = "moxshift", a = first.native(), b = "other.avi";  // the second one relative
  char* argv[] = {program.data(), a.data(), b.data(), nullptr};
  const mox::qt::FileNames files = mox::qt::CommandLineFiles(3, argv);
  fs::current_path(previous);
  QCOMPARE(files.size(), std::size_t(2));
  QVERIFY(files[0] == first);
  QVERIFY(files[1] == second);

  Find<QLabel>("LabelSuccess")->setText(QStringLiteral("old"));
  form->MakeDropFileList(files);
  QCOMPARE(Caption(), mox::qt::DisplayName(first) + "\r\n" + QString::fromStdString(second.native()) + "\r\n");
  QCOMPARE(Status(), QString());
  QVERIFY(Run("btnMake"));
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));  // both of them
  std::vector<std::string> made{first.filename().native() + ".mox", "other.avi.mox"};
  std::sort(made.begin(), made.end());
  QCOMPARE(ListDir(dir), made);
}

void WindowTest::commandLineStartsItsCommand_data() {
  QTest::addColumn<QString>("option");
  QTest::addColumn<bool>("newFile");
  QTest::addColumn<QStringList>("after");
  QTest::addColumn<QString>("status");
  QTest::newRow("--make") << "--make" << false << QStringList{"a.avi.mox", "b.avi.mox"} << "SUCCESS!";
  QTest::newRow("--make --new-file") << "--make" << true << QStringList{"a.avi", "a.avi.mox", "b.avi", "b.avi.mox"}
                                     << "SUCCESS!";
  QTest::newRow("--recover") << "--recover" << false << QStringList{"a.avi", "b.avi"} << "SUCCESS!";
  QTest::newRow("--recover --new-file") << "--recover" << true
                                        << QStringList{"a.avi", "a.avi.mox", "b.avi", "b.avi.mox"} << "SUCCESS!";
  QTest::newRow("--check") << "--check" << false << QStringList{"a.avi.mox", "b.avi.mox"} << "0x%CRC% OK";
}

// A file manager's one-click command: the window opens with the files selected, in
// the mode given, and the command at work on them, with no click.
void WindowTest::commandLineStartsItsCommand() {
  QFETCH(QString, option);
  QFETCH(bool, newFile);
  QFETCH(QStringList, after);
  QFETCH(QString, status);
  const bool onMox = option != "--make";
  std::vector<std::string> names;
  for (const char* base : {"a.avi", "b.avi"}) {
    const fs::path file = dir / base;
    MakeFile(file, kMinSource, static_cast<std::uint32_t>(20 + names.size()));
    if (onMox) {
      Quiet quiet;
      mox::ScopedNoticeSink installed(quiet);
      QVERIFY(mox::MakeMoxFile(file, true));
    }
    names.push_back((onMox ? fs::path(file.native() + ".mox") : file).native());
  }
  const QString crc = onMox ? TrailerDigits(names.back()) : QString();
  std::string program = "moxshift", command = option.toStdString(), mode = "--new-file";
  std::vector<char*> argv{program.data(), command.data()};
  if (newFile) argv.push_back(mode.data());
  for (std::string& name : names) argv.push_back(name.data());
  const mox::window::WindowInvocation invocation = mox::qt::CommandLine(static_cast<int>(argv.size()), argv.data());
  QCOMPARE(int(invocation.action), int(mox::window::WindowInvocation::Action::Open));

  form->StartFromCommandLine(invocation);
  QVERIFY(form->Busy());  // started, with no click
  QCOMPARE(Caption(), QString::fromStdString(names[0] + "\r\n" + names[1] + "\r\n"));
  QCOMPARE(Find<TRbRadioButton>("RbRadioButton2")->isChecked(), newFile);
  QCOMPARE(Find<TRbRadioButton>("RbRadioButton1")->isChecked(), !newFile);
  QVERIFY(Idle());
  QCOMPARE(Status(), QString(status).replace(QStringLiteral("%CRC%"), crc));
  QVERIFY(answerer->boxes.isEmpty());
  QCOMPARE(ListDirText(dir), after);
}

// A file named like an option is given after "--", and is a file like any other.
void WindowTest::commandLineNamesAfterTheEndOfOptionsAreFiles() {
  MakeFile(dir / "--version", kMinSource, 30);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  std::string program = "moxshift", make = "--make", end = "--", name = "--version";
  char* argv[] = {program.data(), make.data(), end.data(), name.data(), nullptr};
  const mox::window::WindowInvocation invocation = mox::qt::CommandLine(4, argv);
  fs::current_path(previous);
  QCOMPARE(int(invocation.action), int(mox::window::WindowInvocation::Action::Open));
  QCOMPARE(invocation.files.size(), std::size_t(1));
  QVERIFY(invocation.files[0] == dir / "--version");
  form->StartFromCommandLine(invocation);
  QVERIFY(Idle());
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
  QCOMPARE(ListDir(dir), std::vector<std::string>{"--version.mox"});
}

// ---- exceptions ---------------------------------------------------------------

namespace {

class Thrower : public QObject {
 public:
  bool thrown = false;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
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
  QTest::newRow("std::exception in an event handler") << "event"
                                                      << "disk on fire";
  QTest::newRow("non-exception in an event handler") << "event-int"
                                                     << "";
  QTest::newRow("std::exception in a guarded slot") << "slot"
                                                    << "disk on fire";
}

void WindowTest::escapingExceptionsAreShownAndTheProgramGoesOn() {
  QFETCH(QString, where);
  QFETCH(QString, message);
  Thrower thrower;
  if (where == "event" || where == "event-int") {
    QEvent event(where == "event" ? QEvent::User : static_cast<QEvent::Type>(QEvent::User + 1));
    QVERIFY(!QCoreApplication::sendEvent(&thrower, &event));  // not handled, but back here
    QVERIFY(thrower.thrown);
  } else {
    QTimer::singleShot(0, this, [] { mox::qt::RunGuarded([] { throw std::runtime_error("disk on fire"); }); });
  }
  QTRY_COMPARE(answerer->boxes.size(), 1);
  const Box box = answerer->boxes.takeFirst();
  QCOMPARE(box.className, QStringLiteral("QMessageBox"));
  QCOMPARE(box.title, QStringLiteral("moxshift"));
  QCOMPARE(box.text, message);
  QCOMPARE(box.icon, int(QMessageBox::Critical));
  QVERIFY(box.modal);

  // The program goes on: the window still works.
  MakeFile(dir / "film.avi", kMinSource, 12);
  QVERIFY(Drop(dir / "film.avi"));
  QVERIFY(Run("btnMake"));
  QCOMPARE(Status(), QStringLiteral("SUCCESS!"));
}

// The window shrinks no further than keeps every control whole.
void WindowTest::windowKeepsEveryControlWhole() {
  QCOMPARE(form->minimumSize(), QSize(529, 277));
  form->resize(200, 100);
  QTRY_COMPARE(form->size(), QSize(529, 277));
  for (QWidget* control : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control->isWindow()) continue;
    QVERIFY2(form->rect().contains(control->geometry()), qPrintable(control->objectName()));
  }
  form->resize(562, 301);
  QTRY_COMPARE(form->size(), QSize(562, 301));
}

void WindowTest::panelShowsFilesItWouldTake_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<bool>("taken");
  QTest::newRow("local file, then leaves") << "leave" << true;
  QTest::newRow("local file, dropped") << "drop" << true;
  QTest::newRow("text") << "text" << false;
  QTest::newRow("web URL") << "http" << false;
  QTest::newRow("move only") << "move" << false;
  QTest::newRow("while work runs") << "busy" << false;
}

// Files the panel would take change its colour while they are over it, back when the
// drag leaves or drops; a drag it would refuse changes nothing.
void WindowTest::panelShowsFilesItWouldTake() {
  QFETCH(QString, kind);
  QFETCH(bool, taken);
  const fs::path file = dir / "film.avi";
  MakeFile(file, 1000, 1);
  auto* panel = Find<TPanel>("Panel1");
  const QPoint inside(20, 20);  // clear of the bevels and the caption
  const QColor white(Qt::white), over = QColor(222, 231, 244);
  QCOMPARE(panel->grab().toImage().pixelColor(inside), white);

  QMimeData data;
  Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  if (kind == "text") {
    data.setText(QString::fromStdString(file.native()));
  } else {
    data.setUrls({FileUrl(file)});
  }
  if (kind == "http") data.setUrls({QUrl(QStringLiteral("https://example.com/film.avi"))});
  if (kind == "move") actions = Qt::MoveAction;
  if (kind == "busy") {
    const fs::path big = dir / "big.avi";
    MakeFile(big, kMinSource, 2);
    gate = std::make_unique<Gate>();
    QVERIFY(Drop(big));
    Click("RbRadioButton2");
    Click("btnMake");
    QVERIFY(gate->Holding());
    QVERIFY(form->Busy());
  }

  const QPoint at = panel->geometry().center();
  QWindow* handle = form->windowHandle();
  QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &enter);
  QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &move);
  QCOMPARE(move.isAccepted(), taken);
  QCOMPARE(panel->FilesOver(), taken);
  QCOMPARE(panel->grab().toImage().pixelColor(inside), taken ? over : white);

  if (kind == "drop") {
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &drop);
    QVERIFY(drop.isAccepted());
  } else {
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(handle, &leave);
  }
  QVERIFY(!panel->FilesOver());
  QCOMPARE(panel->grab().toImage().pixelColor(inside), white);
  if (kind == "busy") {
    gate->released = true;
    QVERIFY(Idle());
  }
}

// A screen reader hears the captions of the buttons and the choices, and the panel's
// name with what it shows.
void WindowTest::controlsHaveAccessibleNames() {
  const QList<std::pair<const char*, const char*>> names{
      {"btnMake", kMake},     {"btnRecover", kRecover},       {"btnCheck", kCheck},
      {"btnCancel", kCancel}, {"RbRadioButton1", kOverwrite}, {"RbRadioButton2", kNewFile},
      {"Panel1", kPanelName}};
  for (const auto& [name, expected] : names) {
    QWidget* control = Find<QWidget>(name);
    QCOMPARE(control->accessibleName(), Utf8(expected));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    QVERIFY2(accessible != nullptr, name);
    QCOMPARE(accessible->text(QAccessible::Name), Utf8(expected));
  }
  QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(Find<QWidget>("Panel1"));
  QCOMPARE(panel->text(QAccessible::Description), Utf8(kPrompt));
  const fs::path file = dir / "film.avi";
  MakeFile(file, 1000, 1);
  QVERIFY(Drop(file));
  QVERIFY(panel->text(QAccessible::Description).contains(QStringLiteral("film.avi")));
  QCOMPARE(panel->text(QAccessible::Name), Utf8(kPanelName));
}

}  // namespace mox::test

using namespace mox::test;

int main(int argc, char** argv) {
  // The open dialog keeps its history in the user's settings: here, in a folder
  // of the test's own, never in the home folder of whoever runs it.
  QTemporaryDir settings;
  if (!settings.isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
  TApplication app(argc, argv);
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
