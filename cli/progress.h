// SPDX-License-Identifier: MIT
// Progress of a long command on the terminal: one line on stderr, rewritten a
// few times a second, cleared before the file's result line.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "moxshift/operations.h"

namespace mox::cli {

// "NAME: 45% 1.2 GB/s 0:03 left" for `done` of `total` bytes after `seconds`.
// The rate and the time left appear once there is something to tell them from.
std::string ProgressLine(const std::string& name, std::int64_t done, std::int64_t total, double seconds);

// The same line in fewer than `columns` columns (0: no limit), so that it never
// reaches the terminal's last column: NAME is shortened in its middle with "…"
// to keep the rest whole; where even that leaves too little of NAME, the rate
// goes, then the time left, and on the narrowest terminals the name too.
std::string ProgressLine(const std::string& name, std::int64_t done, std::int64_t total, double seconds, int columns);

// The columns a terminal gives `text`: 2 for each East Asian wide or fullwidth
// character (Hangul, CJK ideographs, fullwidth forms), 0 for a combining mark,
// 1 for any other character and for each byte that begins no UTF-8 character.
int DisplayColumns(std::string_view text);

// `name` (as QuoteName writes it) in at most `columns` columns: as it is when it
// fits, otherwise its beginning and its end around "…". It is never cut inside a
// UTF-8 character or an escape of the $'...' form (\n, \\, \xHH).
std::string ShortenMiddle(std::string_view name, int columns);

class TerminalProgress final : public ProgressSink {
 public:
  // Writes to `out` (stderr) for the file shown as `name`. With `quietStart`,
  // work that ends within half a second shows no line at all. On a terminal the
  // line follows its width, read again after each SIGWINCH; the handler for it
  // is this object's while it lives.
  TerminalProgress(std::FILE* out, std::string name, bool quietStart);
  ~TerminalProgress() override;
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
  int columns_ = 0;  // the terminal's width; 0 where `out` is no terminal
#ifndef _WIN32
  bool watching_ = false;  // whether the SIGWINCH handler is ours
  struct sigaction previous_ {};
#endif
};

}  // namespace mox::cli
