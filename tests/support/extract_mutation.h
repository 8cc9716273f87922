// Mutation runs of extraction: real archives with bytes flipped, changed, cut, inserted or
// deleted go through Decompress into a writer that keeps nothing. Every outcome must be a
// success or a clean refusal with one of extraction's messages, without a crash, a hang or
// more memory than the budget and the archive's own blocks justify.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::testing {

struct ExtractTally {
  uint64_t runs = 0;
  uint64_t extracted = 0;
  uint64_t refused = 0;
  uint64_t block_failures = 0;  // refused with a block's "failed to decode" or "checksum mismatch"
  uint64_t largest_peak = 0;    // most heap bytes held by one extraction (0 where not seen)
  double slowest = 0;           // seconds
  std::vector<std::string> faults;
};

// The archives mutations start from: compressed real files with every available codec, and
// archives with duplicates, links, empty files, rebuilt files and a whole-file filter.
std::vector<std::vector<uint8_t>> ExtractSeeds();

// `count` mutated extractions with the given seed, with `budget` bytes of memory.
ExtractTally RunExtractMutations(uint64_t count, uint64_t seed, uint64_t budget);

}  // namespace vorn::testing
