// SPDX-License-Identifier: MIT
#include "window/win32/form.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "moxshift/utf8.h"
#include "version.h"  // generated: MOXSHIFT_VERSION_STR
#include "window/logic/design.h"
#include "window/logic/texts.h"
#include "window/win32/ids.h"
#include "window/win32/wide.h"

namespace mox::win32 {
namespace {

namespace design = mox::window::design;
namespace texts = mox::window::texts;

// Posted by the work's thread.
constexpr UINT WM_WORK_FILE_FAILED = WM_APP + 1;  // wParam: the file's index
constexpr UINT WM_WORK_FINISHED = WM_APP + 2;

constexpr UINT_PTR kProgressTimer = 1;

// The program's name for its own boxes: the title without its leading space.
std::wstring ProgramName() {
  std::wstring title = Wide(texts::Title);
  return title.substr(title.find_first_not_of(L' '));
}

// An exception that escaped a handler: shown, and the program goes on.
void ShowException(HWND owner, const std::exception_ptr& error) {
  std::wstring text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = Wide(mox::WellFormedUtf8(e.what()));
  } catch (...) {
  }
  MessageBoxW(owner, text.c_str(), ProgramName().c_str(), MB_OK | MB_ICONERROR);
}

template <typename Handler>
void Guarded(HWND owner, Handler&& handler) {
  try {
    handler();
  } catch (...) {
    ShowException(owner, std::current_exception());
  }
}

// Tahoma and Malgun Gothic are both on every Windows the window runs on; Malgun
// Gothic carries Hangul, which Tahoma has not.
HFONT MakeFont(int pixels, bool bold, const wchar_t* face) {
  return CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, face);
}

}  // namespace

TForm1::TForm1(HINSTANCE instance) : instance_(instance), FileList(std::make_unique<mox::window::FileNames>()) {
  RbRadioButton1.SetChecked(true);
}

TForm1::~TForm1() {
  work_.reset();  // a copy under way leaves nothing behind
  if (hwnd_) DestroyWindow(hwnd_);
  if (keys_) DestroyAcceleratorTable(keys_);
  if (font_) DeleteObject(font_);
  if (statusFont_) DeleteObject(statusFont_);
}

bool TForm1::RegisterClasses(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &TForm1::Proc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = FormClass;
  return RegisterClassExW(&wc) != 0 && RegisterControlClasses(instance);
}

bool TForm1::Create(int show) {
  // A resizable frame with the system menu and both boxes, where the system puts it;
  // the client area is sized once the screen's dots per inch are known.
  hwnd_ = CreateWindowExW(0, FormClass, Wide(texts::Title).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                          CW_USEDEFAULT, CW_USEDEFAULT, design::ClientWidth, design::ClientHeight, nullptr, nullptr,
                          instance_, this);
  if (!hwnd_) return false;
  dpi_ = GetDpiForWindow(hwnd_);
  RECT frame{0, 0, MulDiv(design::ClientWidth, static_cast<int>(dpi_), 96),
             MulDiv(design::ClientHeight, static_cast<int>(dpi_), 96)};
  AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi_);
  SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
  return true;
}

