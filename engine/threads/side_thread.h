// SPDX-License-Identifier: MIT
// A second thread for work that can run beside the caller's: the other block's
// share of a pass over both blocks. Where no thread can be had (a limit on
// threads or memory), the work is the caller's to do itself, so that nothing
// fails for want of a thread.
#pragma once

#include <functional>
#include <thread>

namespace mox::threads {

class SideThread {
 public:
  SideThread() = default;
  // Waits for the work.
  ~SideThread() { Join(); }
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;

  // Starts `work` on a thread of its own; false, with nothing started, when no
  // thread can be had. One piece of work at a time: Join() before the next.
  bool Start(const std::function<void()>& work);
  // Waits until the work has returned; nothing when none was started.
  void Join();

 private:
  std::thread thread_;
};

// For tests: while false, Start() gets no thread, as under a limit on threads.
void AllowThreads(bool allowed);

}  // namespace mox::threads
