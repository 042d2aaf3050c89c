// SPDX-License-Identifier: MIT
#include "window/win32/wide.h"

#include "moxshift/utf8.h"

namespace mox::win32 {

// wchar_t is a UTF-16 unit on Windows.
std::wstring Wide(std::string_view utf8) {
  const std::u16string units = mox::Utf8ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string Utf8(std::wstring_view wide) {
  return mox::Utf16ToWellFormedUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace mox::win32
