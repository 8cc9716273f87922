// What a frequency table and the symbols coded under it cost, and the choice of table: all in
// bits as double, computed in a fixed order over the deterministic log2 so that the same input
// always yields the same choices.
#pragma once

#include <cstdint>

#include "mathcodec/engine/stream_plan.h"

namespace mc {

// Scales n counts to frequencies summing to 2^log; a present symbol keeps at least 1. Fails
// "alphabet too large for the table" when no such table exists.
void normalize(const unsigned long long* counts, uint64_t n, int log, mcvec<unsigned int>& out);

}  // namespace mc

namespace tv {

// Every entry but the largest reduced to k + 1 significant bits (rounded), the largest taking the
// rest of 2^log; false when the others already reach 2^log.
bool quant_freq(const mcvec<unsigned int>& in, int k, int log, mcvec<unsigned int>& out);

// Bits hp_table writes for the table.
double table_cost(const mcvec<unsigned int>& q, unsigned add);

// Sum over the symbols of count * (log - log2(freq)).
double ent_bits_t(const unsigned long long* counts, const mcvec<unsigned int>& q, int log);

// Bucket histogram of values: 81 counts and the total of extra raw bits.
struct BucketHist {
  unsigned long long h[81] = {};
  uint64_t extra = 0;
  void add(long long v, uint64_t times = 1);
};

// The best buckets plan of a stream of `count` values with smallest value min and largest max
// for its bucket histogram (at least one bucket used); returns its cost in bits.
double best_bucket_plan(const unsigned long long* h, uint64_t extra, uint64_t count, long long min, long long max,
                        SPlan& plan);

}  // namespace tv
