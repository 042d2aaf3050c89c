// SPDX-License-Identifier: MIT
// The application object and the program's standard displays: a plain message box,
// and the box that shows an exception which escaped a handler so that the program
// can go on running.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

namespace mox::qt {

class TApplication : public QApplication {
  Q_OBJECT
 public:
  // Qt takes its own options out of argc and argv.
  TApplication(int& argc, char** argv);

  // Delivers the event; an exception escaping its handler is shown, and the event
  // counts as not handled.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  // Installs Qt's own Korean translations (qtbase_ko), where they are installed.
  void LoadQtKorean();
};

// A modal box with the program's name as caption, an error icon and the exception's
// message; anything thrown that is not a std::exception shows an empty message.
void ShowException(const std::exception_ptr& error);

// A modal box with the program's name as caption, no icon and an OK button.
void ShowMessage(const QString& text);

// Runs a handler and shows what it throws. Slots go through this, as Qt's signal
// machinery must not be unwound by an exception.
void RunGuarded(const std::function<void()>& handler);

}  // namespace mox::qt
