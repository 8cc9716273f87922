// Our reader of the sequences section of a compressed zstd block (RFC 8878): the section
// header, the predefined, repeated-symbol, described and repeated tables, and the backward bit
// stream of literal lengths, match lengths and offsets with the repeat offsets. The tables and
// the repeat offsets carry over from block to block of one frame, as in zstd's decoder. The
// section is untrusted: every table and count is checked, and a damaged section is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/zstd/fse_table.h"

namespace vorn::zstd {

// One decoded sequence: `literals` bytes copied from the literals, then `match` bytes copied
// from `offset` bytes back in the output.
struct Sequence {
  uint32_t literals = 0;
  uint32_t match = 0;
  uint64_t offset = 0;
};

// Receives the sequences in order; false stops the walk as a failure.
using SequenceSink = bool (*)(void* opaque, const Sequence& sequence);

// The state of one frame's sequences sections, fresh at the start of a frame.
class SequenceReader {
 public:
  SequenceReader();
  // Reads the sequences section of one block (the bytes after its literals section) and hands
  // each sequence to `sink`. False for a damaged section or when the sink refuses; the state
  // is then no longer usable.
  bool Walk(const uint8_t* section, size_t size, SequenceSink sink, void* opaque);

 private:
  bool ReadTable(int mode, int kind, const uint8_t*& at, const uint8_t* end);

  FseTable tables_[3];  // literal lengths, offsets, match lengths
  bool tables_set_ = false;
  uint64_t repeat_[3] = {1, 4, 8};
};

}  // namespace vorn::zstd
