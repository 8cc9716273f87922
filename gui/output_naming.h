// The names the program proposes for an archive's outputs: the folder it is extracted beside,
// the folder made for its contents, and the path a conversion into our own format writes. '/'
// and '\' both count as separators here.
#pragma once

#include <string>

std::string StripSlashes(std::string path);  // every trailing separator removed
std::string DirOf(const std::string& path);   // up to and including the last separator; "." without one
// The folder for the archive's contents: beside the archive, named after it without its
// archive extensions, " files" appended when a file (not a folder) of that name exists.
std::string ExtractFolder(const std::string& archive);

// The name logic on wide strings, one code point per element, case folded for ASCII only.
namespace shellmenu {

bool EqualsIgnoreCase(const std::wstring& a, const std::wstring& b);
bool EndsWithIgnoreCase(const std::wstring& s, const std::wstring& suffix);
std::wstring BaseName(std::wstring path);  // the last component; trailing separators ignored
bool IsQelName(const std::wstring& name);  // ends in ".qel" or ".vorn"
// Removes the first extension of the list that the name ends with (never the whole name).
template <size_t N>
bool StripExtension(std::wstring* name, const wchar_t* const (&list)[N]);
std::wstring ConvertedPath(const std::wstring& path);
std::wstring ExtractFolderName(const std::wstring& path);

}  // namespace shellmenu
