// The classes phase of a compression: the class, class source and content kind of every entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/model.h"

namespace vorn {

// Classifies every file by extension and, where the extension does not settle it, by a sample
// of its content read through `reader` on `threads` threads. Fills `kinds` with one content kind
// per entry (the code kind of executables, the media kind of media, 1 for worksheet parts among
// text and for JPEG images among compressed files, else 0). Duplicates take the class of the
// entry they duplicate. False with "cancelled" or "cannot read " + name.
bool ClassifyEntries(std::vector<Entry>& entries, EntryReader& reader, int threads, const std::atomic<bool>* cancel,
                     std::vector<uint8_t>* kinds, std::string* error);

}  // namespace vorn
