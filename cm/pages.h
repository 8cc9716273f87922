// Zero-filled, 64-byte-aligned model memory. Blocks of 2 MiB and more (the context slots, the
// history, the match tables and the weight sets) are mappings of whole 2 MiB pages, marked for
// transparent huge pages where the kernel grants them; calloc serves smaller blocks and stands
// in when a mapping fails. Model tables are read at random, so their pages must be huge: with
// small ones nearly every read also misses the TLB.
//
// A thread keeps the mappings it gives back and clears one that fits (n to 2n bytes, the
// smallest such) for its next model instead of asking the kernel for fresh pages, so the
// faults, the kernel's clearing and the huge-page assembly are paid once per thread, not once
// per block, and no unmap stalls the process's other threads between blocks. The block
// scheduler counts what a thread keeps and has it returned when the memory budget cannot hold
// it beside the next job; the rest is returned when the thread ends.
#pragma once

#include <cstdint>

namespace qelpages {

class Block {
 public:
  enum Kind : int32_t { kNone = 0, kCalloc = 1, kMapped = 3 };
  static constexpr uint64_t kMapThreshold = 0x200000;

  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { give_back(); }

  // Releases what is held, then gets n zero-filled bytes; throws std::bad_alloc.
  void obtain(uint64_t n);
  void give_back();

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  int32_t kind() const { return kind_; }

 private:
  void* raw_ = nullptr;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t span_ = 0;  // bytes mapped: size_ rounded up to whole 2 MiB pages
  int32_t kind_ = kNone;
};

// What the calling thread keeps: the mappings and their bytes, and how many requests were
// served from them since the thread began.
struct Kept {
  uint64_t mappings = 0;
  uint64_t bytes = 0;
  uint64_t reused = 0;
};
Kept kept_by_this_thread();

// Returns the calling thread's kept mappings to the kernel at once.
void release_kept();

}  // namespace qelpages
