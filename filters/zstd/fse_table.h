// Finite-state entropy decoding tables of zstd's sequences section: read from a table
// description, or made from a predefined distribution or a single repeated symbol. The
// description is untrusted: every count and every accuracy is checked against its limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::zstd {

struct FseEntry {
  uint8_t symbol = 0;
  uint8_t bits = 0;       // bits read for the next state
  uint32_t baseline = 0;  // added to those bits
};

struct FseTable {
  int accuracy = 0;  // log2 of the number of states
  std::vector<FseEntry> states;
};

// Builds the table of a normalised distribution: `counts` per symbol, -1 for "less than one",
// summing to 1 << accuracy. False for a distribution that does not fill the table exactly.
bool BuildFseTable(const std::vector<int16_t>& counts, int accuracy, FseTable* table);

// A table whose only state yields `symbol` and reads no bits.
void RepeatedSymbolTable(uint8_t symbol, FseTable* table);

// Reads a table description from the front of `data` (at most `size` bytes): symbols up to
// `max_symbol`, accuracy at most `max_accuracy`. Returns the bytes it used, 0 when the
// description is damaged or runs past `size`.
size_t ReadFseTable(const uint8_t* data, size_t size, int max_symbol, int max_accuracy, FseTable* table);

}  // namespace vorn::zstd
