// SPDX-License-Identifier: MIT
#include "cli/progress.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <vector>

#include "moxshift/utf8.h"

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

// The parts of a progress line after "NAME: ": "45%", " 412 MB/s", " 0:03 left".
struct Parts {
  std::string percent, rate, left;
};

Parts PartsOf(std::int64_t done, std::int64_t total, double seconds) {
  Parts parts;
  const int percent = total > 0 ? static_cast<int>(100 * static_cast<double>(done) / static_cast<double>(total)) : 0;
  parts.percent = std::to_string(percent) + "%";
  if (seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    parts.rate = " " + Rate(rate);
    if (done < total) parts.left = " " + Duration(static_cast<double>(total - done) / rate) + " left";
  }
  return parts;
}

// Less of a name than this does not tell one file from another: the rate and
// the time left make room first.
constexpr int kShortestName = 12;

// A terminal whose width is unknown (a serial console) gets the width of most.
constexpr int kDefaultColumns = 80;

// Columns of the wide and zero-width characters, from Unicode's East Asian Width
// (W and F) and its nonspacing marks, for the blocks that file names use; the
// rest of Unicode is taken as one column each. wcwidth() would follow the
// locale, which the program does not set, and Windows has none.
struct Range {
  std::uint32_t first, last;
};
constexpr Range kWide[] = {
    {0x1100, 0x115F},    // Hangul Jamo, the leading consonants
    {0x2E80, 0x303E},    // CJK radicals, Kangxi radicals, CJK symbols and punctuation
    {0x3041, 0x33FF},    // Hiragana, Katakana, Bopomofo, Hangul compatibility Jamo, CJK compatibility
    {0x3400, 0x4DBF},    // CJK unified ideographs extension A
    {0x4E00, 0x9FFF},    // CJK unified ideographs
    {0xA000, 0xA4CF},    // Yi
    {0xA960, 0xA97F},    // Hangul Jamo extended A
    {0xAC00, 0xD7A3},    // Hangul syllables
    {0xF900, 0xFAFF},    // CJK compatibility ideographs
    {0xFE10, 0xFE19},    // vertical forms
    {0xFE30, 0xFE6F},    // CJK compatibility forms, small form variants
    {0xFF00, 0xFF60},    // fullwidth forms
    {0xFFE0, 0xFFE6},    // fullwidth signs
    {0x1F300, 0x1F64F},  // pictographs and emoticons
    {0x1F900, 0x1F9FF},  // supplemental symbols and pictographs
    {0x20000, 0x2FFFD},  // CJK ideographs of plane 2
    {0x30000, 0x3FFFD},  // and of plane 3
};
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F},  // combining diacritical marks
    {0x1160, 0x11FF},  // Hangul Jamo, the vowels and trailing consonants that join a syllable
    {0x200B, 0x200F},  // zero width space, joiners and direction marks
    {0x20D0, 0x20FF},  // combining marks for symbols
    {0xD7B0, 0xD7FF},  // Hangul Jamo extended B, joining too
    {0xFE00, 0xFE0F},  // variation selectors
    {0xFE20, 0xFE2F},  // combining half marks
};

template <std::size_t N>
bool In(const Range (&ranges)[N], std::uint32_t c) {
  for (const Range& r : ranges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

int CharColumns(std::uint32_t c) {
  if (In(kZeroWidth, c)) return 0;
  return In(kWide, c) ? 2 : 1;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// What a name is never cut inside: a UTF-8 character, an escape of the $'...'
// form, or a byte that begins no character.
struct Piece {
  std::size_t bytes;
  int columns;
};

Piece PieceAt(std::string_view s) {
  if (s[0] == '\\' && s.size() >= 4 && s[1] == 'x' && IsHex(s[2]) && IsHex(s[3])) return {4, 4};
  if (s[0] == '\\' && s.size() >= 2 && std::strchr("nrt\\'", s[1]) != nullptr && s[1] != '\0') return {2, 2};
  const Utf8Start start = Utf8StartOf(s);
  if (!start.whole) return {1, 1};  // shown as one replacement character
  return {start.length, CharColumns(CodePointOf(s.substr(0, start.length)))};
}

std::vector<Piece> PiecesOf(std::string_view s) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < s.size();) {
    pieces.push_back(PieceAt(s.substr(i)));
    i += pieces.back().bytes;
  }
  return pieces;
}

// U+2026: one column, or two where a terminal takes East Asian ambiguous widths
// as wide, which the line's spare last column leaves room for.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The width of the terminal behind `out`; 0 where it is none, as for a log that
// --progress writes to, which keeps the whole line.
int TerminalColumns(std::FILE* out) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(out)));
  if (!::GetConsoleScreenBufferInfo(console, &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : kDefaultColumns;
#else
  const int fd = ::fileno(out);
  if (fd < 0 || !::isatty(fd)) return 0;
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
  return size.ws_col;
#endif
}

#ifndef _WIN32
// Set by SIGWINCH, taken back before a redraw that then reads the width again.
volatile std::sig_atomic_t resized = 0;

extern "C" void OnResize(int) { resized = 1; }
#endif

}  // namespace

