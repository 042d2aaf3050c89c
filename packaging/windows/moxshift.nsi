# SPDX-License-Identifier: MIT
; The Windows installer of MOXSHIFT, for all users of the machine: the window
; (moxshift.exe) and the command-line tool (moxshift-cli.exe), a Start-menu entry,
; the MOX file type with its icon (a double-click opens the file in MOXSHIFT),
; "Open with MOXSHIFT" and 만들기 (Make) on every file, 복원하기 (Recover) and 체크하기
; (Check) on MOX files, and an uninstaller that takes all of it away. The file is
; UTF-8 (makensis -INPUTCHARSET UTF8).
;
; makensis -DVERSION=0.1.0 -DGUI_EXE=path\moxshift.exe -DCLI_EXE=path\moxshift-cli.exe
;          [-DLICENSE_FILE=path\LICENSE.txt] [-DEXTRA_DIR=dir-with-runtime-DLLs]
;          -DOUTFILE=MOXSHIFT-0.1.0-setup.exe -INPUTCHARSET UTF8 moxshift.nsi
; The licence is shown on the first page and installed beside the programs as
; LICENSE.txt; without LICENSE_FILE it is the LICENSE at the top of the source tree.

; A 64-bit installer for a 64-bit program: it runs where MOXSHIFT runs, and under a
; wine without 32-bit support.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef GUI_EXE
  !error "GUI_EXE is not defined"
!endif
!ifndef CLI_EXE
  !error "CLI_EXE is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "MOXSHIFT-${VERSION}-setup.exe"
!endif
!ifndef LICENSE_FILE
  !define LICENSE_FILE "${__FILEDIR__}\..\..\LICENSE"
!endif

!define APP "MOXSHIFT"
!define PROGID "MOXSHIFT.MoxFile"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MOXSHIFT"
!define APP_PATHS_KEY "Software\Microsoft\Windows\CurrentVersion\App Paths\moxshift.exe"
!define CLASSES "Software\Classes"

!include "MUI2.nsh"
!include "LogicLib.nsh"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
RequestExecutionLevel admin
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "drovask"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) 2027 The MOXSHIFT developers; MIT licence"

!define MUI_ICON "${__FILEDIR__}\..\..\window\win32\moxshift.ico"
!define MUI_UNICON "${__FILEDIR__}\..\..\window\win32\moxshift.ico"
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Korean"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; Tells Explorer that file types changed, so that icons and verbs show at once.
!macro NotifyShell
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!macroend

Section "MOXSHIFT"
  SetOutPath "$INSTDIR"
  File "/oname=moxshift.exe" "${GUI_EXE}"
  File "/oname=moxshift-cli.exe" "${CLI_EXE}"
  File "/oname=LICENSE.txt" "${LICENSE_FILE}"
!ifdef EXTRA_DIR
  File "${EXTRA_DIR}\*.dll"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\moxshift.exe" "" "$INSTDIR\moxshift.exe" 0

  ; The MOX file type: its name, its icon (the window's icon resource 2) and a
  ; double-click that opens the file in the window.
  WriteRegStr HKLM "${CLASSES}\.mox" "" "${PROGID}"
  WriteRegStr HKLM "${CLASSES}\.mox" "Content Type" "application/x-moxshift"
  WriteRegStr HKLM "${CLASSES}\.mox\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKLM "${CLASSES}\${PROGID}" "" "MOX file"
  WriteRegStr HKLM "${CLASSES}\${PROGID}\DefaultIcon" "" '"$INSTDIR\moxshift.exe",-2'
  WriteRegStr HKLM "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\moxshift.exe" "%1"'
  ; One click on a MOX file: the window opens and starts Recover or Check on it.
  WriteRegStr HKLM "${CLASSES}\${PROGID}\shell\recover" "" "복원하기"
  WriteRegStr HKLM "${CLASSES}\${PROGID}\shell\recover" "Icon" '"$INSTDIR\moxshift.exe",0'
  WriteRegStr HKLM "${CLASSES}\${PROGID}\shell\recover\command" "" '"$INSTDIR\moxshift.exe" --recover -- "%1"'
  WriteRegStr HKLM "${CLASSES}\${PROGID}\shell\check" "" "체크하기"
  WriteRegStr HKLM "${CLASSES}\${PROGID}\shell\check" "Icon" '"$INSTDIR\moxshift.exe",0'
  WriteRegStr HKLM "${CLASSES}\${PROGID}\shell\check\command" "" '"$INSTDIR\moxshift.exe" --check -- "%1"'

  ; "Open with MOXSHIFT" on every file, and MOXSHIFT in Explorer's "Open with" list.
  WriteRegStr HKLM "${CLASSES}\*\shell\MOXSHIFT" "" "Open with MOXSHIFT"
  WriteRegStr HKLM "${CLASSES}\*\shell\MOXSHIFT" "Icon" '"$INSTDIR\moxshift.exe",0'
  WriteRegStr HKLM "${CLASSES}\*\shell\MOXSHIFT\command" "" '"$INSTDIR\moxshift.exe" "%1"'
  ; One click on any file: the window opens and starts Make on it.
  WriteRegStr HKLM "${CLASSES}\*\shell\MOXSHIFT.make" "" "만들기"
  WriteRegStr HKLM "${CLASSES}\*\shell\MOXSHIFT.make" "Icon" '"$INSTDIR\moxshift.exe",0'
  WriteRegStr HKLM "${CLASSES}\*\shell\MOXSHIFT.make\command" "" '"$INSTDIR\moxshift.exe" --make -- "%1"'
  WriteRegStr HKLM "${CLASSES}\Applications\moxshift.exe" "FriendlyAppName" "${APP}"
  WriteRegStr HKLM "${CLASSES}\Applications\moxshift.exe\shell\open\command" "" '"$INSTDIR\moxshift.exe" "%1"'
  WriteRegStr HKLM "${CLASSES}\Applications\moxshift.exe\SupportedTypes" ".mox" ""

  WriteRegStr HKLM "${APP_PATHS_KEY}" "" "$INSTDIR\moxshift.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "drovask"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\moxshift.exe",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  !insertmacro NotifyShell
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${APP}.lnk"

  ; .mox goes only while it is still ours; another program may have taken it since.
  ReadRegStr $0 HKLM "${CLASSES}\.mox" ""
  DeleteRegValue HKLM "${CLASSES}\.mox\OpenWithProgids" "${PROGID}"
  DeleteRegKey /IfEmpty HKLM "${CLASSES}\.mox\OpenWithProgids"
  ${If} $0 == "${PROGID}"
    DeleteRegValue HKLM "${CLASSES}\.mox" ""
    DeleteRegValue HKLM "${CLASSES}\.mox" "Content Type"
  ${EndIf}
  DeleteRegKey /IfEmpty HKLM "${CLASSES}\.mox"
  DeleteRegKey HKLM "${CLASSES}\${PROGID}"
  DeleteRegKey HKLM "${CLASSES}\*\shell\MOXSHIFT"
  DeleteRegKey HKLM "${CLASSES}\*\shell\MOXSHIFT.make"
  DeleteRegKey HKLM "${CLASSES}\Applications\moxshift.exe"
  DeleteRegKey HKLM "${APP_PATHS_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; A window still open keeps its program; it goes at the next restart.
  Delete /REBOOTOK "$INSTDIR\moxshift.exe"
  Delete /REBOOTOK "$INSTDIR\moxshift-cli.exe"
  Delete "$INSTDIR\LICENSE.txt"
!ifdef EXTRA_DIR
  Delete "$INSTDIR\*.dll"
!endif
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"

  !insertmacro NotifyShell
SectionEnd
