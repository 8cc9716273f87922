#include "mathcodec/plan/stage_sandbox.h"

namespace m2 {

MC_TLS Sandbox* g_sandbox_p = nullptr;

Sandbox::Sandbox() : src(zeros, zeros, zeros) {
  fwd.dec.frame = &frame;
  fwd.dec.src = &src;
}

void Sandbox::ref(int cls, int slot, const mcvec<long long>& column) {
  if (cls < 0 || slot < 0) mcvec<int>::out_of_range();
  auto& table = fwd.dec.cols;
  const size_t c = static_cast<size_t>(cls), s = static_cast<size_t>(slot);
  if (table.size() <= c || table[c].size() <= s) {
    mcvec<long long> copy = column;  // growing the table may move the column it is given
    if (table.size() <= c) table.resize(c + 1);
    if (table[c].size() <= s) table[c].resize(s + 1);
    table[c][s] = std::move(copy);
  } else if (&table[c][s] != &column) {
    table[c][s] = column;
  }
  // Columns derived from the table are cached per key; a new reference column outdates them.
  fwd.dec.key_cache.clear();
}

Sandbox& sandbox() { return mc_tls_obj(g_sandbox_p); }

}  // namespace m2
