#include "cm/pages.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/thread_memory.h"

namespace qelpages {
namespace {

constexpr uint64_t kHugePage = uint64_t(1) << 21;

uint64_t whole_pages(uint64_t n) { return (n + kHugePage - 1) & ~(kHugePage - 1); }

// A mapping of n bytes (whole huge pages) starting on a huge-page boundary, or null.
void* map_aligned(uint64_t n) {
  const uint64_t span = n + kHugePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  const uintptr_t head = aligned - start;
  if (head != 0) munmap(p, head);
  const uintptr_t tail = span - head - n;
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + n), tail);
  void* q = reinterpret_cast<void*>(aligned);
  // Advice only: a kernel without transparent huge pages, or with none to spare, faults in
  // small pages and the mapping works the same.
  madvise(q, n, MADV_HUGEPAGE);
  return q;
}

// 0 before the thread's store is made, 1 while it lives, 2 once it is gone (a block given back
// while the thread ends is unmapped at once).
thread_local int store_state = 0;

class Store {
 public:
  Store() { store_state = 1; }
  ~Store() {
    release();
    store_state = 2;
  }

  // The smallest kept mapping of n to 2n bytes, its first n bytes cleared, or null. Blocks of
  // one model but of another size (a longer history) still find their pages. On a miss the
  // kept mappings smaller than n go back to the kernel: a thread whose requests grow does not
  // pile up the smaller ones. The larger ones stay for the model's other parts, until the
  // scheduler asks for them back.
  void* take(uint64_t n, uint64_t* span) {
    size_t best = kept_.size();
    for (size_t i = 0; i < kept_.size(); ++i) {
      const uint64_t size = kept_[i].size;
      if (size >= n && size / 2 <= n && (best == kept_.size() || size < kept_[best].size)) best = i;
    }
    if (best == kept_.size()) {
      release_below(n);
      return nullptr;
    }
    void* p = kept_[best].raw;
    *span = kept_[best].size;
    kept_[best] = kept_.back();
    kept_.pop_back();
    std::memset(p, 0, n);
    ++reused_;
    return p;
  }

  void keep(void* raw, uint64_t n) { kept_.push_back({raw, n}); }

  void release() { release_below(UINT64_MAX); }

  void release_below(uint64_t n) {
    size_t k = 0;
    for (const Mapping& m : kept_) {
      if (m.size < n) {
        munmap(m.raw, m.size);
      } else {
        kept_[k++] = m;
      }
    }
    kept_.resize(k);
  }

  Kept report() const {
    Kept k;
    k.mappings = kept_.size();
    for (const Mapping& m : kept_) k.bytes += m.size;
    k.reused = reused_;
    return k;
  }

 private:
  struct Mapping {
    void* raw;
    uint64_t size;
  };
  std::vector<Mapping> kept_;
  uint64_t reused_ = 0;
};

thread_local Store store;

// The thread's store, known once to the block scheduler, which may ask for it back before a job
// it would not fit: every codec on these pages shares it, so it is counted once.
const bool registered = vorn::AddThreadMemoryKeeper({[] { return kept_by_this_thread().bytes; }, release_kept});

}  // namespace

void Block::obtain(uint64_t n) {
  give_back();
  if (n == 0) return;
  if (n >= kMapThreshold && n <= UINT64_MAX - 2 * kHugePage) {
    uint64_t mapped = whole_pages(n);
    void* p = store_state == 2 ? nullptr : store.take(n, &mapped);
    if (p == nullptr) p = map_aligned(mapped);
    if (p != nullptr) {
      raw_ = p;
      data_ = static_cast<uint8_t*>(p);
      kind_ = kMapped;
      size_ = n;
      span_ = mapped;
      return;
    }
  }
  if (n > UINT64_MAX - 63) throw std::bad_alloc();
  void* p = std::calloc(n + 63, 1);
  if (p == nullptr) throw std::bad_alloc();
  raw_ = p;
  data_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
  kind_ = kCalloc;
  size_ = n;
}

void Block::give_back() {
  if (kind_ == kMapped) {
    if (store_state != 2) {
      store.keep(raw_, span_);
    } else {
      munmap(raw_, span_);
    }
  } else if (kind_ == kCalloc) {
    std::free(raw_);
  }
  raw_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  span_ = 0;
  kind_ = kNone;
}

Kept kept_by_this_thread() { return store_state == 2 ? Kept{} : store.report(); }

void release_kept() {
  if (store_state != 2) store.release();
}

}  // namespace qelpages
