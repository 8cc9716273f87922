#include "mathcodec/engine/buffer_store.h"

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define MC_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define MC_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define MC_POISON(p, n)
#define MC_UNPOISON(p, n)
#endif

#include "mathcodec/engine/engine_base.h"

namespace mcmem {
namespace {

// Every large buffer starts with its capacity; the caller's bytes follow it.
struct Header {
  size_t capacity;
  size_t pad;  // keeps the caller's bytes aligned to 16
};

constexpr int kSlots = 32;

// Plain data, so that it stays usable after the thread's destructors ran (a vector freed by a
// static destructor of the main thread then goes straight back to the heap).
struct Store {
  Header* kept[kSlots];
  int count;
  size_t bytes;
  bool closed;
};
MC_TLS Store g_store = {};

// Frees what the thread kept when the thread ends.
struct Closer {
  bool armed = false;
  ~Closer() {
    for (int i = 0; i < g_store.count; ++i) {
      MC_UNPOISON(g_store.kept[i] + 1, g_store.kept[i]->capacity);
      ::operator delete(g_store.kept[i]);
    }
    g_store.count = 0;
    g_store.bytes = 0;
    g_store.closed = true;
  }
};
thread_local Closer g_closer;

}  // namespace

void* take(size_t bytes) {
  Store& s = g_store;
  // The smallest kept buffer that holds the bytes and wastes at most a quarter of them.
  int best = -1;
  for (int i = 0; i < s.count; ++i) {
    const size_t cap = s.kept[i]->capacity;
    if (cap >= bytes && cap - bytes <= bytes / 4 && (best < 0 || cap < s.kept[best]->capacity)) best = i;
  }
  if (best >= 0) {
    Header* h = s.kept[best];
    s.kept[best] = s.kept[--s.count];
    s.bytes -= h->capacity;
    MC_UNPOISON(h + 1, h->capacity);
    return h + 1;
  }
  if (!s.closed) g_closer.armed = true;  // registers the thread's closer on its first buffer
  auto* h = static_cast<Header*>(::operator new(sizeof(Header) + bytes));
  h->capacity = bytes;
  return h + 1;
}

void give(void* p) noexcept {
  Header* h = static_cast<Header*>(p) - 1;
  Store& s = g_store;
  if (s.closed || h->capacity > kKeptPerThread) {
    ::operator delete(h);
    return;
  }
  // Full: kept buffers make room.
  while (s.count == kSlots || s.bytes + h->capacity > kKeptPerThread) {
    Header* old = s.kept[0];
    s.bytes -= old->capacity;
    MC_UNPOISON(old + 1, old->capacity);
    s.kept[0] = s.kept[--s.count];
    ::operator delete(old);
  }
  // A kept buffer reads as freed memory to the address sanitizer until it is handed out again.
  MC_POISON(h + 1, h->capacity);
  s.kept[s.count++] = h;
  s.bytes += h->capacity;
}

}  // namespace mcmem
