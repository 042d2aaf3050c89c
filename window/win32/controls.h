// SPDX-License-Identifier: MIT
// The window's painted controls on plain Win32 and GDI: the gradient push and radio
// buttons with their fades, the bevelled drop panel and the progress bar with its
// text. Each is a child window of its own class that paints itself into a memory
// bitmap and tells its parent of a click with WM_COMMAND/BN_CLICKED, as a Windows
// button does. What the faces look like and how a fade steps comes from the shared
// window logic (window/logic/design.h, window/logic/fade.h).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "window/logic/fade.h"

namespace mox::win32 {

// The object a window procedure serves: handed over in CreateWindowExW's last
// parameter, kept with the window (and its handle stored in `slot`) at
// WM_NCCREATE, read back for every later message; null before WM_NCCREATE.
template <typename T>
T* WindowObject(HWND hwnd, UINT message, LPARAM lParam, HWND T::*slot) {
  if (message == WM_NCCREATE) {
    auto* object = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    object->*slot = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
  }
  return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Registers the window classes of the controls below.
bool RegisterControlClasses(HINSTANCE instance);

// What all of them share: the window, its font, the caption and the enabled state.
class TControl {
 public:
  virtual ~TControl() = default;
  HWND Handle() const { return hwnd_; }
  // Creates the child window; `caption` is its window text.
  bool Create(const wchar_t* windowClass, HWND parent, int id, const std::wstring& caption, DWORD style);
  void SetFont(HFONT font);
  std::wstring Caption() const;
  void SetCaption(const std::wstring& caption);
  bool Enabled() const { return IsWindowEnabled(hwnd_) != FALSE; }

  // The window procedure of every control class; it hands each message to OnMessage().
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  virtual void Paint(HDC dc, const RECT& r) = 0;
  int Scale(int pixels) const;  // 96-dpi pixels at the window's dots per inch
  void Clicked();               // tells the parent
  // Before the window exists there is nothing to redraw (and a null window would
  // mean every window on the screen).
  void Redraw() {
    if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
  }

  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  bool focused_ = false;
};

// What the two gradient controls share: a face that fades between the default, the
// mouse-over and the pressed gradients, a click on release inside, Space (and for
// push buttons Return) while focused.
class TRbControl : public TControl {
 protected:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  virtual bool Pressed() const { return down_; }
  void UpdateFace();
  virtual bool TakesReturn() const { return true; }
  // Whether a click gives it the focus.
  virtual bool TakesFocus() const { return true; }

  mox::window::Fade fade_;
  bool hovered_ = false;
  bool down_ = false;       // pressed with the mouse or a key, not yet released
  bool capturing_ = false;  // the mouse went down on it
  bool faceSet_ = false;
};

class TRbButton : public TRbControl {
 public:
  TRbButton();
  bool Create(HWND parent, int id, const std::wstring& caption);

 protected:
  void Paint(HDC dc, const RECT& r) override;
};

class TRbRadioButton : public TRbControl {
 public:
  TRbRadioButton();
  bool Create(HWND parent, int id, const std::wstring& caption);
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);

 protected:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint(HDC dc, const RECT& r) override;
  bool Pressed() const override { return down_; }
  bool TakesReturn() const override { return false; }
  // Never the focus, where a key would change the choice without a sign of it.
  bool TakesFocus() const override { return false; }

 private:
  bool checked_ = false;
};

// The white panel with its bevels: shows the selection or the prompt, a line of
// the caption to a line on the panel, centred both ways; takes files dropped from
// Explorer and reports a click (or Space or Return while focused). While files it
// would take are dragged over it, it shows the design's files-over colour.
class TPanel : public TControl {
 public:
  ~TPanel() override;
  bool Create(HWND parent, int id, const std::wstring& caption);
  bool FilesOver() const { return filesOver_; }
  // Called with every drop of files, in the order Explorer gives them.
  std::function<void(std::vector<std::wstring>)> onDrop;

 protected:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint(HDC dc, const RECT& r) override;

 private:
  class DropTarget;
  void SetFilesOver(bool over);

  bool pressed_ = false;
  bool filesOver_ = false;
  DropTarget* dropTarget_ = nullptr;  // registered with OLE while the window exists
};

// A bar over the status while long work runs, its text ("2/3  45%") in the middle.
class TProgressBar : public TControl {
 public:
  bool Create(HWND parent, int id);
  void SetProgress(int permille, const std::wstring& text);

 protected:
  void Paint(HDC dc, const RECT& r) override;

 private:
  int permille_ = 0;
};

}  // namespace mox::win32
