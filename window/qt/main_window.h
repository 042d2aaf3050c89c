// SPDX-License-Identifier: MIT
// The main window. It wires the controls to the window's logic (window/logic) and does
// little else: which files are selected lives in FileList, in the order they were
// given; the commands process every one of them, in that order, on a thread of
// their own (TWorker) while the window stays responsive; what the status and the
// boxes say comes from the logic.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "window/logic/outcome.h"
#include "window/qt/file_names.h"
#include "window/qt/worker.h"

class QAction;
class QFileDialog;
class QLabel;
class QMessageBox;
class QProgressBar;
class QShortcut;

namespace mox::qt {
class TPanel;
class TRbButton;
class TRbRadioButton;

// The window's modal "Error" box for a file that failed, with the texts
// mox::window::ErrorBoxFor() gives.
class TErrorBox {
 public:
  explicit TErrorBox(QWidget* owner) : owner_(owner) {}
  // Shows nothing when the outcome calls for no box.
  void Show(const mox::qt::FileOutcome& outcome, bool nameFile) const;

 private:
  QWidget* owner_;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The text the panel shows while nothing is selected.
  static QString Prompt();
  // How long work runs before its progress is shown.
  static constexpr int ProgressDelayMs = mox::window::ProgressDelayMs;

  TPanel* Panel1;
  TRbButton* btnMake;
  TRbButton* btnRecover;
  TRbButton* btnCheck;
  TRbButton* btnCancel;               // shown with the progress, stops the work
  QPointer<QFileDialog> OpenDialog1;  // made when the panel is clicked, gone when it closes
  TRbRadioButton* RbRadioButton1;     // checked: convert in place; otherwise write a new file
  TRbRadioButton* RbRadioButton2;
  QLabel* LabelSuccess;
  QProgressBar* ProgressBar1;  // over the status while long work runs
  // Made when a folder is to be chosen, gone when it closes.
  QPointer<QFileDialog> FolderDialog1;

  // Makes `drop` the selection, as a drop on the panel does; files given on the
  // command line come in the same way.
  void MakeDropFileList(const mox::qt::FileNames& drop);

  // The About box: the version, the licence and where the project lives. F1 and
  // the window's context menu open it.
  void ShowAbout();
  // Takes over what the command line asks for: its files as a drop, the mode
  // (--new-file), and the command to start on them at once (--make, --recover, --check).
  void StartFromCommandLine(const mox::window::WindowInvocation& invocation);

  // True from a command's start until its status is shown.
  bool Busy() const { return worker_ != nullptr; }

 signals:
  // A command has finished and its status is shown.
  void WorkDone();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormShow();
  void FormClose();
  bool PanelWindowProc(QEvent* message);
  void Panel1Click();
  void ChooseFolderClick();
  void btnMakeClick();
  void btnRecoverClick();
  void btnCheckClick();
  void btnCancelClick();

  void StartWork(mox::qt::Command command);
  void SetWorking(bool working);
  void ShowProgress();
  void WorkerFileDone(int index);
  void WorkerFinished();
  bool AskToCancel();
  void SetUpAbout();
  void SetUpFolderChoice();
  QFileDialog* NewFileDialog(const QString& name);
  void SelectFromDialog(QPointer<QFileDialog>& dialog);

  QString FileListText() const;

  std::unique_ptr<mox::qt::FileNames> FileList;
  TErrorBox errorBox_{this};
  QPointer<mox::qt::TWorker> worker_;
  QTimer progressTimer_;
  QElapsedTimer workClock_;
  mox::window::WorkClock progressClock_;  // on workClock_'s time; stands while a box is up
  QPointer<QMessageBox> closeQuestion_;   // up while AskToCancel() waits for an answer
  QPointer<QWidget> focusBeforeWork_;
  QShortcut* stopShortcut_;
  QShortcut* openShortcut_;
  QUrl dialogDirectory_;  // where the open dialog was last left
  bool closeAfterWork_ = false;
  QAction* aboutAction_ = nullptr;  // F1 and the context menu's entry
  // Ctrl+Shift+O and the context menu's entry.
  QAction* folderAction_ = nullptr;
};

}  // namespace mox::qt
