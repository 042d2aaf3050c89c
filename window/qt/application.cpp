// SPDX-License-Identifier: MIT
#include "window/qt/application.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>

namespace mox::qt {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("moxshift"));
  setApplicationVersion(QStringLiteral(MOXSHIFT_VERSION));
  setDesktopFileName(QStringLiteral(MOXSHIFT_APP_ID));
  setWindowIcon(QIcon(QStringLiteral(":/icons/" MOXSHIFT_APP_ID ".svg")));
  LoadQtKorean();
}

void TApplication::LoadQtKorean() {
  // The window speaks Korean whatever the system's language: so do Qt's own
  // dialogs and standard buttons (the open dialog, a message box's buttons).
  auto* translator = new QTranslator(this);
  if (translator->load(QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    installTranslator(translator);
  else
    delete translator;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    mox::qt::ShowException(std::current_exception());
    return false;
  }
}

void ShowException(const std::exception_ptr& error) {
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = QString::fromLocal8Bit(e.what());
  } catch (...) {
  }
  // A handler that throws again while its box is up (a paint handler, say) must not
  // stack up boxes without end; the repeats go to stderr.
  static bool showing = false;
  if (showing) {
    std::fprintf(stderr, "moxshift: %s\n", text.toLocal8Bit().constData());
    return;
  }
  struct Showing {
    Showing() { showing = true; }
    ~Showing() { showing = false; }
  } up;
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

void ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

void RunGuarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

}  // namespace mox::qt
