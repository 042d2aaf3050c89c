// SPDX-License-Identifier: MIT
// The names of MOX files and of the files they are made from.
#pragma once

#include <filesystem>

namespace mox {

// Naming. The extension is the part of the file name from its last '.' to the end,
// the dot included; a name without a '.' has none.
std::filesystem::path::string_type ExtensionOf(const std::filesystem::path& path);
bool HasMoxExtension(const std::filesystem::path& path);                   // ".mox" in any case
std::filesystem::path MoxNameFor(const std::filesystem::path& source);     // source + ".mox"
std::filesystem::path RecoveredNameFor(const std::filesystem::path& mox);  // extension removed

}  // namespace mox
