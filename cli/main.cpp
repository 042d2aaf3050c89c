// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "cli/cli.h"
#include "moxshift/process.h"

#ifdef _WIN32
// Windows hands the arguments over as UTF-16; the program takes them as the
// file layer's name bytes (UTF-8), so that every name NTFS holds comes through.
int wmain(int argc, wchar_t** argv) {
  mox::io::PrepareProcess();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(mox::io::NameBytes(argv[i]));
  std::vector<char*> pointers;
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return mox::cli::RunCli(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
  mox::io::PrepareProcess();
  return mox::cli::RunCli(argc, argv);
}
#endif
