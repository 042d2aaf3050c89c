// SPDX-License-Identifier: MIT
// How file names and messages appear on the terminal: one file's result is one
// line, whatever bytes its name holds.
#pragma once

#include <string>
#include <string_view>

namespace mox::cli {

// `name` as it is, unless it holds a control character (a byte below 0x20, 0x7F,
// a C1 control U+0080 to U+009F, as UTF-8 or as a lone byte 0x80 to 0x9F, a
// bidirectional control U+202A to U+202E or U+2066 to U+2069, or the separators
// U+2028 and U+2029) or begins with $'; then in the shell's $'...' form, with C
// escapes (\n, \r, \t, \\, \', and \xHH for each byte of any other control
// character, so U+202E is \xE2\x80\xAE) that bash, zsh and ksh read back as the
// same bytes. Other bytes, Korean names among them, pass unchanged.
std::string QuoteName(std::string_view name);

// `text` with each control character (as QuoteName has them) written as its C
// escapes, so that one message stays one line and shows its names in their order.
std::string EscapeControls(std::string_view text);

// `name` as one word for a shell command line: as it is when it needs no quotes,
// otherwise in '...' or, with control characters, in $'...'.
std::string ShellWord(std::string_view name);

}  // namespace mox::cli
