// Content classes of single files: the extension table, the magic numbers, the content scan
// and the vote over the members of a tar archive. Pure functions apart from the reads they ask
// for through a ReadMore callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/code_detect.h"
#include "core/model.h"
#include "core/tar_header.h"

namespace vorn {

// The text after the name's last dot, A-Z lower-cased, when that dot lies inside the last path
// component ('/' or '\\'), after its first character, and is not the name's last character;
// otherwise empty.
std::string ClassExtension(const std::string& name);

// A byte below 0x20 other than tab, line feed, form feed and carriage return, or 0x7F.
bool IsControlByte(uint8_t b);

// "extension", "magic", "scan", "members"; "?" for other values.
const char* ClassSourceName(uint8_t source);

// The number of extensions the table knows.
size_t ExtensionTableSize();

// The class of the name's extension (the text after its last dot, A-Z lower-cased, when that dot
// lies inside the last path component and is not its first or the name's last character).
bool ClassByExtension(const std::string& name, FileClass* out);

// The class of one file from its name and a sample of its first bytes, and how it was decided.
FileClass Classify(const std::string& name, const uint8_t* data, size_t len, ClassSource* source);

// The content scan alone: fewer than 1 % control bytes in up to 16 windows of 4 KiB.
bool LooksLikeText(const uint8_t* data, size_t len);

// Classifies the members of a tar archive of `size` bytes: true with the class that holds at
// least half of the member bytes; `textish` (when given) tells whether text and code together
// hold at least half.
bool TarMajorityClass(uint64_t size, const ReadMore& read, FileClass* out, bool* textish);

}  // namespace vorn
