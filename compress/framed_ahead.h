// The framed whole-file filters (worksheets, JPEG images) transform every file
// of their streams before the header can be written. Which files they take is
// known as soon as the files are classified, so their transforms start then, on
// threads of their own, while the later planning phases run; the whole-file
// probes take what is ready and make the rest themselves, on all threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <vector>

#include "core/io.h"
#include "core/model.h"

namespace vorn {

struct FilterRow;

class FramedAhead {
public:
  // What was made of one file.
  enum class Made { kNothing, kTransformed, kUnchanged };

  // Starts transforming every file that a framed filter claims by its class and
  // content kind
  // (`kinds`, one per entry), as long as the transformed bytes held stay within
  // `budget`, on `threads` threads. Nothing starts when `enabled` is false.
  FramedAhead(EntryReader &reader, const std::vector<Entry> &entries,
              const std::vector<uint8_t> &kinds, int threads, uint64_t budget,
              bool enabled);
  // Finishes.
  ~FramedAhead();
  FramedAhead(const FramedAhead &) = delete;
  FramedAhead &operator=(const FramedAhead &) = delete;

  // Starts no further transform and waits for those under way: the files not
  // reached yet are left to the caller.
  void Finish();
  // Hands over what was made of `entry` (of `size` bytes) under the filter
  // `filter`, waiting for a transform under way: kTransformed with the framed
  // bytes in `out`, kUnchanged when the file cannot take the filter, kNothing
  // when it was not tried or could not be read. A file not reached yet is left
  // to the caller and no longer made here, so the transforms still to come go
  // on beside the caller's. Calls for different entries may run at once.
  Made Take(uint32_t entry, uint64_t size, uint8_t filter,
            std::shared_ptr<std::vector<uint8_t>> *out);
  // Finishes and forgets everything made: the entries are about to be
  // renumbered.
  void Drop();

private:
  struct Item {
    uint32_t entry = 0;
    uint64_t size = 0;
    const FilterRow *row = nullptr;
    Made made = Made::kNothing;
    std::shared_ptr<std::vector<uint8_t>> out;
  };

  // Each item's state: not reached, being made, or made (or given up, or left
  // to the caller).
  enum State : int { kWaiting, kMaking, kSettled };

  std::vector<Item> items_;
  std::vector<std::atomic<int>> states_;
  std::map<uint32_t, size_t> by_entry_;
  std::atomic<bool> stop_{false};
  std::future<void> running_;
};

} // namespace vorn
