// SPDX-License-Identifier: MIT
// Folders in a selection. A folder given to a command stands for the regular
// files in it and below it that the command is for, so that nothing is
// converted that the user did not mean: Make takes the files without the MOX
// extension, Recover and Check those with it; never a hidden file (its name
// starts with '.') nor a crash journal of the program's, and never anything
// in a hidden folder or behind a symbolic link.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mox {

// The files a command is for: Make's (PlainFiles) or Recover's and Check's (MoxFiles).
enum class FolderFiles { PlainFiles, MoxFiles };

// Whether a regular file called `name` (the name alone, as its folder lists it)
// is taken from a folder for a command that takes `kind`.
bool TakenFromFolder(const std::filesystem::path& name, FolderFiles kind);

// True when `path` names a folder; a symbolic link given by name is followed,
// as the user named what it points to.
bool IsFolder(const std::filesystem::path& path);

// An entry of a selection whose folders are expanded: a file to process, or a
// folder that could not be read, which counts as a failure of its own.
struct SelectedFile {
  std::filesystem::path path;
  std::string unreadable;  // empty for a file; for a folder, why none of its files are here
};

// `selection` in its order, with each folder (IsFolder) replaced by the files
// TakenFromFolder takes in it and below it: depth first, the names of each
// folder in byte order (the bytes NameBytes gives: UTF-8 on Windows), the files
// of a subfolder at the subfolder's place. A folder below that cannot be read
// stands at its place as an entry with the reason; the rest is still taken. A
// folder given that holds none of the files is an entry of its own too, with
// EmptyFolderText as its reason: a command given a folder never does nothing
// in silence.
// Everything else in `selection` stays as it is given.
std::vector<SelectedFile> ExpandFolders(const std::vector<std::filesystem::path>& selection, FolderFiles kind);

// The reason of a folder given that holds none of the files a command takes.
std::string EmptyFolderText(FolderFiles kind);

// The reason of a folder that could not be read: "Can't read the folder: " and
// the system's reason for `error`.
std::string UnreadableFolderText(int error);

}  // namespace mox
