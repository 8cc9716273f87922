/*
 * Turns a program held as a Frame into the bytes of its body. Control runs from the frame to its
 * classes, their parts and slots, then to stage lists, stages, keys and expressions, each function
 * appending to one shared byte vector. Nothing is padded or tagged with a name, so the order and
 * conditions of the writes are the format and must change together with the reader. Stages that
 * cannot be expressed raise a failure instead of being skipped.
 */
#include "mathcodec/columns/program_writer.h"

#include <string>

namespace m2 {

namespace {

using Bytes = mcvec<unsigned char>;

// A signed 32-bit field as the varint of its sign-extended value; the reader keeps 32 bits.
void put_i32(Bytes& out, int32_t v) { put_uv(out, static_cast<uint64_t>(static_cast<int64_t>(v))); }
// A field stored plus one, so that -1 takes one byte.
void put_plus1(Bytes& out, int32_t v) { put_uv(out, static_cast<uint64_t>(static_cast<int64_t>(v) + 1)); }
// Zigzag coding keeps small negative numbers short. The right shift gives 0 or all ones, so 1
// becomes 2 and -2 becomes 3.
void put_zz(Bytes& out, int64_t v) {
  put_uv(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}
void put_byte(Bytes& out, int32_t v) { out.push_back(static_cast<unsigned char>(v)); }
// Writes the bit pattern lowest byte first, the order in which f64 puts it together again.
void put_f64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

[[noreturn]] void cannot_write(int32_t tag) { fail("discovery: cannot write stage " + std::to_string(tag)); }

void put_keys(Bytes& out, const mcvec<tv::Key>& keys) {
  put_uv(out, keys.size());
  for (const tv::Key& k : keys) dtx::wr_key2(out, k);
}

void put_spec(Bytes& out, const tv::TStage& s) {
  put_i32(out, s.src_table);
  put_uv(out, static_cast<uint64_t>(s.src_step));
  put_zz(out, s.src_base);
  put_uv(out, static_cast<uint64_t>(s.src_span));
}

// Writes a node's own fields ahead of its children, following the child indices rather than the
// order of the vector. The depth limit is the reader's, so an expression that is too deep fails
// here and not when it is read back.
void put_expr(Bytes& out, const mcvec<tv::ExNode>& nodes, int root, int depth) {
  if (depth >= tv::kMaxExprDepth) fail("expression too deep");
  const tv::ExNode& e = nodes[static_cast<size_t>(static_cast<uint32_t>(root))];
  put_byte(out, e.op);
  switch (e.op) {
    case 0:
      put_i32(out, e.leaf);
      break;
    case 1:
      put_uv(out, e.arg);
      put_expr(out, nodes, e.child0, depth + 1);
      break;
    case 2:
    case 3:
      put_expr(out, nodes, e.child0, depth + 1);
      break;
    case 4:
      put_byte(out, e.fn);
      put_uv(out, e.arg);
      put_expr(out, nodes, e.child0, depth + 1);
      break;
    case 5:
      put_expr(out, nodes, e.child0, depth + 1);
      put_expr(out, nodes, e.child1, depth + 1);
      break;
    case 6:
      put_uv(out, e.arg);
      put_zz(out, e.offset);
      put_expr(out, nodes, e.child0, depth + 1);
      break;
    default:
      fail("bad expression node");
  }
}

void put_leaf(Bytes& out, const tv::TLeaf& l) {
  put_byte(out, l.kind);
  put_i32(out, l.key);
  put_i32(out, l.prec);
  // The four source fields exist in the stream for kind 3 alone, as rd_leaf expects.
  if (l.kind != 3) return;
  put_i32(out, l.table);
  put_i32(out, l.column);
  put_byte(out, l.change);
  put_uv(out, static_cast<uint64_t>(l.mult));
}

}  // namespace

void wr_stage(Bytes& out, const tv::TStage& s) {
  put_byte(out, s.tag);
  switch (s.tag) {
    case 0:
    case 1:
      break;
    case 2:
    case 3:
      put_zz(out, s.a);
      put_zz(out, s.b);
      break;
    case 22:
      put_byte(out, s.rec.float_size);
      break;
    case 23:
      put_byte(out, s.rec.float_size);
      put_f64(out, s.rec.step);
      put_f64(out, s.rec.origin);
      put_f64(out, s.rec.divisor);
      break;
    case 24:
      // The width goes out in whole bytes: 32 bits are written as 4, and the reader multiplies by
      // 8.
      put_byte(out, s.width / 8);
      put_i32(out, s.pow10);
      dtx::wr_key2(out, s.keys[0]);
      break;
    default:
      cannot_write(s.tag);
  }
}

namespace dtx {

void wr_key2(Bytes& out, const tv::Key& k) {
  put_byte(out, k.kind);
  put_i32(out, k.w1);
  if (k.kind == 5) return;
  put_i32(out, k.w2);
  if (k.kind == 7 || k.kind == 8) put_i32(out, k.w3);
  if (k.kind == 7) put_i32(out, k.w4);
}

void wr_expr_pre(Bytes& out, const mcvec<tv::ExNode>& nodes, int root) { put_expr(out, nodes, root, 0); }

void wr_tstage(Bytes& out, const tv::TStage& s) {
  // A position and not a pointer, because the appends below may move the buffer before the tap bit
  // is set.
  const size_t head = out.size();
  // Tags 0 to 3 and 22 to 24 are written whole by wr_stage and match no case in the second switch.
  // The others get just their tag byte here and their fields there.
  switch (s.tag) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 22:
    case 23:
    case 24:
      wr_stage(out, s);
      break;
    default:
      put_byte(out, s.tag);
      break;
  }
  switch (s.tag) {
    case 4:
    case 6:
      wr_key2(out, s.keys[0]);
      break;
    case 5:
      break;
    case 7:
      wr_key2(out, s.keys[0]);
      put_uv(out, s.vals.size());
      for (long long v : s.vals) put_zz(out, v);
      break;
    case 8:
      put_byte(out, s.width);
      put_byte(out, s.digits);
      put_byte(out, s.round);
      put_zz(out, s.a);
      put_keys(out, s.keys);
      break;
    case 9:
      put_zz(out, s.a);
      put_keys(out, s.keys);
      break;
    case 10:
      put_keys(out, s.keys);
      break;
    case 11:
    case 12: {
      put_keys(out, s.keys);
      // No count is written for the ratios, since the reader derives it from the keys: three keys
      // mean three ratios for tag 11 and two for tag 12.
      const size_t n = s.tag == 11 ? s.keys.size() : s.keys.size() - 1;
      for (size_t j = 0; j < n; ++j) put_zz(out, s.ratios[j]);
      break;
    }
    case 13:
      put_byte(out, s.mode);
      put_keys(out, s.keys);
      break;
    case 14:
      put_uv(out, s.vals.size());
      for (long long v : s.vals) put_byte(out, static_cast<int32_t>(v));
      break;
    case 15:
      put_byte(out, s.width);
      put_keys(out, s.keys);
      break;
    case 16:
      put_i32(out, s.n);
      put_byte(out, s.sign);
      put_uv(out, static_cast<uint64_t>(s.m));
      break;
    case 17:
      // The root is taken to be the last node, which is where rd_node leaves it; a node list built
      // in another way must keep to that.
      put_expr(out, s.nodes, static_cast<int>(s.nodes.size()) - 1, 0);
      put_uv(out, s.leaves.size());
      for (const tv::TLeaf& l : s.leaves) put_leaf(out, l);
      put_keys(out, s.keys);
      put_i32(out, s.decimals);
      put_byte(out, s.qmode);
      break;
    case 18:
      // The source fields are written in full even when they equal those of the stage before. The
      // short tags 20 and 21 are not produced, and a stage read from one is written as 18 or 19.
      put_spec(out, s);
      put_keys(out, s.keys);
      put_i32(out, s.src_col);
      put_byte(out, s.agg);
      put_i32(out, s.decimals);
      break;
    case 19:
      put_spec(out, s);
      break;
    case 25:
      put_zz(out, s.a);
      put_zz(out, s.b);
      wr_key2(out, s.keys[0]);
      break;
    case 26:
      put_zz(out, s.a);
      wr_key2(out, s.keys[0]);
      wr_key2(out, s.keys[1]);
      break;
    case 27:
      put_zz(out, s.a);
      put_zz(out, s.b);
      break;
    case 28:
      put_byte(out, s.mode);
      put_i32(out, s.n);
      put_keys(out, s.keys);
      break;
    default:
      // Lets through the tags that wr_stage has already written, and refuses the short forms and
      // anything outside 0 to 28.
      if (s.tag < 0 || s.tag > 28 || s.tag == 20 || s.tag == 21) cannot_write(s.tag);
      break;
  }
  // The tap shares the tag byte as its top bit, which is free because tags stay below 128.
  if (s.tap) out[head] |= 0x80;
}

void wr_stages(Bytes& out, const mcvec<tv::TStage>& list) {
  put_uv(out, list.size());
  for (const tv::TStage& s : list) wr_tstage(out, s);
}

void wr_slot(Bytes& out, const tv::Slot& s) {
  const bool modes = s.n_fpm != 0 || s.ext != 0;
  // Packs the kind into bits 0 to 2, the alignment into bits 3 and 4 and three flags above them.
  // Kind 5 with alignment 1 and a plus sign gives 5 + 8 + 64 = 77.
  put_byte(out, (s.kind & 7) | (s.align & 3) << 3 | (s.zero_pad != 0) << 5 | (s.plus != 0) << 6 | (s.lead0 != 0) << 7);
  // Bits 3 to 6 announce optional fields, which are left out when zero. A 32-bit slot of width 6
  // with 2 decimals and nothing else set gives 16 + 32 = 48, followed by 6 and 2.
  put_byte(out, (s.nz != 0) | (s.exc != 0) << 1 | (s.bits == 64) << 2 | (s.style != 0) << 3 | (s.width != 0) << 4 |
                    (s.dec != 0) << 5 | (s.min_dec != 0) << 6 | modes << 7);
  if (s.style) put_byte(out, s.style);
  if (s.width) put_i32(out, s.width);
  if (s.dec) put_i32(out, s.dec);
  if (s.min_dec) put_i32(out, s.min_dec);
  if (modes) {
    put_byte(out, s.ext);
    put_byte(out, s.n_fpm);
    for (int32_t i = 0; i < s.n_fpm && i < 64; ++i) {
      put_byte(out, s.fpm_form[i]);
      put_byte(out, s.fpm_prec[i]);
      put_byte(out, s.fpm_fine[i]);
      // Keeps the two's complement byte, so -1 goes out as 0xFF and the reader's signed cast
      // restores it.
      put_byte(out, static_cast<uint8_t>(s.fpm_ulp[i]));
    }
    // Holds the place of a byte that the reader skips; without it the stage count would be taken
    // for that byte.
    put_byte(out, 0);
    wr_stages(out, s.stages);
    wr_stages(out, s.stages2);
  } else if (s.kind == 2) {
    put_byte(out, s.tok_mode);
    if (s.tok_mode != 3) return;
    put_byte(out, s.tok_sep);
    put_byte(out, s.tok_flags);
    put_i32(out, s.tok_ctx);
    size_t used = 0;
    // Counts the entries that differ from 0, because the reader fills its map with zeros first. A
    // map with just entry 65 set to 3 is written as 1, 65, 3.
    for (int32_t c : s.ctx_map) used += c != 0;
    put_uv(out, used);
    for (size_t i = 0; i < s.ctx_map.size(); ++i)
      if (s.ctx_map[i] != 0) {
        put_uv(out, i);
        put_i32(out, s.ctx_map[i]);
      }
    wr_stages(out, s.stages);
    // The second list is written under the same flag bit that the reader tests; stages held
    // without that flag are not written.
    if (s.tok_flags & 1) wr_stages(out, s.stages2);
  } else {
    put_byte(out, 0);
    wr_stages(out, s.stages);
  }
}

Bytes wr_text_body(const tv::Frame& f) {
  Bytes out;
  put_i32(out, f.delim);
  // The plus one lets -1 go out as 0, which the reader turns back by subtracting one.
  put_plus1(out, f.sep_class);
  // The class count goes ahead of two frame fields and not directly before the classes, matching
  // parse_body.
  put_uv(out, f.classes.size());
  put_i32(out, f.n_tmpl);
  put_i32(out, f.src_mode);
  for (const tv::Cls& c : f.classes) {
    put_byte(out, c.coded);
    put_plus1(out, c.ref);
    put_byte(out, c.runs);
    // A class that is not coded ends after its three header fields.
    if (!c.coded) continue;
    put_uv(out, c.parts.size());
    for (const tv::Part& p : c.parts) {
      if (p.lit) {
        put_byte(out, 0);
        put_uv(out, p.text.size());
        out.insert(out.end(), p.text.begin(), p.text.end());
      } else {
        put_byte(out, 1);
        wr_slot(out, p.slot);
      }
    }
    put_uv(out, c.lat_kind.size());
    for (size_t i = 0; i < c.lat_kind.size(); ++i) {
      put_byte(out, c.lat_kind[i]);
      // Parameters follow kind 2 alone; for other kinds whatever lat_par holds is dropped.
      if (c.lat_kind[i] != 2) continue;
      put_i32(out, c.lat_par[i].p0);
      put_byte(out, c.lat_par[i].p1);
      put_byte(out, c.lat_par[i].p2);
    }
    put_uv(out, c.order.size());
    for (const tv::ColRef& r : c.order) {
      put_byte(out, r.is_slot);
      put_i32(out, r.index);
    }
  }
  put_uv(out, f.shapes.size());
  for (const auto& shape : f.shapes) {
    put_uv(out, shape.size());
    for (const tv::El& e : shape) {
      put_i32(out, e.cls);
      put_byte(out, e.kind);
      put_uv(out, static_cast<uint64_t>(e.k));
    }
  }
  put_uv(out, f.links.size());
  for (const tv::Link& l : f.links) {
    put_i32(out, l.cls);
    put_i32(out, l.src_cls);
    put_i32(out, l.src_slot);
  }
  put_uv(out, f.quads.size());
  for (const tv::Quad& q : f.quads) {
    put_i32(out, q.a);
    put_i32(out, q.b);
    put_i32(out, q.c);
    put_i32(out, q.d);
  }
  put_uv(out, f.order.size());
  // Entries are sign-extended, so a negative one survives the trip through the reader's 32-bit
  // cut.
  for (int32_t c : f.order) put_i32(out, c);
  return out;
}

}  // namespace dtx
}  // namespace m2
