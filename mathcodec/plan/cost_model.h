// The planners' yardstick: the estimated bits of one int64 stream once the stream coder has coded
// it, as the cheaper of a model of its symbol mode and one of its bucket mode, and the exact
// order-0 cost in fixed point. Every logarithm is dmath's, and every sum runs in a fixed order,
// so that ties between candidates fall the same way on every machine. The estimates only steer
// choices; nothing stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mathcodec/engine/engine_base.h"

namespace m2 {

// Estimated bits of coding values[0..n) as one stream; `bytes` prices the value alphabet as
// spanning at least 256 symbols. An empty stream costs 1 bit.
double scost(const long long* values, size_t n, bool bytes);

// Bits of coding the symbols whose distinct values occur counts[0], counts[1], ... times (a zero
// count stands for no symbol), drawn from span + 1 consecutive values (at least 256 with
// `bytes`): entropy, frequency table, alphabet and a fixed header.
double bits_tail(const mcvec<uint32_t>& counts, uint64_t span, bool bytes);

// An open-addressing counter of int64 keys, one per thread (g_ctr_p). reset(n) prepares it for at
// most n additions; `used` lists the claimed slots in order of first occurrence. scost and
// distinct_count reuse it: read it before calling them.
struct Counter {
  mcvec<long long> keys;
  mcvec<uint32_t> counts;
  mcvec<uint32_t> stamps;  // a slot is occupied when its stamp is the epoch
  uint32_t epoch = 0;
  uint64_t capacity = 0;
  uint64_t mask = 0;
  std::vector<uint64_t> used;

  void reset(size_t n);
  void add(long long key);
};
extern MC_TLS Counter* g_ctr_p;

// The thread's counter.
Counter& counter();

// Number of distinct values of a column.
size_t distinct_count(const mcvec<long long>& column);

namespace dtx {
// n * log2 n in 1/65536 bit (wrapping 64-bit product of n and tv::lgq(n)).
uint64_t nlogn_q(uint64_t n);
// Order-0 entropy in bits of a column of values from 0 to max_value, counted in fixed point;
// a value out of that range fails "index out of range".
double h0_bits(const mcvec<long long>& column, size_t max_value);
}  // namespace dtx

}  // namespace m2
