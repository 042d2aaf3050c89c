// SPDX-License-Identifier: MIT
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "moxshift/process.h"
#include "window/logic/command_line.h"
#include "window/qt/application.h"
#include "window/qt/file_names.h"
#include "window/qt/main_window.h"

namespace {

// --help, --version and usage errors are answered on the standard streams, with
// no window; the exit status is the one to end with, or nothing to go on.
std::optional<int> AnswerWithoutWindow(const mox::window::WindowInvocation& invocation) {
  using Action = mox::window::WindowInvocation::Action;
  switch (invocation.action) {
    case Action::Help:
    case Action::Version: {
      const std::string text = invocation.action == Action::Help ? mox::window::WindowHelpText()
                                                                 : mox::window::WindowVersionText();
      const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
      return written ? 0 : 1;
    }
    case Action::UsageError:
      std::fputs(mox::window::WindowUsageErrorText(invocation.error).c_str(), stderr);
      return 2;
    case Action::Open:
      break;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  mox::io::PrepareProcess();
  // --help and --version need no display: they are answered before Qt starts. Qt's
  // own options (-platform, -style...) are known only once it has taken them away.
  const mox::window::WindowInvocation before = mox::qt::CommandLine(argc, argv);
  if (before.action == mox::window::WindowInvocation::Action::Help ||
      before.action == mox::window::WindowInvocation::Action::Version)
    return *AnswerWithoutWindow(before);
  mox::qt::TApplication app(argc, argv);
  const mox::window::WindowInvocation invocation = mox::qt::CommandLine(argc, argv);
  if (const std::optional<int> status = AnswerWithoutWindow(invocation)) return *status;
  try {
    mox::qt::TForm1 Form1;
    Form1.show();
    // "Open With" hands the files over as arguments; they come in as a drop would.
    // A file manager's one-click command adds the command to start on them.
    Form1.StartFromCommandLine(invocation);
    return mox::qt::TApplication::exec();
  } catch (...) {
    mox::qt::ShowException(std::current_exception());
    return 1;
  }
}
