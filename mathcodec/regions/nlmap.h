// Region kind 10, newline map: a text whose newlines stand as a spare byte in a re-lined copy
// (markup or serialised records that were all on one line), the copy coded as a text region.
// In mode 1 the copy also holds line feeds of its own, which the inverse drops.
#pragma once

#include <cstdint>

#include "mathcodec/regions/text.h"

namespace m2 {

struct FN : FP {
  int32_t subst = 0;  // the byte that stands for the region's newlines
  int32_t mode = 0;   // 1: the copy holds line feeds that are not the region's
  uint64_t tlen = 0;  // length of the copy
  tv::Frame frame;    // the copy's text program
};

// The re-lining transform of text discovery: false when it does not apply; else the copy, the
// spare byte and the mode. It must be deterministic, since the forward runs it again.
using MarkupTransform = bool (*)(const unsigned char* data, uint64_t n, mcvec<unsigned char>& out, int& subst,
                                 int& mode);
// Stands in for discovery's re-lining in the forward, process-wide (null restores it).
void set_markup_transform(MarkupTransform fn);

struct KindNlMap : Kind {
  using Kind::Kind;
  std::shared_ptr<FP> read(Rd& rd, uint64_t length) const override;
  void write(const FP& params, mcvec<unsigned char>& out) const override;
  // Takes discovery's streams when they are ready; else makes the copy again with the re-lining
  // transform, which must give back the body's spare byte, mode and length, and codes it.
  void forward(const FP& params, const unsigned char* data, uint64_t n,
               mcvec<mcvec<long long>>& streams) const override;
  void inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t n) const override;
};

extern const KindNlMap K_NLMAP;

}  // namespace m2
