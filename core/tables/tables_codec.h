// The tables codec (id 10, "tables"): the archive's own index (the header tables body, or an
// end record) split into the columns of the column model, each column coded on its own with
// the cheapest of raw, rANS order 0 or 1, "bsc-e2", constant and "zstd-15". Its output is
// proved by decoding it before it is handed out. The readers reach the decoder through
// DecoderFor(10); tables::MakeTablesCodec (core/codec.h) makes the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::tables {

// Column methods as stored in the payload.
enum Method : uint8_t {
  kRaw = 0,
  kRansOrder0 = 1,
  kRansOrder1 = 2,
  kBsc = 3,
  kConstant = 4,
  kZstd = 5,
};

// What one column record of a payload holds.
struct StreamStat {
  std::string name;
  uint64_t raw_length = 0;
  uint64_t bytes = 0;  // the record in the payload: method byte, length fields and coded bytes
  int method = 0;
};

// Appends the payload of n bytes to `out`: the header tables body, or with `end_record` an
// end record's content. With `bsc_surcharge` "bsc-e2" must beat the other methods by a
// quarter of its cost to be chosen. `stats`, when given, receives one line per column
// record. False (and `out` unchanged) for an empty input, one the column model does not take,
// or a payload that does not decode back to the input.
bool Encode(const uint8_t* data, size_t n, bool end_record, bool bsc_surcharge, std::vector<uint8_t>* out,
            std::vector<StreamStat>* stats);

// Rebuilds exactly `len` bytes into `out` from a payload; false for any malformed payload.
bool Decode(const uint8_t* payload, size_t n, uint8_t* out, size_t len);

}  // namespace vorn::tables
