// SPDX-License-Identifier: MIT
#include "window/win32/controls.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>

#include "window/logic/design.h"
#include "window/logic/names.h"
#include "window/win32/ids.h"
#include "window/win32/wide.h"

namespace mox::win32 {
namespace {

namespace design = mox::window::design;

constexpr UINT_PTR kFadeTimer = 1;
constexpr int kCaptionMargin = 2;

COLORREF Ref(const design::Rgb& c) { return RGB(c.r, c.g, c.b); }

TRIVERTEX Vertex(LONG x, LONG y, const design::Rgb& c) {
  TRIVERTEX v{};
  v.x = x;
  v.y = y;
  v.Red = static_cast<COLOR16>(c.r << 8);
  v.Green = static_cast<COLOR16>(c.g << 8);
  v.Blue = static_cast<COLOR16>(c.b << 8);
  return v;
}

// A vertical gradient over `r`, `from` at the top.
void FillGradient(HDC dc, const RECT& r, const design::Rgb& from, const design::Rgb& to) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  TRIVERTEX v[2] = {Vertex(r.left, r.top, from), Vertex(r.right, r.bottom, to)};
  GRADIENT_RECT g{0, 1};
  GradientFill(dc, v, 2, &g, 1, GRADIENT_FILL_RECT_V);
}

void FillSolid(HDC dc, const RECT& r, COLORREF color) {
  SetBkColor(dc, color);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF color) {
  HPEN pen = CreatePen(PS_SOLID, 1, color);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// The caption with a one-pixel shadow below and to the right of it.
void DrawCaption(HDC dc, RECT r, const std::wstring& text, UINT format, bool shadow, COLORREF color) {
  SetBkMode(dc, TRANSPARENT);
  if (shadow) {
    RECT s = r;
    OffsetRect(&s, 1, 1);
    SetTextColor(dc, Ref(design::TextShadow));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &s, format);
  }
  SetTextColor(dc, color);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

COLORREF CaptionColor(bool enabled) { return enabled ? Ref(design::Black) : Ref(design::Gray); }

}  // namespace

// ---- all controls -------------------------------------------------------------------

bool RegisterControlClasses(HINSTANCE instance) {
  for (const wchar_t* name : {ButtonClass, RadioClass, PanelClass, ProgressClass}) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &TControl::Proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = name;
    if (!RegisterClassExW(&wc)) return false;
  }
  return true;
}

bool TControl::Create(const wchar_t* windowClass, HWND parent, int id, const std::wstring& caption, DWORD style) {
  hwnd_ = CreateWindowExW(0, windowClass, caption.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                          reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), this);
  return hwnd_ != nullptr;
}

void TControl::SetFont(HFONT font) { SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }

std::wstring TControl::Caption() const {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()))));
  return text;
}

void TControl::SetCaption(const std::wstring& caption) { SetWindowTextW(hwnd_, caption.c_str()); }

int TControl::Scale(int pixels) const { return MulDiv(pixels, static_cast<int>(GetDpiForWindow(hwnd_)), 96); }

void TControl::Clicked() {
  SendMessageW(GetParent(hwnd_), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd_), BN_CLICKED),
               reinterpret_cast<LPARAM>(hwnd_));
}

LRESULT CALLBACK TControl::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* control = WindowObject(hwnd, message, lParam, &TControl::hwnd_);
  if (!control) return DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    control->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return control->OnMessage(message, wParam, lParam);
}

LRESULT TControl::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      RECT r;
      GetClientRect(hwnd_, &r);
      // Painted off screen and copied in one go, so that a fade does not flicker.
      HDC memory = CreateCompatibleDC(dc);
      HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max<LONG>(r.right, 1), std::max<LONG>(r.bottom, 1));
      HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
      FillSolid(memory, r, GetSysColor(COLOR_BTNFACE));
      HGDIOBJ oldFont = SelectObject(memory, font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT));
      Paint(memory, r);
      SelectObject(memory, oldFont);
      BitBlt(dc, 0, 0, r.right, r.bottom, memory, 0, 0, SRCCOPY);
      SelectObject(memory, oldBitmap);
      DeleteObject(bitmap);
      DeleteDC(memory);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SETFONT:
      font_ = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) Redraw();
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case WM_SETTEXT: {
      const LRESULT result = DefWindowProcW(hwnd_, message, wParam, lParam);
      Redraw();
      return result;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      focused_ = message == WM_SETFOCUS;
      Redraw();
      return 0;
    case WM_ENABLE:
      Redraw();
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wParam, lParam);
  }
}

