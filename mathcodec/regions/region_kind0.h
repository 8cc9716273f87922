// The three simplest region kinds, served by one kind class:
//   raw (0): one value per byte;
//   record (1): fixed-width records; chosen byte ranges of each record (slots) are read as
//     integers or floats and pass through their stage lists, the bytes no slot covers are coded
//     column by column, and the bytes after the last whole record form a tail;
//   image (2): a grid of 1-, 2- or 4-byte samples, `width` to a row, coded as prediction
//     residuals, then the tail.
#pragma once

#include <cstdint>
#include <memory>

#include "mathcodec/columns/record_stages.h"
#include "mathcodec/engine/region.h"

namespace m2 {

struct Slot {
  uint64_t offset = 0;  // first byte within the record
  int32_t size = 1;     // 1, 2, 4 or 8
  int32_t type = 0;     // 1 signed integer, 2 IEEE float, other values unsigned integer
  int32_t order = 0;    // 0 little-endian, other values big-endian
  mcvec<Stage> stages;
};

struct Frame {
  int32_t tag = 0;        // 0 raw, 1 record, 2 image
  uint64_t width = 0;     // record width in bytes, or samples per image row
  mcvec<Slot> slots;      // record only
  int32_t sample_size = 2;
  int32_t sample_type = 0;
  int32_t sample_order = 0;
  int32_t predictor = 0;
};

struct F0 : FP {
  Frame frame;
};

struct Kind0 : Kind {
  using Kind::Kind;
  std::shared_ptr<FP> read(Rd& rd, uint64_t length) const override;
  void write(const FP& params, mcvec<unsigned char>& out) const override;
  void forward(const FP& params, const unsigned char* data, uint64_t n,
               mcvec<mcvec<long long>>& streams) const override;
  void inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t n) const override;
};

extern const Kind0 K_RAW;
extern const Kind0 K_RECORD;
extern const Kind0 K_IMAGE;

// Parameters of a region of one of these kinds.
std::shared_ptr<FP> make_f0(const Frame& frame);

}  // namespace m2

namespace mc {

// The slot's value from each of `rows` records of `width` bytes into col (which has rows values).
void read_slot(const unsigned char* data, uint64_t width, uint64_t rows, const m2::Slot& slot, mcvec<long long>& col);
// Stores the low bits of every value into its record's slot.
void write_slot(unsigned char* data, uint64_t width, uint64_t rows, const m2::Slot& slot, const mcvec<long long>& col);
// The record positions no slot covers, ascending.
mcvec<int32_t> free_cols(const m2::Frame& frame);

}  // namespace mc