int DisplayColumns(std::string_view text) {
  int columns = 0;
  for (const Piece& piece : PiecesOf(text)) columns += piece.columns;
  return columns;
}

std::string ShortenMiddle(std::string_view name, int columns) {
  const std::vector<Piece> pieces = PiecesOf(name);
  int all = 0;
  for (const Piece& piece : pieces) all += piece.columns;
  if (all <= columns) return std::string(name);
  if (columns < 1) return {};
  // Half of what is left besides the ellipsis to the beginning; what the
  // beginning leaves unused (before a wide character) goes to the end.
  const int keep = columns - 1;
  int head = 0;
  std::size_t headBytes = 0, first = 0;
  for (; first < pieces.size() && head + pieces[first].columns <= (keep + 1) / 2; ++first) {
    head += pieces[first].columns;
    headBytes += pieces[first].bytes;
  }
  int tail = 0;
  std::size_t tailBytes = 0;
  for (std::size_t last = pieces.size(); last > first && tail + pieces[last - 1].columns <= keep - head; --last) {
    tail += pieces[last - 1].columns;
    tailBytes += pieces[last - 1].bytes;
  }
  std::string out(name.substr(0, headBytes));
  out += kEllipsis;
  out += name.substr(name.size() - tailBytes);
  return out;
}

std::string ProgressLine(const std::string& name, std::int64_t done, std::int64_t total, double seconds) {
  const Parts parts = PartsOf(done, total, seconds);
  return name + ": " + parts.percent + parts.rate + parts.left;
}

std::string ProgressLine(const std::string& name, std::int64_t done, std::int64_t total, double seconds, int columns) {
  if (columns <= 0) return ProgressLine(name, done, total, seconds);
  const Parts parts = PartsOf(done, total, seconds);
  // The last column stays empty: a terminal that has written its last column
  // waits to wrap, and the erase after the line would take that column's character.
  const int room = columns - 1;
  const int nameColumns = DisplayColumns(name);
  const std::string rests[] = {parts.percent + parts.rate + parts.left, parts.percent + parts.left, parts.percent};
  for (const std::string& rest : rests) {
    const int forName = room - 2 - DisplayColumns(rest);
    // With the percentage alone, any of the name is better than none.
    const int least = &rest == &rests[2] ? 1 : std::min(nameColumns, kShortestName);
    if (forName >= least) return ShortenMiddle(name, forName) + ": " + rest;
  }
  // Too narrow even for a little of the name.
  return DisplayColumns(parts.percent) <= room ? parts.percent : std::string();
}

TerminalProgress::TerminalProgress(std::FILE* out, std::string name, bool quietStart)
    : out_(out), name_(std::move(name)), quietStart_(quietStart), columns_(TerminalColumns(out)) {
#ifndef _WIN32
  if (columns_ > 0) {
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the engine's reads and writes go on through a resize
    resized = 0;
    watching_ = ::sigaction(SIGWINCH, &action, &previous_) == 0;
  }
#endif
}

TerminalProgress::~TerminalProgress() {
  Clear();
#ifndef _WIN32
  if (watching_) ::sigaction(SIGWINCH, &previous_, nullptr);
#endif
}

bool TerminalProgress::Progress(std::int64_t done, std::int64_t total) {
  const auto now = Clock::now();
  if ((quietStart_ && now - start_ < kQuietStart) || now - lastShown_ < kInterval) return true;
  lastShown_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
#ifdef _WIN32
  // A console tells no one of a new width: it is asked each time.
  if (columns_ > 0) columns_ = TerminalColumns(out_);
#else
  if (resized) {
    resized = 0;
    columns_ = TerminalColumns(out_);
  }
#endif
  // Carriage return, the line, then erase what a longer earlier line left.
  std::fprintf(out_, "\r%s\033[K", ProgressLine(name_, done, total, seconds, columns_).c_str());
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
