// Runs Make, Recover or Check on the selected files, one after the other, on a
// thread of its own, so that the window stays responsive while a large file is
// copied. The engine's messages about a file are collected on that thread and
// handed to the window when the file is done; after a failure the work waits
// until the window has shown them before it goes on to the next file.
#pragma once

#include <QMutex>
#include <QObject>
#include <QWaitCondition>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/file_names.h"

class QThread;

namespace moxgui {

enum class Command { Make, Recover, Check };

// What came of one file.
struct FileOutcome {
  std::filesystem::path file;
  bool ok = false;
  std::uint32_t crc = 0;     // Check: the checksum computed
  bool interrupted = false;  // Check: an interrupted conversion was met
  bool stopped = false;      // a copy ended by Stop()
  std::vector<std::string> notices;  // the engine's fixed texts, in order
  std::vector<std::string> details;  // the reasons, in order
};

class TWorker : public QObject {
  Q_OBJECT

 public:
  TWorker(Command command, FileNames files, bool overwrite, QObject* parent = nullptr);
  // Stops the work and waits for its thread; a copy under way leaves nothing behind.
  ~TWorker() override;

  void Start();

  // Asks the work to stop: a copy into a new file stops at its next chunk and leaves
  // nothing behind, a conversion in place (milliseconds) finishes, and the files not
  // begun yet are skipped. A check goes on to the end: it only reads 20 MB a file.
  void Stop();
  bool StopRequested() const { return stop_.load(); }

  Command command() const { return command_; }
  std::size_t FileCount() const { return files_.size(); }

  struct Progress {
    std::size_t file = 0;  // the file under way, from 0
    std::int64_t done = 0;  // its bytes copied and converted so far
    std::int64_t total = 0;  // 0 until the operation has told
  };
  Progress CurrentProgress() const;

  // The outcome of every file begun so far, in order.
  std::vector<FileOutcome> Outcomes() const;

  // Lets the work go on after FileDone().
  void Continue();

  // For tests: called on the work's thread with every progress report, before the
  // operation learns whether to stop; it may take its time. Work started later
  // uses the probe set now.
  using ProgressProbe = std::function<void(const TWorker& worker, std::int64_t done, std::int64_t total)>;
  static void SetProgressProbe(ProgressProbe probe);

 signals:
  // The file at `index` failed; the work waits for Continue() before the next one.
  void FileDone(int index);
  // Every file is done, or the rest was skipped after Stop().
  void Finished();

 private:
  class Reporter;
  void WaitForContinue();

  const Command command_;
  const FileNames files_;
  const bool overwrite_;
  std::unique_ptr<QThread> thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> file_{0};
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{0};

  mutable QMutex mutex_;
  QWaitCondition continued_;
  std::vector<FileOutcome> outcomes_;  // under mutex_
  bool waiting_ = false;                // under mutex_: FileDone() sent, Continue() not yet come
  bool abandoned_ = false;              // under mutex_: the owner is going away
};

}  // namespace moxgui
