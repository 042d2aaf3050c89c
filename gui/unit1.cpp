#include "gui/unit1.h"

#include <QCloseEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QShowEvent>
#include <cstdint>

#include "engine/mox_operations.h"
#include "gui/application.h"
#include "gui/panel.h"
#include "gui/rb_controls.h"

namespace {

const QString kSuccess = QStringLiteral("SUCCESS!");
const QString kFailed = QStringLiteral("FAILED!");
const QString kCrcError = QStringLiteral("CRC ERROR!");

// Tahoma where it is installed; otherwise a family that has Hangul, so that no
// caption falls back to a font without it.
QFont WindowFont(int pixelSize, bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("NanumGothic"), QStringLiteral("Noto Sans CJK KR"),
                    QStringLiteral("Malgun Gothic"), QStringLiteral("UnDotum"), QStringLiteral("Baekmuk Gulim")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

TRbColors RbColors() {
  TRbColors colors;
  colors.DefaultFrom = QColor(255, 255, 255);
  colors.DefaultTo = QColor(175, 190, 209);
  colors.OverFrom = QColor(255, 255, 255);
  colors.OverTo = QColor(118, 148, 190);
  colors.ClickedFrom = QColor(214, 207, 198);
  colors.ClickedTo = QColor(247, 243, 235);
  colors.HotTrack = QColor(0, 0, 255);
  colors.BorderColor = QColor(128, 128, 128);
  colors.TextShadow = QColor(255, 255, 255);
  return colors;
}

TRbButton* NewButton(QWidget* parent, const char* name, const QRect& geometry, const QString& caption) {
  auto* button = new TRbButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(geometry);
  button->setText(caption);
  button->SetColors(RbColors());
  button->SetFadeSpeed(fsMedium);
  button->SetHotTrack(false);
  button->SetTextShadow(true);
  button->SetShowCaption(true);
  button->SetSpacing(2);
  button->SetLayout(blGlyphLeft);
  button->SetGradientType(gtVertical);
  button->SetGradientBorder(true);
  button->SetShowFocusRect(true);
  button->SetGroupIndex(0);
  button->SetAllowAllUp(false);
  button->SetDown(false);
  button->SetModalResult(0);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

TRbRadioButton* NewRadioButton(QWidget* parent, const char* name, const QRect& geometry, const QString& caption) {
  auto* radio = new TRbRadioButton(parent);
  radio->setObjectName(QLatin1String(name));
  radio->setGeometry(geometry);
  radio->setText(caption);
  radio->SetColors(RbColors());
  radio->SetFadeSpeed(fsMedium);
  radio->SetHotTrack(false);
  radio->SetTextShadow(true);
  radio->SetShowCaption(true);
  radio->SetSpacing(3);
  radio->SetBorderLinesColor(QColor(128, 128, 128));
  radio->SetCheckColor(QColor(0, 128, 0));
  radio->SetRadioType(rsLarge);
  radio->SetShowFocusRect(false);
  radio->setFocusPolicy(Qt::ClickFocus);  // no tab stop
  return radio;
}

// Takes a drop as a copy or a link, never as a move: a drag source told that its
// files were moved may delete them.
bool AcceptAsCopyOrLink(QDropEvent& event) {
  for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
    if (event.possibleActions() & action) {
      event.setDropAction(action);
      event.accept();
      return true;
    }
  }
  return false;
}

}  // namespace

void TErrorBox::Notice(std::string_view text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok, owner_);
  box.exec();
}

QString TForm1::Prompt() { return QStringLiteral("처리할 파일 한개를 드롭 하세요."); }

TForm1::TForm1(QWidget* parent) : QWidget(parent), FileList(std::make_unique<moxgui::FileNames>()) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral(" drovask's MOXSHIFT"));
  setFont(WindowFont(11, false));
  resize(562, 301);

  btnMake = NewButton(this, "btnMake", QRect(44, 32, 89, 37), QStringLiteral("만들기"));
  btnRecover = NewButton(this, "btnRecover", QRect(156, 32, 89, 37), QStringLiteral("복원하기"));
  btnCheck = NewButton(this, "btnCheck", QRect(268, 32, 89, 37), QStringLiteral("체크하기"));

  Panel1 = new TPanel(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(32, 160, 497, 117);
  Panel1->SetBevelOuter(TPanel::bvRaised);
  Panel1->SetBevelWidth(1);
  Panel1->SetBevelInner(TPanel::bvLowered);
  Panel1->SetColor(QColor(255, 255, 255));
  Panel1->setFocusPolicy(Qt::NoFocus);
  Panel1->SetCaption(Prompt());

  RbRadioButton1 = NewRadioButton(this, "RbRadioButton1", QRect(44, 96, 149, 17), QStringLiteral("원본에 덮어쓰기"));
  RbRadioButton2 = NewRadioButton(this, "RbRadioButton2", QRect(44, 119, 149, 17), QStringLiteral("새파일로 저장하기"));
  RbRadioButton1->setChecked(true);

  LabelSuccess = new QLabel(this);
  LabelSuccess->setObjectName(QStringLiteral("LabelSuccess"));
  LabelSuccess->setGeometry(232, 100, 181, 29);
  LabelSuccess->setFont(WindowFont(21, true));
  LabelSuccess->setTextFormat(Qt::PlainText);
  LabelSuccess->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette labelPalette = LabelSuccess->palette();
  labelPalette.setColor(QPalette::WindowText, QColor(128, 128, 128));
  LabelSuccess->setPalette(labelPalette);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);

  setTabOrder(btnMake, btnRecover);
  setTabOrder(btnRecover, btnCheck);
  setTabOrder(btnCheck, Panel1);
  setTabOrder(Panel1, RbRadioButton1);
  setTabOrder(RbRadioButton1, RbRadioButton2);

  // Qt's signal machinery must not be unwound by an exception, so every handler
  // runs guarded.
  auto guarded = [this](void (TForm1::*handler)()) {
    return [this, handler] { moxgui::RunGuarded([this, handler] { (this->*handler)(); }); };
  };
  connect(btnMake, &QAbstractButton::clicked, this, guarded(&TForm1::btnMakeClick));
  connect(btnRecover, &QAbstractButton::clicked, this, guarded(&TForm1::btnRecoverClick));
  connect(btnCheck, &QAbstractButton::clicked, this, guarded(&TForm1::btnCheckClick));
  connect(Panel1, &TPanel::clicked, this, guarded(&TForm1::Panel1Click));
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system (a restore after
  // minimising); the hook goes in when the program shows the window.
  if (!event->spontaneous()) FormShow();
}

