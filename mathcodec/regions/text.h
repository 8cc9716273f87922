// Region kind 8, text: lines described by a text program. Each line belongs to a class; a
// coded class prints its lines from literal parts and value columns, a raw class keeps its line
// bytes. Lines form groups (closed by the separator class), each group a shape of runs of one
// class whose line counts come from the shape, from a class's "runs" stream or from a value of
// another class (a link). The bytes after the last line feed are the tail.
#pragma once

#include <cstdint>

#include "mathcodec/columns/class_emission.h"
#include "mathcodec/columns/text_program.h"
#include "mathcodec/engine/region.h"

namespace tv {

// The streams of a text with its program and discovery's hints, in the order decode_frame
// takes them. Fails when the hints do not fit the text, a line does not parse as its class, or
// the program could not give the text back (a class with lines missing from the class order, a
// slot left out of its class's column order, a run count without a "runs" stream).
Streams forward_frame(const Frame& frame, const Hints& hints, const unsigned char* data, uint64_t len);

// Per class, the link that gives the line counts of its link-counted runs: the last one naming
// it (null for none).
mcvec<const Link*> last_links(const Frame& f);

// The group tables of a text's classes with lines (one entry per group each) have at most
// this many entries together: about one per byte of the region. Texts of records keep them far
// below that (a group holds many bytes, and a record few classes).
inline uint64_t group_table_cap(uint64_t len) { return len + (1u << 16); }

// Rebuilds the text from its streams into `out`; every byte it produces is counted against the
// frame's length first. The caller checks the final length.
void decode_frame(const Frame& frame, Src& src, mcvec<unsigned char>& out);

}  // namespace tv

namespace m2 {

struct FT : FP {
  tv::Frame frame;
};

// The streams discovery computed for the region it has just chosen, taken by the next text or
// newline-map forward on this thread (`g_text_streams_ready` says they are there).
mcvec<mcvec<long long>>& text_stream_cache();
// Moves the cached streams to the end of `streams` when they are ready; false when they are not.
bool take_cached_text_streams(mcvec<mcvec<long long>>& streams);

struct KindText : Kind {
  using Kind::Kind;
  std::shared_ptr<FP> read(Rd& rd, uint64_t length) const override;
  // Text bodies are written by discovery and kept with the region: fails.
  void write(const FP& params, mcvec<unsigned char>& out) const override;
  void forward(const FP& params, const unsigned char* data, uint64_t n,
               mcvec<mcvec<long long>>& streams) const override;
  void inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t n) const override;
};

extern const KindText K_TEXT;

}  // namespace m2
