// SPDX-License-Identifier: MIT
// Which files of a folder a command takes (moxshift/folders.h): the file layer
// walks the folder, the names decide.
#include "moxshift/folders.h"

#include <cerrno>

#include "journal/journal.h"
#include "moxshift/names.h"
#include "moxshift/process.h"
#include "platform/file_io.h"

namespace mox {
namespace {

bool Hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

}  // namespace

bool TakenFromFolder(const std::filesystem::path& name, FolderFiles kind) {
  const std::string bytes = io::NameBytes(name);
  if (Hidden(bytes) || IsJournalName(bytes)) return false;
  return HasMoxExtension(name) == (kind == FolderFiles::MoxFiles);
}

bool IsFolder(const std::filesystem::path& path) { return io::CheckRegularFile(path) == EISDIR; }

std::string UnreadableFolderText(int error) { return "Can't read the folder: " + io::Describe(error); }

std::string EmptyFolderText(FolderFiles kind) {
  return kind == FolderFiles::MoxFiles ? "No .mox file in the folder"
                                       : "No file without the .mox extension in the folder";
}

std::vector<SelectedFile> ExpandFolders(const std::vector<std::filesystem::path>& selection, FolderFiles kind) {
  std::vector<SelectedFile> out;
  for (const std::filesystem::path& given : selection) {
    if (!IsFolder(given)) {
      out.push_back({given, {}});
      continue;
    }
    const std::size_t before = out.size();
    io::WalkFolder(
        given,
        [kind](const std::string& name, io::FileStatus::Type type) {
          return type == io::FileStatus::Directory ? !Hidden(name) : TakenFromFolder(io::PathFromBytes(name), kind);
        },
        [&out](const std::filesystem::path& file) {
          out.push_back({file, {}});
        },
        [&out](const std::filesystem::path& folder, int error) {
          out.push_back({folder, UnreadableFolderText(error)});
        });
    if (out.size() == before) out.push_back({given, EmptyFolderText(kind)});
  }
  return out;
}

}  // namespace mox
