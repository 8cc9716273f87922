// Ordering by similarity: the files of a list placed so that files sharing vocabulary follow
// each other, by recursive graph bisection over the words they contain.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace vorn {

// log2(max(x, 1)) in fixed point with 16 fraction bits, truncated.
uint64_t Log2Q16(uint64_t x);

// The sorted, duplicate-free FNV-1a hashes of the runs of at least 4 ASCII letters (folded to
// lower case) in `data`.
std::vector<uint64_t> WordFeatures(const uint8_t* data, size_t len);

// A permutation of 0..n-1 (n = sizes.size()): the new order of the list's positions. `read(i,
// &bytes)` gives file i (false: the file counts as having no words); `keep(i, bytes)`, when not
// empty, receives each file's bytes after use when they are exactly sizes[i] long. Lists of
// fewer than 9 files, and a set cancel flag, give the identity order. Work runs on at most
// `threads` threads, and the order does not depend on their number.
std::vector<uint32_t> OrderBySimilarity(const std::vector<uint64_t>& sizes, int threads,
                                        const std::function<bool(size_t, std::vector<uint8_t>*)>& read,
                                        const std::function<void(size_t, std::vector<uint8_t>&&)>& keep,
                                        const std::atomic<bool>* cancel);

}  // namespace vorn
