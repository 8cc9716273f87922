/*
 * Implements the raw, record and image kinds in one class that branches on the frame's tag.
 * Forward turns the region into a list of integer streams, and inverse takes them back in exactly
 * that order: for records, each slot's side streams and then its column, next the columns no slot
 * covers, and last the leftover bytes. read and write are likewise mirror images over the frame's
 * fields. Slot access and the search for uncovered columns are shared helpers at the end, used by
 * both directions so that they agree on the layout.
 */
#include "mathcodec/regions/region_kind0.h"

#include "mathcodec/regions/image_predict.h"
#include "mathcodec/engine/stream_source.h"

namespace m2 {

const Kind0 K_RAW(0, "raw");
const Kind0 K_RECORD(1, "record");
const Kind0 K_IMAGE(2, "image");

std::shared_ptr<FP> make_f0(const Frame& frame) {
  auto p = std::make_shared<F0>();
  p->frame = frame;
  return p;
}

namespace {

unsigned char byte_at(Rd& rd) {
  if (rd.cur == rd.end) fail("truncated");
  return *rd.cur++;
}

// Least significant byte first, matching put_u64.
uint64_t u64_at(Rd& rd) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(byte_at(rd)) << (8 * i);
  return v;
}

// Zigzag keeps small magnitudes short: 0, 1, 2, 3 decode to 0, -1, 1, -2. For odd values, 0 - (v &
// 1) is all ones and flips every bit.
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>((v >> 1) ^ (0 - (v & 1))); }
uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }

// `first` matters only for slots of type 2, where the first stage must be Bits or Grid; those two
// are refused everywhere else.
Stage read_stage(Rd& rd, const Slot& slot, bool first) {
  Stage s;
  s.kind = byte_at(rd);
  if (s.kind > 4) fail("unknown stage");
  if (s.kind == kStageBits) {
    s.float_size = byte_at(rd);
  } else if (s.kind == kStageGrid) {
    s.float_size = byte_at(rd);
    s.step = u64_at(rd);
    s.origin = u64_at(rd);
    s.divisor = u64_at(rd);
  } else if (s.kind == kStageIntgrid) {
    s.scale = unzigzag(rd.uv());
    s.offset = unzigzag(rd.uv());
  }
  // The float size stored in the stage has to match the slot's size.
  if (first && slot.type == 2) {
    switch (s.kind) {
      case kStageDelta:
        fail("delta on float");
      case kStagePool:
        fail("pool on float");
      case kStageIntgrid:
        fail("bad intgrid");
      case kStageBits:
        if (s.float_size != slot.size) fail("bits stage on a non-float slot");
        break;
      default:
        if (s.float_size != slot.size) fail("grid stage on a non-float slot");
        break;
    }
    return s;
  }
  // Reached by the later stages of a type 2 slot and by every stage of other slots.
  if (s.kind == kStageBits) fail("bits stage on a non-float slot");
  if (s.kind == kStageGrid) fail("grid stage on a non-float slot");
  if (s.kind == kStageIntgrid && s.scale == 0) fail("bad intgrid");
  return s;
}

Slot read_record_slot(Rd& rd, uint64_t width) {
  Slot slot;
  slot.offset = rd.uv();
  slot.size = byte_at(rd);
  slot.type = byte_at(rd);
  slot.order = byte_at(rd);
  const uint32_t size = static_cast<uint32_t>(slot.size);
  const bool one_bit = size == 1 || size == 2 || size == 4 || size == 8;
  // Comparing with width - offset avoids a sum that could wrap, and the offset test before it
  // keeps the difference from going below zero. With width 8 and offset 6, size 2 passes and size
  // 4 fails.
  if (!one_bit || slot.offset > width || size > width - slot.offset) fail("bad slot");
  const uint64_t count = rd.uv();
  for (uint64_t i = 0; i < count; ++i) slot.stages.push_back(read_stage(rd, slot, i == 0));
  // read_stage checks the first stage only if there is one, so an empty list needs its own test.
  if (slot.type == 2 && slot.stages.empty()) fail("float slot without Bits/Grid");
  return slot;
}

