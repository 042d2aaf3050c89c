// SPDX-License-Identifier: MIT
// UTF-8 to UTF-16 and back, for the window's texts (kept in UTF-8 by the shared
// logic) on their way to and from the Windows API.
#pragma once

#include <string>
#include <string_view>

namespace mox::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

}  // namespace mox::win32
