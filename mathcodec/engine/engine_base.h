// Services every file of the mathcodec engine uses: the checked vector, the one error path,
// the program byte reader with its LEB128 varint, the varint writers, and the per-thread values
// and scratch objects that the planners and coders share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mathcodec/engine/buffer_store.h"

// The engine's thread-local values live in the executable's own TLS block (the engine is linked
// statically). Local-exec also keeps the sanitizer build's null checks sound: with the default
// model the linker rewrites the flag-setting address computation those checks rely on.
#define MC_TLS __attribute__((tls_model("local-exec"))) thread_local

// The helpers every part of the mathcodec shares.
namespace mc {

// Throws std::runtime_error with the message; the engine's only way to report a problem.
[[noreturn]] void fail(const std::string& msg);

// The bounds of the block decode running on this thread (decode_bounds.h), null outside one; the
// allocator of mcvec charges and refunds its buffers to them.
class DecodeBounds;
extern MC_TLS DecodeBounds* g_decode_bounds;
void charge_memory(DecodeBounds& bounds, uint64_t bytes);
void refund_memory(DecodeBounds& bounds, uint64_t bytes) noexcept;

// The allocator of mcvec: large buffers come from the thread's buffer store, and an element made
// without a value is left uninitialised when it is a plain number (so that a buffer about to be
// overwritten is not cleared first), and is value-initialised otherwise. Under a block decode's
// bounds every buffer counts against its memory ceiling.
template <class T>
struct mc_alloc : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = mc_alloc<U>;
  };
  mc_alloc() = default;
  template <class U>
  mc_alloc(const mc_alloc<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > std::allocator_traits<std::allocator<T>>::max_size(*this)) throw std::bad_array_new_length();
    DecodeBounds* bounds = g_decode_bounds;
    if (bounds) charge_memory(*bounds, n * sizeof(T));
    try {
      if (n < mcmem::kLargeBuffer / sizeof(T)) return std::allocator<T>::allocate(n);
      return static_cast<T*>(mcmem::take(n * sizeof(T)));
    } catch (...) {
      if (bounds) refund_memory(*bounds, n * sizeof(T));
      throw;
    }
  }
  void deallocate(T* p, size_t n) noexcept {
    if (DecodeBounds* bounds = g_decode_bounds) refund_memory(*bounds, n * sizeof(T));
    if (n < mcmem::kLargeBuffer / sizeof(T))
      std::allocator<T>::deallocate(p, n);
    else
      mcmem::give(p);
  }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    if constexpr (std::is_arithmetic_v<U>)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U();
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// std::vector with a checked operator[]: an index not below size() throws "index out of range".
// Sizing by count value-initialises as std::vector does; `uninit` and `resize_uninit` leave new
// plain numbers uninitialised, for buffers whose every element is written next.
template <class T>
struct mcvec : std::vector<T, mc_alloc<T>> {
  using base = std::vector<T, mc_alloc<T>>;
  using base::base;
  mcvec() = default;
  explicit mcvec(size_t n) : base(n, T()) {}
  mcvec(const std::vector<T>& v) : base(v.begin(), v.end()) {}
  explicit operator std::vector<T>() const { return std::vector<T>(this->begin(), this->end()); }

  static mcvec uninit(size_t n) {
    mcvec v;
    v.base::resize(n);
    return v;
  }
  void resize_uninit(size_t n) { base::resize(n); }
  void resize(size_t n) { base::resize(n, T()); }
  void resize(size_t n, const T& value) { base::resize(n, value); }

  [[noreturn]] static void out_of_range() { throw std::runtime_error("index out of range"); }

  T& operator[](size_t i) {
    if (i >= this->size()) out_of_range();
    return base::data()[i];
  }
  const T& operator[](size_t i) const {
    if (i >= this->size()) out_of_range();
    return base::data()[i];
  }
};

// Forward reader over program bytes.
struct Rd {
  const unsigned char* cur;
  const unsigned char* end;

  // One LEB128 unsigned varint; "truncated" at the end of the data, "bad varint" when a tenth
  // byte still has its continuation bit.
  uint64_t uv();
};

void put_uv(mcvec<unsigned char>& out, uint64_t v);
void PutUv(std::vector<unsigned char>& out, uint64_t v);

// Per-thread scratch registry: one node per scratch object alive on this thread.
struct McTlsNode {
  void (*deleter)(void* owner);
  void* owner;
  McTlsNode* next;
};
extern MC_TLS McTlsNode* g_mc_tls_list;

// The object behind a thread-local slot, created (value-initialised) on first use and freed by
// ResetState.
template <class T>
T& mc_tls_obj(T*& slot) {
  if (!slot) {
    auto* node = new McTlsNode{[](void* owner) {
                                 T*& s = *static_cast<T**>(owner);
                                 delete s;
                                 s = nullptr;
                               },
                               &slot, g_mc_tls_list};
    try {
      slot = new T();
    } catch (...) {
      delete node;
      throw;
    }
    g_mc_tls_list = node;
  }
  return *slot;
}

// Frees every scratch object of this thread (newest first) and restores the tuning values.
void ResetState();

}  // namespace mc

// The mathcodec's own namespaces see the helpers unqualified.
namespace tv {
using namespace mc;
}
namespace m2 {
using namespace mc;
}
namespace mcf {
using namespace mc;
}
namespace vorn::mathcodec {
using namespace mc;
}

// Per-thread tuning values read by the planners and coders.
namespace tv {
struct Hints;
extern MC_TLS long long g_prev_spec[4];
extern MC_TLS bool g_fixup;
}  // namespace tv

namespace m2 {
extern MC_TLS double g_cost_scale;
extern MC_TLS double g_i2_tb;
extern MC_TLS uint64_t g_i2_sample;
extern MC_TLS uint64_t g_rat_cap;
extern MC_TLS bool g_int_tolerant;
extern MC_TLS bool g_text_streams_ready;
extern MC_TLS tv::Hints* g_hints;
extern MC_TLS bool g_table_streams_ready;
namespace dtx {
extern MC_TLS uint64_t g_tok_cap;
extern MC_TLS double g_kr_scale;
extern MC_TLS uint64_t g_nshared;
extern MC_TLS bool g_no_rat;
}  // namespace dtx
}  // namespace m2
