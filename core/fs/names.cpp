/*
 * Folds, checks, prints and derives names, byte by byte and with only ASCII letters treated as
 * having case. Names stored in an archive are split at '/' alone, while paths given as input are
 * split at either slash. The checks of stored names and link targets judge the text and never look
 * at the disk; the default path for a single input does, to tell a folder from a file. Both forms
 * of the default path add the extension once more when the result would equal an input, ignoring
 * case.
 */
#include "core/fs/names.h"

#include <filesystem>
#include <system_error>

#include "core/fs/files.h"

namespace vorn {

const char* const kArchiveExtension = ".qel";

namespace {

// Does not depend on the locale, and bytes of multi-byte characters pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool EndsWithIgnoreCase(const std::string& name, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap for a name shorter than the
  // suffix.
  return name.size() >= suffix.size() &&
         EqualsIgnoreCase(name.substr(name.size() - suffix.size()), suffix);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Removes trailing separators while more than one byte is left.
std::string TrimSeparators(std::string path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  return path;
}

// Everything up to and including the last separator; empty when there is none.
std::string FolderPart(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string FoldedName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  size_t start = 0;
  while (true) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string component;
    bool wide = false;
    for (size_t i = start; i < end; ++i) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      if (c >= 0x80) wide = true;
      component += Lower(name[i]);
    }
    // A component with any byte beyond ASCII becomes the single byte 0x80, as Lower cannot fold
    // such letters. Names that differ only in the case of those letters thus fold alike, and so do
    // unrelated ones: "Docs/É" and "docs/ñ" both give "docs/" and 0x80. No ASCII component can
    // produce that byte.
    out += wide ? std::string(1, '\x80') : component;
    if (end == name.size()) break;
    out += '/';
    start = end + 1;
  }
  return out;
}

bool SafeArchiveName(const std::string& name) {
  if (name.empty() || name.size() > kMaxStoredName || name[0] == '/') return false;
  size_t start = 0;
  while (true) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    size_t length = end - start;
    // An empty component means a doubled or trailing slash.
    if (length == 0 || length > kMaxNameComponent) return false;
    // Matches "." and ".."; three dots are an ordinary name and pass.
    if (length <= 2 && name.compare(start, length, std::string(length, '.')) == 0) return false;
    if (name.find('\0', start) < end) return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned c, const char* prefix, int digits) {
    out += prefix;
    // Writes the highest digit first: 0x1b with two digits gives '1', then 'b'.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\n') out += "\\n";
      else if (c == '\t') out += "\\t";
      else if (c == '\r') out += "\\r";
      else if (c < 0x20 || c == 0x7f) escape(c, "\\x", 2);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The length of a well-formed UTF-8 sequence starting here; 0 when there is none.
    size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    unsigned code = length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
    for (size_t k = 1; k < length; ++k) {
      // Past the end the byte counts as 0, which is no continuation byte, so a cut-off sequence is
      // refused without reading beyond the text.
      const unsigned char next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
      if ((next & 0xc0) != 0x80) {
        length = 0;
        break;
      }
      code = (code << 6) | (next & 0x3f);
    }
    // Two-byte sequences need no test here, since a first byte of 0xc2 or more already gives at
    // least 0x80.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff));
    if (length == 0 || overlong || (code >= 0xd800 && code <= 0xdfff)) {
      // Only the first byte is escaped and skipped; the next one is examined afresh, so a valid
      // character after a broken one survives.
      escape(c, "\\x", 2);
      ++i;
    } else if (code <= 0x9f) {
      escape(code, "\\u", 4);
      i += length;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

bool SafeLinkTarget(const std::string& name, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  if (target.find('\\') != std::string::npos || target.find('\0') != std::string::npos) return false;
  size_t depth = 0;
  // The number of folders above the link, and so how often the target may climb: from "a/b/link",
  // "../../x" passes and "../../../x" is refused.
  for (char c : name) depth += c == '/';
  bool descended = false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    std::string component = target.substr(start, end - start);
    if (component == "..") {
      // Climbing is allowed only at the front. In "x/../y" the component x may itself be a link,
      // and then ".." would lead somewhere the count does not know.
      if (depth == 0 || descended) return false;
      --depth;
    } else if (!component.empty() && component != ".") {
      descended = true;
    }
    start = end + 1;
  }
  return true;
}

bool HasArchiveExtension(const std::string& name) {
  return EndsWithIgnoreCase(name, kArchiveExtension) || EndsWithIgnoreCase(name, ".vorn");
}

std::string DefaultArchivePath(const std::string& input) {
  std::string copy = TrimSeparators(input);
  std::string folder = FolderPart(copy);
  std::string base = copy.substr(folder.size());
  std::string result;
  // Nothing usable is left as a name: "/" has an empty base and gives "/archive.qel".
  if (base.empty() || base.back() == ':') {
    result = folder + "archive" + kArchiveExtension;
  } else {
    std::error_code ec;
    // Only a non-folder loses its last extension: the file "notes.txt" gives "notes.qel", the
    // folder "v1.2" gives "v1.2.qel". A leading dot is part of the name and stays.
    if (!std::filesystem::is_directory(PathStatus(PathFromUtf8(copy), true, &ec))) {
      size_t dot = base.rfind('.');
      if (dot != std::string::npos && dot != 0) base.resize(dot);
    }
    result = folder + base + kArchiveExtension;
  }
  // The input "x.qel" would be its own archive, so the result becomes "x.qel.qel".
  if (EqualsIgnoreCase(result, copy)) result = copy + kArchiveExtension;
  return result;
}

std::string DefaultArchivePath(const std::vector<std::string>& inputs) {
  if (inputs.size() == 1) return DefaultArchivePath(inputs[0]);
  std::string first = inputs.empty() ? std::string() : TrimSeparators(inputs[0]);
  std::string folder = FolderPart(first);
  std::string trimmed = folder;
  while (!trimmed.empty() && IsSeparator(trimmed.back())) trimmed.pop_back();
  // Several inputs take the name of the folder that holds the first: "docs/a.txt" gives
  // "docs/docs.qel". Without a folder part the name is "archive".
  std::string name = trimmed.substr(FolderPart(trimmed).size());
  if (name.empty() || name.back() == ':') name = "archive";
  std::string result = folder + name + kArchiveExtension;
  // The search restarts after each change because the longer name may equal an input already
  // passed. It ends because the result grows each time and the inputs are finite.
  for (bool again = true; again;) {
    again = false;
    for (const std::string& input : inputs) {
      if (EqualsIgnoreCase(result, input)) {
        result += kArchiveExtension;
        again = true;
        break;
      }
    }
  }
  return result;
}

}  // namespace vorn