// ---- gradient controls --------------------------------------------------------------

void TRbControl::UpdateFace() {
  const mox::window::Face target = mox::window::StateFace(mox::window::WindowScheme, Enabled(), Pressed(), hovered_);
  // A hidden control has nothing to animate; it shows the right face when it appears.
  if (fade_.FadeTo(target, IsWindowVisible(hwnd_) != FALSE))
    SetTimer(hwnd_, kFadeTimer, mox::window::Fade::TickMs, nullptr);
  Redraw();
}

LRESULT TRbControl::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam != kFadeTimer) break;
      if (!fade_.Step()) KillTimer(hwnd_, kFadeTimer);
      Redraw();
      return 0;
    case WM_GETDLGCODE: {
      // Return belongs to a focused push button, not to the window's default action.
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      LRESULT code = DLGC_BUTTON;
      if (TakesReturn() && msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_MOUSEMOVE: {
      if (!hovered_) {
        hovered_ = true;
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
        TrackMouseEvent(&track);
      }
      if (capturing_) {
        RECT r;
        GetClientRect(hwnd_, &r);
        down_ = PtInRect(&r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != FALSE;
      }
      UpdateFace();
      return 0;
    }
    case WM_MOUSELEAVE:
      hovered_ = false;
      UpdateFace();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (TakesFocus()) SetFocus(hwnd_);
      SetCapture(hwnd_);
      capturing_ = true;
      down_ = true;
      UpdateFace();
      return 0;
    case WM_LBUTTONUP: {
      if (!capturing_) return 0;
      RECT r;
      GetClientRect(hwnd_, &r);
      const bool inside = PtInRect(&r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != FALSE;
      ReleaseCapture();  // WM_CAPTURECHANGED clears the pressed state
      if (inside) Clicked();
      return 0;
    }
    case WM_CAPTURECHANGED:
      if (capturing_) {
        capturing_ = false;
        down_ = false;
        UpdateFace();
      }
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && !(lParam & (1 << 30))) {
        down_ = true;
        UpdateFace();
        return 0;
      }
      if (wParam == VK_RETURN && TakesReturn() && !(lParam & (1 << 30))) {
        Clicked();
        return 0;
      }
      break;
    case WM_KEYUP:
      if (wParam == VK_SPACE && down_ && !capturing_) {
        down_ = false;
        UpdateFace();
        Clicked();
        return 0;
      }
      break;
    case WM_KILLFOCUS:
      if (down_ && !capturing_) {
        down_ = false;
        UpdateFace();
      }
      break;
    case WM_ENABLE:
      if (!wParam) {
        hovered_ = false;
        down_ = false;
        UpdateFace();
      }
      break;
    default:
      break;
  }
  return TControl::OnMessage(message, wParam, lParam);
}

TRbButton::TRbButton() { fade_.JumpTo(mox::window::StateFace(mox::window::WindowScheme, false, false)); }

bool TRbButton::Create(HWND parent, int id, const std::wstring& caption) {
  return TControl::Create(ButtonClass, parent, id, caption, WS_TABSTOP);
}

void TRbButton::Paint(HDC dc, const RECT& r) {
  const mox::window::Face& face = fade_.Current();
  // The face inside a one-pixel border whose corner pixels stay open, for a
  // softened edge; the border fades from half the face's top colour to grey.
  RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  FillGradient(dc, inner, face.from, face.to);
  const design::Rgb top = mox::window::Mix(design::BorderColor, face.from, 0.5);
  Line(dc, r.left + 1, r.top, r.right - 1, r.top, Ref(top));
  Line(dc, r.left + 1, r.bottom - 1, r.right - 1, r.bottom - 1, Ref(design::BorderColor));
  FillGradient(dc, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, top, design::BorderColor);
  FillGradient(dc, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, top, design::BorderColor);

  // No glyph: the caption alone, centred, one pixel down and right as a glyph-left
  // layout without a glyph places it.
  RECT text{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
  DrawCaption(dc, text, Caption(), DT_CENTER | DT_VCENTER | DT_SINGLELINE, true, CaptionColor(Enabled()));
  if (focused_) {
    RECT focus{r.left + Scale(3), r.top + Scale(3), r.right - Scale(3), r.bottom - Scale(3)};
    SetTextColor(dc, Ref(design::Black));
    SetBkColor(dc, Ref(design::White));
    DrawFocusRect(dc, &focus);
  }
}

TRbRadioButton::TRbRadioButton() { fade_.JumpTo(mox::window::StateFace(mox::window::WindowScheme, false, false)); }

bool TRbRadioButton::Create(HWND parent, int id, const std::wstring& caption) {
  return TControl::Create(RadioClass, parent, id, caption, 0);
}

void TRbRadioButton::SetChecked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  Redraw();
}

// Answers BM_GETCHECK as a Windows radio button does, so that accessibility tools
// and tests can read the choice.
LRESULT TRbRadioButton::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == BM_GETCHECK) return checked_ ? BST_CHECKED : BST_UNCHECKED;
  if (message == WM_SETFOCUS) {
    // Focus that comes here all the same (an arrow key among the controls) goes
    // back where it came from, or to the window.
    const auto from = reinterpret_cast<HWND>(wParam);
    const bool back = from && from != hwnd_ && IsWindow(from) && IsWindowEnabled(from) && IsWindowVisible(from);
    SetFocus(back ? from : GetParent(hwnd_));
    return 0;
  }
  return TRbControl::OnMessage(message, wParam, lParam);
}

