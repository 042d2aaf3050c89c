// SPDX-License-Identifier: MIT
// File names as the window shows them. The names themselves stay exact wherever they
// are kept (bytes on Linux, UTF-16 on Windows); only their display is UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mox::window {

using FileNames = std::vector<std::filesystem::path>;

// `path` in UTF-8. Bytes that are not UTF-8 (Linux), or halves of UTF-16 surrogate
// pairs standing alone (Windows), show as U+FFFD, one for each maximal ill-formed part.
std::string DisplayName(const std::filesystem::path& path);

// The panel's caption for a selection: each name followed by CR LF.
std::string SelectionCaption(const FileNames& files);

// The lines a panel shows of `caption` when `fit` lines fit (at least 2 are assumed):
// the lines of the caption without the empty ones; when there are more than fit,
// the first fit - 1 of them and a last line that tells how many more there are.
std::vector<std::string> PanelLines(std::string_view caption, std::size_t fit);

}  // namespace mox::window
