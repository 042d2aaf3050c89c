// SPDX-License-Identifier: MIT
#include "threads/side_thread.h"

#include <atomic>
#include <new>
#include <system_error>

#include "platform/file_io.h"

namespace mox::threads {
namespace {
std::atomic<bool> allowed{true};
}  // namespace

void AllowThreads(bool allow) { allowed.store(allow); }

bool SideThread::Start(const std::function<void()>& work) {
  // On a single processor a second thread would only take turns with this one.
  if (thread_.joinable() || !allowed.load() || !io::SeveralProcessors()) return false;
  try {
    thread_ = std::thread(work);
  } catch (const std::system_error&) {  // EAGAIN: no thread under the limits
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  io::KeepOffThisProcessor(thread_);
  return true;
}

void SideThread::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace mox::threads
