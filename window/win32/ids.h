// SPDX-License-Identifier: MIT
// The window's class names and control identifiers, and each control's role name,
// shared by the window and by the tools that look at it from outside (the tests'
// probe), so that both name the controls the same way.
#pragma once

namespace mox::win32 {

inline constexpr wchar_t FormClass[] = L"MOXSHIFT.TForm1";
inline constexpr wchar_t ButtonClass[] = L"MOXSHIFT.TRbButton";
inline constexpr wchar_t RadioClass[] = L"MOXSHIFT.TRbRadioButton";
inline constexpr wchar_t PanelClass[] = L"MOXSHIFT.TPanel";
inline constexpr wchar_t ProgressClass[] = L"MOXSHIFT.TProgressBar";

enum ControlId : int {
  IdMake = 101,
  IdRecover = 102,
  IdCheck = 103,
  IdCancel = 104,
  IdPanel = 105,
  IdOverwrite = 106,
  IdNewFile = 107,
  IdStatus = 108,
  IdProgress = 109,
  IdOpen = 120,  // Ctrl+O
  // F1 and the system menu's entry; a system menu's command keeps its low four bits clear.
  IdAbout = 0x0130,
  // Ctrl+Shift+O and the system menu's entry that chooses a folder.
  IdChooseFolder = 0x0140,
};

struct ControlName {
  int id;
  const char* name;
};

inline constexpr ControlName ControlNames[] = {
    {IdMake, "btnMake"},           {IdRecover, "btnRecover"},  {IdCheck, "btnCheck"},
    {IdCancel, "btnCancel"},       {IdPanel, "Panel1"},        {IdOverwrite, "RbRadioButton1"},
    {IdNewFile, "RbRadioButton2"}, {IdStatus, "LabelSuccess"}, {IdProgress, "ProgressBar1"},
};

}  // namespace mox::win32
