// The table program: its bytes, and the checks that make a frame a table's frame, so that the
// parser, the emitter and the inverse can rely on the class shapes.
#include "mathcodec/regions/table.h"

namespace m2 {

namespace {

uint8_t byte_of(Rd& rd) {
  if (rd.cur >= rd.end) fail("truncated");
  return *rd.cur++;
}

size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

bool numbers_only(const tv::Cls& c) {
  for (const tv::Part& p : c.parts)
    if (p.lit || p.slot.kind == 2) return false;
  return true;
}

void check_frame(const TF& tf) {
  const tv::Frame& f = tf.frame;
  const size_t C = f.classes.size();
  // The reader has already held cols to 1..100000, so the sum cannot wrap; 3 columns need 6
  // classes. This test comes first because the next ones index classes 0 to 2.
  if (C != tf.cols + 3) fail("table: class count");
  if (f.classes[0].slot_parts.size() != 2 || f.classes[1].slot_parts.size() != tf.cols ||
      f.classes[2].slot_parts.size() != 1)
    fail("table: class shapes");
  // Kind 2 is a token slot. The forward builds these two classes from number columns alone and the
  // inverse reads them back as numbers.
  if (!numbers_only(f.classes[0]) || !numbers_only(f.classes[1])) fail("table: row classes hold numbers only");
  const tv::Cls& raw = f.classes[2];
  if (raw.parts.size() != 1 || raw.parts[0].lit || raw.parts[0].slot.kind != 2)
    fail("table: the raw class is one token");
  if (f.order.size() != C || f.order[0] != 0) fail("table: class order");
  // C entries in range with none repeated make a permutation: with C = 4, the order 0, 1, 1, 3
  // fails at the second 1. Class 0 leads because its kinds and flags decide how many rows other
  // classes have.
  mcvec<unsigned char> seen(C);
  for (int32_t c : f.order) {
    if (c < 0 || idx(c) >= C || seen[idx(c)]) fail("table: class order");
    seen[idx(c)] = 1;
  }
  for (const tv::Cls& c : f.classes) {
    if (!c.coded || c.runs || c.ref >= 0) fail("table: a class without slots");
    for (const tv::ColRef& r : c.order) {
      const size_t limit = r.is_slot ? c.slot_parts.size() : c.lat_kind.size();
      if (r.index < 0 || idx(r.index) >= limit) fail("table: op out of range");
    }
    for (const tv::Part& p : c.parts)
      if (!p.lit && (p.slot.width > 64 || p.slot.dec > 18 || p.slot.min_dec > 18))
        fail("table: format out of range");
  }
}

}  // namespace

void read_table_prog(Rd& rd, TF& tf, uint64_t len) {
  tf.delim = byte_of(rd);
  tf.quote = byte_of(rd);
  tf.flags = byte_of(rd);
  if (tf.flags > 3) fail("table: bad flags");
  tf.rows = rd.uv();
  tf.cols = rd.uv();
  // A delimiter or quote that could be taken for a line end, or for each other, would make the
  // split ambiguous. Quote 0 passes unless the delimiter is 0 too.
  if (tf.cols == 0 || tf.cols > 100000 || tf.delim == '\n' || tf.delim == '\r' || tf.quote == tf.delim ||
      tf.quote == '\n' || tf.quote == '\r')
    fail("table: bad layout");
  // Every row but the last ends with a line feed.
  if (tf.rows > len + 1) fail("table: more rows than bytes");
  tf.frame = tv::parse_body(rd, 0);
  check_frame(tf);
}

// The field order must match read_table_prog. The version byte is not written here;
// KindTable::read consumes it before calling that reader.
void write_table_prog(mcvec<unsigned char>& out, const TF& tf, const mcvec<unsigned char>& body) {
  out.push_back(static_cast<unsigned char>(tf.delim));
  out.push_back(static_cast<unsigned char>(tf.quote));
  out.push_back(static_cast<unsigned char>(tf.flags));
  put_uv(out, tf.rows);
  put_uv(out, tf.cols);
  out.insert(out.end(), body.begin(), body.end());
}

std::shared_ptr<FP> KindTable::read(Rd& rd, uint64_t length) const {
  auto tf = std::make_shared<TF>();
  const uint8_t version = byte_of(rd);
  if (version > 1) fail("table: unknown version");
  tf->version = version;
  // Version 1 returns with has_prog still false, and the inverse reads the program from its
  // stream.
  if (version == 0) {
    read_table_prog(rd, *tf, length);
    tf->has_prog = true;
  }
  return tf;
}

void KindTable::write(const FP&, mcvec<unsigned char>&) const {
  fail("table programs are written by discovery (the body bytes are kept in the region)");
}

const KindTable K_TABLE(12, "table");

}  // namespace m2
