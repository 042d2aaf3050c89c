// SPDX-License-Identifier: MIT
// The names of MOX files and of the files they are made from.
#include "moxshift/names.h"

namespace mox {

std::filesystem::path::string_type ExtensionOf(const std::filesystem::path& path) {
  const auto& name = path.native();
#ifdef _WIN32
  auto slash = name.find_last_of(L"/\\:");
#else
  auto slash = name.find_last_of('/');
#endif
  auto dot = name.find_last_of('.');
  if (dot == name.npos || (slash != name.npos && dot < slash)) return {};
  return name.substr(dot);
}

bool HasMoxExtension(const std::filesystem::path& path) {
  auto ext = ExtensionOf(path);
  if (ext.size() != 4) return false;
  static constexpr char kMox[] = ".MOX";
  for (std::size_t i = 0; i < 4; ++i) {
    auto c = ext[i];
    if (c >= 'a' && c <= 'z') c = static_cast<decltype(c)>(c - 'a' + 'A');
    if (c != static_cast<decltype(c)>(kMox[i])) return false;
  }
  return true;
}

std::filesystem::path MoxNameFor(const std::filesystem::path& source) {
  std::filesystem::path mox = source;
  mox += ".mox";
  return mox;
}

std::filesystem::path RecoveredNameFor(const std::filesystem::path& mox) {
  const auto& name = mox.native();
  return std::filesystem::path(name.substr(0, name.size() - ExtensionOf(mox).size()));
}

}  // namespace mox
