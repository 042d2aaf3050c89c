#include <exception>

#include "gui/application.h"
#include "gui/file_names.h"
#include "gui/unit1.h"
#include "engine/file_io.h"

int main(int argc, char** argv) {
  mox::io::PrepareProcess();
  TApplication app(argc, argv);
  try {
    TForm1 Form1;
    Form1.show();
    // "Open With" hands the files over as arguments; they come in as a drop would.
    const moxgui::FileNames files = moxgui::CommandLineFiles(argc, argv);
    if (!files.empty()) Form1.MakeDropFileList(files);
    return TApplication::exec();
  } catch (...) {
    moxgui::ShowException(std::current_exception());
    return 1;
  }
}
