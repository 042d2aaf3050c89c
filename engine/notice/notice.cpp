// SPDX-License-Identifier: MIT
#include "moxshift/notice.h"

#include <cstdio>

namespace mox {
namespace {

// Where the messages go while no sink is set: a line each on standard error.
class DefaultSink final : public NoticeSink {
 public:
  void Notice(std::string_view text) override {
    std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  void Detail(std::string_view text) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
};

DefaultSink defaultSink;
// Each thread has its own: the messages of an operation reach whoever runs it.
thread_local NoticeSink* currentSink = nullptr;

NoticeSink& Current() { return currentSink ? *currentSink : defaultSink; }

}  // namespace

NoticeSink* SetNoticeSink(NoticeSink* sink) {
  NoticeSink* previous = currentSink;
  currentSink = sink;
  return previous;
}

void ShowError(std::string_view text) { Current().Notice(text); }

void ShowDetail(std::string_view text) { Current().Detail(text); }

void ShowDetailAbout(const std::filesystem::path& file, std::string_view text) { Current().DetailAbout(file, text); }

}  // namespace mox
