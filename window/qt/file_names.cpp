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
  if (url.hasQuery() || url.hasFragment()) return std::nullopt;

  // Fully encoded, the path is plain ASCII with every other byte as %XX.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (!bytes.startsWith('/') || bytes.contains('\0')) return std::nullopt;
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
    if (!path) return std::nullopt;
    files.push_back(std::move(*path));
  }
  return files;
}

FileNames CommandLineFiles(int argc, char** argv) {
  FileNames files;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;
    const std::filesystem::path given(argv[i]);
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(given, error);
    files.push_back(error ? given : absolute);
  }
  return files;
}

QString DisplayName(const std::filesystem::path& path) {
  return QString::fromStdString(mox::window::DisplayName(path));
}

}  // namespace mox::qt
