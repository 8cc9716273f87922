/*
 * Implements the varint reader and writers, defines the per-thread values and clears them. Scratch
 * objects made through mc_tls_obj are linked into g_mc_tls_list, and ResetState walks that list to
 * free them before it restores the tuning values. The state is thread-local, so a reset affects
 * only the calling thread.
 */
#include "mathcodec/engine/engine_base.h"

#include "core/varint.h"

namespace mc {

void fail(const std::string& msg) { throw std::runtime_error(msg); }

uint64_t Rd::uv() {
  uint64_t result = 0;
  for (int i = 0; i < 9; ++i) {
    if (cur == end) fail("truncated");
    unsigned b = *cur++;
    result |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) return result;
  }
  // Nine bytes carry 63 bits, so a tenth has only bit 63 left to fill.
  if (cur == end) fail("truncated");
  unsigned b = *cur++;
  if (b >= 0x80) fail("bad varint");
  return result | static_cast<uint64_t>(b) << 63;
}

// Low seven bits go first: 300 becomes AC 02.
void put_uv(mcvec<unsigned char>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<unsigned char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<unsigned char>(v));
}
void PutUv(std::vector<unsigned char>& out, uint64_t v) { vorn::PutVarint(&out, v); }

MC_TLS McTlsNode* g_mc_tls_list = nullptr;

}  // namespace mc

namespace tv {
MC_TLS long long g_prev_spec[4] = {0, 1, 0, 1};
MC_TLS bool g_fixup = false;
}  // namespace tv

namespace m2 {
MC_TLS double g_cost_scale = 1.0;
MC_TLS double g_i2_tb = 7.0;
MC_TLS uint64_t g_i2_sample = 80000;
MC_TLS uint64_t g_rat_cap = 200000;
MC_TLS bool g_int_tolerant = false;
MC_TLS bool g_text_streams_ready = false;
MC_TLS tv::Hints* g_hints = nullptr;
MC_TLS bool g_table_streams_ready = false;
namespace dtx {
MC_TLS uint64_t g_tok_cap = 0;
MC_TLS double g_kr_scale = 0.0;
MC_TLS uint64_t g_nshared = 0;
MC_TLS bool g_no_rat = false;
}  // namespace dtx
}  // namespace m2

namespace mc {

void ResetState() {
  // The deleter also nulls the owning slot, so the next mc_tls_obj call on it builds a new object.
  while (McTlsNode* node = g_mc_tls_list) {
    g_mc_tls_list = node->next;
    node->deleter(node->owner);
    delete node;
  }
  // These values must match the initialisers above, or a reset thread would plan differently from
  // a new one.
  m2::g_cost_scale = 1.0;
  m2::g_int_tolerant = false;
  m2::g_i2_tb = 7.0;
  m2::g_i2_sample = 80000;
  m2::g_rat_cap = 200000;
  m2::dtx::g_tok_cap = 0;
  m2::dtx::g_kr_scale = 0.0;
  m2::dtx::g_nshared = 0;
  m2::dtx::g_no_rat = false;
  m2::g_table_streams_ready = false;
  m2::g_hints = nullptr;
  m2::g_text_streams_ready = false;
  tv::g_fixup = false;
  tv::g_prev_spec[0] = 0;
  tv::g_prev_spec[1] = 1;
  tv::g_prev_spec[2] = 0;
  tv::g_prev_spec[3] = 1;
}

}  // namespace mc