LRESULT CALLBACK TForm1::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = WindowObject(hwnd, message, lParam, &TForm1::hwnd_);
  if (!form) return DefWindowProcW(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  bool handled = false;
  Guarded(hwnd, [&] {
    result = form->OnMessage(message, wParam, lParam);
    handled = true;
  });
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    form->hwnd_ = nullptr;
  }
  return handled ? result : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT TForm1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      FormCreate();
      return 0;
    case WM_COMMAND:
      Command(LOWORD(wParam));
      return 0;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == LabelSuccess) {
        auto* dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(design::StatusColor.r, design::StatusColor.g, design::StatusColor.b));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_TIMER:
      if (wParam == kProgressTimer) ShowProgress();
      return 0;
    case WM_WORK_FILE_FAILED:
      WorkerFileFailed(static_cast<std::size_t>(wParam));
      return 0;
    case WM_WORK_FINISHED:
      WorkerFinished();
      return 0;
    case WM_DPICHANGED: {
      // Another screen: the suggested frame keeps the client area's size in inches.
      dpi_ = HIWORD(wParam);
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == IdAbout) {
        ShowAbout();
        return 0;
      }
      if ((wParam & 0xFFF0) == IdChooseFolder) {
        ChooseFolderClick();
        return 0;
      }
      break;
    case WM_GETMINMAXINFO: {
      // No smaller than keeps every control whole, at the window's dots per inch.
      RECT frame{0, 0, MulDiv(design::MinClientWidth, static_cast<int>(dpi_), 96),
                 MulDiv(design::MinClientHeight, static_cast<int>(dpi_), 96)};
      AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi_);
      reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
      return 0;
    }
    case WM_CLOSE:
      if (work_) {
        // Closed again while the work winds down: it closes by itself when done.
        if (closeAfterWork_ || !AskToCancel()) return 0;
        if (work_) {
          closeAfterWork_ = true;
          work_->Stop();
          return 0;
        }
        // The work ended while the question was up.
      }
      FormClose();
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void TForm1::FormCreate() {
  btnMake.Create(hwnd_, IdMake, Wide(texts::Make));
  btnRecover.Create(hwnd_, IdRecover, Wide(texts::Recover));
  btnCheck.Create(hwnd_, IdCheck, Wide(texts::Check));
  btnCancel.Create(hwnd_, IdCancel, Wide(texts::Cancel));
  ShowWindow(btnCancel.Handle(), SW_HIDE);
  Panel1.Create(hwnd_, IdPanel, Wide(texts::Prompt));
  Panel1.onDrop = [this](std::vector<std::wstring> names) {
    if (Busy()) return;  // the selection is at work
    mox::window::FileNames files;
    for (std::wstring& name : names) files.emplace_back(std::move(name));
    MakeDropFileList(files);
  };
  RbRadioButton1.Create(hwnd_, IdOverwrite, Wide(texts::Overwrite));
  RbRadioButton2.Create(hwnd_, IdNewFile, Wide(texts::NewFile));
  LabelSuccess = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 10, 10, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdStatus)), instance_, nullptr);
  ProgressBar1.Create(hwnd_, IdProgress);
  ShowWindow(ProgressBar1.Handle(), SW_HIDE);
  // Over the status label.
  SetWindowPos(ProgressBar1.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  ACCEL keys[] = {{FVIRTKEY | FCONTROL, 'O', static_cast<WORD>(IdOpen)},
                  {FVIRTKEY | FCONTROL | FSHIFT, 'O', static_cast<WORD>(IdChooseFolder)},
                  {FVIRTKEY, VK_F1, static_cast<WORD>(IdAbout)}};
  keys_ = CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys)));
  SetUpAbout();
}

void TForm1::FormClose() { FileList.reset(); }

void TForm1::MakeFonts() {
  HFONT oldFont = font_, oldStatus = statusFont_;
  font_ = MakeFont(MulDiv(design::FontPixels, static_cast<int>(dpi_), 96), false, L"Malgun Gothic");
  statusFont_ = MakeFont(MulDiv(design::StatusFontPixels, static_cast<int>(dpi_), 96), true, L"Tahoma");
  for (TControl* control : std::initializer_list<TControl*>{&btnMake, &btnRecover, &btnCheck, &btnCancel, &Panel1,
                                                            &RbRadioButton1, &RbRadioButton2, &ProgressBar1}) {
    control->SetFont(font_);
  }
  SendMessageW(LabelSuccess, WM_SETFONT, reinterpret_cast<WPARAM>(statusFont_), TRUE);
  if (oldFont) DeleteObject(oldFont);
  if (oldStatus) DeleteObject(oldStatus);
}

