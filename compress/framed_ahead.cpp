/*
 * Runs framed filters' forward transforms on a background task and hands each result to the caller
 * at most once. The constructor picks the eligible entries and launches the task; after that, a
 * worker and Take race on an item's atomic state, and whichever moves it out of kWaiting decides
 * who makes that file. A worker's writes to an item become visible through the kSettled store,
 * which Take waits for before it reads the result. Finish joins the task and must come before the
 * items are cleared.
 */
#include "compress/framed_ahead.h"

#include <algorithm>
#include <system_error>

#include "core/exec/parallel_for.h"
#include "core/filter_table.h"

namespace vorn {
namespace {

// The framed filter that claims files of this class and kind; null for none.
const FilterRow *FramedClaiming(uint8_t file_class, uint8_t kind) {
  const FilterRow *row = BuiltFilters().Claiming(file_class, kind);
  return row && row->resized && row->forward && row->inverse ? row : nullptr;
}

} // namespace

FramedAhead::FramedAhead(EntryReader &reader, const std::vector<Entry> &entries,
                         const std::vector<uint8_t> &kinds, int threads,
                         uint64_t budget, bool enabled) {
  if (!enabled)
    return;
  for (uint32_t i = 0; i < entries.size() && i < kinds.size(); ++i) {
    const Entry &e = entries[i];
    if (e.directory || e.IsLink() || e.IsDuplicate() || e.rebuilt ||
        e.size == 0)
      continue;
    const FilterRow *row = FramedClaiming(e.file_class, kinds[i]);
    if (!row || e.size > row->limit)
      continue;
    by_entry_[i] = items_.size();
    items_.push_back(Item{i, e.size, row, Made::kNothing, nullptr});
  }
  if (items_.empty())
    return;
  // Sized once, because atomics cannot be moved; items_ gets no more entries from here on.
  states_ = std::vector<std::atomic<int>>(items_.size());
  // The largest files first: those left when the probes take over are the
  // small ones.
  std::vector<size_t> order(items_.size());
  for (size_t k = 0; k < order.size(); ++k)
    order[k] = k;
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return items_[a].size > items_[b].size;
  });
  // The task holds `reader` by reference, so the reader must live until Finish has returned.
  auto run = [this, &reader, threads, budget, order = std::move(order)] {
    std::atomic<uint64_t> held{0};
    try {
      ParallelFor(items_.size(), threads, [&](size_t at) {
        if (stop_.load(std::memory_order_relaxed))
          return false;
        std::atomic<int> &state = states_[order[at]];
        int waiting = kWaiting;
        if (!state.compare_exchange_strong(waiting, kMaking))
          return true; // the caller took it over
        // However the making ends, a caller waiting for the item goes on.
        struct Settle {
          std::atomic<int> &state;
          ~Settle() {
            state.store(kSettled, std::memory_order_release);
            state.notify_all();
          }
        } settle{state};
        Item &item = items_[order[at]];
        // Refuses by input size before anything is allocated or read; the transformed size is
        // checked later.
        if (held.load(std::memory_order_relaxed) + item.size > budget)
          return true;
        auto framed = std::make_shared<std::vector<uint8_t>>(
            static_cast<size_t>(item.size));
        if (!reader.ReadAt(item.entry, 0, framed->data(), framed->size()))
          return true;
        if (!item.row->forward(framed.get()) || framed->empty() ||
            (*framed)[0] != 1) {
          item.made = Made::kUnchanged;
          return true;
        }
        // Adding first keeps concurrent workers within the budget: at budget 100 with 60 held, two
        // results of 30 see 90 and 120, so the second is given back.
        if (held.fetch_add(framed->size()) + framed->size() > budget) {
          held.fetch_sub(framed->size());
          return true;
        }
        item.out = std::move(framed);
        item.made = Made::kTransformed;
        return true;
      });
    } catch (...) {
      // Out of memory, or a filter that gave up: what was not made is made by
      // the probes.
    }
  };
  try {
    running_ = std::async(std::launch::async, run);
  } catch (const std::system_error &) {
    // No thread to spare: the whole-file probes make everything themselves.
  }
}

FramedAhead::~FramedAhead() { Finish(); }

void FramedAhead::Finish() {
  stop_.store(true);
  // get() leaves the future invalid, so a later call, such as the destructor's after Drop, has
  // nothing to wait for.
  if (running_.valid())
    running_.get();
}

FramedAhead::Made
FramedAhead::Take(uint32_t entry, uint64_t size, uint8_t filter,
                  std::shared_ptr<std::vector<uint8_t>> *out) {
  auto at = by_entry_.find(entry);
  if (at == by_entry_.end())
    return Made::kNothing;
  Item &item = items_[at->second];
  if (item.size != size || item.row->id != filter)
    return Made::kNothing;
  std::atomic<int> &state = states_[at->second];
  int seen = kWaiting;
  // Winning here means no worker had started, and settling the item makes workers skip it. On
  // failure `seen` holds the current state, kMaking or kSettled.
  if (state.compare_exchange_strong(seen, kSettled))
    return Made::kNothing;
  while (seen != kSettled) {
    state.wait(seen, std::memory_order_acquire);
    seen = state.load(std::memory_order_acquire);
  }
  const Made made = item.made;
  *out = std::move(item.out);
  // A second Take finds the item settled and must not report a result whose bytes are gone.
  item.made = Made::kNothing;
  return made;
}

void FramedAhead::Drop() {
  Finish();
  items_.clear();
  by_entry_.clear();
}

} // namespace vorn
