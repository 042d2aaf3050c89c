// SPDX-License-Identifier: MIT
#include "window/qt/main_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCloseEvent>
#include <QCompleter>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QShortcut>
#include <QShowEvent>
#include <algorithm>
#include <cstdint>

#include "window/logic/design.h"
#include "window/logic/outcome.h"
#include "window/logic/texts.h"
#include "window/qt/application.h"
#include "window/qt/colors.h"
#include "window/qt/gradient_controls.h"
#include "window/qt/panel.h"

namespace mox::qt {

namespace {

namespace design = mox::window::design;
namespace texts = mox::window::texts;

QString Text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QRect Rect(const design::Box& box) { return QRect(box.left, box.top, box.width, box.height); }

// Tahoma where it is installed; otherwise a family that has Hangul, so that no
// caption falls back to a font without it.
QFont WindowFont(int pixelSize, bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("NanumGothic"), QStringLiteral("Noto Sans CJK KR"),
                    QStringLiteral("Malgun Gothic"), QStringLiteral("UnDotum"), QStringLiteral("Baekmuk Gulim")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

// What the window's push and radio buttons share: a name, a place, a caption, the
// design's colours, a medium fade and a caption with a shadow.
template <typename Control>
Control* NewRbControl(QWidget* parent, const char* name, const design::Box& box, std::string_view caption,
                      int spacing) {
  auto* control = new Control(parent);
  control->setObjectName(QLatin1String(name));
  control->setGeometry(Rect(box));
  control->setText(Text(caption));
  control->setAccessibleName(Text(caption));
  control->SetColors(TRbColors{});
  control->SetFadeSpeed(fsMedium);
  control->SetHotTrack(false);
  control->SetTextShadow(true);
  control->SetShowCaption(true);
  control->SetSpacing(spacing);
  return control;
}

TRbButton* NewButton(QWidget* parent, const char* name, const design::Box& box, std::string_view caption) {
  auto* button = NewRbControl<TRbButton>(parent, name, box, caption, design::ButtonSpacing);
  button->SetLayout(blGlyphLeft);
  button->SetGradientType(gtVertical);
  button->SetGradientBorder(true);
  button->SetShowFocusRect(true);
  button->SetGroupIndex(0);
  button->SetAllowAllUp(false);
  button->SetDown(false);
  button->SetModalResult(0);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

TRbRadioButton* NewRadioButton(QWidget* parent, const char* name, const design::Box& box, std::string_view caption) {
  auto* radio = NewRbControl<TRbRadioButton>(parent, name, box, caption, design::RadioSpacing);
  radio->SetBorderLinesColor(ToQColor(design::BorderLinesColor));
  radio->SetCheckColor(ToQColor(design::CheckColor));
  radio->SetRadioType(rsLarge);
  radio->SetShowFocusRect(false);
  // Never a tab stop, nor the focus after a click, where an arrow key would change
  // the mode without a sign of it.
  radio->setFocusPolicy(Qt::NoFocus);
  return radio;
}

// Takes a drop as a copy or a link, never as a move: a drag source told that its
// files were moved may delete them.
bool AcceptAsCopyOrLink(QDropEvent& event) {
  for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
    if (event.possibleActions() & action) {
      event.setDropAction(action);
      event.accept();
      return true;
    }
  }
  return false;
}

}  // namespace

void TErrorBox::Show(const mox::qt::FileOutcome& outcome, bool nameFile) const {
  const std::optional<mox::window::ErrorBox> texts = mox::window::ErrorBoxFor(outcome, nameFile);
  if (!texts) return;
  QMessageBox box(QMessageBox::Critical, Text(texts::ErrorCaption), Text(texts->text), QMessageBox::Ok, owner_);
  // File names are shown as they are, never read as markup.
  box.setTextFormat(Qt::PlainText);
  if (!texts->below.empty()) box.setInformativeText(Text(texts->below));
  if (auto* below = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    below->setTextFormat(Qt::PlainText);
  box.exec();
}

QString TForm1::Prompt() { return Text(texts::Prompt); }

TForm1::TForm1(QWidget* parent) : QWidget(parent), FileList(std::make_unique<mox::qt::FileNames>()) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Text(texts::Title));
  setFont(WindowFont(design::FontPixels, false));
  resize(design::ClientWidth, design::ClientHeight);
  setMinimumSize(design::MinClientWidth, design::MinClientHeight);  // no control cut off

