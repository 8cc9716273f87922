// The fields program: its byte format, the checks made on reading it, its derived literals and
// the rows its template ids give every class.
#include "mathcodec/regions/fields.h"

namespace m2 {

namespace {

// A negative index turns into a value of at least 2^31 (-1 into 4294967295), so one comparison
// with a size refuses it together with those that are too large.
size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

uint64_t left(const Rd& rd) { return static_cast<uint64_t>(rd.end - rd.cur); }

uint8_t byte(Rd& rd) {
  if (rd.cur >= rd.end) fail("truncated");
  return *rd.cur++;
}

// Keeps the low 32 bits, so a number with bit 31 set comes out negative. The callers store the
// result first and range-check it through idx.
int32_t u32(Rd& rd) { return static_cast<int32_t>(static_cast<uint32_t>(rd.uv())); }

// A count of entries that take at least one byte each of the structure sequence.
uint64_t count(Rd& rd) {
  const uint64_t n = rd.uv();
  if (n > left(rd)) fail("truncated");
  return n;
}

// The counterpart of rd_str. When both sequences are the same vector, the bytes land directly
// behind their length.
void put_str(W2& w, const std::string& s) {
  put_uv(*w.b, s.size());
  w.s->insert(w.s->end(), s.begin(), s.end());
}

// For kind 0 an open of "id" gives "<id>" and "</id>", and close is ignored; for kind 1 both texts
// are taken as they stand.
void literals(int32_t kind, const std::string& open, const std::string& close, mcvec<std::string>& opens,
              mcvec<std::string>& closes) {
  opens.push_back(kind == 0 ? "<" + open + ">" : open);
  closes.push_back(kind == 0 ? "</" + open + ">" : close);
}

// Checks the parsed frame against the fields. derive, fields_setup_rows and the forward index
// classes and slots with these numbers without testing them again, so a new index in the program
// needs its check here or in read_fields_prog.
void check_frame(const FF& ff) {
  const tv::Frame& f = ff.frame;
  const size_t C = f.classes.size();
  const bool gaps = (ff.flags & kFieldsGaps) != 0;
  if (C < 1 || f.classes[0].slot_parts.size() != (gaps ? 2u : 1u))
    fail("fields: class 0 must hold the template id (and the gaps)");
  mcvec<unsigned char> seen(C);
  // The right size, every entry in range and none repeated together make the order a permutation
  // of the classes: with two classes, 0 0 fails at the second 0.
  if (f.order.size() != C) fail("fields: class order");
  for (int32_t c : f.order) {
    if (idx(c) >= C || seen[idx(c)]) fail("fields: class order");
    seen[idx(c)] = 1;
  }
  for (const tv::Cls& cls : f.classes) {
    if (!cls.coded) fail("fields: a column class without slots");
    for (const tv::ColRef& step : cls.order) {
      const size_t items = step.is_slot ? cls.slot_parts.size() : cls.lat_kind.size();
      if (idx(step.index) >= items) fail("fields: op out of range");
    }
    for (const tv::Part& p : cls.parts) {
      if (p.lit) fail("fields: a literal in a column class");
      if (p.slot.dec > 18 || p.slot.width > 64 || p.slot.min_dec > 18) fail("fields: format out of range");
    }
  }
  if (gaps) {
    const tv::Cls& c0 = f.classes[0];
    // The forward hands the gaps over as tokens of slot 1, which a numeric slot would not take.
    if (c0.parts[idx(c0.slot_parts[1])].slot.kind != 2) fail("fields: the gaps must be a token column");
  }
  // Class 0 is refused because it holds the template ids. Constant fields have no column, so their
  // class and slot are not looked at.
  for (const FFld& fld : ff.fields)
    if (!fld.is_const && (fld.cls < 1 || idx(fld.cls) >= C || idx(fld.slot) >= f.classes[idx(fld.cls)].slot_parts.size()))
      fail("fields: bad column");
}

}  // namespace

// Clears its results first, so it can run again after the program changes. It indexes fields and
// classes directly and so needs a program whose indexes are in range.
void FF::derive() {
  field_open.clear();
  field_close.clear();
  wrap_open.clear();
  wrap_close.clear();
  tpl_classes.clear();
  for (const FFld& f : fields) literals(f.kind, f.open, f.close, field_open, field_close);
  for (const FWrap& w : wraps) literals(w.kind, w.open, w.close, wrap_open, wrap_close);
  // The template that last listed each class.
  mcvec<size_t> listed_by(frame.classes.size(), ~size_t{0});
  // Stamping a class with the template's number saves resetting the marks for the next template.
  // Fields in classes 1, 2, 1 give the list 1, 2.
  for (size_t t = 0; t < tpls.size(); ++t) {
    mcvec<int32_t> classes;
    for (int32_t f : tpls[t].fields) {
      const FFld& fld = fields[idx(f)];
      if (fld.is_const || listed_by[idx(fld.cls)] == t) continue;
      listed_by[idx(fld.cls)] = t;
      classes.push_back(fld.cls);
    }
    tpl_classes.push_back(std::move(classes));
  }
}

std::string rd_str(R2& r) {
  const uint64_t n = r.b->uv();
  if (n > left(*r.s)) fail("truncated string");
  std::string s(reinterpret_cast<const char*>(r.s->cur), static_cast<size_t>(n));
  r.s->cur += n;
  return s;
}

// Reads in the order write_fields_prog writes: record count, separator, flags, wrappers, fields,
// templates, text program. A change to one of the two needs the same change in the other.
void read_fields_prog(R2& r, FF& ff, uint64_t len) {
  Rd& b = *r.b;
  ff.records = b.uv();
  if (ff.records > len) fail("fields: more records than bytes");
  ff.sep = rd_str(r);
  ff.flags = byte(b);
  ff.wraps.clear();
  for (uint64_t n = count(b); n > 0; --n) {
    FWrap w;
    w.kind = byte(b);
    if (w.kind > 1) fail("fields: bad wrapper");
    w.open = rd_str(r);
    if (w.kind == 1) w.close = rd_str(r);
    if (w.open.empty()) fail("fields: bad wrapper");
    ff.wraps.push_back(std::move(w));
  }
  ff.fields.clear();
  for (uint64_t n = count(b); n > 0; --n) {
    FFld f;
    // The low seven bits are the kind and the top bit marks a constant, so 0x81 is a constant
    // field of kind 1.
    const uint8_t head = byte(b);
    f.kind = head & 0x7F;
    f.is_const = (head & 0x80) != 0;
    if (f.kind > 1) fail("fields: bad field");
    f.open = rd_str(r);
    if (f.kind == 1) f.close = rd_str(r);
    if (f.open.empty()) fail("fields: bad field");
    if (f.is_const) {
      f.value = rd_str(r);
    } else {
      // Class and slot cannot be checked yet, as the frame comes last; check_frame does it.
      f.cls = u32(b);
      f.slot = u32(b);
    }
    ff.fields.push_back(std::move(f));
  }
  ff.tpls.clear();
  for (uint64_t n = count(b); n > 0; --n) {
    FTpl t;
    t.wrap = u32(b);
    if (idx(t.wrap) >= ff.wraps.size()) fail("fields: bad template wrapper");
    t.sep = rd_str(r);
    for (uint64_t k = count(b); k > 0; --k) {
      const int32_t f = u32(b);
      if (idx(f) >= ff.fields.size()) fail("fields: bad template field");
      t.fields.push_back(f);
    }
    ff.tpls.push_back(std::move(t));
  }
  ff.frame = tv::parse_body(b, len);
  // The check must come before derive, which uses the fields' classes as indexes.
  check_frame(ff);
  ff.derive();
}

// The frame in ff is not written; body has to be its serialized form, since the reader parses the
// frame from those bytes.
void write_fields_prog(W2& w, const FF& ff, const mcvec<unsigned char>& body) {
  mcvec<unsigned char>& b = *w.b;
  put_uv(b, ff.records);
  put_str(w, ff.sep);
  b.push_back(static_cast<unsigned char>(ff.flags));
  put_uv(b, ff.wraps.size());
  for (const FWrap& wr : ff.wraps) {
    b.push_back(static_cast<unsigned char>(wr.kind));
    put_str(w, wr.open);
    if (wr.kind == 1) put_str(w, wr.close);
  }
  put_uv(b, ff.fields.size());
  for (const FFld& f : ff.fields) {
    b.push_back(static_cast<unsigned char>((f.is_const ? 0x80 : 0) | f.kind));
    put_str(w, f.open);
    if (f.kind == 1) put_str(w, f.close);
    if (f.is_const) {
      put_str(w, f.value);
    } else {
      put_uv(b, static_cast<uint32_t>(f.cls));
      put_uv(b, static_cast<uint32_t>(f.slot));
    }
  }
  put_uv(b, ff.tpls.size());
  for (const FTpl& t : ff.tpls) {
    put_uv(b, static_cast<uint32_t>(t.wrap));
    put_str(w, t.sep);
    put_uv(b, t.fields.size());
    for (int32_t f : t.fields) put_uv(b, static_cast<uint32_t>(f));
  }
  w.b->insert(w.b->end(), body.begin(), body.end());
}

// Row i of class 0 is record i. The row lists are emptied but not created, so the decoder must
// have been set up for the frame before.
void fields_record_rows(tv::Decoder& dec, uint64_t records) {
  dec.lines = static_cast<long long>(records);
  for (tv::Col& rows : dec.row_line) rows.clear();
  for (tv::Col& first : dec.line_row) first.clear();
  tv::Col& class0 = dec.row_line[0];
  for (uint64_t i = 0; i < records; ++i) class0.push_back(static_cast<long long>(i));
}

// With templates of classes {1, 2} and {1}, the ids 0, 1, 0 give class 1 the rows 0, 1, 2 and
// class 2 the rows 0, 2, five rows against len. Records are visited in order, so every list
// ascends.
void fields_setup_rows(const FF& ff, const tv::Col& ids, tv::Decoder& dec, uint64_t len) {
  const uint64_t R = ids.size();
  fields_record_rows(dec, R);
  uint64_t rows = 0;
  for (uint64_t i = 0; i < R; ++i) {
    const long long t = ids[i];
    if (t < 0 || static_cast<uint64_t>(t) >= ff.tpls.size()) fail("fields: bad template id");
    const mcvec<int32_t>& classes = ff.tpl_classes[static_cast<size_t>(t)];
    // Counted before the rows are appended, so the lists cannot outgrow the limit.
    rows += classes.size();
    if (rows > len) fail("fields: more rows than bytes");
    for (int32_t c : classes) dec.row_line[idx(c)].push_back(static_cast<long long>(i));
  }
}

std::shared_ptr<FP> KindFields::read(Rd& rd, uint64_t length) const {
  auto ff = std::make_shared<FF>();
  ff->version = byte(rd);
  // has_prog stays false here, and forward refuses such a program until it has been filled in.
  if (ff->version == 1) return ff;
  if (ff->version != 0) fail("fields: unknown version");
  // Both sequences share one reader, so a string's bytes follow its length in the body.
  R2 r{&rd, &rd};
  read_fields_prog(r, *ff, length);
  ff->has_prog = true;
  return ff;
}

void KindFields::write(const FP&, mcvec<unsigned char>&) const {
  fail("fields programs are written by discovery (the body bytes are kept in the region)");
}

const KindFields K_FIELDS(11, "fields");

}  // namespace m2
