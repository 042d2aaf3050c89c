// SPDX-License-Identifier: MIT
// The window's side of a command at work (mox::window::Work): the work's reports, made
// on its own thread, come to the window's thread as signals.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "window/logic/outcome.h"
#include "window/logic/work.h"
#include "window/qt/file_names.h"

namespace mox::qt {

using mox::window::Command;
using mox::window::FileOutcome;

class TWorker : public QObject {
  Q_OBJECT

 public:
  TWorker(Command command, FileNames files, bool overwrite, QObject* parent = nullptr);
  // Stops the work and waits for its thread; a copy under way leaves nothing behind.
  ~TWorker() override;

  void Start();
  void Stop() { work_->Stop(); }
  bool StopRequested() const { return work_->StopRequested(); }

  Command command() const { return work_->command(); }
  std::size_t FileCount() const { return work_->FileCount(); }
  bool SelectionHadFolders() const { return work_->SelectionHadFolders(); }

  using Progress = mox::window::Progress;
  Progress CurrentProgress() const { return work_->CurrentProgress(); }

  // The outcome of every file begun so far, in order.
  std::vector<FileOutcome> Outcomes() const { return work_->Outcomes(); }

  // Lets the work go on after FileDone().
  void Continue() { work_->Continue(); }

  // For tests: called on the work's thread with every progress report, before the
  // operation learns whether to stop; it may take its time. Work made later uses
  // the probe set now.
  using ProgressProbe = std::function<void(const TWorker& worker, std::int64_t done, std::int64_t total)>;
  static void SetProgressProbe(ProgressProbe probe);

 signals:
  // The file at `index` failed; the work waits for Continue() before the next one.
  void FileDone(int index);
  // Every file is done, or the rest was skipped after Stop().
  void Finished();

 private:
  std::unique_ptr<mox::window::Work> work_;
};

}  // namespace mox::qt
