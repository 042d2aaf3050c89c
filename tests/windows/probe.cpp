// SPDX-License-Identifier: MIT
// Looks at a running MOXSHIFT window from outside, for the tests under wine: what
// the window shows (its title, client size, each control's place, state and text)
// and the boxes and dialogs it has up. The tests drive the window with real mouse
// and key events (xdotool); this only reads, except `close`, which asks the window
// to close as its close box does, `resize`, which sizes its frame as a drag of its
// border would, and `drag`, which drags a file as Explorer does.
//
//   probe window   title, client size, client origin and window frame on the screen,
//                  dots per inch, the controls
//   probe boxes    every other visible top-level window of the window's process:
//                  class, title and, for a message box, its text
//   probe buttons  the buttons of those boxes, at any depth: one line each with its text
//   probe close    posts WM_CLOSE to the window
//   probe pixel X Y
//                  the colour on the screen at the window's client point X,Y, as
//                  rgb=R,G,B
//   probe drag FILE [move]
//                  an OLE drag of FILE (CF_HDROP) that follows the mouse while its
//                  left button is down and drops where it is let go, as a copy, a
//                  link or a move (with `move`, only as a move); prints
//                  "dropped effect=N" or "cancelled"
//   probe resize WIDTH HEIGHT
//                  asks for a frame of that size; the window may keep a larger one
//   probe focus    the name of the control with the keyboard focus ("form" for the
//                  window itself, nothing when the focus is elsewhere)
//   probe run COMMAND-LINE
//                  starts a command line as the shell starts a verb's command
//                  from the registry, once it has put the file in for %1
//   probe run-alone COMMAND-LINE
//                  starts it as a shortcut does: no standard handles, and no
//                  console to attach to (the probe leaves its own first)
//   probe run-in-console COMMAND-LINE
//                  starts it with no standard handles from a console of the
//                  probe's own, as from a command prompt, waits, prints what the
//                  console then shows, and exits with its status
//   probe lone-boxes
//                  every visible dialog box of any process, as `boxes` shows it,
//                  for a program that shows a box with no window of its own
//
// Output is UTF-8, one item to a line; exit status 1 when there is no window.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "window/win32/ids.h"

