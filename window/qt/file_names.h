// SPDX-License-Identifier: MIT
// File names from drops, the open dialog and the command line, kept as the bytes the
// file system uses. A Linux file name need not be valid UTF-8, so a name must never
// pass through a decoded QString on its way to the engine: dropped and chosen files
// arrive as file URLs, and their percent-encoding carries the exact bytes.
#pragma once

#include <QString>
#include <QUrl>
#include <filesystem>
#include <optional>
#include <vector>

#include "window/logic/command_line.h"
#include "window/logic/names.h"

class QMimeData;

namespace mox::qt {

using mox::window::FileNames;

// The absolute local path a file URL names, or nothing for anything else: another
// scheme, another host, a relative path, a query or fragment, or a NUL byte.
std::optional<std::filesystem::path> PathFromFileUrl(const QUrl& url);

// The files of a drop, in order, when the drop consists of local files only.
std::optional<FileNames> DroppedFiles(const QMimeData& data);

// The command line whose own options Qt has already taken away, read as
// mox::window::ParseWindowCommandLine reads it; relative names are made absolute
// against the current directory.
mox::window::WindowInvocation CommandLine(int argc, char** argv);

// The files of CommandLine(argc, argv), in order.
FileNames CommandLineFiles(int argc, char** argv);

// A path for display (mox::window::DisplayName). Bytes that are not UTF-8 show as
// replacement characters; the path itself stays exact wherever it is kept.
QString DisplayName(const std::filesystem::path& path);

}  // namespace mox::qt
