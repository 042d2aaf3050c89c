// SPDX-License-Identifier: MIT
#include "window/qt/worker.h"

namespace mox::qt {

namespace {

TWorker::ProgressProbe& Probe() {
  static TWorker::ProgressProbe probe;
  return probe;
}

}  // namespace

void TWorker::SetProgressProbe(ProgressProbe probe) { Probe() = std::move(probe); }

TWorker::TWorker(Command command, FileNames files, bool overwrite, QObject* parent) : QObject(parent) {
  mox::window::Work::Hooks hooks;
  // Posted to this object's thread; dropped if the object goes first.
  hooks.fileFailed = [this](std::size_t index) {
    QMetaObject::invokeMethod(
        this, [this, index] { emit FileDone(static_cast<int>(index)); }, Qt::QueuedConnection);
  };
  hooks.finished = [this] {
    QMetaObject::invokeMethod(
        this, [this] { emit Finished(); }, Qt::QueuedConnection);
  };
  if (ProgressProbe probe = Probe()) {
    hooks.probe = [this, probe = std::move(probe)](std::int64_t done, std::int64_t total) {
      probe(*this, done, total);
    };
  }
  work_ = std::make_unique<mox::window::Work>(command, std::move(files), overwrite, std::move(hooks));
}

// The work ends here, while this object is whole: its hooks refer to it.
TWorker::~TWorker() { work_->Abandon(); }

void TWorker::Start() { work_->Start(); }

}  // namespace mox::qt
