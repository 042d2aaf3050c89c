// SPDX-License-Identifier: MIT
// A second thread for an operation's passes over both blocks: each pass hands it
// its other half. It starts with the operation, so that it is already running on
// a processor of its own when the first pass comes, and it waits actively for a
// while between passes: on a virtual machine a processor that has gone to sleep
// takes longer to wake than a pass takes. Where no thread can be had (a limit on
// threads or memory) or there is only one processor, the caller does the work
// itself, so that nothing fails for want of a thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace mox::threads {

class SideThread {
 public:
  // Starts the thread, kept off the caller's processor, where it can.
  SideThread();
  // Waits for work under way, then ends the thread.
  ~SideThread();
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;

  // Hands `work` to the thread; false, with nothing started, when there is no
  // thread or it has work already. Wait() before the next.
  bool Run(const std::function<void()>& work);
  // Waits until the work handed over has returned; nothing when there is none.
  void Wait();

 private:
  enum State : int { kIdle, kWork, kDone, kQuit };
  void Serve();
  // Sets the state, and wakes the other side if it sleeps.
  void Set(State state);
  // Waits until the state is no longer `from`, awake for a while, then asleep;
  // returns what it became.
  int WaitWhile(int from);

  std::atomic<int> state_{kIdle};
  std::mutex mutex_;  // for sleeping on `changed_` only
  std::condition_variable changed_;
  std::function<void()> work_;  // the thread's while the state is kWork
  std::thread thread_;
};

// For tests: while false, a new SideThread gets no thread, as under a limit on threads.
void AllowThreads(bool allowed);

}  // namespace mox::threads
