// The long mutation run over the container reader: open_mutation_run [count] [seed].
// Prints the tally and every fault; exits 1 when there was one.
#include <cstdio>
#include <cstdlib>

#include "tests/support/open_mutation.h"

int main(int argc, char** argv) {
  uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  vorn::testarchive::MutationTally t = vorn::testarchive::RunMutations(count, seed);
  std::printf("runs %llu, opened %llu, from copy %llu, refused %llu, largest peak %llu bytes (%.1f x the file)\n",
              static_cast<unsigned long long>(t.runs), static_cast<unsigned long long>(t.opened),
              static_cast<unsigned long long>(t.from_copy), static_cast<unsigned long long>(t.refused),
              static_cast<unsigned long long>(t.largest_peak), t.largest_ratio);
  for (const std::string& f : t.faults) std::printf("fault: %s\n", f.c_str());
  return t.faults.empty() ? 0 : 1;
}
