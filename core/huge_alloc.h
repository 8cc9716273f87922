// Memory on huge pages. Codecs' working memory is read at random (match finders' hash tables,
// dictionaries, model tables): where the kernel gives huge pages only to memory marked for them
// (transparent huge pages set to "madvise"), marking spares a TLB miss on most reads. A block's
// bytes in memory are written once and read once, but many MiB of them are fresh for every
// block: on small pages each 4 KiB costs a fault (and, under a hypervisor, the host's backing
// too), several times what a huge page costs per byte, and a huge page given back is taken
// again at next to no cost. Elsewhere marking changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorn {

// std::malloc of `bytes`, with the whole 2 MiB pages inside the block marked for huge pages.
void* HugeMalloc(size_t bytes);

// A fresh mapping of `span` bytes (whole 2 MiB pages) starting on a 2 MiB boundary, marked for
// huge pages, or null; munmap gives it back.
void* MapHugePages(uint64_t span);

// A block's bytes, each written before it is read: never cleared first. From 1 MiB on they are
// a mapping of whole huge pages, given back to the kernel with the buffer; smaller ones, or
// when no mapping can be had, come from the heap. Move-only.
class BlockBuffer {
 public:
  BlockBuffer() = default;
  explicit BlockBuffer(size_t size);  // throws std::bad_alloc
  BlockBuffer(BlockBuffer&& other) noexcept;
  BlockBuffer& operator=(BlockBuffer&& other) noexcept;
  ~BlockBuffer() { Reset(); }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool mapped() const { return span_ != 0; }
  void Reset();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint64_t span_ = 0;  // bytes mapped; 0 for heap memory
};

}  // namespace vorn
