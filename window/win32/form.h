// SPDX-License-Identifier: MIT
// The main window on Win32. Like the Qt window it wires the controls to the shared
// window logic (window/logic) and does little else: the selected files live in
// FileList, in the order they were given; a command processes every one of them, in
// that order, on a thread of its own (mox::window::Work), and the work's reports come
// back to this window's thread as posted messages.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window/logic/command_line.h"
#include "window/logic/names.h"
#include "window/logic/outcome.h"
#include "window/logic/work.h"
#include "window/win32/controls.h"

namespace mox::win32 {

class TForm1 {
 public:
  explicit TForm1(HINSTANCE instance);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  static bool RegisterClasses(HINSTANCE instance);
  bool Create(int show);
  HWND Handle() const { return hwnd_; }

  // Makes `drop` the selection, as a drop on the panel does; files given on the
  // command line come in the same way.
  void MakeDropFileList(const mox::window::FileNames& drop);

  // Takes over what the command line asks for: its files as a drop, the mode
  // (--new-file), and the command to start on them at once (--make, --recover, --check).
  void StartFromCommandLine(const mox::window::WindowInvocation& invocation);

  // For the message loop: the keys of the window (Tab, Esc, Ctrl+O, Ctrl+Shift+O, F1).
  bool PreTranslate(MSG& msg);

  bool Busy() const { return work_ != nullptr; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  void FormCreate();
  void FormClose();
  void Layout();
  void MakeFonts();
  void Command(int id);
  void Panel1Click();
  void ChooseFolderClick();
  void SelectFromDialog(DWORD options);  // FOS_ flags
  void btnCancelClick();
  void ChooseMode(int id);
  void StartWork(mox::window::Command command);
  void SetWorking(bool working);
  void ShowProgress();
  void WorkerFileFailed(std::size_t index);
  void WorkerFinished();
  bool AskToCancel();
  void SetUpAbout();
  void ShowAbout();
  void EndCloseQuestion();  // answers the close question No
  void ShowStatus(const std::string& text);
  mox::window::FileNames ChooseFiles(DWORD options);

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  UINT dpi_ = 96;
  HFONT font_ = nullptr;
  HFONT statusFont_ = nullptr;
  HACCEL keys_ = nullptr;

  TRbButton btnMake, btnRecover, btnCheck, btnCancel;
  TPanel Panel1;
  TRbRadioButton RbRadioButton1, RbRadioButton2;  // 1 checked: convert in place; 2: write a new file
  HWND LabelSuccess = nullptr;
  TProgressBar ProgressBar1;

  std::unique_ptr<mox::window::FileNames> FileList;
  std::unique_ptr<mox::window::Work> work_;
  ULONGLONG workStarted_ = 0;
  mox::window::WorkClock progressClock_;  // on GetTickCount64's time; stands while a box is up
  bool asking_ = false;                   // the close question is up
  HWND focusBeforeWork_ = nullptr;
  bool closeAfterWork_ = false;
  bool choosing_ = false;  // the open dialog or the folder dialog is up
};

}  // namespace mox::win32