void put_u64(mcvec<unsigned char>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

const Frame& frame_of(const FP& params) { return static_cast<const F0&>(params).frame; }

// The streams the inverse of a frame reads.
uint64_t stream_count(const Frame& f, uint64_t free_count) {
  if (f.tag == 0) return 1;
  if (f.tag == 2) return 2;
  // The 1 is the tail stream. A record with 3 free columns and one slot, one of whose stages has a
  // side stream, gives 1 + 3 + 1 + 1 = 6.
  uint64_t count = 1 + free_count;
  for (const Slot& s : f.slots) {
    count += 1;
    for (const Stage& st : s.stages) count += stage_has_side(st) ? 1 : 0;
  }
  return count;
}

void append_bytes(const unsigned char* data, uint64_t n, mcvec<mcvec<long long>>& streams) {
  mcvec<long long> s = mcvec<long long>::uninit(n);
  for (uint64_t i = 0; i < n; ++i) s.data()[i] = data[i];
  streams.push_back(std::move(s));
}

// Writes as many bytes as the stream holds, so callers check its length against the room in `out`
// first.
void fill_bytes(const mcvec<long long>& s, unsigned char* out) {
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s.data()[i]);
}

// Lets samples pass through read_slot and write_slot as a record whose row is a single sample.
Slot sample_slot(const Frame& f) {
  Slot s;
  s.size = f.sample_size;
  s.type = f.sample_type;
  s.order = f.sample_order;
  return s;
}

}  // namespace

std::shared_ptr<FP> Kind0::read(Rd& rd, uint64_t length) const {
  auto p = std::make_shared<F0>();
  Frame& f = p->frame;
  // The caller has already consumed the kind byte, so it is read from just behind the cursor.
  f.tag = rd.cur[-1];
  if (f.tag == 2) {
    f.width = rd.uv();
    f.sample_size = byte_at(rd);
    f.sample_type = byte_at(rd);
    f.sample_order = byte_at(rd);
    f.predictor = byte_at(rd);
    if (f.width == 0 || (f.sample_size != 1 && f.sample_size != 2 && f.sample_size != 4) || f.predictor >= 5)
      fail("bad image frame");
  } else if (f.tag == 1) {
    f.width = rd.uv();
    if (f.width == 0) fail("zero record width");
    // A record wider than its region is all tail; refusing it keeps the per-position tables
    // within what the region's own length justifies.
    if (f.width > length) fail("record wider than its region");
    const uint64_t count = rd.uv();
    for (uint64_t i = 0; i < count; ++i) f.slots.push_back(read_record_slot(rd, f.width));
  }
  // Each of the three shared objects accepts only its own tag; a raw frame has no fields, so
  // nothing was read for it.
  if (f.tag != id) fail("frame tag mismatch");
  if (f.tag > 2) fail("unknown frame");
  return p;
}

// The tag itself is not written here, as write_prog puts it in front as the kind byte. Field order
// and widths must stay in step with read.
void Kind0::write(const FP& params, mcvec<unsigned char>& out) const {
  const Frame& f = frame_of(params);
  if (f.tag == 2) {
    put_uv(out, f.width);
    out.push_back(static_cast<unsigned char>(f.sample_size));
    out.push_back(static_cast<unsigned char>(f.sample_type));
    out.push_back(static_cast<unsigned char>(f.sample_order));
    out.push_back(static_cast<unsigned char>(f.predictor));
  } else if (f.tag == 1) {
    put_uv(out, f.width);
    put_uv(out, f.slots.size());
    for (const Slot& s : f.slots) {
      put_uv(out, s.offset);
      out.push_back(static_cast<unsigned char>(s.size));
      out.push_back(static_cast<unsigned char>(s.type));
      out.push_back(static_cast<unsigned char>(s.order));
      put_uv(out, s.stages.size());
      for (const Stage& st : s.stages) {
        out.push_back(static_cast<unsigned char>(st.kind));
        if (st.kind == kStageBits) {
          out.push_back(static_cast<unsigned char>(st.float_size));
        } else if (st.kind == kStageGrid) {
          out.push_back(static_cast<unsigned char>(st.float_size));
          put_u64(out, st.step);
          put_u64(out, st.origin);
          put_u64(out, st.divisor);
        } else if (st.kind == kStageIntgrid) {
          put_uv(out, zigzag(st.scale));
          put_uv(out, zigzag(st.offset));
        }
      }
    }
  }
}

