// Progress of a long command on the terminal: one line on stderr, rewritten a
// few times a second, cleared before the file's result line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/mox_operations.h"

namespace mox::cli {

// "NAME: 45% 1.2 GB/s 0:03 left" for `done` of `total` bytes after `seconds`.
// The rate and the time left appear once there is something to tell them from.
std::string ProgressLine(const std::string& name, std::int64_t done, std::int64_t total, double seconds);

class TerminalProgress final : public ProgressSink {
 public:
  // Writes to `out` (stderr) for the file shown as `name`. With `quietStart`,
  // work that ends within half a second shows no line at all.
  TerminalProgress(std::FILE* out, std::string name, bool quietStart);
  ~TerminalProgress() override { Clear(); }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  bool Progress(std::int64_t done, std::int64_t total) override;
  // Takes the line away, if one is shown.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* out_;
  std::string name_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastShown_{};
  bool quietStart_;
  bool shown_ = false;
};

}  // namespace mox::cli