namespace mox::test {

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Control characters written out, so that a text stays on its line.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring Text(HWND hwnd) {
  // WM_GETTEXT rather than GetWindowText, which does not read another process's controls.
  const auto length = static_cast<std::size_t>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(length + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(SendMessageW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

void Print(const std::string& line) {
  const std::string out = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

const char* NameOf(int id) {
  for (const mox::win32::ControlName& c : mox::win32::ControlNames) {
    if (c.id == id) return c.name;
  }
  return "?";
}

BOOL CALLBACK EachControl(HWND child, LPARAM form) {
  if (GetParent(child) != reinterpret_cast<HWND>(form)) return TRUE;
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, reinterpret_cast<HWND>(form), reinterpret_cast<POINT*>(&r), 2);
  const int id = GetDlgCtrlID(child);
  char line[256];
  std::snprintf(line, sizeof line, "control %s class=%s rect=%ld,%ld,%ld,%ld visible=%d enabled=%d ", NameOf(id),
                Utf8(ClassOf(child)).c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top,
                IsWindowVisible(child) ? 1 : 0, IsWindowEnabled(child) ? 1 : 0);
  std::string state;
  if (ClassOf(child) == mox::win32::RadioClass) {
    state = SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED ? "checked=1 " : "checked=0 ";
  }
  Print(line + state + "text=" + Escaped(Utf8(Text(child))));
  return TRUE;
}

struct Search {
  DWORD process;
  HWND form;
};

// A visible top-level window of the window's process other than the window itself.
bool IsBox(HWND hwnd, const Search& search) {
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  return process == search.process && hwnd != search.form && IsWindowVisible(hwnd);
}

void PrintBox(HWND hwnd) {
  std::string line = "box class=" + Utf8(ClassOf(hwnd)) + " title=" + Escaped(Utf8(Text(hwnd)));
  // A message box keeps its text in the static control with the id 0xFFFF.
  if (HWND text = GetDlgItem(hwnd, 0xFFFF)) line += " text=" + Escaped(Utf8(Text(text)));
  Print(line);
}

BOOL CALLBACK EachTopLevel(HWND hwnd, LPARAM param) {
  if (IsBox(hwnd, *reinterpret_cast<Search*>(param))) PrintBox(hwnd);
  return TRUE;
}

BOOL CALLBACK EachDialog(HWND hwnd, LPARAM) {
  if (IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770") PrintBox(hwnd);
  return TRUE;
}

BOOL CALLBACK EachButton(HWND child, LPARAM) {
  if (IsWindowVisible(child) && ClassOf(child) == L"Button") Print("button " + Escaped(Utf8(Text(child))));
  return TRUE;
}

BOOL CALLBACK ButtonsOfEachBox(HWND hwnd, LPARAM param) {
  if (IsBox(hwnd, *reinterpret_cast<Search*>(param))) EnumChildWindows(hwnd, &EachButton, 0);  // at any depth
  return TRUE;
}

// The files of a drag as Explorer offers them: CF_HDROP, a DROPFILES list.
HGLOBAL FileList(const std::wstring& file) {
  const SIZE_T size = sizeof(DROPFILES) + (file.size() + 2) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!memory) return nullptr;
  auto* list = static_cast<DROPFILES*>(GlobalLock(memory));
  list->pFiles = sizeof(DROPFILES);
  list->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(list) + sizeof(DROPFILES), file.c_str(), file.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return memory;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The one drag of the probe's process: lives on its stack, so counts no references.
class FileDrag final : public IDataObject, public IDropSource {
 public:
  explicit FileDrag(std::wstring file) : file_(std::move(file)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
      *object = static_cast<IDataObject*>(this);
    } else if (IsEqualIID(iid, IID_IDropSource)) {
      *object = static_cast<IDropSource*>(this);
    } else {
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    medium->pUnkForRelease = nullptr;
    medium->hGlobal = FileList(file_);
    return medium->hGlobal ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    if (!format || format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override {
    if (direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC files{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return SHCreateStdEnumFmtEtc(1, &files, formats);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    // The button as the system has it: the mouse is over the window under test, whose
    // thread gets its messages, so this thread's own view of it may stay up.
    const bool down = (keys & MK_LBUTTON) || (GetAsyncKeyState(VK_LBUTTON) & 0x8000);
    return down ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  std::wstring file_;
};
#pragma GCC diagnostic pop

int Drag(const std::wstring& file, DWORD effects) {
  if (FAILED(OleInitialize(nullptr))) return 1;
  FileDrag drag(file);
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT result = DoDragDrop(&drag, &drag, effects, &effect);
  Print(result == DRAGDROP_S_DROP ? "dropped effect=" + std::to_string(effect) : std::string("cancelled"));
  OleUninitialize();
  return 0;
}

}  // namespace

}  // namespace mox::test

using namespace mox::test;

// The lines the console shows, without their trailing blanks, up to the last one
// that is not empty.
void PrintConsole() {
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info)) {
    Print("no console");
    return;
  }
  std::vector<std::string> lines;
  const auto width = static_cast<std::size_t>(info.dwSize.X);
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::wstring row(width, L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, row.data(), static_cast<DWORD>(width), COORD{0, y}, &read);
    row.resize(read);
    while (!row.empty() && row.back() == L' ') row.pop_back();
    lines.push_back(Utf8(row));
  }
  CloseHandle(console);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (const std::string& line : lines) Print(line);
}

// Starts `line` with no standard handles; with `wait`, waits and gives its exit status.
int RunWithoutHandles(std::wstring line, bool wait) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // and all three of them none
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    Print("run failed");
    return 1;
  }
  CloseHandle(process.hThread);
  DWORD status = 0;
  if (wait) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
  }
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"window";
  if (command == L"drag") {
    if (argc == 3) return Drag(argv[2], DROPEFFECT_COPY | DROPEFFECT_LINK | DROPEFFECT_MOVE);
    if (argc == 4 && std::wstring(argv[3]) == L"move") return Drag(argv[2], DROPEFFECT_MOVE);
    return 2;
  }
  if (command == L"run-alone") {
    if (argc != 3) return 2;
    FreeConsole();
    return RunWithoutHandles(argv[2], false);
  }
  if (command == L"run-in-console") {
    if (argc != 3) return 2;
    // A console of its own, whatever wine gave the probe; its output stays where it was.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    FreeConsole();
    if (!AllocConsole()) {
      Print("no console");
      return 1;
    }
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    const int status = RunWithoutHandles(argv[2], true);
    PrintConsole();
    return status;
  }
  if (command == L"lone-boxes") {
    Search search{0, nullptr};
    EnumWindows(&EachDialog, reinterpret_cast<LPARAM>(&search));
    return 0;
  }
  if (command == L"run") {
    if (argc != 3) return 2;
    std::wstring line = argv[2];
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      Print("run failed");
      return 1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
  }
  HWND form = FindWindowW(mox::win32::FormClass, nullptr);
  if (!form) {
    Print("no window");
    return 1;
  }
  if (command == L"close") {
    PostMessageW(form, WM_CLOSE, 0, 0);
    return 0;
  }
  if (command == L"buttons") {
    Search search{0, form};
    GetWindowThreadProcessId(form, &search.process);
    EnumWindows(&ButtonsOfEachBox, reinterpret_cast<LPARAM>(&search));
    return 0;
  }
  if (command == L"pixel") {
    if (argc != 4) return 2;
    POINT at{_wtoi(argv[2]), _wtoi(argv[3])};
    ClientToScreen(form, &at);
    HDC screen = GetDC(nullptr);
    const COLORREF color = GetPixel(screen, at.x, at.y);
    ReleaseDC(nullptr, screen);
    if (color == CLR_INVALID) return 1;
    char line[64];
    std::snprintf(line, sizeof line, "rgb=%d,%d,%d", GetRValue(color), GetGValue(color), GetBValue(color));
    Print(line);
    return 0;
  }
  if (command == L"resize") {
    if (argc != 4) return 2;
    return SetWindowPos(form, nullptr, 0, 0, _wtoi(argv[2]), _wtoi(argv[3]), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)
               ? 0
               : 1;
  }
  if (command == L"focus") {
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &gui) || !gui.hwndFocus) return 0;
    if (gui.hwndFocus == form) {
      Print("form");
    } else if (GetParent(gui.hwndFocus) == form) {
      Print(NameOf(GetDlgCtrlID(gui.hwndFocus)));
    }
    return 0;
  }
  if (command == L"boxes") {
    Search search{0, form};
    GetWindowThreadProcessId(form, &search.process);
    EnumWindows(&EachTopLevel, reinterpret_cast<LPARAM>(&search));
    return 0;
  }
  RECT client;
  GetClientRect(form, &client);
  POINT origin{0, 0};
  ClientToScreen(form, &origin);
  Print("title=" + Escaped(Utf8(Text(form))));
  char line[128];
  std::snprintf(line, sizeof line, "client=%ldx%ld", client.right, client.bottom);
  Print(line);
  std::snprintf(line, sizeof line, "origin=%ld,%ld", origin.x, origin.y);
  Print(line);
  RECT frame;
  GetWindowRect(form, &frame);
  std::snprintf(line, sizeof line, "frame=%ld,%ld,%ld,%ld", frame.left, frame.top, frame.right - frame.left,
                frame.bottom - frame.top);
  Print(line);
  std::snprintf(line, sizeof line, "dpi=%u", GetDpiForWindow(form));
  Print(line);
  EnumChildWindows(form, &EachControl, reinterpret_cast<LPARAM>(form));
  return 0;
}