  btnMake = NewButton(this, "btnMake", design::BtnMake, texts::Make);
  btnRecover = NewButton(this, "btnRecover", design::BtnRecover, texts::Recover);
  btnCheck = NewButton(this, "btnCheck", design::BtnCheck, texts::Check);
  btnCancel = NewButton(this, "btnCancel", design::BtnCancel, texts::Cancel);
  btnCancel->hide();

  Panel1 = new TPanel(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(Rect(design::Panel1));
  Panel1->SetBevelOuter(TPanel::bvRaised);
  Panel1->SetBevelWidth(1);
  Panel1->SetBevelInner(TPanel::bvLowered);
  Panel1->SetColor(ToQColor(design::White));
  Panel1->setFocusPolicy(Qt::StrongFocus);  // Space or Return opens the dialog
  Panel1->SetCaption(Prompt());
  Panel1->setAccessibleName(Text(texts::PanelName));

  RbRadioButton1 = NewRadioButton(this, "RbRadioButton1", design::RbRadioButton1, texts::Overwrite);
  RbRadioButton2 = NewRadioButton(this, "RbRadioButton2", design::RbRadioButton2, texts::NewFile);
  RbRadioButton1->setChecked(true);

  LabelSuccess = new QLabel(this);
  LabelSuccess->setObjectName(QStringLiteral("LabelSuccess"));
  LabelSuccess->setGeometry(Rect(design::LabelSuccess));
  LabelSuccess->setFont(WindowFont(design::StatusFontPixels, true));
  LabelSuccess->setTextFormat(Qt::PlainText);
  LabelSuccess->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette labelPalette = LabelSuccess->palette();
  labelPalette.setColor(QPalette::WindowText, ToQColor(design::StatusColor));
  LabelSuccess->setPalette(labelPalette);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(Rect(design::ProgressBar1));
  ProgressBar1->setRange(0, 1000);
  ProgressBar1->setTextVisible(true);
  ProgressBar1->hide();

  setTabOrder(btnMake, btnRecover);
  setTabOrder(btnRecover, btnCheck);
  setTabOrder(btnCheck, btnCancel);
  setTabOrder(btnCancel, Panel1);
  setTabOrder(Panel1, RbRadioButton1);
  setTabOrder(RbRadioButton1, RbRadioButton2);

  // Qt's signal machinery must not be unwound by an exception, so every handler
  // runs guarded.
  auto guarded = [this](void (TForm1::*handler)()) {
    return [this, handler] { mox::qt::RunGuarded([this, handler] { (this->*handler)(); }); };
  };
  connect(btnMake, &QAbstractButton::clicked, this, guarded(&TForm1::btnMakeClick));
  connect(btnRecover, &QAbstractButton::clicked, this, guarded(&TForm1::btnRecoverClick));
  connect(btnCheck, &QAbstractButton::clicked, this, guarded(&TForm1::btnCheckClick));
  connect(btnCancel, &QAbstractButton::clicked, this, guarded(&TForm1::btnCancelClick));
  connect(Panel1, &TPanel::clicked, this, guarded(&TForm1::Panel1Click));

  openShortcut_ = new QShortcut(QKeySequence::Open, this);
  connect(openShortcut_, &QShortcut::activated, this, guarded(&TForm1::Panel1Click));
  stopShortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  stopShortcut_->setEnabled(false);
  connect(stopShortcut_, &QShortcut::activated, this, guarded(&TForm1::btnCancelClick));

  progressTimer_.setInterval(mox::window::ProgressTickMs);
  connect(&progressTimer_, &QTimer::timeout, this, guarded(&TForm1::ShowProgress));
  SetUpFolderChoice();
  SetUpAbout();
}

// A folder cannot be taken in the open dialog, which opens the folder instead: the
// context menu's entry (before the About box's) and Ctrl+Shift+O choose one.
void TForm1::SetUpFolderChoice() {
  folderAction_ = new QAction(Text(texts::FolderItem), this);
  folderAction_->setObjectName(QStringLiteral("folderAction"));
  folderAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  folderAction_->setShortcutContext(Qt::WindowShortcut);
  addAction(folderAction_);
  connect(folderAction_, &QAction::triggered, this, [this] { mox::qt::RunGuarded([this] { ChooseFolderClick(); }); });
}

// The window managers of Linux offer no portable way into the title bar's menu:
// the About box is the entry of the window's own context menu instead, with F1.
void TForm1::SetUpAbout() {
  aboutAction_ = new QAction(Text(texts::AboutItem), this);
  aboutAction_->setObjectName(QStringLiteral("aboutAction"));
  aboutAction_->setShortcut(QKeySequence(Qt::Key_F1));
  aboutAction_->setShortcutContext(Qt::WindowShortcut);
  addAction(aboutAction_);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(aboutAction_, &QAction::triggered, this, [this] { mox::qt::RunGuarded([this] { ShowAbout(); }); });
}

void TForm1::ShowAbout() {
  QMessageBox box(QMessageBox::Information, Text(texts::AboutCaption),
                  Text(texts::AboutText(QCoreApplication::applicationVersion().toStdString())), QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("aboutBox"));
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);  // the address can be copied
  box.setIconPixmap(windowIcon().pixmap(64, 64));
  box.exec();
}

// Work still running stops here: a copy under way leaves nothing behind.
TForm1::~TForm1() { delete worker_.data(); }

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system (a restore after
  // minimising); the hook goes in when the program shows the window.
  if (!event->spontaneous()) FormShow();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (worker_) {
    // Closed again while the work winds down: it closes by itself when done.
    if (closeAfterWork_ || !AskToCancel()) {
      event->ignore();
      return;
    }
    if (worker_) {
      closeAfterWork_ = true;
      worker_->Stop();
      event->ignore();
      return;
    }
    // The work ended while the question was up.
  }
  QWidget::closeEvent(event);
  if (event->isAccepted()) FormClose();
}

bool TForm1::AskToCancel() {
  QMessageBox box(QMessageBox::Question, windowTitle().trimmed(), Text(texts::CloseWhileBusy),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.button(QMessageBox::Yes)->setText(Text(texts::Yes));
  box.button(QMessageBox::No)->setText(Text(texts::No));
  box.setDefaultButton(QMessageBox::No);
  // Work that ends meanwhile takes the question away, answered No (WorkerFinished).
  closeQuestion_ = &box;
  const int answer = box.exec();
  closeQuestion_ = nullptr;
  return answer == QMessageBox::Yes;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1) return PanelWindowProc(event);
  return QWidget::eventFilter(watched, event);
}

void TForm1::FormShow() {
  // A window shown again after it was closed starts with an empty selection.
  if (!FileList) {
    FileList = std::make_unique<mox::qt::FileNames>();
    Panel1->SetCaption(Prompt());
  }
  Panel1->installEventFilter(this);
  Panel1->setAcceptDrops(true);
}

void TForm1::FormClose() {
  Panel1->removeEventFilter(this);
  FileList.reset();
}

// The panel's drop handling. Only drops that consist of local files are taken;
// everything else, and every other event, goes on to the panel itself.
bool TForm1::PanelWindowProc(QEvent* message) {
  switch (message->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(message);
      const bool files = !Busy() && drag->mimeData() && mox::qt::DroppedFiles(*drag->mimeData());
      const bool taken = files && AcceptAsCopyOrLink(*drag);
      if (!taken) drag->ignore();
      Panel1->SetFilesOver(taken);
      return true;
    }
    case QEvent::DragLeave:
      Panel1->SetFilesOver(false);
      return false;
    case QEvent::Drop: {
      Panel1->SetFilesOver(false);
      auto* drop = static_cast<QDropEvent*>(message);
      const std::optional<mox::qt::FileNames> files = !Busy() && drop->mimeData()
                                                          ? mox::qt::DroppedFiles(*drop->mimeData())
                                                          : std::nullopt;
      if (!files || !AcceptAsCopyOrLink(*drop)) {
        drop->ignore();
        return true;
      }
      MakeDropFileList(*files);
      return true;
    }
    default:
      return false;
  }
}

