// The long mutation run over extraction: extract_mutation_run [count] [seed] [budget MiB].
// Prints the tally and every fault; exits 1 when there was one.
#include <cstdio>
#include <cstdlib>

#include "tests/support/extract_mutation.h"

int main(int argc, char** argv) {
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const uint64_t budget = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 32) << 20;
  vorn::testing::ExtractTally t = vorn::testing::RunExtractMutations(count, seed, budget);
  std::printf("runs %llu, extracted %llu, refused %llu (%llu by a block's check), largest peak %llu bytes, slowest %.2f s\n",
              static_cast<unsigned long long>(t.runs), static_cast<unsigned long long>(t.extracted),
              static_cast<unsigned long long>(t.refused), static_cast<unsigned long long>(t.block_failures),
              static_cast<unsigned long long>(t.largest_peak), t.slowest);
  for (const std::string& f : t.faults) std::printf("fault: %s\n", f.c_str());
  return t.faults.empty() ? 0 : 1;
}
