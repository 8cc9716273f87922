// The rules for stored names and link targets, and the archive names the front ends propose.
#pragma once

#include <string>
#include <vector>

namespace vorn {

// The system's archive extension; ".vorn" is accepted as a second one.
extern const char* const kArchiveExtension;  // ".qel"

// Longest component and longest whole name that may be written to disk.
constexpr size_t kMaxNameComponent = 255;
constexpr size_t kMaxStoredName = 4095;

// The key under which two stored names count as the same file on a case-insensitive file
// system: A-Z folded to a-z, and every component with a byte of 0x80 or more folded to the
// single byte 0x80.
std::string FoldedName(const std::string& name);

// Whether a stored name may be written to disk: not empty, relative, no NUL byte, no empty, "."
// or ".." component, and within the length limits. Every other byte is kept as the file system
// gave it (`\`, `:`, tabs and newlines included), so that any name on disk can be stored.
bool SafeArchiveName(const std::string& name);

// The text as it may be shown on a terminal or written to a log: bytes below 0x20 and 0x7F become
// \n, \t, \r or \xHH, UTF-8 characters U+0080 to U+009F become \uHHHH, and bytes that are no
// UTF-8 become \xHH; everything else is kept.
std::string Printable(const std::string& text);

// Whether a link stored under `name` with this target stays inside the extraction folder: the
// target may climb only with leading ".." components, never above the link's own depth.
bool SafeLinkTarget(const std::string& name, const std::string& target);

// The name ends in ".qel" or ".vorn", ignoring ASCII case.
bool HasArchiveExtension(const std::string& name);

// The archive proposed when the user names none, for one input or for several.
std::string DefaultArchivePath(const std::string& input);
std::string DefaultArchivePath(const std::vector<std::string>& inputs);

}  // namespace vorn
