// The table forward: the region parsed into rows and cells, the row, cell-state and raw classes
// made from the parse, and every class emitted in the frame's class order, after the program
// stream of a version-1 program.
#include "mathcodec/regions/table.h"

namespace m2 {

namespace {

MC_TLS mcvec<mcvec<long long>>* g_table_streams_p = nullptr;
MC_TLS tv::Hints* g_table_hints_p = nullptr;

size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

// A parsed class of number columns without negative zeros, exceptions or tokens.
tv::ParsedClass numbers(const mcvec<mcvec<long long>>& values, size_t rows) {
  tv::ParsedClass pc(values.size(), 0);
  pc.values = values;
  for (auto& z : pc.neg_zero) z.assign(rows, 0);
  return pc;
}

}  // namespace

mcvec<mcvec<long long>>& table_stream_cache() { return mc_tls_obj(g_table_streams_p); }

void table_emit(const TF& tf, TParsed& parsed, mcvec<mcvec<long long>>& streams, tv::Frame* fitting) {
  const tv::Frame& frame = tf.frame;
  const size_t nc = frame.classes.size();
  const tv::Hints& hints = mc_tls_obj(g_table_hints_p);
  tv::Fwd fwd;
  fwd.fitting = fitting;
  table_setup_rows(tf, parsed.row_kinds, parsed.layout_flags, &parsed.states, fwd.dec, false);
  const size_t rows = parsed.row_kinds.size();
  parsed.classes.resize(nc);
  parsed.classes[0] = numbers({parsed.row_kinds, parsed.layout_flags}, rows);
  parsed.classes[1] = numbers(parsed.states, parsed.states.empty() ? 0 : parsed.states[0].size());
  parsed.classes[2] = tv::ParsedClass(1, 0);
  parsed.classes[2].tokens[0] = parsed.raw;
  for (size_t c = 3; c < nc; ++c)
    if (parsed.classes[c].values.size() != frame.classes[c].slot_parts.size()) fail("table: class columns");
  tv::Streams out;
  for (int32_t c : frame.order)
    tv::emit_class(frame, hints, c, parsed.classes[idx(c)], fwd.dec.class_rows[idx(c)], fwd, out);
  for (auto& s : out) streams.push_back(std::move(s));
}

void KindTable::forward(const FP& params, const unsigned char* data, uint64_t n,
                        mcvec<mcvec<long long>>& streams) const {
  if (g_table_streams_ready) {
    mcvec<mcvec<long long>>& cache = table_stream_cache();
    for (auto& s : cache) streams.push_back(std::move(s));
    cache.clear();
    g_table_streams_ready = false;
    return;
  }
  const TF& tf = static_cast<const TF&>(params);
  if (!tf.has_prog) fail("table: forward needs the program");
  if (tf.version == 1) {
    mcvec<long long> prog(tf.prog.begin(), tf.prog.end());
    streams.push_back(std::move(prog));
  }
  TParsed parsed;
  // The inverse rebuilds exactly `rows` rows, so a program of 0 rows fits only an empty parse.
  if (!table_parse(tf, data, n, parsed, tf.rows) || parsed.row_kinds.size() != tf.rows)
    fail("table: the region does not parse");
  table_emit(tf, parsed, streams);
}

}  // namespace m2
