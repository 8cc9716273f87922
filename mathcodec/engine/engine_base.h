// Services every file of the mathcodec engine uses: the checked vector, the one error path,
// the program byte reader with its LEB128 varint, the varint writers, and the per-thread values
// and scratch objects that the planners and coders share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The engine's thread-local values live in the executable's own TLS block (the engine is linked
// statically). Local-exec also keeps the sanitizer build's null checks sound: with the default
// model the linker rewrites the flag-setting address computation those checks rely on.
#define MC_TLS __attribute__((tls_model("local-exec"))) thread_local

// Throws std::runtime_error with the message; the engine's only way to report a problem.
[[noreturn]] void fail(const std::string& msg);

// std::vector with a checked operator[]: an index not below size() throws "index out of range".
template <class T>
struct mcvec : std::vector<T> {
  using std::vector<T>::vector;
  mcvec() = default;
  mcvec(const std::vector<T>& v) : std::vector<T>(v) {}
  mcvec(std::vector<T>&& v) : std::vector<T>(std::move(v)) {}

  [[noreturn]] static void out_of_range() { throw std::runtime_error("index out of range"); }

  T& operator[](size_t i) {
    if (i >= this->size()) out_of_range();
    return std::vector<T>::data()[i];
  }
  const T& operator[](size_t i) const {
    if (i >= this->size()) out_of_range();
    return std::vector<T>::data()[i];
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
