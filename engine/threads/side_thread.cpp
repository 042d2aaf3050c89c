// SPDX-License-Identifier: MIT
#include "threads/side_thread.h"

#include <chrono>
#include <new>
#include <system_error>

#include "platform/file_io.h"

namespace mox::threads {
namespace {

std::atomic<bool> allowed{true};

// How long a wait stays awake before it sleeps: longer than the journal's syncs
// between the digest pass and the conversion take on a fast disk.
constexpr auto kAwake = std::chrono::milliseconds(2);

}  // namespace

void AllowThreads(bool allow) { allowed.store(allow); }

SideThread::SideThread() {
  // On a single processor a second thread would only take turns with this one.
  if (!allowed.load() || !io::SeveralProcessors()) return;
  try {
    thread_ = std::thread([this] { Serve(); });
  } catch (const std::system_error&) {  // EAGAIN: no thread under the limits
    return;
  } catch (const std::bad_alloc&) {
    return;
  }
  io::KeepOffThisProcessor(thread_);
}

SideThread::~SideThread() {
  if (!thread_.joinable()) return;
  Wait();
  Set(kQuit);
  thread_.join();
}

void SideThread::Set(State state) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);  // a sleeper checks the state under it
    state_.store(state, std::memory_order_release);
  }
  changed_.notify_all();
}

int SideThread::WaitWhile(int from) {
  const auto until = std::chrono::steady_clock::now() + kAwake;
  for (unsigned spins = 0;; ++spins) {
    const int now = state_.load(std::memory_order_acquire);
    if (now != from) return now;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (spins % 256 == 255 && std::chrono::steady_clock::now() > until) break;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return state_.load(std::memory_order_acquire) != from; });
  return state_.load(std::memory_order_acquire);
}

bool SideThread::Run(const std::function<void()>& work) {
  if (!thread_.joinable() || state_.load(std::memory_order_acquire) != kIdle) return false;
  try {
    work_ = work;
  } catch (const std::bad_alloc&) {
    return false;
  }
  Set(kWork);
  return true;
}

void SideThread::Wait() {
  if (state_.load(std::memory_order_acquire) == kIdle) return;
  WaitWhile(kWork);
  work_ = nullptr;
  Set(kIdle);
}

void SideThread::Serve() {
  for (;;) {
    // Until there is work: after the last, the caller takes its end (kDone) back to kIdle first.
    int state = state_.load(std::memory_order_acquire);
    while (state == kDone || state == kIdle) state = WaitWhile(state);
    if (state == kQuit) return;
    work_();
    Set(kDone);
  }
}

}  // namespace mox::threads
