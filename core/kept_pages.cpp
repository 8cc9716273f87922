#include "core/kept_pages.h"

#include <sys/mman.h>

#include <vector>

#include "core/huge_alloc.h"
#include "core/thread_memory.h"

namespace vorn {
namespace {

constexpr uint64_t kHugePage = uint64_t(1) << 21;

uint64_t WholePages(uint64_t n) { return (n + kHugePage - 1) & ~(kHugePage - 1); }

// 0 before the thread's store is made, 1 while it lives, 2 once it is gone (pages given back
// while the thread ends are unmapped at once).
thread_local int store_state = 0;

class Store {
 public:
  Store() { store_state = 1; }
  ~Store() {
    Release(UINT64_MAX);
    store_state = 2;
  }

  // The smallest kept mapping of n to 2n bytes, or none. Blocks of one engine but of another
  // size (a longer history, a smaller last block) still find their pages. On a miss the kept
  // mappings smaller than n go back to the kernel: a thread whose requests grow does not pile
  // up the smaller ones. The larger ones stay for the engine's other tables, until the
  // scheduler asks for them back.
  Pages Take(uint64_t n) {
    size_t best = kept_.size();
    for (size_t i = 0; i < kept_.size(); ++i) {
      const uint64_t size = kept_[i].span;
      if (size >= n && size / 2 <= n && (best == kept_.size() || size < kept_[best].span)) best = i;
    }
    if (best == kept_.size()) {
      Release(n);
      return {};
    }
    Pages pages = kept_[best];
    kept_[best] = kept_.back();
    kept_.pop_back();
    pages.reused = true;
    ++reused_;
    return pages;
  }

  void Keep(const Pages& pages) { kept_.push_back(pages); }

  // Unmaps the kept mappings smaller than n.
  void Release(uint64_t n) {
    size_t k = 0;
    for (const Pages& m : kept_) {
      if (m.span < n) {
        munmap(m.data, m.span);
      } else {
        kept_[k++] = m;
      }
    }
    kept_.resize(k);
  }

  KeptPages Report() const {
    KeptPages k;
    k.mappings = kept_.size();
    for (const Pages& m : kept_) k.bytes += m.span;
    k.reused = reused_;
    return k;
  }

 private:
  std::vector<Pages> kept_;
  uint64_t reused_ = 0;
};

thread_local Store store;

const bool registered = AddThreadMemoryKeeper({[] { return PagesKeptByThisThread().bytes; }, ReleaseKeptPages});

}  // namespace

Pages TakePages(uint64_t bytes) {
  if (bytes == 0 || bytes > UINT64_MAX / 2) return {};
  if (store_state != 2) {
    Pages kept = store.Take(bytes);
    if (kept.data != nullptr) return kept;
  }
  Pages fresh;
  fresh.span = WholePages(bytes);
  fresh.data = static_cast<uint8_t*>(MapHugePages(fresh.span));
  if (fresh.data == nullptr) fresh.span = 0;
  return fresh;
}

void KeepPages(const Pages& pages) {
  if (pages.data == nullptr) return;
  if (store_state != 2) {
    store.Keep(pages);
  } else {
    munmap(pages.data, pages.span);
  }
}

KeptPages PagesKeptByThisThread() { return store_state == 2 ? KeptPages{} : store.Report(); }

void ReleaseKeptPages() {
  if (store_state != 2) store.Release(UINT64_MAX);
}

}  // namespace vorn
