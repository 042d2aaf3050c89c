// SPDX-License-Identifier: MIT
#include "window/logic/names.h"

#include <algorithm>

#include "moxshift/utf8.h"
#include "window/logic/texts.h"

namespace mox::window {
// Turns exact file names into UTF-8 for display. SelectionCaption joins them into one text, which
// PanelLines can split again and shorten to fit.
std::string DisplayName(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& units = path.native();  // UTF-16 on Windows
  return mox::Utf16ToWellFormedUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
#else
  return mox::WellFormedUtf8(path.native());
#endif
}

std::string SelectionCaption(const FileNames& files) {
  std::string caption;
  for (const std::filesystem::path& file : files) caption += DisplayName(file) + "\r\n";
  return caption;
}

std::vector<std::string> PanelLines(std::string_view caption, std::size_t fit) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= caption.size()) {
    // After the last break the search gives npos; min makes that the caption's end, so start
    // passes the size and the loop ends.
    const std::size_t end = std::min(caption.find_first_of("\r\n", start), caption.size());
    if (end > start) lines.emplace_back(caption.substr(start, end - start));
    start = end + 1;
  }
  fit = std::max<std::size_t>(fit, 2);
  if (lines.size() > fit) {
    // One line is given up for the count: 10 lines with fit 4 keep 3 and report 7.
    const std::size_t hidden = lines.size() - (fit - 1);
    lines.resize(fit - 1);
    lines.push_back(texts::MoreLines(hidden));
  }
  return lines;
}

}  // namespace mox::window
