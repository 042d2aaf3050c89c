// SPDX-License-Identifier: MIT
// The Win32 window's program entry: "Open With" and a double-clicked MOX file hand
// their files over as arguments, in UTF-16, and they come in as a drop would; the
// context menu's verbs add the command to start on them.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "moxshift/process.h"
#include "window/logic/command_line.h"
#include "window/win32/form.h"
#include "window/win32/wide.h"

namespace mox::win32 {

namespace {

// The command line as mox::window::ParseWindowCommandLine reads it, with the files
// made absolute against the current directory.
mox::window::WindowInvocation CommandLine() {
  std::vector<std::filesystem::path> args;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv) {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
  }
  mox::window::WindowInvocation invocation = mox::window::ParseWindowCommandLine(args);
  for (std::filesystem::path& file : invocation.files) {
    const DWORD length = GetFullPathNameW(file.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    const DWORD written = length ? GetFullPathNameW(file.c_str(), length, full.data(), nullptr) : 0;
    if (written != 0 && written < length) {
      full.resize(written);
      file = full;
    }
  }
  return invocation;
}

// Writes `text` to `handle`: as UTF-16 to a console, as UTF-8 bytes to a file or a
// pipe. False when the handle takes nothing.
bool WriteText(HANDLE handle, const std::string& text) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = Wide(text);
    DWORD written = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
           written == wide.size();
  }
  if (GetFileType(handle) == FILE_TYPE_UNKNOWN) return false;
  DWORD written = 0;
  return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// A window program has no console of its own. --help, --version and a usage error
// go to the standard stream the program was given (a redirection, a pipe); else to
// the console of the command prompt it was started from; else, as from a shortcut
// or the Run box, into a message box.
void Answer(const std::string& text, bool error) {
  if (WriteText(GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), text)) return;
  // A console the program already has (ERROR_ACCESS_DENIED) serves as well.
  const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
  if (attached || GetLastError() == ERROR_ACCESS_DENIED) {
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    const bool written = WriteText(console, text);
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    if (attached) FreeConsole();
    if (written) return;
  }
  const UINT icon = error ? MB_ICONERROR : MB_ICONINFORMATION;
  MessageBoxW(nullptr, Wide(text).c_str(), L"MOXSHIFT", MB_OK | icon);
}

// The exit status when the command line is answered without the window.
std::optional<int> AnswerWithoutWindow(const mox::window::WindowInvocation& invocation) {
  using Action = mox::window::WindowInvocation::Action;
  switch (invocation.action) {
    case Action::Help:
      Answer(mox::window::WindowHelpText(), false);
      return 0;
    case Action::Version:
      Answer(mox::window::WindowVersionText(), false);
      return 0;
    case Action::UsageError:
      Answer(mox::window::WindowUsageErrorText(invocation.error), true);
      return 2;
    case Action::Open:
      break;
  }
  return std::nullopt;
}

}  // namespace

}  // namespace mox::win32

using namespace mox::win32;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // A window program starts without standard streams; the engine's files must not
  // take their numbers.
  mox::io::PrepareProcess();
  mox::window::WindowInvocation invocation;
  try {
    invocation = CommandLine();
    if (const std::optional<int> answered = AnswerWithoutWindow(invocation)) return *answered;
  } catch (...) {
    return 1;
  }
  // The file dialog is a COM object and wants a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // Drag and drop onto the panel goes through OLE, which shows the drag on it.
  const HRESULT ole = SUCCEEDED(com) ? OleInitialize(nullptr) : E_FAIL;
  int status = 1;
  try {
    if (!mox::win32::TForm1::RegisterClasses(instance)) return 1;
    mox::win32::TForm1 Form1(instance);
    if (!Form1.Create(show)) return 1;
    // A file manager's one-click command adds the command to start on the files.
    Form1.StartFromCommandLine(invocation);
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
      if (got == -1) break;
      if (Form1.PreTranslate(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    status = got == 0 ? static_cast<int>(msg.wParam) : 1;
  } catch (const std::exception& e) {
    MessageBoxA(nullptr, e.what(), "MOXSHIFT", MB_OK | MB_ICONERROR);
  } catch (...) {
    MessageBoxW(nullptr, L"", L"MOXSHIFT", MB_OK | MB_ICONERROR);
  }
  if (SUCCEEDED(ole)) OleUninitialize();
  if (SUCCEEDED(com)) CoUninitialize();
  return status;
}
