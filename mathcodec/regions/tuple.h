// Region kind 9, tuples: a chain of binary records, each a tag, a one- or two-byte length,
// extension bytes that depend on the tag, a payload of fixed binary fields, fixed character
// fields and length-prefixed texts, and padding to an alignment. Header and extension bytes are
// coded as residuals against predicted bytes, the payload's segments as columns of the text
// program's column model; records the segments do not describe are kept whole.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "mathcodec/columns/column_decoder.h"
#include "mathcodec/columns/text_program.h"
#include "mathcodec/engine/region.h"

namespace m2 {

// One binary field of a segment: `size` bytes (1, 2, 4 or 8) at `off`, little-endian.
struct TFld {
  uint64_t off = 0;
  uint64_t size = 0;
  int32_t code = 0;
};

// One payload segment: 0 binary fields, 1 character fields, 2 a length-prefixed text.
struct TSeg {
  int32_t seg_kind = 0;
  uint64_t seg_width = 0;
  mcvec<TFld> fields;
  mcvec<std::pair<uint64_t, uint64_t>> cfields;  // offset and length
};

struct FTu : FP {
  int32_t tag_width = 0;
  int32_t len_width = 1;
  int32_t big_endian = 0;
  uint64_t rec_align = 1;
  std::map<std::string, int32_t> tag_ext;
  std::map<std::pair<int32_t, int32_t>, int32_t> hdr_pred;  // (byte, phase) -> predicted byte
  std::map<std::pair<int32_t, int32_t>, int32_t> ext_pred;
  mcvec<TSeg> segs;
  tv::Frame frame;  // class i parses segment i
};

struct KindTuple : Kind {
  using Kind::Kind;

  struct Rec {
    uint64_t start = 0;
    uint64_t end = 0;  // after the padding
    uint64_t payload_len = 0;
    uint64_t ext_len = 0;
  };

  // Fails "truncated", "tuple: bad layout", "tuple: bad segment count", "tuple: bad field",
  // "tuple: bad character field", "tuple: literal past the program", "bad tuple segment kind",
  // and "tuple: unsupported slot" for slots whose streams the tuple coding has no place for
  // (dictionary tokens, float print modes).
  std::shared_ptr<FP> read(Rd& rd, uint64_t length) const override;
  // Tuple bodies are written by discovery and kept with the region: fails.
  void write(const FP& params, mcvec<unsigned char>& out) const override;
  void forward(const FP& params, const unsigned char* data, uint64_t n,
               mcvec<mcvec<long long>>& streams) const override;
  void inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t n) const override;

  // The record chain from offset 0; `consumed` is the end of its last record (0 when none).
  static void records(const FTu& tu, const unsigned char* data, uint64_t len, mcvec<Rec>& out, uint64_t& consumed);
};

extern const KindTuple K_TUPLE;

}  // namespace m2