void TRbRadioButton::Paint(HDC dc, const RECT& r) {
  const int size = Scale(design::LargeRadioMark);
  const RECT mark{r.left + 1, r.top + (r.bottom - r.top - size) / 2, r.left + 1 + size,
                  r.top + (r.bottom - r.top - size) / 2 + size};
  const mox::window::Face& face = fade_.Current();

  // The round mark: the face's gradient clipped to a circle, its rim, and the dot.
  HRGN circle = CreateEllipticRgn(mark.left, mark.top, mark.right + 1, mark.bottom + 1);
  SelectClipRgn(dc, circle);
  FillGradient(dc, mark, face.from, face.to);
  SelectClipRgn(dc, nullptr);
  DeleteObject(circle);
  HPEN rim = CreatePen(PS_SOLID, 1, Ref(design::BorderLinesColor));
  HGDIOBJ oldPen = SelectObject(dc, rim);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Ellipse(dc, mark.left, mark.top, mark.right, mark.bottom);
  if (checked_) {
    const int dot = size * design::RadioDot / design::LargeRadioMark;
    const int cx = (mark.left + mark.right) / 2, cy = (mark.top + mark.bottom) / 2;
    HBRUSH green = CreateSolidBrush(Ref(design::CheckColor));
    SelectObject(dc, green);
    SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, cx - dot / 2, cy - dot / 2, cx - dot / 2 + dot + 1, cy - dot / 2 + dot + 1);
    SelectObject(dc, oldBrush);
    DeleteObject(green);
  }
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(rim);

  RECT text{mark.right + Scale(design::RadioSpacing), r.top, r.right, r.bottom};
  const COLORREF color = Enabled() ? GetSysColor(COLOR_WINDOWTEXT) : Ref(design::Gray);
  DrawCaption(dc, text, Caption(), DT_LEFT | DT_VCENTER | DT_SINGLELINE, true, color);
}

// ---- panel ----------------------------------------------------------------------------