void TForm1::Layout() {
  auto place = [this](HWND control, const design::Box& box) {
    const int dpi = static_cast<int>(dpi_);
    SetWindowPos(control, nullptr, MulDiv(box.left, dpi, 96), MulDiv(box.top, dpi, 96), MulDiv(box.width, dpi, 96),
                 MulDiv(box.height, dpi, 96), SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(btnMake.Handle(), design::BtnMake);
  place(btnRecover.Handle(), design::BtnRecover);
  place(btnCheck.Handle(), design::BtnCheck);
  place(btnCancel.Handle(), design::BtnCancel);
  place(Panel1.Handle(), design::Panel1);
  place(RbRadioButton1.Handle(), design::RbRadioButton1);
  place(RbRadioButton2.Handle(), design::RbRadioButton2);
  place(LabelSuccess, design::LabelSuccess);
  place(ProgressBar1.Handle(), design::ProgressBar1);
  MakeFonts();
}

bool TForm1::PreTranslate(MSG& msg) {
  if (!hwnd_) return false;
  if (keys_ && TranslateAcceleratorW(hwnd_, keys_, &msg)) return true;
  // Tab and Shift+Tab move between the buttons and the panel; Esc comes as IDCANCEL.
  return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

void TForm1::Command(int id) {
  switch (id) {
    case IdMake:
      StartWork(mox::window::Command::Make);
      break;
    case IdRecover:
      StartWork(mox::window::Command::Recover);
      break;
    case IdCheck:
      StartWork(mox::window::Command::Check);
      break;
    case IdCancel:
    case IDCANCEL:  // Esc
      btnCancelClick();
      break;
    case IdPanel:
    case IdOpen:
      Panel1Click();
      break;
    case IdOverwrite:
    case IdNewFile:
      ChooseMode(id);
      break;
    case IdAbout:  // F1
      ShowAbout();
      break;
    case IdChooseFolder:  // Ctrl+Shift+O
      ChooseFolderClick();
      break;
    default:
      break;
  }
}

void TForm1::ChooseMode(int id) {
  if (Busy()) return;
  RbRadioButton1.SetChecked(id == IdOverwrite);
  RbRadioButton2.SetChecked(id == IdNewFile);
}

void TForm1::ShowStatus(const std::string& text) { SetWindowTextW(LabelSuccess, Wide(text).c_str()); }

void TForm1::MakeDropFileList(const mox::window::FileNames& drop) {
  try {
    if (!FileList || Busy()) return;  // the window has been closed, or the selection is at work
    FileList->assign(drop.begin(), drop.end());
    Panel1.SetCaption(Wide(mox::window::SelectionCaption(*FileList)));
    ShowStatus({});
  } catch (...) {
    MessageBoxW(hwnd_, Wide(texts::DropException).c_str(), ProgramName().c_str(), MB_OK);
  }
}

void TForm1::StartFromCommandLine(const mox::window::WindowInvocation& invocation) {
  if (invocation.newFile) ChooseMode(IdNewFile);
  if (!invocation.files.empty()) MakeDropFileList(invocation.files);
  if (invocation.start) StartWork(*invocation.start);
}

// The files or folders chosen in the open dialog with `options`, several at once as a
// drop brings them, in the dialog's order; none when it was cancelled or a choice has
// no file name.
mox::window::FileNames TForm1::ChooseFiles(DWORD options) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
    return {};
  }
  mox::window::FileNames chosen;
  FILEOPENDIALOGOPTIONS given = 0;
  dialog->GetOptions(&given);
  dialog->SetOptions(given | FOS_FORCEFILESYSTEM | options);
  IShellItemArray* items = nullptr;
  if (SUCCEEDED(dialog->Show(hwnd_)) && SUCCEEDED(dialog->GetResults(&items))) {
    DWORD count = 0;
    if (FAILED(items->GetCount(&count))) count = 0;
    for (DWORD i = 0; i < count; ++i) {
      IShellItem* item = nullptr;
      PWSTR name = nullptr;
      const bool named = SUCCEEDED(items->GetItemAt(i, &item)) &&
                         SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name));
      if (named) chosen.emplace_back(name);
      if (name) CoTaskMemFree(name);
      if (item) item->Release();
      if (!named) {
        chosen.clear();  // all or nothing, as a drop
        break;
      }
    }
    items->Release();
  }
  dialog->Release();
  return chosen;
}

void TForm1::Panel1Click() { SelectFromDialog(FOS_FILEMUSTEXIST | FOS_ALLOWMULTISELECT); }

// A folder cannot be taken in the open dialog, which opens the folder instead.
void TForm1::ChooseFolderClick() { SelectFromDialog(FOS_PICKFOLDERS); }

