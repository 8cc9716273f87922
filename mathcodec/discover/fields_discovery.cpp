/*
 * Looks for a run of tagged records in a segment and, when they cover enough of it, replaces the
 * caller's region list. find_chain_start supplies the first record and the separator;
 * discover_fields_impl then reads the chain with exactly that separator and turns to a parse with
 * free gaps if the chain falls short. The records pass through build_fields_model and
 * plan_fields_frame into one FF, whose program is written before the FF moves into its region.
 * Record texts are views into data, so data must stay in place throughout.
 */
#include "mathcodec/discover/fields_discovery.h"

#include <memory>
#include <string_view>

#include "mathcodec/columns/program_writer.h"
#include "mathcodec/discover/fields_model.h"
#include "mathcodec/discover/fields_slots.h"
#include "mathcodec/discover/region_program.h"
#include "mathcodec/engine/engine_base.h"

namespace m2::dtx {

namespace {

constexpr uint64_t kScan = 0x10000;  // start positions looked at
constexpr uint64_t kMaxSep = 8;      // separator bytes between two records
constexpr size_t kMinRecords = 64;
constexpr double kCover = 0.9;

bool sep_byte(unsigned char c) { return c == 9 || c == 10 || c == 13 || c == 32 || c == ','; }

bool at_sep(const unsigned char* data, uint64_t len, uint64_t pos, std::string_view sep) {
  // Needs pos <= len, since the unsigned subtraction would wrap; an empty separator matches at
  // every such position.
  return len - pos >= sep.size() && std::string_view(reinterpret_cast<const char*>(data) + pos, sep.size()) == sep;
}

Region region(uint64_t length, int32_t kind, std::shared_ptr<FP> params) {
  Region r;
  r.length = length;
  r.kind = kind;
  r.params = std::move(params);
  return r;
}

}  // namespace

bool find_chain_start(const unsigned char* data, uint64_t len, ChainStart& start) {
  const uint64_t spare = 8 * len + kScan;
  uint64_t examined = 0;
  const uint64_t scan = len < kScan ? len : kScan;
  PRec rec;
  for (uint64_t i = 0; i < scan; ++i) {
    if (data[i] != '{' && data[i] != '<') continue;
    uint64_t e = i, reach = i;
    if (parse_rec(data, len, e, rec, &reach)) {
      uint64_t p = e;
      while (p < len && p - e < kMaxSep && sep_byte(data[p])) ++p;
      uint64_t q = p;
      if (parse_rec(data, len, q, rec, &reach)) {
        // Set in declaration order: pos, sep_end, first_end, so p comes before e.
        start = {i, p, e};
        return true;
      }
      // A lone record is charged for its length here on top of the reach below, where the + 1
      // makes even an immediate failure cost something.
      examined += e - i;
    }
    examined += reach - i + 1;
    if (examined > spare) return false;
  }
  return false;
}

bool discover_fields_impl(const unsigned char* data, uint64_t len, Prog& prog) {
  if (len == 0) return false;
  ChainStart cs;
  if (!find_chain_start(data, len, cs)) return false;
  const std::string_view sep(reinterpret_cast<const char*>(data) + cs.first_end, cs.sep_end - cs.first_end);
  mcvec<PRec> recs;
  uint64_t pos = cs.pos;
  for (;;) {
    PRec rec;
    if (!parse_rec(data, len, pos, rec)) break;
    recs.push_back(std::move(rec));
    if (!at_sep(data, len, pos, sep)) break;
    pos += sep.size();
  }
  // The chain ends after its last record; the loop stepped over a separator after it.
  uint64_t end = static_cast<uint64_t>(recs.back().close.data() + recs.back().close.size() -
                                       reinterpret_cast<const char*>(data));
  int32_t flags = 0;
  if (at_sep(data, len, end, sep)) {
    flags = kFieldsSepAfterLast;
    end += sep.size();
  }
  const uint64_t start = cs.pos;
  mcvec<std::string_view> gaps;
  // Separators count towards the cover here: in a segment of 10000 bytes the chain must span at
  // least 9000.
  const bool chain = recs.size() >= kMinRecords && static_cast<double>(end - start) >= kCover * static_cast<double>(len);
  if (!chain) {
    if (!parse_region_gaps(data + start, len - start, recs, gaps, 0.85) || recs.size() < kMinRecords) return false;
    // With gaps, only the bytes of the records themselves count.
    uint64_t covered = 0;
    for (const PRec& r : recs)
      covered += static_cast<uint64_t>(r.close.data() + r.close.size() - r.open.data());
    if (static_cast<double>(covered) < kCover * static_cast<double>(len)) return false;
    flags = kFieldsGaps;
    end = len;
  }

  auto ff = std::make_shared<FF>();
  ff->records = recs.size();
  ff->sep = chain ? std::string(sep) : std::string();
  ff->flags = flags;
  FieldsModel model;
  if (!build_fields_model(recs, *ff, model)) return false;
  if (!plan_fields_frame(*ff, model, chain ? nullptr : &gaps, end - start)) return false;

  ff->version = 1;
  ff->has_prog = true;
  W2 w{&ff->prog_b, &ff->prog_s};
  write_fields_prog(w, *ff, wr_text_body(ff->frame));
  // Read before ff is moved into the region below, after which it is null.
  const size_t classes = ff->frame.classes.size();
  // Every return of false lies above this point, which leaves the caller's list as it was on
  // failure.
  prog.clear();
  if (start > 0) prog.push_back(region(start, 0, mk_raw()));
  Region fields = region(end - start, 11, std::move(ff));
  fields.body = {1};
  prog.push_back(std::move(fields));
  if (end < len) prog.push_back(region(len - end, 0, mk_raw()));
  tv::Hints& hints = mc_tls_obj(g_fields_hints_p);
  hints = tv::Hints();
  hints.latents.resize(classes);
  return true;
}

}  // namespace m2::dtx
