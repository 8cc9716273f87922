/*
 * Turns the names found in foreign archives into relative paths with '/' separators, and derives
 * the name of a converted archive from its source. SafeName and NameTooLong split a name through
 * the same helper, so they judge the same joined text; the first returns it or an empty string,
 * the second tells whether length was the reason for refusal. The conversion name is built by
 * stripping extensions listed in two tables.
 */
#include "foreign/foreign_names.h"

#include <iterator>

#include "core/fs/names.h"

namespace vorn {

// Entries must be lower case and without the dot, because StripExtension lowers only the name's
// extension before comparing.
const char* const kCompressionExtensions[7] = {"gz", "bz2", "xz", "lzma", "zst", "z", "lz"};
const char* const kArchiveExtensions[20] = {"zip", "7z",  "rar", "tar", "tgz", "tbz",   "tbz2",
                                            "txz", "tzst", "cab", "iso", "cpio", "lzh", "lha",
                                            "jar", "war", "ear", "apk", "nupkg", "a"};

namespace {

// The name's parts between '/' and '\\' joined with '/', empty and "." parts dropped; `climbs`
// when a part is "..".
std::string Joined(const char* name, bool* climbs) {
  std::string joined;
  std::string part;
  *climbs = false;
  // Ends the current part. For "./c//d" the parts are ".", "c", "" and "d", which join to "c/d".
  auto close_part = [&] {
    if (part == "..") *climbs = true;
    if (!part.empty() && part != "." && part != "..") {
      if (!joined.empty()) joined += '/';
      joined += part;
    }
    part.clear();
  };
  for (const char* p = name; *p; ++p) {
    if (*p == '/' || *p == '\\')
      close_part();
    else
      part += *p;
  }
  // The last part has no separator after it; without this call "a/b" would give "a".
  close_part();
  return joined;
}

}  // namespace

std::string SafeName(const char* name) {
  if (!name) return "";
  bool climbs;
  const std::string joined = Joined(name, &climbs);
  if (climbs || joined.find(':') != std::string::npos || !SafeArchiveName(joined)) return "";
  return joined;
}

bool NameTooLong(const char* name) {
  if (!name) return false;
  bool climbs;
  const std::string joined = Joined(name, &climbs);
  // Past the parts that leave the folder, only the lengths are refused.
  return !climbs && !joined.empty() && joined.find(':') == std::string::npos && !SafeArchiveName(joined);
}

std::string FileName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool StripExtension(std::string* name, const char* const* list, size_t count) {
  size_t dot = name->rfind('.');
  // A dot in first place is kept, so ".gz" does not become an empty name.
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name->substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (size_t i = 0; i < count; ++i) {
    if (extension == list[i]) {
      name->resize(dot);
      return true;
    }
  }
  return false;
}

std::string ConvertedArchivePath(const std::string& source) {
  size_t slash = source.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
  const std::string original = FileName(source);
  std::string name = original;
  // Compression goes first because it is the outer extension: a.cpio.xz becomes a.cpio, then a. In
  // the reverse order a.cpio would remain.
  StripExtension(&name, kCompressionExtensions, std::size(kCompressionExtensions));
  StripExtension(&name, kArchiveExtensions, std::size(kArchiveExtensions));
  if (name.empty()) name = original;
  return folder + name + ".qel";
}

}  // namespace vorn
