/*
 * Builds a program of one raw region, runs a program's regions over consecutive pieces of the data
 * to get their streams, and prices program plus streams in bits.
 */
#include "mathcodec/discover/region_program.h"

#include "mathcodec/plan/cost_model.h"

namespace m2 {

std::shared_ptr<F0> mk_raw() { return std::make_shared<F0>(); }

Prog raw_prog(uint64_t length) {
  Prog prog;
  Region r;
  r.length = length;
  r.kind = 0;
  r.params = mk_raw();
  prog.push_back(std::move(r));
  return prog;
}

mcvec<mcvec<long long>> forward_all(const Prog& prog, const unsigned char* data, uint64_t length) {
  mcvec<mcvec<long long>> streams;
  uint64_t at = 0;
  for (const Region& r : prog) {
    // at never exceeds length here, so the subtraction cannot wrap around, as at + r.length could
    // for a huge region length.
    if (r.length > length - at) fail("program longer than the input");
    kind_of(r.kind).forward(*r.params, data + at, r.length, streams);
    at += r.length;
  }
  if (at != length) fail("program does not cover the input");
  return streams;
}

double est_prog(const Prog& prog, const unsigned char* data, uint64_t length) {
  const mcvec<mcvec<long long>> streams = forward_all(prog, data, length);
  double bits = 0;
  for (const mcvec<long long>& s : streams) bits += scost(s.data(), s.size(), false);
  const double program = static_cast<double>(write_prog(prog).size()) * 8;
  return program + bits;
}

}  // namespace m2
