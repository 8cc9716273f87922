// The tuple body reader and the record chain shared by both directions.
#include "mathcodec/regions/tuple.h"

#include <string>

namespace m2 {

namespace {

uint64_t left(const Rd& rd) { return static_cast<uint64_t>(rd.end - rd.cur); }

uint8_t byte(Rd& rd) {
  if (rd.cur >= rd.end) fail("truncated");
  return *rd.cur++;
}

// Reads a number of items that take at least one byte each, so a number above the bytes left
// cannot be genuine and is refused before a loop starts on it.
uint64_t count(Rd& rd) {
  const uint64_t n = rd.uv();
  if (n > left(rd)) fail("truncated");
  return n;
}

// An entry is an index byte, a phase and the predicted byte. A repeated (index, phase) pair
// overwrites the earlier prediction.
void rd_pred(Rd& rd, std::map<std::pair<int32_t, int32_t>, int32_t>& pred) {
  for (uint64_t n = count(rd); n > 0; --n) {
    const int32_t index = byte(rd);
    const int32_t phase = static_cast<int32_t>(static_cast<uint32_t>(rd.uv()));
    pred[{index, phase}] = byte(rd);
  }
}

// Slots whose streams the tuple coding writes and reads the same way on both sides. A token
// slot's exception flag only widens its text to the number bytes where it stands: tokens never
// become exceptions, so it adds no streams.
void check_slot(const tv::Slot& s) {
  if (s.ext != 0 || (s.kind == 2 && s.tok_mode == 3)) fail("tuple: unsupported slot");
}

tv::Part slot_part(tv::Slot s) {
  tv::Part p;
  p.lit = false;
  p.slot = std::move(s);
  return p;
}

// Slot k of a class is parts[slot_parts[k]]. The index is taken before the push, so the parts
// literal, slot, literal, slot give slot_parts 1, 3. Parts must be added in program order, since
// the columns are numbered by it.
void add_part(tv::Cls& c, tv::Part p) {
  if (!p.lit) c.slot_parts.push_back(static_cast<int32_t>(c.parts.size()));
  c.parts.push_back(std::move(p));
}

}  // namespace

// Reads the layout, the extension table, the two prediction tables and then the segments, building
// class i of the frame alongside segment i. The two lists must stay parallel because both
// directions index them with the same number.
std::shared_ptr<FP> KindTuple::read(Rd& rd, uint64_t length) const {
  auto tu = std::make_shared<FTu>();
  tu->tag_width = byte(rd);
  tu->len_width = byte(rd);
  tu->big_endian = byte(rd);
  tu->rec_align = rd.uv();
  // A tag width of 0 is accepted and an alignment of 1 means no padding. The lower bound on the
  // alignment also keeps the divisions and remainders by it defined.
  if (tu->tag_width > 8 || (tu->len_width != 1 && tu->len_width != 2) || tu->rec_align < 1 || tu->rec_align > 64 ||
      tu->big_endian > 1)
    fail("tuple: bad layout");
  for (uint64_t n = count(rd); n > 0; --n) {
    // The tag is copied straight from the buffer, so its width is checked against the bytes left
    // first; the extension byte after it has its own check.
    if (left(rd) < static_cast<uint64_t>(tu->tag_width)) fail("truncated");
    std::string tag(reinterpret_cast<const char*>(rd.cur), static_cast<size_t>(tu->tag_width));
    rd.cur += tu->tag_width;
    tu->tag_ext[tag] = byte(rd);
  }
  rd_pred(rd, tu->hdr_pred);
  rd_pred(rd, tu->ext_pred);
  const uint64_t nseg = rd.uv();
  // At least one segment is required because both directions look at the last segment to decide
  // whether a length correction stream exists.
  if (nseg < 1 || nseg > left(rd)) fail("tuple: bad segment count");
  tv::Frame& f = tu->frame;
  f.len = length;
  f.n_classes = static_cast<int32_t>(nseg);
  for (uint64_t i = 0; i < nseg; ++i) {
    TSeg seg;
    tv::Cls c;
    c.coded = true;
    c.name = "seg" + std::to_string(i);
    seg.seg_kind = byte(rd);
    switch (seg.seg_kind) {
      case 0:
        seg.seg_width = rd.uv();
        for (uint64_t n = count(rd); n > 0; --n) {
          TFld fld;
          fld.off = rd.uv();
          fld.size = byte(rd);
          fld.code = byte(rd);
          // The offset is compared before it is subtracted, so the unsigned difference cannot
          // wrap. In a segment of width 8, a 4-byte field at offset 6 leaves 8 - 6 = 2 bytes and
          // fails.
          if ((fld.size != 1 && fld.size != 2 && fld.size != 4 && fld.size != 8) || seg.seg_width > length ||
              fld.off > seg.seg_width || seg.seg_width - fld.off < fld.size)
            fail("tuple: bad field");
          tv::Slot s;
          // A binary field brings just its stages; the rest of its slot keeps the default values.
          tv::rd_stages(rd, s.stages);
          seg.fields.push_back(fld);
          add_part(c, slot_part(std::move(s)));
        }
        break;
      case 1:
        seg.seg_width = rd.uv();
        for (uint64_t n = count(rd); n > 0; --n) {
          const uint64_t off = rd.uv(), len = rd.uv();
          if (seg.seg_width > length || off > seg.seg_width || len > seg.seg_width - off)
            fail("tuple: bad character field");
          tv::Slot s = tv::rd_slot(rd);
          check_slot(s);
          // Character fields are token columns, and a fixed token width must be the field's.
          if (s.kind != 2 || (s.align == 2 && s.width != 0 && static_cast<uint64_t>(s.width) != len))
            fail("tuple: bad character field");
          seg.cfields.push_back({off, len});
          add_part(c, slot_part(std::move(s)));
        }
        break;
      case 2:
        for (uint64_t n = count(rd); n > 0; --n) {
          tv::Part p;
          // A zero byte announces a literal given by length and bytes; any other value announces a
          // slot.
          if (byte(rd) == 0) {
            const uint64_t len = rd.uv();
            if (len > left(rd)) fail("tuple: literal past the program");
            p.text.assign(reinterpret_cast<const char*>(rd.cur), len);
            rd.cur += len;
          } else {
            p = slot_part(tv::rd_slot(rd));
            check_slot(p.slot);
          }
          add_part(c, std::move(p));
        }
        break;
      default:
        fail("bad tuple segment kind");
    }
    c.n_slots = static_cast<int32_t>(c.slot_parts.size());
    tu->segs.push_back(std::move(seg));
    f.classes.push_back(std::move(c));
  }
  return tu;
}

void KindTuple::write(const FP&, mcvec<unsigned char>&) const { fail("tuple: bodies are written by discovery"); }

// Walks the records by their own lengths and stops at the first that cannot be taken. It does not
// fail itself: the caller compares consumed with the region's length.
void KindTuple::records(const FTu& tu, const unsigned char* data, uint64_t len, mcvec<Rec>& out, uint64_t& consumed) {
  out.clear();
  consumed = 0;
  const uint64_t tw = static_cast<uint64_t>(tu.tag_width), lw = static_cast<uint64_t>(tu.len_width);
  const uint64_t H = tw + lw;
  if (H > len) return;
  // On every pass a whole header lies inside the data: the test above ensures it for the first
  // record and the one at the loop's end for the next.
  for (uint64_t pos = 0;;) {
    uint64_t L = 0;
    for (uint64_t j = 0; j < lw; ++j) {
      const uint64_t b = data[pos + tw + j];
      // The bytes 01 02 give 258 read big-endian and 513 read little-endian.
      L = tu.big_endian ? (L << 8) | b : L | (b << (8 * j));
    }
    uint64_t ext = 0;
    auto it = tu.tag_ext.find(std::string(reinterpret_cast<const char*>(data + pos), static_cast<size_t>(tw)));
    if (it != tu.tag_ext.end()) ext = static_cast<uint64_t>(it->second);
    uint64_t end = pos + H + L + ext;
    // The end is rounded up as an offset from the region's start, not from the record's. A record
    // at 0 with 3 header bytes, 6 payload bytes and alignment 4 ends at 9, padded to 12.
    if (tu.rec_align >= 2) end = (end + tu.rec_align - 1) / tu.rec_align * tu.rec_align;
    // A zero length or an end past the data rejects the record, and consumed stays at its start.
    if (end > len || L == 0) {
      consumed = pos;
      return;
    }
    out.push_back({pos, end, L, ext});
    // Bytes left over that are too few for another header are not counted as consumed.
    if (end + H > len) {
      consumed = end;
      return;
    }
    pos = end;
  }
}

const KindTuple K_TUPLE(9, "tuple");

}  // namespace m2
