// SPDX-License-Identifier: MIT
#include "window/logic/work.h"

#include <algorithm>
#include <string_view>

#include "moxshift/folders.h"
#include "moxshift/notice.h"
#include "moxshift/operations.h"

namespace mox::window {
namespace {

// Gathers the engine's messages about one file on the work's thread.
class Collector final : public mox::NoticeSink {
 public:
  explicit Collector(FileOutcome& outcome) : outcome_(outcome) {}
  void Notice(std::string_view text) override { outcome_.notices.emplace_back(text); }
  void Detail(std::string_view text) override { DetailAbout({}, text); }
  void DetailAbout(const std::filesystem::path& file, std::string_view text) override {
    outcome_.detailFiles.resize(outcome_.details.size());
    outcome_.details.emplace_back(text);
    outcome_.detailFiles.push_back(file);
  }

 private:
  FileOutcome& outcome_;
};

}  // namespace

// Publishes the operation's progress and tells it whether to stop.
class Work::Reporter final : public mox::ProgressSink {
 public:
  explicit Reporter(Work& work) : work_(work) {}
  bool Progress(std::int64_t done, std::int64_t total) override {
    work_.total_.store(total);
    work_.done_.store(done);
    if (work_.hooks_.probe) work_.hooks_.probe(done, total);
    return !work_.stop_.load();
  }

 private:
  Work& work_;
};

Work::Work(Command command, FileNames files, bool overwrite, Hooks hooks)
    : command_(command), files_(std::move(files)), overwrite_(overwrite), hooks_(std::move(hooks)) {
  count_.store(files_.size());
}

Work::~Work() { Abandon(); }

void Work::Abandon() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  continued_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Work::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

// Each folder of the selection becomes the files it stands for, in its place.
void Work::ExpandSelection() {
  const mox::FolderFiles kind = command_ == Command::Make ? mox::FolderFiles::PlainFiles : mox::FolderFiles::MoxFiles;
  std::vector<mox::SelectedFile> expanded = mox::ExpandFolders(files_, kind);
  // Without a folder the selection comes back as it was given; a folder becomes
  // the files below it, or stays with the reason why it holds none.
  const bool same = std::equal(files_.begin(), files_.end(), expanded.begin(), expanded.end(),
                               [](const std::filesystem::path& given, const mox::SelectedFile& file) {
                                 return file.path == given && file.unreadable.empty();
                               });
  hadFolders_.store(!same);
  files_.clear();
  unreadable_.clear();
  for (mox::SelectedFile& file : expanded) {
    files_.push_back(std::move(file.path));
    unreadable_.push_back(std::move(file.unreadable));
  }
  count_.store(files_.size());
}

void Work::Run() {
  Reporter reporter(*this);
  ExpandSelection();
  for (std::size_t i = 0; i < files_.size(); ++i) {
    // After a stop the files not begun yet are skipped.
    if (stop_.load()) break;
    FileOutcome outcome = RunOne(i, reporter);
    const bool failed = !outcome.ok;
    {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(std::move(outcome));
    }
    if (failed) WaitForContinue(i);
  }
  bool abandoned;
  {
    std::lock_guard lock(mutex_);
    abandoned = abandoned_;
  }
  if (!abandoned && hooks_.finished) hooks_.finished();
}

FileOutcome Work::RunOne(std::size_t index, Reporter& reporter) {
  file_.store(index);
  total_.store(0);
  done_.store(0);
  FileOutcome outcome;
  outcome.file = files_[index];
  if (!unreadable_[index].empty()) {
    outcome.details.push_back(unreadable_[index]);
    return outcome;
  }
  {
    Collector collector(outcome);
    mox::ScopedNoticeSink installed(collector);
    switch (command_) {
      case Command::Make:
        outcome.ok = mox::MakeMoxFile(outcome.file, overwrite_, &reporter);
        break;
      case Command::Recover:
        outcome.ok = mox::RecoverMoxFile(outcome.file, overwrite_, &reporter);
        break;
      case Command::Check:
        outcome.ok = mox::CheckMoxFile(outcome.file, outcome.crc, &outcome.interrupted);
        break;
    }
  }
  // Only the stop the user asked for, not a failure that came at the same time.
  outcome.stopped = !outcome.ok && stop_.load() && !outcome.details.empty() &&
                    outcome.details.back() == mox::StoppedText;
  return outcome;
}

void Work::WaitForContinue(std::size_t index) {
  std::unique_lock lock(mutex_);
  if (abandoned_) return;
  waiting_ = true;
  // Called under the lock, so that an owner going away meanwhile waits for the
  // call to return before it ends the wait.
  if (hooks_.fileFailed) hooks_.fileFailed(index);
  continued_.wait(lock, [this] { return !waiting_ || abandoned_; });
}

void Work::Continue() {
  {
    std::lock_guard lock(mutex_);
    waiting_ = false;
  }
  continued_.notify_all();
}

Progress Work::CurrentProgress() const {
  Progress p;
  p.file = file_.load();
  p.total = total_.load();
  p.done = done_.load();
  return p;
}

std::vector<FileOutcome> Work::Outcomes() const {
  std::lock_guard lock(mutex_);
  return outcomes_;
}

}  // namespace mox::window