void Kind0::forward(const FP& params, const unsigned char* data, uint64_t n, mcvec<mcvec<long long>>& streams) const {
  const Frame& f = frame_of(params);
  if (f.tag == 0) return append_bytes(data, n, streams);
  if (f.tag == 2) {
    const uint64_t size = static_cast<uint64_t>(f.sample_size);
    // Only whole samples are predicted: 7 bytes of 2-byte samples give 3 samples and a tail of 1
    // byte.
    const uint64_t count = n / size;
    mcvec<long long> samples = mcvec<long long>::uninit(count), residuals = mcvec<long long>::uninit(count);
    read_slot(data, size, count, sample_slot(f), samples);
    img_fwd(f.predictor, samples.data(), residuals.data(), count, f.width);
    streams.push_back(std::move(residuals));
    return append_bytes(data + count * size, n - count * size, streams);
  }
  // Relies on a non-zero width, which read enforces.
  const uint64_t rows = n / f.width;
  for (const Slot& s : f.slots) {
    mcvec<long long> col = mcvec<long long>::uninit(rows);
    read_slot(data, f.width, rows, s, col);
    // Stages run in order on the column in place, each able to append a side stream, so the column
    // is pushed only after all of them.
    for (const Stage& st : s.stages) stage_fwd(st, col, streams);
    streams.push_back(std::move(col));
  }
  for (int32_t p : free_cols(f)) {
    mcvec<long long> col = mcvec<long long>::uninit(rows);
    for (uint64_t r = 0; r < rows; ++r) col.data()[r] = data[r * f.width + static_cast<uint64_t>(p)];
    streams.push_back(std::move(col));
  }
  append_bytes(data + rows * f.width, n - rows * f.width, streams);
}

void Kind0::inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t n) const {
  const Frame& f = frame_of(params);
  const mcvec<int32_t> free = f.tag == 1 ? free_cols(f) : mcvec<int32_t>();
  const uint64_t count = stream_count(f, free.size());
  mcvec<mcvec<long long>> in;
  // All streams are fetched before any is used. The list does not grow afterwards, so the
  // references and pointers handed out by take stay valid.
  for (uint64_t i = 0; i < count; ++i) in.push_back(src.get("s"));
  size_t next = 0;
  auto take = [&]() -> mcvec<long long>& {
    if (next >= in.size()) fail("missing stream");
    return in[next++];
  };
  if (f.tag == 0) {
    const mcvec<long long>& s = take();
    // Checked before fill_bytes, which would otherwise write past n bytes or leave some unset.
    if (s.size() != n) fail("raw length");
    return fill_bytes(s, out);
  }
  if (f.tag == 2) {
    const uint64_t size = static_cast<uint64_t>(f.sample_size);
    const uint64_t samples = n / size;
    mcvec<long long>& r = take();
    if (r.size() != samples) fail("image length");
    img_inv(f.predictor, r.data(), samples, f.width);
    write_slot(out, size, samples, sample_slot(f), r);
    const mcvec<long long>& tail = take();
    if (tail.size() != n - samples * size) fail("tail length");
    return fill_bytes(tail, out + samples * size);
  }
  const uint64_t rows = n / f.width;
  for (const Slot& s : f.slots) {
    mcvec<const mcvec<long long>*> sides;
    // Side streams are taken in stage order, as forward pushed them, although the stages are
    // undone in reverse below; sides[k] keeps the pairing.
    for (const Stage& st : s.stages) sides.push_back(stage_has_side(st) ? &take() : nullptr);
    mcvec<long long>& col = take();
    if (col.size() != rows) fail("slot length");
    // The last stage applied is the first undone. The decrement inside the test lets the unsigned
    // index reach 0 without wrapping.
    for (size_t k = s.stages.size(); k-- > 0;) stage_inv(s.stages[k], col, sides[k]);
    write_slot(out, f.width, rows, s, col);
  }
  // Slots and free columns together cover every byte of a row, so no output byte is left
  // unwritten.
  for (int32_t p : free) {
    const mcvec<long long>& col = take();
    if (col.size() != rows) fail("column length");
    for (uint64_t r = 0; r < rows; ++r) out[r * f.width + static_cast<uint64_t>(p)] = static_cast<unsigned char>(col.data()[r]);
  }
  const mcvec<long long>& tail = take();
  if (tail.size() != n - rows * f.width) fail("tail length");
  fill_bytes(tail, out + rows * f.width);
}

}  // namespace m2

