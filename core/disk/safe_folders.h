// Folders below an extraction folder, made and checked without ever passing through a
// symbolic link, so that nothing written below the folder can land outside it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace vorn {

enum class FolderWalk {
  kMade,        // every folder of the path exists now
  kLinkOnWay,   // a folder before the last is a symbolic link; nothing was made through it
  kLinkAtEnd,   // the last folder is a symbolic link
  kFailed,      // a folder cannot be made or something else holds its name; see the error
};

// Makes `root` when it is missing, then every missing folder of `relative` ('/'-separated
// components, none empty, "." or ".."; empty for the root itself) below it, one component at a
// time, never following a link below `root`. `created` becomes true when a folder was made.
FolderWalk MakeFoldersBelow(const std::filesystem::path& root, const std::string& relative,
                            bool* created, std::error_code* error);

// Whether one of the folders on the way to `name` below `root` (all its components but the last)
// is a symbolic link on disk.
bool ThroughLink(const std::filesystem::path& root, const std::string& name);

// The folder part of a stored name: everything before its last '/', empty when there is none.
std::string FolderOf(const std::string& name);

}  // namespace vorn
