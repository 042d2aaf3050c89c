// SPDX-License-Identifier: MIT
// The Win32 window's program entry: "Open With" and a double-clicked MOX file hand
// their files over as arguments, in UTF-16, and they come in as a drop would.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <exception>

#include "moxshift/process.h"
#include "window/win32/form.h"

namespace mox::win32 {

namespace {

mox::window::FileNames CommandLineFiles() {
  mox::window::FileNames files;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return files;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == L'\0') continue;
    // Relative names are made absolute against the current directory.
    const DWORD length = GetFullPathNameW(argv[i], 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    const DWORD written = length ? GetFullPathNameW(argv[i], length, full.data(), nullptr) : 0;
    if (written == 0 || written >= length) {
      files.emplace_back(argv[i]);
    } else {
      full.resize(written);
      files.emplace_back(full);
    }
  }
  LocalFree(argv);
  return files;
}

}  // namespace

}  // namespace mox::win32

using namespace mox::win32;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // A window program starts without standard streams; the engine's files must not
  // take their numbers.
  mox::io::PrepareProcess();
  // The file dialog is a COM object and wants a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // Drag and drop onto the panel goes through OLE, which shows the drag on it.
  const HRESULT ole = SUCCEEDED(com) ? OleInitialize(nullptr) : E_FAIL;
  int status = 1;
  try {
    if (!mox::win32::TForm1::RegisterClasses(instance)) return 1;
    mox::win32::TForm1 Form1(instance);
    if (!Form1.Create(show)) return 1;
    const mox::window::FileNames files = CommandLineFiles();
    if (!files.empty()) Form1.MakeDropFileList(files);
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
