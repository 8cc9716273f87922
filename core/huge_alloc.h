// Working memory that codecs read at random: match finders' hash tables, dictionaries, model
// tables. Where the kernel gives huge pages only to memory marked for them (transparent huge
// pages set to "madvise"), marking spares a TLB miss on most reads; elsewhere it changes nothing.
#pragma once

#include <cstddef>

namespace vorn {

// std::malloc of `bytes`, with the whole 2 MiB pages inside the block marked for huge pages.
void* HugeMalloc(size_t bytes);

}  // namespace vorn
