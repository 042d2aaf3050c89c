// SPDX-License-Identifier: MIT
// Looks at a running MOXSHIFT window from outside, for the tests under wine: what
// the window shows (its title, client size, each control's place, state and text)
// and the boxes and dialogs it has up. The tests drive the window with real mouse
// and key events (xdotool); this only reads, except `close`, which asks the window
// to close as its close box does.
//
//   probe window   title, client size, client origin and window frame on the screen,
//                  dots per inch, the controls
//   probe boxes    every other visible top-level window of the window's process:
//                  class, title and, for a message box, its text
//   probe close    posts WM_CLOSE to the window
//   probe focus    the name of the control with the keyboard focus ("form" for the
//                  window itself, nothing when the focus is elsewhere)
//   probe run COMMAND-LINE
//                  starts a command line as the shell starts a verb's command
//                  from the registry, once it has put the file in for %1
//
// Output is UTF-8, one item to a line; exit status 1 when there is no window.
#include <windows.h>

#include <cstdio>
#include <string>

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

BOOL CALLBACK EachTopLevel(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process != search->process || hwnd == search->form || !IsWindowVisible(hwnd)) return TRUE;
  std::string line = "box class=" + Utf8(ClassOf(hwnd)) + " title=" + Escaped(Utf8(Text(hwnd)));
  // A message box keeps its text in the static control with the id 0xFFFF.
  if (HWND text = GetDlgItem(hwnd, 0xFFFF)) line += " text=" + Escaped(Utf8(Text(text)));
  Print(line);
  return TRUE;
}

}  // namespace

}  // namespace mox::test

using namespace mox::test;

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"window";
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
