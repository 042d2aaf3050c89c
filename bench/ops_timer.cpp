// SPDX-License-Identifier: MIT
// Times the engine's operations on one file inside one process: the work of
// moxshift-cli's make, check and recover, in place and with -k, without the
// process's start-up (wine's, above all). Built for Linux and for Windows, so
// that bench/windows_compare.py can run both on the same file side by side.
//   moxshift_ops_timer FILE
// FILE must be a plain file of at least 20,480,000 bytes; it ends as it began.
// Prints one line per operation: its name and its seconds.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "format/mox_format.h"
#include "moxshift/notice.h"
#include "moxshift/operations.h"
#include "platform/file_io.h"

namespace mox::bench {

namespace {

class Quiet final : public mox::NoticeSink {
 public:
  void Notice(std::string_view text) override { std::fprintf(stderr, "%.*s\n", int(text.size()), text.data()); }
  void Detail(std::string_view text) override { Notice(text); }
};

template <typename F>
bool Time(const char* name, F&& operation) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = operation();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%s %.6f\n", name, took.count());
  if (!ok) std::fprintf(stderr, "%s failed\n", name);
  return ok;
}

int Run(const std::filesystem::path& file) {
  Quiet quiet;
  mox::ScopedNoticeSink installed(quiet);
  const auto moxFile = mox::MoxNameFor(file);
  std::uint32_t crc = 0;
  bool ok = Time("make", [&] { return mox::MakeMoxFile(file, true); }) &&
            Time("check", [&] { return mox::CheckMoxFile(moxFile, crc); }) &&
            Time("recover", [&] { return mox::RecoverMoxFile(moxFile, true); }) &&
            Time("make-k", [&] { return mox::MakeMoxFile(file, false); });
  if (!ok) return 1;
  auto aside = file;
  aside += ".aside";
  std::filesystem::rename(file, aside);
  ok = Time("recover-k", [&] { return mox::RecoverMoxFile(moxFile, false); });
  std::filesystem::remove(moxFile);
  std::filesystem::remove(file);
  std::filesystem::rename(aside, file);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace mox::bench

using namespace mox::bench;

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  return Run(argv[1]);
}
#else
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  return Run(argv[1]);
}
#endif