void TForm1::MakeDropFileList(const mox::qt::FileNames& drop) {
  const std::size_t count = drop.size();
  try {
    if (!FileList || Busy()) return;  // the window has been closed, or the selection is at work
    FileList->clear();
    for (std::size_t i = 0; i < count; ++i) FileList->push_back(drop[i]);
    Panel1->SetCaption(FileListText());
    LabelSuccess->setText(QString());
  } catch (...) {
    mox::qt::ShowMessage(Text(texts::DropException));
  }
}

void TForm1::StartFromCommandLine(const mox::window::WindowInvocation& invocation) {
  if (invocation.newFile) RbRadioButton2->setChecked(true);
  if (!invocation.files.empty()) MakeDropFileList(invocation.files);
  if (invocation.start) StartWork(*invocation.start);
}

void TForm1::Panel1Click() {
  if (Busy() || !FileList || OpenDialog1 || FolderDialog1) return;
  OpenDialog1 = NewFileDialog(QStringLiteral("OpenDialog1"));
  OpenDialog1->setFileMode(QFileDialog::ExistingFiles);  // several at once, as a drop
  SelectFromDialog(OpenDialog1);
}

void TForm1::ChooseFolderClick() {
  if (Busy() || !FileList || OpenDialog1 || FolderDialog1) return;
  FolderDialog1 = NewFileDialog(QStringLiteral("FolderDialog1"));
  FolderDialog1->setFileMode(QFileDialog::Directory);
  FolderDialog1->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  SelectFromDialog(FolderDialog1);
}

