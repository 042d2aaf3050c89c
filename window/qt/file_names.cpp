// SPDX-License-Identifier: MIT
#include "window/qt/file_names.h"

#include <QByteArray>
#include <QMimeData>
#include <string>
#include <system_error>

namespace mox::qt {

std::optional<std::filesystem::path> PathFromFileUrl(const QUrl& url) {
  if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) return std::nullopt;
  // file://host/path names a file on another machine; only an empty host or
  // localhost is this one.
  const QString host = url.host();
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) return std::nullopt;
  // A "?" or "#" belonging to the file name arrives as %3F or %23; a bare one starts a query or
  // fragment, which no local path has.
  if (url.hasQuery() || url.hasFragment()) return std::nullopt;

  // Fully encoded, the path is plain ASCII with every other byte as %XX.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  // %00 decodes to a NUL, at which system calls would end the path and so name a different file.
  if (!bytes.startsWith('/') || bytes.contains('\0')) return std::nullopt;
  // Built from the raw bytes without any text decoding: "/a%FFb" becomes 2F 61 FF 62, although FF
  // is never valid UTF-8.
  return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::optional<FileNames> DroppedFiles(const QMimeData& data) {
  if (!data.hasUrls()) return std::nullopt;
  const QList<QUrl> urls = data.urls();
  if (urls.isEmpty()) return std::nullopt;
  FileNames files;
  files.reserve(static_cast<std::size_t>(urls.size()));
  for (const QUrl& url : urls) {
    std::optional<std::filesystem::path> path = PathFromFileUrl(url);
    // One URL that is not a local file refuses the whole drop, so a caller never gets part of it.
    if (!path) return std::nullopt;
    files.push_back(std::move(*path));
  }
  return files;
}

mox::window::WindowInvocation CommandLine(int argc, char** argv) {
  std::vector<std::filesystem::path> args;
  // Starts at 1, as argv[0] is the program's own name.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) args.emplace_back(argv[i]);
  }
  mox::window::WindowInvocation invocation = mox::window::ParseWindowCommandLine(args);
  for (std::filesystem::path& file : invocation.files) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(file, error);
    // When the current directory cannot be determined, the name stays relative as given instead of
    // being dropped.
    if (!error) file = std::move(absolute);
  }
  return invocation;
}

FileNames CommandLineFiles(int argc, char** argv) { return CommandLine(argc, argv).files; }

QString DisplayName(const std::filesystem::path& path) {
  return QString::fromStdString(mox::window::DisplayName(path));
}

}  // namespace mox::qt
