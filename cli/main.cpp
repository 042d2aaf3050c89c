#include "cli/cli.h"
#include "engine/file_io.h"

int main(int argc, char** argv) {
  mox::io::PrepareProcess();
  return mox::cli::RunCli(argc, argv);
}
