// Replaces entries of the engine's system-call table so that a chosen call fails,
// and counts the calls made through it.
#pragma once

#include <array>
#include <cerrno>

#include "engine/file_io.h"

namespace moxtest {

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
  // Makes every call of `call` fail with `error`.
  void FailAlways(Call call, int error);
  // O_TMPFILE opens fail with EOPNOTSUPP, as on file systems without them.
  void RefuseTmpfile() { refuseTmpfile_ = true; }
  // RENAME_NOREPLACE fails with EINVAL, as on FUSE; plain renames still work.
  void RefuseNoReplace() { refuseNoReplace_ = true; }
  // Runs `action` before the first linkat, to take the name in a race.
  void BeforeLinkat(void (*action)(void*), void* context) {
    beforeLinkat_ = action;
    beforeLinkatContext_ = context;
  }

  int Calls(Call call) const { return calls_[call]; }
  int Injected() const { return injected_; }

 private:
  struct Rule {
    int nth = 0;  // 0: never; -1: always
    int error = 0;
    bool shortWrite = false;
  };
  // Counts the call; true (with errno set) when it must fail.
  bool Hit(Call call, bool* writeHalf = nullptr);

  static FaultInjector* active_;
  static int OpenThunk(const char* path, int flags, mode_t mode);
  static ssize_t PwriteThunk(int fd, const void* buf, std::size_t count, off_t offset);
  static int FsyncThunk(int fd);
  static int FdatasyncThunk(int fd);
  static int FtruncateThunk(int fd, off_t length);
  static int Renameat2Thunk(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags);
  static int LinkThunk(const char* oldpath, const char* newpath);
  static int LinkatThunk(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);
  static ssize_t CopyFileRangeThunk(int fd_in, off_t* off_in, int fd_out, off_t* off_out, std::size_t len,
                                    unsigned flags);

  std::array<int, kCallCount> calls_{};
  std::array<Rule, kCallCount> rules_{};
  int injected_ = 0;
  bool refuseTmpfile_ = false;
  bool refuseNoReplace_ = false;
  void (*beforeLinkat_)(void*) = nullptr;
  void* beforeLinkatContext_ = nullptr;
};

}  // namespace moxtest