void TForm1::SelectFromDialog(DWORD options) {
  if (Busy() || !FileList || choosing_) return;
  choosing_ = true;
  const mox::window::FileNames chosen = ChooseFiles(options);
  choosing_ = false;
  if (chosen.empty() || !FileList || Busy()) return;
  MakeDropFileList(chosen);  // as a drop: the old status goes, as in the Qt window
}

void TForm1::btnCancelClick() {
  if (!work_) return;
  work_->Stop();
  EnableWindow(btnCancel.Handle(), FALSE);  // taken; the work ends at its next step
}

void TForm1::StartWork(mox::window::Command command) {
  if (!FileList || FileList->empty() || Busy()) return;
  mox::window::Work::Hooks hooks;
  const HWND window = hwnd_;
  hooks.fileFailed = [window](std::size_t index) { PostMessageW(window, WM_WORK_FILE_FAILED, index, 0); };
  hooks.finished = [window] { PostMessageW(window, WM_WORK_FINISHED, 0, 0); };
  work_ = std::make_unique<mox::window::Work>(command, *FileList, RbRadioButton1.Checked(), std::move(hooks));
  ShowStatus({});
  SetWorking(true);
  workStarted_ = GetTickCount64();
  progressClock_.Start(static_cast<std::int64_t>(workStarted_));
  SetTimer(hwnd_, kProgressTimer, mox::window::ProgressTickMs, nullptr);
  work_->Start();
}

// Everything that would start other work or change the selection waits while work runs.
void TForm1::SetWorking(bool working) {
  if (working) focusBeforeWork_ = GetFocus();
  for (TControl* control :
       std::initializer_list<TControl*>{&btnMake, &btnRecover, &btnCheck, &RbRadioButton1, &RbRadioButton2, &Panel1}) {
    EnableWindow(control->Handle(), working ? FALSE : TRUE);
  }
  if (working) {
    SetFocus(hwnd_);  // a disabled control keeps no focus
    return;
  }
  KillTimer(hwnd_, kProgressTimer);
  ShowWindow(ProgressBar1.Handle(), SW_HIDE);
  ShowWindow(btnCancel.Handle(), SW_HIDE);
  EnableWindow(btnCancel.Handle(), TRUE);
  if (focusBeforeWork_ && IsWindowEnabled(focusBeforeWork_) && IsWindowVisible(focusBeforeWork_)) {
    SetFocus(focusBeforeWork_);
  }
  focusBeforeWork_ = nullptr;
}

void TForm1::ShowProgress() {
  if (!work_ || !progressClock_.ProgressDue(static_cast<std::int64_t>(GetTickCount64()))) return;
  const mox::window::Progress progress = work_->CurrentProgress();
  const std::size_t files = work_->FileCount();
  ProgressBar1.SetProgress(mox::window::ProgressPermille(progress, files),
                           Wide(mox::window::ProgressText(progress, files)));
  if (!IsWindowVisible(ProgressBar1.Handle())) {
    ShowWindow(ProgressBar1.Handle(), SW_SHOWNOACTIVATE);
    ShowWindow(btnCancel.Handle(), SW_SHOWNOACTIVATE);
  }
}

void TForm1::WorkerFileFailed(std::size_t index) {
  if (!work_) return;
  const std::vector<mox::window::FileOutcome> outcomes = work_->Outcomes();
  if (index < outcomes.size()) {
    const std::optional<mox::window::ErrorBox> box = mox::window::ErrorBoxFor(outcomes[index], work_->FileCount() > 1);
    if (box) {
      // One text: the notice, and the reasons below it after an empty line.
      std::string text = box->text;
      if (!box->below.empty()) text += "\n\n" + box->below;
      // The work waits for the box: its time does not count toward showing the progress.
      progressClock_.Pause(static_cast<std::int64_t>(GetTickCount64()));
      // Nor does its progress show behind the box; the first tick after the box brings it back.
      ShowWindow(ProgressBar1.Handle(), SW_HIDE);
      ShowWindow(btnCancel.Handle(), SW_HIDE);
      MessageBoxW(hwnd_, Wide(text).c_str(), Wide(texts::ErrorCaption).c_str(), MB_OK | MB_ICONERROR);
      progressClock_.Resume(static_cast<std::int64_t>(GetTickCount64()));
    }
  }
  if (work_) work_->Continue();
}

