// SPDX-License-Identifier: MIT
// Replaces entries of the engine's system-call table so that a chosen call fails,
// and counts the calls made through it.
#pragma once

#include <array>
#include <cerrno>
#include <mutex>

#include "platform/file_io.h"

namespace mox::test {

// Points each entry of the engine's system-call table that changes files or
// names, for which `StandIns` has a static function of the entry's name (open,
// pwrite, ... as io::SysCalls names them), at that function; the other entries
// stay as they are. io::Sys() = io::RealSys() puts the real calls back.
template <typename StandIns>
void InstallStandIns() {
  auto& s = mox::io::Sys();
  if constexpr (requires { &StandIns::open; }) s.open = &StandIns::open;
  if constexpr (requires { &StandIns::pwrite; }) s.pwrite = &StandIns::pwrite;
  if constexpr (requires { &StandIns::fsync; }) s.fsync = &StandIns::fsync;
  if constexpr (requires { &StandIns::fdatasync; }) s.fdatasync = &StandIns::fdatasync;
  if constexpr (requires { &StandIns::ftruncate; }) s.ftruncate = &StandIns::ftruncate;
  if constexpr (requires { &StandIns::renameat2; }) s.renameat2 = &StandIns::renameat2;
  if constexpr (requires { &StandIns::link; }) s.link = &StandIns::link;
  if constexpr (requires { &StandIns::linkat; }) s.linkat = &StandIns::linkat;
  if constexpr (requires { &StandIns::unlink; }) s.unlink = &StandIns::unlink;
  if constexpr (requires { &StandIns::copy_file_range; }) s.copy_file_range = &StandIns::copy_file_range;
}

class FaultInjector {
 public:
  enum Call { Open, Pwrite, Fsync, Fdatasync, Ftruncate, Renameat2, Link, Linkat, CopyFileRange, kCallCount };

  FaultInjector();
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // Makes the `nth` call (1-based) of `call` fail with `error`. With `shortWrite`
  // (pwrite only), that call writes half of its bytes and the next one fails.
  void FailAt(Call call, int nth, int error, bool shortWrite = false);
  // Makes the `nth` pwrite report success without writing anything, as a write
  // lost in the disk's cache does.
  void LoseWriteAt(int nth) { loseWrite_ = nth; }
  // Makes every call of `call` fail with `error`.
  void FailAlways(Call call, int error);
  // Makes the `nth` call and every later one fail with `error`.
  void FailFrom(Call call, int nth, int error);
  // Ends the process at the `nth` call, as a kill would: before the call is made,
  // or with `after`, right after it returned. For use in a forked child. On
  // Windows, which cannot fork, it throws ProcessEnded instead: caught where the
  // child's work began, it has closed every file on its way, as an ended
  // process's files are closed, and nothing else has run.
  void ExitAt(Call call, int nth, bool after = false);
  // O_TMPFILE opens fail with EOPNOTSUPP, as on file systems without them.
  void RefuseTmpfile() { refuseTmpfile_ = true; }
  // RENAME_NOREPLACE fails with EINVAL, as on FUSE; plain renames still work.
  void RefuseNoReplace() { refuseNoReplace_ = true; }
  // Runs `action` before the first linkat (on Windows, the first link: the call
  // that names a new file there), to take the name in a race.
  void BeforeLinkat(void (*action)(void*), void* context) {
    beforeLinkat_ = action;
    beforeLinkatContext_ = context;
  }

  struct ProcessEnded {};

  // The call that gives a new file (a journal, a -k result) its name: linkat of
  // an unnamed file on Linux, a hard link to a hidden one on Windows.
#ifdef _WIN32
  static constexpr Call kNamesNewFile = Link;
#else
  static constexpr Call kNamesNewFile = Linkat;
#endif

  // The exit status of a process ended by ExitAt.
  static constexpr int kExitStatus = 137;

  int Calls(Call call) const { return calls_[call]; }
  int Injected() const { return injected_; }

 private:
  struct Rule {
    int nth = 0;  // 0: never; -1: always
    int error = 0;
    bool shortWrite = false;
    bool onwards = false;  // every call from nth on
  };
  struct Exit {
    int nth = 0;
    bool after = false;
  };
  // Counts the call; true (with errno set) when it must fail.
  bool Hit(Call call, bool* writeHalf = nullptr);
  // Wraps a real call with the exit points.
  template <typename F>
  static auto Around(Call call, F&& real);

  static FaultInjector* active_;
  // What stands in for the system calls (InstallStandIns).
  struct StandIns {
    static int open(const mox::io::NativeChar* path, int flags, unsigned mode);
    static std::ptrdiff_t pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset);
    static int fsync(int fd);
    static int fdatasync(int fd);
    static int ftruncate(int fd, std::int64_t length);
    static int renameat2(int olddirfd, const mox::io::NativeChar* oldpath, int newdirfd,
                         const mox::io::NativeChar* newpath, unsigned flags);
    static int link(const mox::io::NativeChar* oldpath, const mox::io::NativeChar* newpath);
    static int linkat(int olddirfd, const mox::io::NativeChar* oldpath, int newdirfd,
                      const mox::io::NativeChar* newpath, int flags);
    static std::ptrdiff_t copy_file_range(int fd_in, std::int64_t* off_in, int fd_out, std::int64_t* off_out,
                                          std::size_t len, unsigned flags);
  };

  // The engine may write from two threads at once: one call at a time goes
  // through the stand-ins, counted in the order it was made (an action run
  // from one, BeforeLinkat, may make calls of its own).
  std::recursive_mutex mutex_;
  std::array<int, kCallCount> calls_{};
  std::array<Rule, kCallCount> rules_{};
  std::array<Exit, kCallCount> exits_{};
  int injected_ = 0;
  int loseWrite_ = 0;
  bool refuseTmpfile_ = false;
  bool refuseNoReplace_ = false;
  void (*beforeLinkat_)(void*) = nullptr;
  void* beforeLinkatContext_ = nullptr;
};

}  // namespace mox::test
