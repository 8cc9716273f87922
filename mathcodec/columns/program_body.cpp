// The reader of text-program bodies: the frame, its classes and parts, slot descriptors, stage
// lists, keys and expressions. Every count is checked against the bytes that remain before
// anything is read for it (each entry takes at least one byte), and expressions nest at most
// kMaxExprDepth deep, so a damaged body fails early and never recurses without bound.
#include <cstring>
#include <string>

#include "mathcodec/columns/text_program.h"

namespace tv {

namespace {

uint64_t left(const Rd& rd) { return static_cast<uint64_t>(rd.end - rd.cur); }

uint8_t byte(Rd& rd) {
  if (rd.cur >= rd.end) fail("truncated");
  return *rd.cur++;
}

// Keeps the low 32 bits of the value, so a negative field written sign-extended to 64 bits comes
// back unchanged: all ones reads as -1.
int32_t u32(Rd& rd) { return static_cast<int32_t>(static_cast<uint32_t>(rd.uv())); }

// Undoes zigzag coding: an even u gives u / 2 and an odd u gives -(u + 1) / 2, so 0, 1, 2, 3
// become 0, -1, 1, -2.
int64_t zz(Rd& rd) {
  const uint64_t u = rd.uv();
  return static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
}

// A count of entries that take at least one byte each.
uint64_t count(Rd& rd) {
  const uint64_t n = rd.uv();
  if (n > left(rd)) fail("truncated");
  return n;
}

// Assembles eight bytes, lowest first, whatever the byte order of the host. The result stays a bit
// pattern and is not converted to a double.
uint64_t f64(Rd& rd) {
  if (left(rd) < 8) fail("truncated");
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(rd.cur[i]) << (8 * i);
  rd.cur += 8;
  return v;
}

void rd_keys(Rd& rd, mcvec<Key>& keys) {
  for (uint64_t n = count(rd); n > 0; --n) keys.push_back(rd_key(rd));
}

// Callers pass a raw or derived n, so the bound is checked here: each value takes at least one
// byte.
void rd_zz_list(Rd& rd, uint64_t n, mcvec<long long>& out) {
  if (n > left(rd)) fail("truncated");
  for (; n > 0; --n) out.push_back(zz(rd));
}

// Keeps the four source fields of the latest stage of tag 18 or 19, so that tags 20 and 21 can
// repeat them. This state is shared by all slots of a body, so stages must be read in the order
// they were written.
void remember_spec(const TStage& s) {
  g_prev_spec[0] = s.src_table;
  g_prev_spec[1] = s.src_step;
  g_prev_spec[2] = s.src_base;
  g_prev_spec[3] = s.src_span;
}

void take_spec(TStage& s) {
  s.src_table = static_cast<int32_t>(static_cast<uint32_t>(g_prev_spec[0]));
  s.src_step = g_prev_spec[1];
  s.src_base = g_prev_spec[2];
  s.src_span = g_prev_spec[3];
}

void rd_spec(Rd& rd, TStage& s) {
  s.src_table = u32(rd);
  s.src_step = static_cast<int64_t>(rd.uv());
  s.src_base = zz(rd);
  s.src_span = static_cast<int64_t>(rd.uv());
}

void rd_roll_tail(Rd& rd, TStage& s) {
  rd_keys(rd, s.keys);
  s.src_col = u32(rd);
  s.agg = byte(rd);
  s.decimals = u32(rd);
}

// Reads a node's own fields, then its children, and appends the node after them. The stream is
// therefore parents first, but the vector is children first with the root last: a case 5 node over
// two leaves puts the leaves at 0 and 1 and itself at 2.
int rd_node(Rd& rd, mcvec<ExNode>& nodes, int depth) {
  if (depth >= kMaxExprDepth) fail("expression too deep");
  // A local is filled and pushed at the end, because the recursive calls append to the same vector
  // and could move its elements.
  ExNode e;
  e.op = byte(rd);
  switch (e.op) {
    case 0:
      e.leaf = u32(rd);
      break;
    case 1:
      e.arg = rd.uv();
      e.child0 = rd_node(rd, nodes, depth + 1);
      break;
    case 2:
    case 3:
      e.child0 = rd_node(rd, nodes, depth + 1);
      break;
    case 4:
      e.fn = byte(rd);
      e.arg = rd.uv();
      e.child0 = rd_node(rd, nodes, depth + 1);
      break;
    case 5:
      e.child0 = rd_node(rd, nodes, depth + 1);
      e.child1 = rd_node(rd, nodes, depth + 1);
      break;
    case 6:
      e.arg = rd.uv();
      e.offset = zz(rd);
      e.child0 = rd_node(rd, nodes, depth + 1);
      break;
    default:
      fail("bad expression node");
  }
  nodes.push_back(e);
  return static_cast<int>(nodes.size() - 1);
}

TLeaf rd_leaf(Rd& rd) {
  TLeaf l;
  l.kind = byte(rd);
  l.key = u32(rd);
  l.prec = u32(rd);
  if (l.kind == 3) {
    l.table = u32(rd);
    l.column = u32(rd);
    l.change = byte(rd);
    l.mult = static_cast<int64_t>(rd.uv());
  }
  return l;
}

TStage rd_stage(Rd& rd) {
  TStage s;
  // The low seven bits are the tag and the top bit is the tap: 0x84 is tag 4 with tap 1.
  const uint8_t head = byte(rd);
  s.tag = head & 0x7F;
  s.tap = head >> 7;
  switch (s.tag) {
    case 0:
    case 1:
    case 5:
      break;
    case 2:
    case 3:
      s.a = zz(rd);
      s.b = zz(rd);
      break;
    case 4:
    case 6:
      s.keys.push_back(rd_key(rd));
      break;
    case 7:
      s.keys.push_back(rd_key(rd));
      rd_zz_list(rd, rd.uv(), s.vals);
      break;
    case 8:
      s.width = byte(rd);
      s.digits = byte(rd);
      s.round = byte(rd);
      s.a = zz(rd);
      rd_keys(rd, s.keys);
      break;
    case 9:
      s.a = zz(rd);
      rd_keys(rd, s.keys);
      break;
    case 10:
      rd_keys(rd, s.keys);
      break;
    case 11:
      rd_keys(rd, s.keys);
      // The number of ratios is not in the stream; there is one per key, so the keys must be read
      // first.
      rd_zz_list(rd, s.keys.size(), s.ratios);
      break;
    case 12:
      rd_keys(rd, s.keys);
      // One ratio fewer than keys. With no keys the count wraps to the largest 64-bit value, which
      // rd_zz_list refuses as truncated.
      rd_zz_list(rd, static_cast<uint64_t>(s.keys.size()) - 1, s.ratios);
      break;
    case 13:
      s.mode = byte(rd);
      rd_keys(rd, s.keys);
      break;
    case 14:
      // These values are single unsigned bytes, unlike the zigzag values of tag 7.
      for (uint64_t n = count(rd); n > 0; --n) s.vals.push_back(byte(rd));
      break;
    case 15:
      s.width = byte(rd);
      rd_keys(rd, s.keys);
      break;
    case 16:
      s.n = u32(rd);
      s.sign = byte(rd);
      s.m = static_cast<int64_t>(rd.uv());
      break;
    case 17:
      rd_expr(rd, s.nodes);
      for (uint64_t n = count(rd); n > 0; --n) s.leaves.push_back(rd_leaf(rd));
      rd_keys(rd, s.keys);
      s.decimals = u32(rd);
      s.qmode = byte(rd);
      break;
    case 18:
      rd_spec(rd, s);
      // Remembered before the tail is read; the tail is not part of what tag 20 repeats.
      remember_spec(s);
      rd_roll_tail(rd, s);
      break;
    case 19:
      rd_spec(rd, s);
      remember_spec(s);
      break;
    case 20:
      // The short form is turned into a plain tag 18 with the remembered source fields, so the
      // stage list holds no trace of it. Tag 21 becomes 19 in the same way.
      s.tag = 18;
      take_spec(s);
      rd_roll_tail(rd, s);
      break;
    case 21:
      s.tag = 19;
      take_spec(s);
      break;
    case 22:
      s.rec.kind = mc::kStageBits;
      s.rec.float_size = byte(rd);
      break;
    case 23:
      s.rec.kind = mc::kStageGrid;
      s.rec.float_size = byte(rd);
      s.rec.step = f64(rd);
      s.rec.origin = f64(rd);
      s.rec.divisor = f64(rd);
      break;
    case 24:
      // The stream holds the width in bytes and the stage holds it in bits: 8 becomes 64.
      s.width = 8 * byte(rd);
      s.pow10 = u32(rd);
      s.keys.push_back(rd_key(rd));
      break;
    case 25:
      s.a = zz(rd);
      s.b = zz(rd);
      if (s.b < 1) fail("bad linpred");
      s.keys.push_back(rd_key(rd));
      break;
    case 26:
      s.a = zz(rd);
      s.keys.push_back(rd_key(rd));
      s.keys.push_back(rd_key(rd));
      break;
    case 27:
      s.a = zz(rd);
      s.b = zz(rd);
      // Accepts a = 10 with b = 3, but refuses b = 0 and b = 10.
      if (!(s.b >= 1 && s.b < s.a && s.a >= 2)) fail("bad radix");
      break;
    case 28:
      s.mode = byte(rd);
      s.n = u32(rd);
      rd_keys(rd, s.keys);
      if (s.mode > 1 || s.n < 1 || s.n > 255 || s.keys.empty() || s.keys.size() > 2) fail("bad keyrank");
      break;
    default:
      fail("bad stage tag");
  }
  return s;
}

void rd_print_modes(Rd& rd, Slot& s) {
  s.ext = byte(rd);
  if (s.ext != 1 || s.kind != 5) fail("bad extended format");
  // Checked before the loop, so that no more than 64 modes are stored.
  s.n_fpm = byte(rd);
  if (s.n_fpm < 1 || s.n_fpm > 64) fail("bad float print modes");
  for (int32_t i = 0; i < s.n_fpm; ++i) {
    s.fpm_form[i] = byte(rd);
    s.fpm_prec[i] = byte(rd);
    s.fpm_fine[i] = byte(rd);
    // The byte is reinterpreted as signed, so 0xFF is -1; the check below then admits -4 to 4.
    s.fpm_ulp[i] = static_cast<int8_t>(byte(rd));
    if (s.fpm_form[i] > 5 || s.fpm_prec[i] > 17 || s.fpm_fine[i] > 15 || s.fpm_ulp[i] < -4 || s.fpm_ulp[i] > 4)
      fail("bad float print mode");
  }
  // Tighter than the limit of 18 that rd_slot has already applied to decimals in general.
  if (s.dec > 15) fail("bad float print decimals");
  // This byte is read to keep the position right, and its value is ignored.
  byte(rd);
  rd_stages(rd, s.stages);
  rd_stages(rd, s.stages2);
}

void rd_token_tail(Rd& rd, Slot& s) {
  s.tok_mode = byte(rd);
  // Modes 0 to 2 end the slot here, with no contexts and no stage lists.
  if (s.tok_mode <= 2) return;
  if (s.tok_mode > 3) fail("bad token mode");
  s.tok_sep = byte(rd);
  s.tok_flags = byte(rd);
  if (s.tok_flags > 1) fail("bad token flags");
  const uint64_t contexts = rd.uv();
  if (contexts < 1 || contexts > 257) fail("bad token contexts");
  s.tok_ctx = static_cast<int32_t>(contexts);
  // Entries start at context 0, so the pairs that follow need to name just the indices that map
  // elsewhere. Valid indices are 0 to 256.
  s.ctx_map.assign(257, 0);
  for (uint64_t n = count(rd); n > 0; --n) {
    const uint64_t index = rd.uv();
    const uint64_t ctx = rd.uv();
    // Both halves of the pair are checked before the write, which keeps the index inside the map
    // and each stored context below tok_ctx.
    if (index > 256 || ctx >= contexts) fail("bad token context map");
    s.ctx_map[index] = static_cast<int32_t>(ctx);
  }
  rd_stages(rd, s.stages);
  if (s.tok_flags & 1) rd_stages(rd, s.stages2);
}

void rd_class(Rd& rd, Cls& c, size_t index) {
  c.coded = byte(rd) != 0;
  // Stored plus one: 0 wraps to all ones on subtraction and becomes -1, while 4 becomes 3.
  c.ref = static_cast<int32_t>(static_cast<uint32_t>(rd.uv() - 1));
  c.runs = byte(rd) != 0;
  c.name = c.coded ? "L" + std::to_string(index) : "misc";
  if (!c.coded) return;
  for (uint64_t n = count(rd); n > 0; --n) {
    Part p;
    if (byte(rd) == 0) {
      const uint64_t len = rd.uv();
      // The length must be checked before the assign, which copies straight from the buffer
      // without going through byte().
      if (len > left(rd)) fail("text: literal past the program");
      p.text.assign(reinterpret_cast<const char*>(rd.cur), len);
      rd.cur += len;
    } else {
      p.lit = false;
      p.slot = rd_slot(rd);
      // Taken before the part is pushed, so it is the index this slot will have in parts. For
      // literal, slot, literal, slot the list is 1, 3.
      c.slot_parts.push_back(static_cast<int32_t>(c.parts.size()));
    }
    c.parts.push_back(std::move(p));
  }
  c.n_slots = static_cast<int32_t>(c.slot_parts.size());
  for (uint64_t n = count(rd); n > 0; --n) {
    LatPar par;
    const int32_t kind = byte(rd);
    if (kind == 2) {
      par.p0 = u32(rd);
      par.p1 = byte(rd);
      par.p2 = byte(rd);
    }
    c.lat_kind.push_back(kind);
    // Pushed for every kind, with default fields unless the kind is 2, so that lat_kind and
    // lat_par stay parallel.
    c.lat_par.push_back(par);
  }
  for (uint64_t n = count(rd); n > 0; --n) {
    ColRef r;
    r.is_slot = byte(rd);
    r.index = u32(rd);
    c.order.push_back(r);
  }
}

}  // namespace

// The kind decides how many words follow: one for kind 5, four for kind 7, three for kind 8 and
// two for the rest. wr_key2 must make the same choice, or everything after the key is misread.
Key rd_key(Rd& rd) {
  Key k;
  k.kind = byte(rd);
  if (k.kind > 8) fail("bad key");
  k.w1 = u32(rd);
  if (k.kind == 5) return k;
  k.w2 = u32(rd);
  if (k.kind == 7 || k.kind == 8) k.w3 = u32(rd);
  if (k.kind == 7) k.w4 = u32(rd);
  return k;
}

int rd_expr(Rd& rd, mcvec<ExNode>& nodes) { return rd_node(rd, nodes, 0); }

void rd_stages(Rd& rd, mcvec<TStage>& list) {
  for (uint64_t n = count(rd); n > 0; --n) list.push_back(rd_stage(rd));
}

Slot rd_slot(Rd& rd) {
  Slot s;
  const uint8_t b1 = byte(rd), b2 = byte(rd);
  s.kind = b1 & 7;
  s.align = (b1 >> 3) & 3;
  s.zero_pad = (b1 >> 5) & 1;
  s.plus = (b1 >> 6) & 1;
  s.lead0 = b1 >> 7;
  s.nz = b2 & 1;
  s.exc = (b2 >> 1) & 1;
  s.bits = (b2 & 4) ? 64 : 32;
  // Bits 8 to 64 of the second byte say which optional fields are present. They follow in this
  // fixed order, and an absent width or decimal count is 0.
  if (b2 & 8) s.style = byte(rd);
  uint64_t width = 0, dec = 0, min_dec = 0;
  if (b2 & 16) width = rd.uv();
  if (b2 & 32) dec = rd.uv();
  if (b2 & 64) min_dec = rd.uv();
  // A decimal never shows more places than it has.
  if (width > kMaxSlotWidth || dec > 18 || min_dec > 20 || (s.kind == 5 && min_dec > dec)) fail("bad slot format");
  s.width = static_cast<int32_t>(width);
  s.dec = static_cast<int32_t>(dec);
  s.min_dec = static_cast<int32_t>(min_dec);
  // The extended format is tested before the kind; rd_print_modes then refuses it for kinds other
  // than 5.
  if (b2 & 128) {
    rd_print_modes(rd, s);
  } else if (s.kind == 2) {
    rd_token_tail(rd, s);
  } else {
    byte(rd);
    rd_stages(rd, s.stages);
  }
  return s;
}

Frame parse_body(Rd& rd, uint64_t len) {
  Frame f;
  f.len = len;
  // Resets the remembered source fields, so that a tag 20 or 21 stage ahead of any tag 18 or 19
  // gets fixed defaults and nothing from a body parsed earlier.
  g_prev_spec[0] = 0;
  g_prev_spec[1] = 1;
  g_prev_spec[2] = 0;
  g_prev_spec[3] = 1;
  f.delim = u32(rd);
  f.sep_class = static_cast<int32_t>(static_cast<uint32_t>(rd.uv() - 1));
  const uint64_t n_classes = rd.uv();
  f.n_tmpl = u32(rd);
  f.src_mode = u32(rd);
  // The class count is checked here and not where it is read, because two more fields come before
  // the classes. Zero classes are refused too.
  if (n_classes == 0 || n_classes > left(rd)) fail("text: bad class count");
  f.n_classes = static_cast<int32_t>(n_classes);
  for (size_t c = 0; c < n_classes; ++c) {
    Cls cls;
    rd_class(rd, cls, c);
    f.classes.push_back(std::move(cls));
  }
  for (uint64_t n = count(rd); n > 0; --n) {
    mcvec<El> shape;
    // The inner count is checked against what remains at this point, not against what the outer
    // count saw.
    for (uint64_t m = count(rd); m > 0; --m) {
      El e;
      e.cls = u32(rd);
      e.kind = byte(rd);
      e.k = static_cast<int64_t>(rd.uv());
      shape.push_back(e);
    }
    f.shapes.push_back(std::move(shape));
  }
  for (uint64_t n = count(rd); n > 0; --n) {
    Link l;
    l.cls = u32(rd);
    l.src_cls = u32(rd);
    l.src_slot = u32(rd);
    f.links.push_back(l);
  }
  for (uint64_t n = count(rd); n > 0; --n) {
    Quad q;
    q.a = u32(rd);
    q.b = u32(rd);
    q.c = u32(rd);
    q.d = u32(rd);
    f.quads.push_back(q);
  }
  for (uint64_t n = count(rd); n > 0; --n) f.order.push_back(u32(rd));
  return f;
}

}  // namespace tv
