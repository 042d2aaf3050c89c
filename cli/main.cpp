#include "cli/cli.h"

int main(int argc, char** argv) { return mox::cli::RunCli(argc, argv); }