void TForm1::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted()) FormClose();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1) return PanelWindowProc(event);
  return QWidget::eventFilter(watched, event);
}

void TForm1::FormShow() {
  // A window shown again after it was closed starts with an empty selection.
  if (!FileList) {
    FileList = std::make_unique<moxgui::FileNames>();
    Panel1->SetCaption(Prompt());
  }
  Panel1->installEventFilter(this);
  Panel1->setAcceptDrops(true);
}

void TForm1::FormClose() {
  Panel1->removeEventFilter(this);
  FileList.reset();
}

// The panel's drop handling. Only drops that consist of local files are taken;
// everything else, and every other event, goes on to the panel itself.
bool TForm1::PanelWindowProc(QEvent* message) {
  switch (message->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(message);
      const bool files = drag->mimeData() && moxgui::DroppedFiles(*drag->mimeData());
      if (!files || !AcceptAsCopyOrLink(*drag)) drag->ignore();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(message);
      const std::optional<moxgui::FileNames> files =
          drop->mimeData() ? moxgui::DroppedFiles(*drop->mimeData()) : std::nullopt;
      if (!files || !AcceptAsCopyOrLink(*drop)) {
        drop->ignore();
        return true;
      }
      MakeDropFileList(*files);
      return true;
    }
    default:
      return false;
  }
}

void TForm1::MakeDropFileList(const moxgui::FileNames& drop) {
  const std::size_t count = drop.size();
  try {
    if (!FileList) return;  // the window has been closed
    FileList->clear();
    for (std::size_t i = 0; i < count; ++i) FileList->push_back(drop[i]);
    Panel1->SetCaption(FileListText());
    LabelSuccess->setText(QString());
  } catch (...) {
    moxgui::ShowMessage(QStringLiteral("MakeDropFileList() Exception!"));
  }
}

void TForm1::Panel1Click() {
  if (OpenDialog1->exec() != QDialog::Accepted) return;
  // The URL rather than the file name: a dialog that hands over URLs keeps names that
  // are not UTF-8 intact.
  const QList<QUrl> chosen = OpenDialog1->selectedUrls();
  if (chosen.isEmpty() || !FileList) return;
  const std::optional<std::filesystem::path> path = moxgui::PathFromFileUrl(chosen.front());
  if (!path) return;
  FileList->clear();
  FileList->push_back(*path);
  Panel1->SetCaption(FileListText());
}

void TForm1::btnMakeClick() {
  if (!FileList || FileList->empty()) return;
  const std::filesystem::path path = FileList->front();
  const bool ok = mox::MakeMoxFile(path, RbRadioButton1->isChecked());
  LabelSuccess->setText(ok ? kSuccess : kFailed);
  Panel1->SetCaption(Prompt());
  if (FileList) FileList->clear();  // a close during the notice box releases the list
}

void TForm1::btnRecoverClick() {
  if (!FileList || FileList->empty()) return;
  const std::filesystem::path path = FileList->front();
  const bool ok = mox::RecoverMoxFile(path, RbRadioButton1->isChecked());
  LabelSuccess->setText(ok ? kSuccess : kFailed);
  Panel1->SetCaption(Prompt());
  if (FileList) FileList->clear();
}

void TForm1::btnCheckClick() {
  if (!FileList || FileList->empty()) return;
  const std::filesystem::path path = FileList->front();
  std::uint32_t crc = 0;
  bool interrupted = false;
  if (mox::CheckMoxFile(path, crc, &interrupted)) {
    LabelSuccess->setText(QString::asprintf("0x%08X OK", static_cast<unsigned>(crc)));
  } else {
    // Check never repairs; Make and Recover undo an interrupted conversion first.
    if (interrupted) errorBox_.Notice(errorBox_.LastDetail() + ". Make or Recover on this file undoes it first.");
    LabelSuccess->setText(kCrcError);
  }
}

QString TForm1::FileListText() const {
  QString text;
  if (!FileList) return text;
  for (const std::filesystem::path& path : *FileList) text += moxgui::DisplayName(path) + QStringLiteral("\r\n");
  return text;
}
