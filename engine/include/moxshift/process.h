// SPDX-License-Identifier: MIT
// What a program does before it touches a file, and the names it hands the engine.
#pragma once

#include <filesystem>
#include <string>

namespace mox::io {

// A name as bytes, to be stored, compared and shown: on Linux the name's own
// bytes, on Windows its UTF-16 as UTF-8 (an unpaired surrogate, which NTFS
// allows, encoded as UTF-8 encodes any other code point), so that every name
// comes back exactly. PathFromBytes is the inverse; on Windows bytes that
// NameBytes never gives become U+FFFD (moxshift/utf8.h tells which).
std::string NameBytes(const std::filesystem::path& name);
std::filesystem::path PathFromBytes(const std::string& bytes);

// Makes the process safe for file work, before anything else opens a file:
// descriptors 0, 1 and 2 are open (on /dev/null, read-only, where they were
// closed: writes to them still fail), so that no file opened later gets one of
// them and receives the program's output; and
// SIGXFSZ is ignored, so that a write beyond the file size limit fails with
// EFBIG, to be rolled back and reported, instead of killing the process; and
// SIGPIPE too, so that progress or a message written to a pipe nobody reads
// any more fails with EPIPE instead of ending the process in the middle of a
// conversion.
// On Windows, standard output and error write their bytes untranslated (no CR
// before each LF), as on Linux, and a console shows them as UTF-8.
void PrepareProcess();

}  // namespace mox::io
