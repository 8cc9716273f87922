// The predictions of the two floating-point stages: the product of two columns (tag 15) and an
// expression of other columns rounded to the slot's decimals (tag 17). Both directions form them
// with the same software float, so a prediction never differs between encoder and decoder.
#include "mathcodec/columns/column_decoder.h"
#include "mathcodec/columns/expr_eval.h"
#include "mathcodec/columns/keyrank_table.h"
#include "mathcodec/engine/soft_float.h"

namespace tv {

namespace {

using u64 = uint64_t;

// A binary32 pattern in the low bits, widened exactly; a NaN is made quiet.
u64 widen_quiet(long long v) {
  u64 d = mcf::widen32(static_cast<uint32_t>(v));
  if (mcf::is_nan64(d)) d |= mcf::kQuiet64;
  return d;
}

}  // namespace

void Decoder::fprod_pred(const TStage& s, size_t n, Col& out) {
  if (s.keys.size() < 2) mcvec<int>::out_of_range();
  const Col& A = rI(s.keys[0]);
  const mcvec<unsigned long long>& B = rD(s.keys[1]);
  if (A.size() < n || B.size() < n) mcvec<int>::out_of_range();
  out.resize_uninit(n);
  for (size_t i = 0; i < n; ++i) {
    const u64 a = s.width == 32 ? widen_quiet(A[i]) : static_cast<u64>(A[i]);
    const u64 p = mcf::mul(a, B[i]);
    out[i] = s.width == 32 ? static_cast<int32_t>(mcf::narrow64(p)) : static_cast<long long>(p);
  }
}

void Decoder::expr_pred(const TStage& s, Col& out) {
  mcvec<Bits> leaves;
  for (const TLeaf& l : s.leaves) {
    const Key& k = s.keys[static_cast<size_t>(static_cast<uint32_t>(l.key))];
    Bits col;
    if (l.kind == 1) {
      col = rD(k);
    } else {
      const Col& K = rI(k);
      if (l.kind == 3) table_of(l.table);
      col.resize_uninit(K.size());
      if (l.kind == 0) {
        const u64 P = l.prec > 0 ? pow10_bits(l.prec) : 0;
        for (size_t i = 0; i < K.size(); ++i) col[i] = l.prec > 0 ? mcf::div(mcf::from_int(K[i]), P) : mcf::from_int(K[i]);
      } else {
        for (size_t i = 0; i < K.size(); ++i) col[i] = l.prec == 32 ? widen_quiet(K[i]) : static_cast<u64>(K[i]);
      }
    }
    leaves.push_back(std::move(col));
  }
  const Bits P = evb(s.nodes, static_cast<int>(s.nodes.size()) - 1, leaves);
  out.resize_uninit(P.size());
  for (size_t i = 0; i < P.size(); ++i) {
    int64_t q = 0;
    quant1b(P[i], s.decimals, s.qmode, q);
    out[i] = q;
  }
}

}  // namespace tv
