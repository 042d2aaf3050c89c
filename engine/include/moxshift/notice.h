// SPDX-License-Identifier: MIT
// Where the engine's messages go. The engine never talks to a screen or a terminal
// itself: the front end installs a sink (a message box, a line on stderr, a recorder
// in tests); without one, messages go to stderr.
#pragma once

#include <filesystem>
#include <string_view>

namespace mox {

class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  // A notice the user must see: one of the engine's fixed texts.
  virtual void Notice(std::string_view text) = 0;
  // Why an operation failed where it shows no notice (a missing file, a failed
  // read, write or sync), with the system's reason. Windows may ignore these.
  virtual void Detail(std::string_view text) { (void)text; }
  // A reason that is about `file` rather than the file the operation was given:
  // the file in the way of the name a result needs. A sink that names the file of
  // each reason names `file` instead; by default the reason goes to Detail.
  virtual void DetailAbout(const std::filesystem::path& file, std::string_view text) {
    (void)file;
    Detail(text);
  }
};

// Installs `sink` (nullptr: back to stderr) for the calling thread and returns
// the one it replaces. Operations run on another thread report to that thread's
// sink, or to stderr where it installed none.
NoticeSink* SetNoticeSink(NoticeSink* sink);

// Installs a sink for the lifetime of the object, then puts the previous one back.
class ScopedNoticeSink {
 public:
  explicit ScopedNoticeSink(NoticeSink& sink) : previous_(SetNoticeSink(&sink)) {}
  ~ScopedNoticeSink() { SetNoticeSink(previous_); }
  ScopedNoticeSink(const ScopedNoticeSink&) = delete;
  ScopedNoticeSink& operator=(const ScopedNoticeSink&) = delete;

 private:
  NoticeSink* previous_;
};

// Shows the engine's error notice; returns when the sink has shown it.
void ShowError(std::string_view text);

// Hands the reason of a failure without a notice to the sink.
void ShowDetail(std::string_view text);
// Hands the sink a reason that is about `file`, not the file the operation was given.
void ShowDetailAbout(const std::filesystem::path& file, std::string_view text);

}  // namespace mox