// The panel as an OLE drop target: a drag that carries files (CF_HDROP) and can be
// taken as a copy or a link shows on the panel while it is over it; its drop goes
// to the panel as WM_DROPFILES, the way a drop reaches a window that only accepts
// files. Without OLE the panel still takes WM_DROPFILES, with no sign while dragged.
// A COM object goes with its last Release(), never through a pointer to its
// interface, which has no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TPanel::DropTarget final : public IDropTarget {
 public:
  explicit DropTarget(TPanel* panel) : panel_(panel) {}
  void Detach() { panel_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropTarget)) {
      *object = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    FORMATETC format = Files();
    taken_ = panel_ && panel_->Enabled() && data && data->QueryGetData(&format) == S_OK;
    return Answer(effect);
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override { return Answer(effect); }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    taken_ = false;
    if (panel_) panel_->SetFilesOver(false);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    if (!effect) return E_INVALIDARG;
    *effect = panel_ && panel_->Enabled() && data ? Effect(*effect) : DROPEFFECT_NONE;
    DragLeave();
    if (*effect == DROPEFFECT_NONE) return S_OK;
    FORMATETC format = Files();
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&format, &medium))) {
      *effect = DROPEFFECT_NONE;
      return S_OK;
    }
    // A copy of the list that WM_DROPFILES may free; the source's own goes back to it.
    HGLOBAL copy = nullptr;
    const SIZE_T size = GlobalSize(medium.hGlobal);
    if (const void* from = size ? GlobalLock(medium.hGlobal) : nullptr) {
      copy = GlobalAlloc(GMEM_MOVEABLE, size);
      if (void* to = copy ? GlobalLock(copy) : nullptr) {
        std::memcpy(to, from, size);
        GlobalUnlock(copy);
      }
      GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    if (!copy) {
      *effect = DROPEFFECT_NONE;
      return S_OK;
    }
    SendMessageW(panel_->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(copy), 0);
    return S_OK;
  }

 private:
  static FORMATETC Files() { return FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }
  // A copy or a link, never a move: a source told that its files were moved deletes them.
  DWORD Effect(DWORD allowed) const {
    if (!taken_) return DROPEFFECT_NONE;
    if (allowed & DROPEFFECT_COPY) return DROPEFFECT_COPY;
    if (allowed & DROPEFFECT_LINK) return DROPEFFECT_LINK;
    return DROPEFFECT_NONE;
  }
  HRESULT Answer(DWORD* effect) {
    if (!effect) return E_INVALIDARG;
    *effect = Effect(*effect);
    if (panel_) panel_->SetFilesOver(*effect != DROPEFFECT_NONE && panel_->Enabled());
    return S_OK;
  }

  virtual ~DropTarget() = default;  // goes with its last reference

  TPanel* panel_;
  LONG references_ = 1;
  bool taken_ = false;
};
#pragma GCC diagnostic pop

TPanel::~TPanel() {
  if (!dropTarget_) return;
  dropTarget_->Detach();
  dropTarget_->Release();
}

bool TPanel::Create(HWND parent, int id, const std::wstring& caption) {
  if (!TControl::Create(PanelClass, parent, id, caption, WS_TABSTOP)) return false;
  // Only the panel takes drops; the rest of the window does not.
  DragAcceptFiles(hwnd_, TRUE);
  dropTarget_ = new DropTarget(this);
  if (FAILED(RegisterDragDrop(hwnd_, dropTarget_))) {
    dropTarget_->Release();
    dropTarget_ = nullptr;
  }
  return true;
}

void TPanel::SetFilesOver(bool over) {
  if (filesOver_ == over) return;
  filesOver_ = over;
  Redraw();
}

