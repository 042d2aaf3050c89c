// SPDX-License-Identifier: MIT
#include "tests/support/fault_injection.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <mutex>
#include <stdexcept>

namespace mox::test {

using mox::io::RealSys;
using mox::io::Sys;

FaultInjector* FaultInjector::active_ = nullptr;

FaultInjector::FaultInjector() {
  // A throw here leaves the first injector in charge: the destructor of an object whose
  // constructor threw does not run, so the table and active_ stay as they are.
  if (active_) throw std::logic_error("one FaultInjector at a time");
  active_ = this;
  InstallStandIns<StandIns>();
}

FaultInjector::~FaultInjector() {
  Sys() = RealSys();
  active_ = nullptr;
}

// A kind of call holds one rule, and a later one replaces it. Numbers run from the injector's
// construction, not from here: after two pwrites, nth 3 means the next one.
void FaultInjector::FailAt(Call call, int nth, int error, bool shortWrite) { rules_[call] = {nth, error, shortWrite}; }

void FaultInjector::FailAlways(Call call, int error) { rules_[call] = {-1, error, false, false}; }

void FaultInjector::FailFrom(Call call, int nth, int error) { rules_[call] = {nth, error, false, true}; }

void FaultInjector::ExitAt(Call call, int nth, bool after) { exits_[call] = {nth, after}; }

namespace {

[[noreturn]] void End() {
#ifdef _WIN32
  throw FaultInjector::ProcessEnded{};
#else
  std::_Exit(FaultInjector::kExitStatus);
#endif
}

}  // namespace

// Relies on Hit having counted this call already, so that calls_ holds its own number. A call that
// Hit fails does not get here, and an exit set for that number then does not happen.
template <typename F>
auto FaultInjector::Around(Call call, F&& real) {
  FaultInjector* self = active_;
  const Exit& exit = self->exits_[call];
  const bool here = exit.nth != 0 && self->calls_[call] == exit.nth;
  if (here && !exit.after) End();
  auto result = real();
  if (here) End();
  return result;
}

bool FaultInjector::Hit(Call call, bool* writeHalf) {
  int n = ++calls_[call];
  const Rule& r = rules_[call];
  // With nth 3 and shortWrite, call 3 writes half, call 4 fails and call 5 goes through. With
  // onwards and nth 3, calls 3, 4, 5 and so on fail.
  bool fail = r.nth == -1 || n == r.nth || (r.shortWrite && n == r.nth + 1) || (r.onwards && r.nth > 0 && n >= r.nth);
  if (!fail) return false;
  if (r.shortWrite && n == r.nth && writeHalf) {
    *writeHalf = true;
    return false;
  }
  ++injected_;
  errno = r.error;
  return true;
}

int FaultInjector::StandIns::open(const mox::io::NativeChar* path, int flags, unsigned mode) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
#ifdef O_TMPFILE
  // O_TMPFILE includes the bit of O_DIRECTORY, so the whole value is compared, not just tested for
  // a common bit. A refusal comes before Hit and is not counted.
  if (active_->refuseTmpfile_ && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
#endif
  if (active_->Hit(Open)) return -1;
  return Around(Open, [&] {
    const int fd = RealSys().open(path, flags, mode);
#ifdef _WIN32
    // Ending right after this open: an ended process's files are all closed,
    // this one too, which nobody else holds yet.
    const Exit& exit = active_->exits_[Open];
    if (fd >= 0 && exit.after && active_->calls_[Open] == exit.nth) ::_close(fd);
#endif
    return fd;
  });
}

std::ptrdiff_t FaultInjector::StandIns::pwrite(int fd, const void* buf, std::size_t count, std::int64_t offset) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  bool half = false;
  if (active_->Hit(Pwrite, &half)) return -1;
  if (half && count > 1) count /= 2;
  // Hit has made the count at least 1, so a loseWrite_ of 0 matches no call. The caller is told
  // that count bytes were written, though the file is unchanged.
  if (active_->calls_[Pwrite] == active_->loseWrite_) {
    ++active_->injected_;
    return static_cast<std::ptrdiff_t>(count);
  }
  return Around(Pwrite, [&] { return RealSys().pwrite(fd, buf, count, offset); });
}

int FaultInjector::StandIns::fsync(int fd) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  return active_->Hit(Fsync) ? -1 : Around(Fsync, [&] { return RealSys().fsync(fd); });
}
int FaultInjector::StandIns::fdatasync(int fd) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  return active_->Hit(Fdatasync) ? -1 : Around(Fdatasync, [&] { return RealSys().fdatasync(fd); });
}
int FaultInjector::StandIns::ftruncate(int fd, std::int64_t length) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  return active_->Hit(Ftruncate) ? -1 : Around(Ftruncate, [&] { return RealSys().ftruncate(fd, length); });
}
int FaultInjector::StandIns::renameat2(int olddirfd, const mox::io::NativeChar* oldpath, int newdirfd,
                                       const mox::io::NativeChar* newpath, unsigned flags) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
#ifdef _WIN32
  constexpr unsigned kNoReplace = mox::io::kWinRenameNoReplace;
#else
  constexpr unsigned kNoReplace = RENAME_NOREPLACE;
#endif
  // Refused before Hit, so a plain rename tried after a first refusal is still call 1 of
  // Renameat2.
  if (active_->refuseNoReplace_ && (flags & kNoReplace)) {
    errno = EINVAL;
    return -1;
  }
  if (active_->Hit(Renameat2)) return -1;
  return Around(Renameat2, [&] { return RealSys().renameat2(olddirfd, oldpath, newdirfd, newpath, flags); });
}
int FaultInjector::StandIns::link(const mox::io::NativeChar* oldpath, const mox::io::NativeChar* newpath) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
#ifdef _WIN32  // where new files get their names
  if (active_->beforeLinkat_) {
    auto action = active_->beforeLinkat_;
    active_->beforeLinkat_ = nullptr;
    action(active_->beforeLinkatContext_);
  }
#endif
  return active_->Hit(Link) ? -1 : Around(Link, [&] { return RealSys().link(oldpath, newpath); });
}
int FaultInjector::StandIns::linkat(int olddirfd, const mox::io::NativeChar* oldpath, int newdirfd,
                                    const mox::io::NativeChar* newpath, int flags) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  if (active_->beforeLinkat_) {
    auto action = active_->beforeLinkat_;
    // Cleared before the action runs, or a linkat made by the action would start it again. The
    // action comes before Hit: if it makes one linkat through the table, that is call 1 and this
    // one call 2.
    active_->beforeLinkat_ = nullptr;
    action(active_->beforeLinkatContext_);
  }
  if (active_->Hit(Linkat)) return -1;
  return Around(Linkat, [&] { return RealSys().linkat(olddirfd, oldpath, newdirfd, newpath, flags); });
}
std::ptrdiff_t FaultInjector::StandIns::copy_file_range(int fd_in, std::int64_t* off_in, int fd_out,
                                                        std::int64_t* off_out, std::size_t len, unsigned flags) {
  const std::lock_guard<std::recursive_mutex> serial(active_->mutex_);
  if (active_->Hit(CopyFileRange)) return -1;
  return Around(CopyFileRange, [&] { return RealSys().copy_file_range(fd_in, off_in, fd_out, off_out, len, flags); });
}

}  // namespace mox::test
