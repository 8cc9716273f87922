// Mutation runs over real archives: random bit flips, byte changes, cuts, insertions and
// deletions, each opened and listed, with every outcome checked: a refusal must carry one of
// the reader's messages, an opened archive must be consistent with the file, and no call may
// hold more memory than the file can justify.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::testarchive {

struct MutationTally {
  uint64_t runs = 0;
  uint64_t opened = 0;     // opened from the front
  uint64_t from_copy = 0;  // opened from the copy in the end record
  uint64_t refused = 0;
  uint64_t largest_peak = 0;   // most bytes held by one open
  double largest_ratio = 0;    // most bytes held by one open, per byte of the file
  std::vector<std::string> faults;  // what went wrong, one line per faulty run
};

// The archives that mutations start from, written with the container's writers.
std::vector<std::vector<uint8_t>> MutationSeeds();

// Opens and lists one (mutated) archive and records the outcome in the tally.
void OpenAndCheck(const std::vector<uint8_t>& archive, MutationTally* tally);

// `count` runs with the given seed over all seeds' mutations.
MutationTally RunMutations(uint64_t count, uint64_t seed);

}  // namespace vorn::testarchive