LRESULT TPanel::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DROPFILES: {
      auto* drop = reinterpret_cast<HDROP>(wParam);
      std::vector<std::wstring> files;
      const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        // As long as the name is: no cut at MAX_PATH.
        std::wstring name(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        name.resize(DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
        if (!name.empty()) files.push_back(std::move(name));
      }
      DragFinish(drop);  // released whatever happens to the names
      if (onDrop && !files.empty()) onDrop(std::move(files));
      return 0;
    }
    case WM_GETDLGCODE: {
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) return DLGC_WANTMESSAGE;
      return 0;
    }
    case WM_KEYDOWN:
      if ((wParam == VK_SPACE || wParam == VK_RETURN) && !(lParam & (1 << 30))) {
        Clicked();
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd_);
      SetCapture(hwnd_);
      pressed_ = true;
      return 0;
    case WM_LBUTTONUP: {
      if (!pressed_) return 0;
      pressed_ = false;
      ReleaseCapture();
      RECT r;
      GetClientRect(hwnd_, &r);
      if (PtInRect(&r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) Clicked();
      return 0;
    }
    case WM_CAPTURECHANGED:
      pressed_ = false;
      return 0;
    case WM_DESTROY:
      if (dropTarget_) RevokeDragDrop(hwnd_);
      break;
    default:
      break;
  }
  return TControl::OnMessage(message, wParam, lParam);
}

void TPanel::Paint(HDC dc, const RECT& whole) {
  FillSolid(dc, whole, Ref(mox::window::PanelColor(filesOver_)));
  // Outer bevel raised, inner bevel lowered, one pixel each.
  RECT r = whole;
  const COLORREF light = GetSysColor(COLOR_3DHILIGHT), dark = GetSysColor(COLOR_3DSHADOW);
  auto bevel = [&](COLORREF topLeft, COLORREF bottomRight) {
    Line(dc, r.left, r.top, r.right, r.top, topLeft);
    Line(dc, r.left, r.top, r.left, r.bottom, topLeft);
    Line(dc, r.left, r.bottom - 1, r.right, r.bottom - 1, bottomRight);
    Line(dc, r.right - 1, r.top, r.right - 1, r.bottom, bottomRight);
    InflateRect(&r, -1, -1);
  };
  bevel(light, dark);
  bevel(dark, light);

  const int margin = Scale(kCaptionMargin);
  RECT room{r.left + margin, r.top + margin, r.right - margin, r.bottom - margin};
  TEXTMETRICW metrics;
  GetTextMetricsW(dc, &metrics);
  const int lineHeight = std::max<int>(1, metrics.tmHeight + metrics.tmExternalLeading);
  const std::vector<std::string> lines = mox::window::PanelLines(
      Utf8(Caption()), static_cast<std::size_t>(std::max<LONG>(0, room.bottom - room.top) / lineHeight));
  const int height = lineHeight * static_cast<int>(lines.size());
  int y = room.top + (room.bottom - room.top - height) / 2;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, Enabled() ? Ref(design::Black) : Ref(design::Gray));
  for (const std::string& line : lines) {
    // A name too long for the panel loses its middle, as a path does in Explorer.
    std::wstring text = Wide(line);
    RECT lineRect{room.left, y, room.right, y + lineHeight};
    DrawTextW(dc, text.data(), static_cast<int>(text.size()), &lineRect,
              DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_PATH_ELLIPSIS);
    y += lineHeight;
  }
  if (focused_) {
    SetTextColor(dc, Ref(design::Black));
    SetBkColor(dc, Ref(design::White));
    DrawFocusRect(dc, &room);
  }
}

// ---- progress ---------------------------------------------------------------------------

bool TProgressBar::Create(HWND parent, int id) { return TControl::Create(ProgressClass, parent, id, L"", 0); }

void TProgressBar::SetProgress(int permille, const std::wstring& text) {
  permille_ = std::clamp(permille, 0, 1000);
  SetCaption(text);
}

void TProgressBar::Paint(HDC dc, const RECT& r) {
  FillSolid(dc, r, Ref(design::White));
  RECT bar{r.left + 1, r.top + 1, r.left + 1 + MulDiv(r.right - r.left - 2, permille_, 1000), r.bottom - 1};
  FillGradient(dc, bar, design::DefaultTo, design::OverTo);
  HBRUSH border = CreateSolidBrush(Ref(design::BorderColor));
  FrameRect(dc, &r, border);
  DeleteObject(border);
  RECT text = r;
  const std::wstring caption = Caption();
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, Ref(design::Black));
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

}  // namespace mox::win32