// Made on first use rather than with the window: a file dialog costs memory and
// start-up time that most runs, with files dropped or handed over, never need.
QFileDialog* TForm1::NewFileDialog(const QString& name) {
  auto* dialog = new QFileDialog(this);
  dialog->setObjectName(name);
  if (dialogDirectory_.isValid()) dialog->setDirectoryUrl(dialogDirectory_);
  return dialog;
}

// Runs `opened`, one of the window's file dialogs, and makes what it gives the
// selection, as a drop of it; it is gone afterwards.
void TForm1::SelectFromDialog(QPointer<QFileDialog>& opened) {
  const QPointer<QFileDialog> dialog = opened;
  const int result = dialog->exec();
  if (!dialog) return;
  // A name typed and taken with Return can leave the completion list up after the
  // dialog has gone, where it would take the next click or key for itself.
  for (QCompleter* completer : dialog->findChildren<QCompleter*>()) {
    if (completer->popup()) completer->popup()->hide();
  }
  dialogDirectory_ = dialog->directoryUrl();
  // The URL rather than the file name: a dialog that hands over URLs keeps names that
  // are not UTF-8 intact.
  const QList<QUrl> chosen = dialog->selectedUrls();
  dialog->deleteLater();
  opened = nullptr;
  if (result != QDialog::Accepted || chosen.isEmpty()) return;
  mox::qt::FileNames files;
  for (const QUrl& url : chosen) {
    std::optional<std::filesystem::path> path = mox::qt::PathFromFileUrl(url);
    if (!path) return;
    files.push_back(std::move(*path));
  }
  MakeDropFileList(files);  // as a drop: the old status goes
}

void TForm1::btnMakeClick() { StartWork(mox::qt::Command::Make); }

void TForm1::btnRecoverClick() { StartWork(mox::qt::Command::Recover); }

void TForm1::btnCheckClick() { StartWork(mox::qt::Command::Check); }

void TForm1::btnCancelClick() {
  if (!worker_) return;
  worker_->Stop();
  btnCancel->setEnabled(false);  // taken; the work ends at its next step
}

