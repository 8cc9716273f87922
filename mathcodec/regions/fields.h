// Region kind 11, fields: a run of tagged records (flat XML-like elements, flat JSON-like
// objects). The program keeps the record frames (wrappers), the keys (fields) and the key
// sequences that occur (templates); the values become columns of a text program whose class 0
// holds each record's template id (and, in gaps mode, the text after each record) and whose
// other classes hold the value columns of fields that occur together. A class has one row per
// record whose template uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mathcodec/columns/class_emission.h"
#include "mathcodec/columns/text_program.h"
#include "mathcodec/engine/region.h"

namespace m2 {

// A record frame; kind 0: an element name, "<" open ">" ... "</" open ">"; kind 1: texts.
struct FWrap {
  int32_t kind = 0;
  std::string open;
  std::string close;
};

// A key of a record, with its literals as for a wrapper, and where its values go.
struct FFld {
  int32_t kind = 0;
  std::string open;
  std::string close;
  bool is_const = false;
  std::string value;  // the value of a constant field
  int32_t cls = 0;    // else the class (at least 1) and slot of its values
  int32_t slot = 0;
};

// A record shape: its wrapper, the text between two fields, and its fields in order.
struct FTpl {
  int32_t wrap = 0;
  std::string sep;
  mcvec<int32_t> fields;
};

// Flags of the program.
constexpr int32_t kFieldsSepAfterLast = 1;  // the separator also follows the last record
constexpr int32_t kFieldsGaps = 2;          // records with arbitrary gap texts, kept in class 0

struct FF : FP {
  uint64_t records = 0;
  std::string sep;  // between two records in contiguous mode
  int32_t flags = 0;
  int32_t version = 0;    // 0: program in the body; 1: in the streams "prog.b" and "prog.s"
  bool has_prog = false;  // the members below are present
  mcvec<unsigned char> prog_b;  // version 1, encoder side: the structure bytes of the program
  mcvec<unsigned char> prog_s;  // and its string bytes
  mcvec<FWrap> wraps;
  mcvec<FFld> fields;
  mcvec<FTpl> tpls;
  tv::Frame frame;
  // Derived by derive(): the literals of every field and wrapper, and per template the classes
  // of its non-constant fields, each once, in the order of first use.
  mcvec<std::string> field_open, field_close, wrap_open, wrap_close;
  mcvec<mcvec<int32_t>> tpl_classes;

  void derive();
};

// The two sequences of a program: numbers and string lengths in one, string bytes in the other.
// In the body layout both are the same.
struct R2 {
  Rd* b;
  Rd* s;
};
struct W2 {
  mcvec<unsigned char>* b;
  mcvec<unsigned char>* s;
};

// A string: its length from the structure sequence, its bytes from the string sequence.
std::string rd_str(R2& r);
// Reads and checks a program for a region of `len` bytes, then derives its literals. Every count
// is checked against the bytes left. Every record and every field of a parsed region has a
// non-empty opening text, so a wrapper or field without one is refused, as is a program of more
// records than the region has bytes: rendering then writes at least one byte per step.
void read_fields_prog(R2& r, FF& ff, uint64_t len);
// Writes the program's records, sequences and dictionaries, then `body` (the text program) to
// the structure sequence. Checks nothing.
void write_fields_prog(W2& w, const FF& ff, const mcvec<unsigned char>& body);

// The rows of class 0, one per record; every other class has none yet. Class 0 is coded first
// with these rows, before the template ids give the other classes theirs.
void fields_record_rows(tv::Decoder& dec, uint64_t records);
// The rows of every class for the records' template ids: class 0 one per record, every other
// class one per record whose template lists it. Fails "fields: bad template id" for an id
// outside the templates and "fields: more rows than bytes" when the rows of the classes from 1
// on outnumber the region's bytes (each row is a field of its record, at least one byte). Only
// the row lists are kept (not the first row of each record), so keys reach across classes by
// merging row lists.
void fields_setup_rows(const FF& ff, const tv::Col& ids, tv::Decoder& dec, uint64_t len);

// A pair of literals as a dictionary key.
struct PairKey {
  std::string_view a, b;
  bool operator==(const PairKey&) const = default;
};
struct PairHash {
  size_t operator()(const PairKey& k) const {
    return std::hash<std::string_view>{}(k.a) * 1000003u ^ std::hash<std::string_view>{}(k.b);
  }
};

// Discovery's hints for the fields region it has just planned, read by the forward.
extern MC_TLS tv::Hints* g_fields_hints_p;

struct KindFields : Kind {
  using Kind::Kind;
  // Version byte 1: the program comes with the streams; 0: it follows in the body.
  std::shared_ptr<FP> read(Rd& rd, uint64_t length) const override;
  // Fields bodies are written by discovery and kept with the region: fails.
  void write(const FP& params, mcvec<unsigned char>& out) const override;
  void forward(const FP& params, const unsigned char* data, uint64_t n,
               mcvec<mcvec<long long>>& streams) const override;
  void inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t n) const override;

  // The value texts of one class (one list per slot) parsed under its slots' formats. A text
  // is a value only when it prints back to itself; otherwise it is an exception where the slot
  // takes them.
  static void fields_parse_class(const tv::Cls& cls, const mcvec<mcvec<std::string_view>>& texts, uint64_t rows,
                                 tv::ParsedClass& out);
};

extern const KindFields K_FIELDS;

}  // namespace m2
