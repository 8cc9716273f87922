// Names of foreign entries and archives: the stored name of an entry, the last path component,
// the known extensions, and the default name of a converted archive.
#pragma once

#include <cstddef>
#include <string>

namespace vorn {

// Lower-case extensions of the stream compressors, and of the archive formats read.
extern const char* const kCompressionExtensions[7];
extern const char* const kArchiveExtensions[20];

// The stored name of a foreign entry: separators '/' and '\\' unified, empty and "." parts
// dropped, a leading '/' gone; empty (not to be taken) for a null name, a ".." part, a ':' or a
// name the archive rules refuse (control bytes, too long).
std::string SafeName(const char* name);

// SafeName refuses the name only because a part of it, or the whole, is longer than a file
// system takes.
bool NameTooLong(const char* name);

// The part after the last '/' or '\\'; the whole text when there is none.
std::string FileName(const std::string& path);

// Removes the name's last extension when it is one of `list` (ASCII case ignored) and the '.'
// is not the name's first character; true when it removed one.
bool StripExtension(std::string* name, const char* const* list, size_t count);

// Where a converted archive goes by default: the source's folder and name without one
// compression and then one archive extension, plus ".qel" (dl/photos.tar.gz -> dl/photos.qel).
std::string ConvertedArchivePath(const std::string& source);

}  // namespace vorn
