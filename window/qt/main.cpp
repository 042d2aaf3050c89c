// SPDX-License-Identifier: MIT
#include <exception>

#include "moxshift/process.h"
#include "window/qt/application.h"
#include "window/qt/file_names.h"
#include "window/qt/main_window.h"

int main(int argc, char** argv) {
  mox::io::PrepareProcess();
  mox::qt::TApplication app(argc, argv);
  try {
    mox::qt::TForm1 Form1;
    Form1.show();
    // "Open With" hands the files over as arguments; they come in as a drop would.
    const mox::qt::FileNames files = mox::qt::CommandLineFiles(argc, argv);
    if (!files.empty()) Form1.MakeDropFileList(files);
    return mox::qt::TApplication::exec();
  } catch (...) {
    mox::qt::ShowException(std::current_exception());
    return 1;
  }
}
