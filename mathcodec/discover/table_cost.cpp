/*
 * Codes the same leading rows twice, once as a table region and once as text, and compares the
 * packed sizes. table_prefix picks the byte length both sides share, and each cost function then
 * builds and packs real streams but returns only their size. A cost of 0 means that no result was
 * obtained, and the comparison treats it as missing, not as cheap.
 */
#include "mathcodec/discover/table_cost.h"

#include <cstring>

#include "mathcodec/columns/program_writer.h"
#include "mathcodec/discover/region_program.h"
#include "mathcodec/discover/table_frame.h"
#include "mathcodec/discover/text_discovery.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/engine/stream_packer.h"

namespace m2::dtx {

namespace {

constexpr double kTableMargin = 0.99;

}  // namespace

uint64_t table_prefix(const unsigned char* sample, uint64_t n, const TableLayout& layout, uint64_t rows) {
  uint64_t p = 0;
  for (uint64_t r = 0; r < rows && p < n; ++r) {
    uint64_t next = 0;
    if (table_count(sample, n, p, layout.delim, layout.quote, layout.crlf, next) != 0) {
      p = next;
      continue;
    }
    const void* nl = std::memchr(sample + p, '\n', static_cast<size_t>(n - p));
    p = nl ? static_cast<uint64_t>(static_cast<const unsigned char*>(nl) - sample) + 1 : n;
  }
  return p;
}

uint64_t table_prefix_cost(const TF& tf, const unsigned char* rows, uint64_t n) {
  TF copy = tf;
  copy.flags = tf.flags & 1u;
  TParsed parsed;
  if (!table_parse(copy, rows, n, parsed, 0)) return 0;
  mcvec<mcvec<long long>> streams;
  {
    FixupSwitch fixup;
    try {
      // Works on the copy, so separators replaced here do not reach the caller's frame.
      table_fix_terms(copy, parsed);
      table_emit(copy, parsed, streams, &copy.frame);
    } catch (const std::exception&) {
      streams.clear();
    }
  }
  mcvec<unsigned char> prog;
  write_table_prog(prog, copy, wr_text_body(copy.frame));
  // The program goes in front as stream 0, the place discover_table_impl gives it too.
  streams.insert(streams.begin(), mcvec<long long>(prog.begin(), prog.end()));
  static const char kMagic[] = "MCP2";
  const mcvec<unsigned char> magic(kMagic, kMagic + 4);
  return tv::pack_vec(magic, streams, n, nullptr, nullptr, nullptr).size();
}

uint64_t text_prefix_cost(const unsigned char* first_line, uint64_t h, const unsigned char* rows, uint64_t n) {
  mcvec<unsigned char> text(first_line, first_line + h);
  text.insert(text.end(), rows, rows + n);
  uint64_t cost = 0;
  try {
    Prog prog;
    if (discover_text(text.data(), text.size(), prog)) {
      const mcvec<mcvec<long long>> streams = forward_all(prog, text.data(), text.size());
      cost = pack2(prog, streams, nullptr, nullptr, nullptr).size();
    }
  } catch (const std::exception&) {
    cost = 0;
  }
  g_hints = nullptr;
  // With h = 100 a cost of 1000 becomes 950, while a cost of 80 stays. The cost > h test keeps the
  // result above 0, which would read as missing.
  if (cost > 0 && cost > h) cost -= h / 2;
  return cost;
}

bool table_beats_text(uint64_t table, uint64_t text) {
  // A text cost of 1000 lets a table of 980 stay and turns one of 995 away.
  return !(table > 0 && text > 0 && static_cast<double>(table) > kTableMargin * static_cast<double>(text));
}

}  // namespace m2::dtx
