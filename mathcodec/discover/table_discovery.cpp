/*
 * Runs the trial as a chain of stages, and most of them can reject the segment: layout, row
 * sample, a first parse with whole cells, screens on those cells, then templates and column
 * planning on a second parse. A simple table must also pass a coded comparison with text before
 * the whole body is parsed and emitted. One TF carries the frame from stage to stage, and the
 * sample and its first parse must stay in step, because planning uses both.
 */
#include "mathcodec/discover/table_discovery.h"

#include <memory>
#include <string>
#include <utility>

#include "mathcodec/columns/program_writer.h"
#include "mathcodec/columns/template_parts.h"
#include "mathcodec/discover/column_templates.h"
#include "mathcodec/discover/region_program.h"
#include "mathcodec/discover/table_columns.h"
#include "mathcodec/discover/table_cost.h"
#include "mathcodec/discover/table_frame.h"
#include "mathcodec/discover/table_layout.h"
#include "mathcodec/discover/table_screen.h"
#include "mathcodec/regions/table.h"

namespace m2::dtx {

namespace {

constexpr uint64_t kSimpleRows = 1536;  // rows a simple table is sampled and compared on
constexpr uint64_t kMinRows = 64;
constexpr double kRawShare = 0.05;  // raw lines a table may hold among its sampled rows
constexpr int32_t kTableKind = 12;

// The first parse: one token slot per column.
bool first_parse(TF& tf, const RowSample& sample, TParsed& out) {
  // With a single token slot per column, each cell arrives as one whole string in tokens[0] of
  // class 3 + c, where plan_columns picks it up.
  tv::Fmt token;
  token.kind = 2;
  token.align = 1;
  token.lead0 = 1;
  mcvec<mcvec<tv::Part>> templates(tf.cols);
  for (auto& t : templates) tpl_slot(t, token);
  table_frame(tf, templates);
  out = TParsed();
  return table_parse(tf, sample.bytes.data(), sample.bytes.size(), out, 0);
}

// Column templates from the first parse's cells, the second parse of the sample with them, and
// the columns planned on it under the planning settings; false when the sample does not parse
// or the planned frame has no coding order.
bool plan_columns(TF& tf, const TParsed& first, const RowSample& sample, uint64_t n, TParsed& second) {
  mcvec<mcvec<std::string>> cells;
  mcvec<mcvec<tv::Part>> templates;
  for (uint64_t c = 0; c < tf.cols; ++c) {
    cells.push_back(first.classes[3 + c].tokens[0]);
    templates.push_back(col_template(cells.back()));
  }
  table_frame(tf, templates);
  if (!table_parse(tf, sample.bytes.data(), sample.bytes.size(), second, 0)) return false;
  const auto sand = std::make_unique<Sand>();
  sand->frame = tf.frame;
  table_setup_rows(tf, second.row_kinds, second.layout_flags, &second.states, sand->fwd.dec, true);
  // The argument is body bytes per sample byte: a body of 10,000,000 and a sample of 500,000 give
  // 20. The divisor is not zero, since the caller has already required kMinRows parsed rows. The
  // object has to live through the planning call below.
  TablePlanning settings(static_cast<double>(n) / static_cast<double>(sample.bytes.size()));
  if (!plan_table_columns(*sand, second, cells)) return false;
  tf.frame = sand->frame;
  return true;
}

}  // namespace

bool discover_table_impl(const unsigned char* data, uint64_t len, Prog& prog) {
  TableLayout layout;
  if (!table_layout(data, len, layout)) return false;
  const uint64_t h = layout.header;
  const unsigned char* body = data + h;
  // Cannot wrap: table_layout accepts only segments with at least kMinBody bytes after the first
  // line.
  const uint64_t n = len - h;
  RowSample sample;
  sample_rows(body, n, layout, table_sample_size(layout.cols), sample);

  auto tf = std::make_shared<TF>();
  tf->version = 1;
  tf->delim = static_cast<uint32_t>(layout.delim);
  tf->quote = static_cast<uint32_t>(layout.quote);
  tf->flags = layout.crlf ? 1u : 0u;
  tf->cols = layout.cols;
  TParsed first;
  if (!first_parse(*tf, sample, first)) return false;
  const CellStats stats = cell_stats(first, layout.cols);
  if (stats.simple && first.row_kinds.size() > kSimpleRows) {
    // The smaller sample replaces the bytes, so the first parse is repeated to match them. The
    // stats are not recomputed and still describe the larger sample.
    sample_rows(body, n, layout, kSimpleRows, sample);
    if (!first_parse(*tf, sample, first)) return false;
  }
  const uint64_t rows = first.row_kinds.size();
  uint64_t raw = 0;
  for (long long k : first.row_kinds) raw += k == 1;
  // Row kind 1 is a raw line. Of 64 rows, 3 raw ones pass (the limit is 3.2) and 4 do not.
  if (rows < kMinRows || static_cast<double>(raw) > kRawShare * static_cast<double>(rows)) return false;
  if (stats.narrow && high_precision_table(first, layout.cols)) return false;

  TParsed second;
  if (!plan_columns(*tf, first, sample, n, second)) return false;

  if (stats.simple) {
    const uint64_t prefix = table_prefix(sample.bytes.data(), sample.bytes.size(), layout, kSimpleRows);
    const uint64_t table = table_prefix_cost(*tf, sample.bytes.data(), prefix);
    const uint64_t text = text_prefix_cost(data, h, sample.bytes.data(), prefix);
    if (!table_beats_text(table, text)) return false;
  }

  const bool final_lf = n > 0 && body[n - 1] == '\n';
  // Bit 2 records that the body does not end in '\n'.
  tf->flags = (layout.crlf ? 1u : 0u) | (final_lf ? 0u : 2u);
  TParsed parsed;
  // A whole sample of exactly n bytes is the body itself, so its parse can be reused. When the
  // body lacks a final '\n', sample_rows has appended one, and the body needs a parse of its own.
  if (sample.whole && n > 0 && sample.bytes.size() == n && final_lf && !second.row_kinds.empty())
    parsed = std::move(second);
  else if (!table_parse(*tf, body, n, parsed, 0))
    return false;
  tf->rows = parsed.row_kinds.size();
  tf->has_prog = true;
  // Slot 0 is held for the program bytes, which are filled in after the emit.
  mcvec<mcvec<long long>> streams(1);
  {
    FixupSwitch fixup;
    // Repeated on the full parse because the body can hold separator bytes the sample did not. It
    // must come before both the emit and the program, so that they agree on the separator.
    table_fix_terms(*tf, parsed);
    table_emit(*tf, parsed, streams, &tf->frame);
  }
  tf->prog.clear();
  write_table_prog(tf->prog, *tf, wr_text_body(tf->frame));
  streams[0].assign(tf->prog.begin(), tf->prog.end());

  // No rejection follows this point, so prog is replaced only for a segment that is taken.
  prog.clear();
  Region head;
  head.length = h;
  head.kind = 0;
  head.params = mk_raw();
  prog.push_back(std::move(head));
  Region table;
  table.length = n;
  table.kind = kTableKind;
  table.body = {1};
  table.params = std::move(tf);
  prog.push_back(std::move(table));
  table_stream_cache() = std::move(streams);
  g_table_streams_ready = true;
  return true;
}

}  // namespace m2::dtx
