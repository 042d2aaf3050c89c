#include "gui/worker.h"

#include <QMutexLocker>
#include <QThread>
#include <string_view>

#include "engine/mox_operations.h"
#include "engine/notice.h"

namespace moxgui {
namespace {

TWorker::ProgressProbe& Probe() {
  static TWorker::ProgressProbe probe;
  return probe;
}

// Gathers the engine's messages about one file on the work's thread.
class Collector final : public mox::NoticeSink {
 public:
  explicit Collector(FileOutcome& outcome) : outcome_(outcome) {}
  void Notice(std::string_view text) override { outcome_.notices.emplace_back(text); }
  void Detail(std::string_view text) override { outcome_.details.emplace_back(text); }

 private:
  FileOutcome& outcome_;
};

}  // namespace

// Publishes the operation's progress and tells it whether to stop.
class TWorker::Reporter final : public mox::ProgressSink {
 public:
  Reporter(TWorker& worker, ProgressProbe probe) : worker_(worker), probe_(std::move(probe)) {}
  bool Progress(std::int64_t done, std::int64_t total) override {
    worker_.total_.store(total);
    worker_.done_.store(done);
    if (probe_) probe_(worker_, done, total);
    return !worker_.stop_.load();
  }

 private:
  TWorker& worker_;
  ProgressProbe probe_;
};

void TWorker::SetProgressProbe(ProgressProbe probe) { Probe() = std::move(probe); }

TWorker::TWorker(Command command, FileNames files, bool overwrite, QObject* parent)
    : QObject(parent), command_(command), files_(std::move(files)), overwrite_(overwrite) {}

TWorker::~TWorker() {
  Stop();
  {
    QMutexLocker lock(&mutex_);
    abandoned_ = true;
    continued_.wakeAll();
  }
  if (thread_) thread_->wait();
}

void TWorker::Start() {
  if (thread_) return;
  ProgressProbe probe = Probe();
  thread_.reset(QThread::create([this, probe = std::move(probe)] {
    Reporter reporter(*this, probe);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      // A check only reads; the rest of a make or recover is skipped after a stop.
      if (stop_.load() && command_ != Command::Check) break;
      file_.store(i);
      total_.store(0);
      done_.store(0);
      FileOutcome outcome;
      outcome.file = files_[i];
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
      outcome.stopped = !outcome.ok && stop_.load() && !outcome.details.empty() &&
                        outcome.details.back() == mox::StoppedText;
      const bool failed = !outcome.ok;
      {
        QMutexLocker lock(&mutex_);
        outcomes_.push_back(std::move(outcome));
      }
      if (failed) WaitForContinue();
    }
  }));
  thread_->setObjectName(QStringLiteral("moxshift work"));
  // Emitted on the work's thread once it has ended; queued to this object's.
  connect(thread_.get(), &QThread::finished, this, &TWorker::Finished);
  thread_->start();
}

void TWorker::WaitForContinue() {
  QMutexLocker lock(&mutex_);
  if (abandoned_) return;
  waiting_ = true;
  const int index = static_cast<int>(outcomes_.size()) - 1;
  // Posted to this object's thread; dropped if the object goes first, and then
  // the destructor's wake-up ends the wait.
  QMetaObject::invokeMethod(this, [this, index] { emit FileDone(index); }, Qt::QueuedConnection);
  while (waiting_ && !abandoned_) continued_.wait(&mutex_);
}

void TWorker::Continue() {
  QMutexLocker lock(&mutex_);
  waiting_ = false;
  continued_.wakeAll();
}

void TWorker::Stop() { stop_.store(true); }

TWorker::Progress TWorker::CurrentProgress() const {
  Progress p;
  p.file = file_.load();
  p.total = total_.load();
  p.done = done_.load();
  return p;
}

std::vector<FileOutcome> TWorker::Outcomes() const {
  QMutexLocker lock(&mutex_);
  return outcomes_;
}

}  // namespace moxgui
