// The main window. It wires the controls to the engine and does little else: which
// files are selected lives in FileList, in the order they were given, and only the
// first of them is ever processed.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string_view>

#include "engine/notice.h"
#include "gui/file_names.h"

class QFileDialog;
class QLabel;
class TPanel;
class TRbButton;
class TRbRadioButton;

// Shows the engine's notices as the window's modal "Error" box. The reasons behind
// failures without a notice are kept, not shown: the last one is there for a
// command that has more to say about it.
class TErrorBox final : public mox::NoticeSink {
 public:
  explicit TErrorBox(QWidget* owner) : owner_(owner) {}
  void Notice(std::string_view text) override;
  void Detail(std::string_view text) override { lastDetail_ = text; }
  const std::string& LastDetail() const { return lastDetail_; }

 private:
  QWidget* owner_;
  std::string lastDetail_;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The text the panel shows while nothing is selected.
  static QString Prompt();

  TPanel* Panel1;
  TRbButton* btnMake;
  TRbButton* btnRecover;
  TRbButton* btnCheck;
  QFileDialog* OpenDialog1;
  TRbRadioButton* RbRadioButton1;  // checked: convert in place; otherwise write a new file
  TRbRadioButton* RbRadioButton2;
  QLabel* LabelSuccess;

  // Makes `drop` the selection, as a drop on the panel does; files given on the
  // command line come in the same way.
  void MakeDropFileList(const moxgui::FileNames& drop);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormShow();
  void FormClose();
  bool PanelWindowProc(QEvent* message);
  void Panel1Click();
  void btnMakeClick();
  void btnRecoverClick();
  void btnCheckClick();

  QString FileListText() const;

  std::unique_ptr<moxgui::FileNames> FileList;
  TErrorBox errorBox_{this};
  mox::ScopedNoticeSink errorBoxInstalled_{errorBox_};
};
