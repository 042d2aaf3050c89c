/*
 * Draws a one-line progress display that rewrites itself on the terminal. Progress decides from
 * the clock whether a report is due, ProgressLine composes the text, and Clear wipes it; shown_
 * records whether a line is standing there, so Clear writes nothing when there is none.
 */
#include "cli/progress.h"

#include <cmath>

namespace mox::cli {
namespace {

// Short enough not to flicker, often enough to look alive.
constexpr auto kInterval = std::chrono::milliseconds(250);
// Work that ends sooner shows no line at all, unless progress was asked for.
constexpr auto kQuietStart = std::chrono::milliseconds(500);

// Steps by 1000, not 1024, and stops at GB/s: 1,234,567,890 becomes 1.2 GB/s and 45,600 becomes 46
// kB/s.
std::string Rate(double bytesPerSecond) {
  static const char* const units[] = {"B/s", "kB/s", "MB/s", "GB/s"};
  int unit = 0;
  while (bytesPerSecond >= 1000.0 && unit < 3) {
    bytesPerSecond /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, bytesPerSecond < 10 ? "%.1f %s" : "%.0f %s", bytesPerSecond, units[unit]);
  return text;
}

// Rounds up, so that time still remaining does not show as 0:00: 2.1 seconds give 0:03 and 3,725
// give 1:02:05.
std::string Duration(double seconds) {
  const auto total = static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

}  // namespace

std::string ProgressLine(const std::string& name, std::int64_t done, std::int64_t total, double seconds) {
  // Truncated, so 99.9 shows as 99%; a total of 0 gives 0% instead of a division by zero.
  const int percent = total > 0 ? static_cast<int>(100 * static_cast<double>(done) / static_cast<double>(total)) : 0;
  std::string line = name + ": " + std::to_string(percent) + "%";
  if (seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    line += " " + Rate(rate);
    if (done < total) line += " " + Duration(static_cast<double>(total - done) / rate) + " left";
  }
  return line;
}

TerminalProgress::TerminalProgress(std::FILE* out, std::string name, bool quietStart)
    : out_(out), name_(std::move(name)), quietStart_(quietStart) {}

bool TerminalProgress::Progress(std::int64_t done, std::int64_t total) {
  const auto now = Clock::now();
  // Reports that come too early are dropped, not queued; lastShown_ moves only when a line is
  // drawn.
  if ((quietStart_ && now - start_ < kQuietStart) || now - lastShown_ < kInterval) return true;
  lastShown_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Carriage return, the line, then erase what a longer earlier line left.
  std::fprintf(out_, "\r%s\033[K", ProgressLine(name_, done, total, seconds).c_str());
  std::fflush(out_);
  shown_ = true;
  return true;
}

void TerminalProgress::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace mox::cli
