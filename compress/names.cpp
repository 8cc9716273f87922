/*
 * Classifies and cleans entry names from their text alone, without opening a file. GzipName builds
 * on Extension; PartName does its own splitting and then asks SafeArchiveName for a final check.
 */
#include "compress/names.h"

#include <cctype>

#include "core/fs/names.h"

namespace vorn {
namespace {

// True for an empty string, so callers settle the length first.
bool HexDigits(const std::string& s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool GzipName(const std::string& name) {
  const std::string ext = Extension(name);
  return ext == "gz" || ext == "tgz" || ext == "gzip" || ext == "svgz";
}

bool LooseGitObjectName(const std::string& name) {
  const size_t sep = name.find_last_of("/\\");
  const std::string last = sep == std::string::npos ? name : name.substr(sep + 1);
  if ((last.size() != 38 && last.size() != 62) || !HexDigits(last)) return false;
  if (sep == std::string::npos) return true;
  if (sep < 2 || !HexDigits(name.substr(sep - 2, 2))) return false;
  // The two digits must be the whole folder name: "x/ab/" passes, "xab/" does not.
  return sep == 2 || name[sep - 3] == '/' || name[sep - 3] == '\\';
}

std::string PartName(const std::string& label) {
  std::string out;
  size_t at = 0;
  while (at <= label.size()) {
    size_t end = label.find_first_of("/\\", at);
    if (end == std::string::npos) end = label.size();
    std::string part = label.substr(at, end - at);
    for (char& c : part)
      if (c == ':') c = '_';
    // "a//../b:c" comes out as "a/b_c".
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += '/';
      out += part;
    }
    at = end + 1;
  }
  if (out.empty() || !SafeArchiveName(out)) return "object";
  return out;
}

}  // namespace vorn
