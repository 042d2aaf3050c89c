// SPDX-License-Identifier: MIT
// A command at work on the selected files, one after the other, in the order they
// were given, on a thread of its own, so that the window stays responsive while a
// large file is copied. A folder in the selection stands for the files the command
// takes from it (moxshift/folders.h), found when the work starts, on its thread;
// a folder below it that cannot be read counts as a failed file of its own. The engine's messages about a file are
// collected on that thread; after a failure the work waits until the window has shown them (Continue()) before it goes
// on to the next file.
//
// After Stop(), a copy into a new file stops at its next chunk and leaves nothing
// behind, a conversion in place (milliseconds) finishes, and the files not begun
// yet are skipped, by every command: a batch of many files ends after the one
// under way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "window/logic/names.h"
#include "window/logic/outcome.h"

namespace mox::window {

class Work {
 public:
  // Each is called on the work's thread; a window passes them on to its own.
  struct Hooks {
    // The file at `index` failed; the work waits for Continue() before the next one.
    std::function<void(std::size_t index)> fileFailed;
    // Every file is done, or the rest was skipped after Stop(). The last call the
    // work makes; the thread ends right after it.
    std::function<void()> finished;
    // With every progress report, before the operation learns whether to stop; it
    // may take its time. For tests that hold work at a known point.
    std::function<void(std::int64_t done, std::int64_t total)> probe;
  };

  Work(Command command, FileNames files, bool overwrite, Hooks hooks);
  // Stops the work, ends any wait for Continue() and waits for the thread; a copy
  // under way leaves nothing behind. No hook is called after it returns.
  ~Work();
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  void Start();
  void Stop() { stop_.store(true); }
  bool StopRequested() const { return stop_.load(); }
  // Lets the work go on after a failed file.
  void Continue();
  // Stop(), end any wait, and wait for the thread to end. For an owner that goes
  // away before the work: no hook is called after it returns.
  void Abandon();

  Command command() const { return command_; }
  // The files to process: those selected until the work has expanded its folders,
  // then the files they stand for.
  std::size_t FileCount() const { return count_.load(); }
  // Whether the selection held a folder, known once the work has expanded it.
  bool SelectionHadFolders() const { return hadFolders_.load(); }
  Progress CurrentProgress() const;
  // The outcome of every file begun so far, in order.
  std::vector<FileOutcome> Outcomes() const;

 private:
  class Reporter;
  void Run();
  FileOutcome RunOne(std::size_t index, Reporter& reporter);
  void WaitForContinue(std::size_t index);
  void ExpandSelection();

  const Command command_;
  FileNames files_;                      // the work's thread's alone once it runs
  std::vector<std::string> unreadable_;  // for each of files_, why a folder could not be read
  const bool overwrite_;
  const Hooks hooks_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> hadFolders_{false};
  std::atomic<std::size_t> file_{0};
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{0};

  mutable std::mutex mutex_;
  std::condition_variable continued_;
  std::vector<FileOutcome> outcomes_;  // under mutex_
  bool waiting_ = false;               // under mutex_: a failure reported, Continue() not yet come
  bool abandoned_ = false;             // under mutex_: the owner is going away
};

}  // namespace mox::window