void TForm1::WorkerFinished() {
  if (!work_) return;
  std::unique_ptr<mox::window::Work> work = std::move(work_);
  const std::vector<mox::window::FileOutcome> outcomes = work->Outcomes();
  const mox::window::Finish finish = mox::window::FinishFor(work->command(), outcomes, work->FileCount());
  const mox::window::Command command = work->command();
  const bool hadFolders = work->SelectionHadFolders();
  const std::size_t fileCount = work->FileCount();
  work.reset();  // the thread has made its last call; this waits for it to end
  ShowStatus(finish.status);
  if (finish.clearSelection) {
    Panel1.SetCaption(Wide(texts::Prompt));
    if (FileList) FileList->clear();
  } else if (FileList) {
    *FileList = mox::window::RemainingSelection(command, *FileList, hadFolders, outcomes, fileCount);
    Panel1.SetCaption(Wide(FileList->empty() ? std::string(texts::Prompt) : mox::window::SelectionCaption(*FileList)));
  }
  SetWorking(false);
  // Nothing is left to cancel: the question goes, and the window stays.
  if (asking_) EndCloseQuestion();
  if (closeAfterWork_) {
    closeAfterWork_ = false;
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  }
}

bool TForm1::AskToCancel() {
  // A task dialog rather than a message box, whose Yes and No are in the system's
  // language: its buttons are worded as the question, in Korean.
  const std::wstring question = Wide(texts::CloseWhileBusy), title = ProgramName();
  const std::wstring yes = Wide(texts::Yes), no = Wide(texts::No);
  const TASKDIALOG_BUTTON buttons[] = {{IDYES, yes.c_str()}, {IDNO, no.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = hwnd_;
  config.dwFlags = TDF_USE_HICON_MAIN | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.hMainIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_QUESTION));
  config.pszContent = question.c_str();
  config.cButtons = static_cast<UINT>(std::size(buttons));
  config.pButtons = buttons;
  config.nDefaultButton = IDNO;
  int pressed = IDNO;
  asking_ = true;  // EndCloseQuestion answers it No when the work ends first
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) {
    // Without the common controls' task dialog: the system's own Yes and No.
    pressed = MessageBoxW(hwnd_, question.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  }
  asking_ = false;
  return pressed == IDYES;
}

// The About box's entry goes at the end of the window's system menu, after the one
// that chooses a folder; F1 opens it too.
void TForm1::SetUpAbout() {
  HMENU menu = GetSystemMenu(hwnd_, FALSE);
  if (!menu) return;
  const std::wstring folder = Wide(texts::FolderItem) + L"\tCtrl+Shift+O";
  const std::wstring item = Wide(texts::AboutItem) + L"\tF1";
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, IdChooseFolder, folder.c_str());
  AppendMenuW(menu, MF_STRING, IdAbout, item.c_str());
}

void TForm1::ShowAbout() {
  const std::wstring text = Wide(texts::AboutText(MOXSHIFT_VERSION_STR)), caption = Wide(texts::AboutCaption);
  MSGBOXPARAMSW box{};
  box.cbSize = sizeof box;
  box.hwndOwner = hwnd_;
  box.hInstance = instance_;
  box.lpszText = text.c_str();
  box.lpszCaption = caption.c_str();
  box.dwStyle = MB_OK | MB_USERICON;
  box.lpszIcon = MAKEINTRESOURCEW(1);  // the program's icon
  MessageBoxIndirectW(&box);
}

// The close question is the box this window owns that is up and takes input: any
// other box of the window waits under it.
void TForm1::EndCloseQuestion() {
  struct Find {
    HWND owner;
    HWND box;
  } find{hwnd_, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* f = reinterpret_cast<Find*>(param);
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        if (GetWindow(hwnd, GW_OWNER) != f->owner || std::wstring_view(name) != L"#32770" || !IsWindowEnabled(hwnd))
          return TRUE;
        f->box = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&find));
  if (find.box) EndDialog(find.box, IDNO);
}

}  // namespace mox::win32
