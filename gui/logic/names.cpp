#include "gui/logic/names.h"

#include <algorithm>
#include <cstdint>

#include "engine/utf8.h"
#include "gui/logic/texts.h"

namespace moxwindow {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// UTF-16 to UTF-8; a surrogate without its partner becomes U+FFFD.
template <typename Char>
std::string FromUtf16(std::basic_string_view<Char> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto u = static_cast<std::uint32_t>(units[i]) & 0xFFFF;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size()) {
      const auto low = static_cast<std::uint32_t>(units[i + 1]) & 0xFFFF;
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i passes
        // over the low half, which would otherwise be replaced as a lone surrogate.
        mox::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) {
      out += kReplacement;
    } else {
      mox::AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace

std::string RepairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = at(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The length the lead byte announces, and the range its first continuation
    // byte must lie in (which rules out overlong forms, surrogates and values past
    // U+10FFFF); the later continuation bytes are 80..BF.
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t good = 1;  // bytes of a well-formed prefix
    if (length > 0) {
      while (good < length && i + good < bytes.size()) {
        const std::uint8_t b = at(i + good);
        const bool fits = good == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) break;
        ++good;
      }
    }
    if (length > 0 && good == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    i += good;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view units) { return FromUtf16(units); }

std::string DisplayName(const std::filesystem::path& path) {
#ifdef _WIN32
  return FromUtf16(std::wstring_view(path.native()));
#else
  return RepairUtf8(path.native());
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
    // Past the last break the search returns npos, which min turns into the caption's end; start
    // then lies beyond it and the loop stops.
    const std::size_t end = std::min(caption.find_first_of("\r\n", start), caption.size());
    if (end > start) lines.emplace_back(caption.substr(start, end - start));
    start = end + 1;
  }
  // A fit of 0 would make fit - 1 wrap around below.
  fit = std::max<std::size_t>(fit, 2);
  if (lines.size() > fit) {
    // Ten lines with a fit of 4 keep three and report 7 more.
    const std::size_t hidden = lines.size() - (fit - 1);
    lines.resize(fit - 1);
    lines.push_back(texts::MoreLines(hidden));
  }
  return lines;
}

}  // namespace moxwindow