namespace mc {

// Gathers one field per row into 64-bit integers. `col` must already hold `rows` elements, and
// `data` must reach the end of the slot in the last row.
void read_slot(const unsigned char* data, uint64_t width, uint64_t rows, const m2::Slot& slot, mcvec<long long>& col) {
  const unsigned size = static_cast<unsigned>(slot.size);
  const bool big = slot.order != 0 && size > 1;
  // Other types are zero-extended; an 8-byte value fills the word and needs no extension.
  const bool sign = slot.type == 1 && size < 8;
  long long* x = col.data();
  const unsigned char* p = data + slot.offset;
  for (uint64_t r = 0; r < rows; ++r, p += width) {
    uint64_t v = 0;
    for (unsigned b = 0; b < size; ++b) v |= static_cast<uint64_t>(p[big ? size - 1 - b : b]) << (8 * b);
    if (sign) {
      // Moves the field's top bit to bit 63 and back with sign: the single byte 0xFE is shifted by
      // 56 and becomes -2.
      const unsigned shift = 64 - 8 * size;
      v = static_cast<uint64_t>(static_cast<int64_t>(v << shift) >> shift);
    }
    x[r] = static_cast<long long>(v);
  }
}

// Stores the low bytes of each value, so signed and unsigned slots need no distinction: -2 in one
// byte gives 0xFE. Bytes of the row outside the slot are left alone.
void write_slot(unsigned char* data, uint64_t width, uint64_t rows, const m2::Slot& slot, const mcvec<long long>& col) {
  const unsigned size = static_cast<unsigned>(slot.size);
  const bool big = slot.order != 0 && size > 1;
  const long long* x = col.data();
  unsigned char* p = data + slot.offset;
  for (uint64_t r = 0; r < rows; ++r, p += width) {
    const uint64_t v = static_cast<uint64_t>(x[r]);
    for (unsigned b = 0; b < size; ++b) p[big ? size - 1 - b : b] = static_cast<unsigned char>(v >> (8 * b));
  }
}

// Lists the uncovered byte positions in ascending order, which fixes the order of their streams.
// With width 8 and a 4-byte slot at offset 2, the result is 0, 1, 6, 7.
mcvec<int32_t> free_cols(const m2::Frame& frame) {
  mcvec<unsigned char> covered(frame.width, 0);
  for (const m2::Slot& s : frame.slots)
    for (uint64_t b = 0; b < static_cast<uint64_t>(s.size); ++b) covered[s.offset + b] = 1;
  mcvec<int32_t> out;
  for (uint64_t p = 0; p < frame.width; ++p)
    if (!covered.data()[p]) out.push_back(static_cast<int32_t>(p));
  return out;
}

}  // namespace mc