void TForm1::StartWork(mox::qt::Command command) {
  if (!FileList || FileList->empty() || Busy()) return;
  worker_ = new mox::qt::TWorker(command, *FileList, RbRadioButton1->isChecked(), this);
  connect(worker_, &mox::qt::TWorker::FileDone, this,
          [this](int index) { mox::qt::RunGuarded([this, index] { WorkerFileDone(index); }); });
  connect(worker_, &mox::qt::TWorker::Finished, this, [this] { mox::qt::RunGuarded([this] { WorkerFinished(); }); });
  LabelSuccess->setText(QString());
  SetWorking(true);
  workClock_.start();
  progressClock_.Start(workClock_.elapsed());
  progressTimer_.start();
  worker_->Start();
}

// Everything that would start other work or change the selection waits while work runs.
void TForm1::SetWorking(bool working) {
  if (working) focusBeforeWork_ = focusWidget();
  for (QWidget* control :
       std::initializer_list<QWidget*>{btnMake, btnRecover, btnCheck, RbRadioButton1, RbRadioButton2, Panel1}) {
    control->setEnabled(!working);
  }
  stopShortcut_->setEnabled(working);
  openShortcut_->setEnabled(!working);
  folderAction_->setEnabled(!working);
  if (working) return;
  progressTimer_.stop();
  ProgressBar1->hide();
  btnCancel->hide();
  btnCancel->setEnabled(true);
  if (focusBeforeWork_ && focusBeforeWork_->isEnabled()) focusBeforeWork_->setFocus();
  focusBeforeWork_ = nullptr;
}

void TForm1::ShowProgress() {
  if (!worker_ || !progressClock_.ProgressDue(workClock_.elapsed())) return;
  const mox::qt::TWorker::Progress progress = worker_->CurrentProgress();
  const std::size_t files = worker_->FileCount();
  ProgressBar1->setValue(mox::window::ProgressPermille(progress, files) * ProgressBar1->maximum() / 1000);
  ProgressBar1->setFormat(Text(mox::window::ProgressPrefix(progress, files)) + QStringLiteral("%p%"));
  if (!ProgressBar1->isVisible()) {
    ProgressBar1->show();
    btnCancel->show();
  }
}

void TForm1::WorkerFileDone(int index) {
  const QPointer<mox::qt::TWorker> worker = worker_;
  if (!worker) return;
  const std::vector<mox::qt::FileOutcome> outcomes = worker->Outcomes();
  const auto at = static_cast<std::size_t>(index);
  // The work waits for the box: its time does not count toward showing the progress.
  progressClock_.Pause(workClock_.elapsed());
  // Nor does its progress show behind the box; the first tick after the box brings it back.
  ProgressBar1->hide();
  btnCancel->hide();
  if (at < outcomes.size()) errorBox_.Show(outcomes[at], worker->FileCount() > 1);
  progressClock_.Resume(workClock_.elapsed());
  if (worker) worker->Continue();
}

void TForm1::WorkerFinished() {
  const QPointer<mox::qt::TWorker> worker = worker_;
  if (!worker) return;
  worker_ = nullptr;
  const std::vector<mox::qt::FileOutcome> outcomes = worker->Outcomes();
  const mox::window::Finish finish = mox::window::FinishFor(worker->command(), outcomes, worker->FileCount());
  LabelSuccess->setText(Text(finish.status));
  if (finish.clearSelection) {
    Panel1->SetCaption(Prompt());
    if (FileList) FileList->clear();  // a close releases the list
  } else if (FileList) {
    *FileList = mox::window::RemainingSelection(worker->command(), *FileList, worker->SelectionHadFolders(), outcomes,
                                                worker->FileCount());
    Panel1->SetCaption(FileList->empty() ? Prompt() : FileListText());
  }
  worker->deleteLater();
  SetWorking(false);
  // Nothing is left to cancel: the question goes, and the window stays.
  if (closeQuestion_) closeQuestion_->done(QMessageBox::No);
  emit WorkDone();
  if (closeAfterWork_) {
    closeAfterWork_ = false;
    close();
  }
}

QString TForm1::FileListText() const { return FileList ? Text(mox::window::SelectionCaption(*FileList)) : QString(); }

}  // namespace mox::qt
