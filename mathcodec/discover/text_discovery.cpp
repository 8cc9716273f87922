/*
 * Decides whether a buffer is worth a text structure search, runs the search and wraps its result
 * as a single region. discover_text may first replace the text by a re-lined copy, and everything
 * after that works on the copy. Two cheap tests on a line sample choose the modes to try, and
 * search_mode runs the full search for each until one succeeds. Only then is the frame serialised,
 * the region built from those bytes and the caller's program replaced.
 */
#include "mathcodec/discover/text_discovery.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mathcodec/columns/program_writer.h"
#include "mathcodec/regions/line_sample.h"
#include "mathcodec/discover/line_tokens.h"
#include "mathcodec/regions/markup_relining.h"
#include "mathcodec/discover/text_columns.h"
#include "mathcodec/discover/text_search.h"

namespace m2 {

namespace {

constexpr uint64_t kMinText = 4096;
constexpr uint64_t kMinLines = 64;
constexpr size_t kLongLine = 1500;  // longer lines count in the token view's total only

// Leaving by break skips the loop's ++n, so an unterminated last line is not counted: "a\nb" gives
// 1.
uint64_t count_line_feeds(const uint8_t* text, uint64_t len) {
  uint64_t n = 0;
  for (const uint8_t* p = text; p < text + len; ++n) {
    p = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(text + len - p)));
    if (!p) break;
    ++p;
  }
  return n;
}

// The driver's attempts at one mode: sampled first, once more on whole groups when asked.
bool search_mode(const uint8_t* text, uint64_t len, bool markup, dtx::TD& found) {
  for (bool sample : {true, false}) {
    // Each attempt starts from a fresh state, so nothing of a failed fit carries over. The support
    // is passed as 0 and set on the next line, because it depends on the line count that
    // make_state finds.
    dtx::TD td = dtx::make_state(text, len, markup, 0);
    td.min_support = dtx::min_support(td.n_lines, markup);
    const int result = dtx::run(td, sample);
    if (result == 0) {
      found = std::move(td);
      return true;
    }
    // Only result 2 leads to the second pass on whole groups; a 2 from that pass ends the loop and
    // counts as failure.
    if (result != 2) return false;
  }
  return false;
}

}  // namespace

namespace dtx {

uint64_t min_support(uint64_t lines, bool markup) {
  if (markup) return 2;
  // 100 lines give 1, raised to 2; 2600 lines give 5.2, rounded up to 6; 9000 lines give 18, cut
  // to 16.
  const auto s = static_cast<uint64_t>(std::ceil(0.002 * static_cast<double>(lines)));
  return s < 3 ? 2 : s >= 16 ? 16 : s;
}

bool token_view(const uint8_t* text, uint64_t len) {
  mcvec<std::string_view> sample;
  if (!pick_sample(text, len, sample, nullptr)) return false;
  const int delim = pick_delim(sample, sample.size());
  mcvec<std::string> shapes(sample.size());
  std::unordered_map<std::string, uint64_t> count;
  mcvec<DTok> toks;
  for (size_t i = 0; i < sample.size(); ++i) {
    if (sample[i].size() > kLongLine) continue;
    const auto* b = reinterpret_cast<const unsigned char*>(sample[i].data());
    tokens_x(b, sample[i].size(), delim, toks);
    std::string& shape = shapes[i];
    for (const DTok& t : toks) {
      shape += static_cast<char>(t.kind);
      // Kind 4 tokens also add their first byte, so lines that differ in that byte get different
      // shapes.
      if (t.kind == 4) shape += static_cast<char>(b[t.start]);
    }
    ++count[shape];
  }
  double total = 0, repeated = 0;
  for (size_t i = 0; i < sample.size(); ++i) {
    const double bytes = static_cast<double>(sample[i].size()) + 1;
    total += bytes;
    // The length test is needed again here: a skipped line's shape stayed empty and could
    // otherwise match that of a line without tokens.
    if (sample[i].size() <= kLongLine && count[shapes[i]] >= 2) repeated += bytes;
  }
  return !(repeated < 0.5 * total);
}

bool markup_view(const uint8_t* text, uint64_t len) {
  mcvec<std::string_view> sample;
  if (!pick_sample(text, len, sample, nullptr)) return false;
  mcvec<std::string> keys(sample.size());
  mcvec<unsigned char> is_markup(sample.size());
  std::unordered_map<std::string, uint64_t> count;
  for (size_t i = 0; i < sample.size(); ++i) {
    is_markup[i] = lex_line(reinterpret_cast<const unsigned char*>(sample[i].data()), sample[i].size(), keys[i],
                            nullptr);
    ++count[keys[i]];
  }
  double total = 0, markup = 0, repeated = 0;
  for (size_t i = 0; i < sample.size(); ++i) {
    const double bytes = static_cast<double>(sample[i].size()) + 1;
    total += bytes;
    if (is_markup[i]) markup += bytes;
    // Counted apart from the markup share, so a repeated line need not be markup to help this one.
    if (count[keys[i]] >= 2) repeated += bytes;
  }
  return markup >= 0.5 * total && repeated >= 0.5 * total;
}

}  // namespace dtx

bool discover_text(const uint8_t* data, uint64_t length, Prog& prog) {
  if (length < kMinText) return false;
  mcvec<unsigned char> relined;
  int subst = 0, mode = 0;
  const bool nlmap = dtx::markup_transform(data, length, relined, subst, mode);
  // The search state keeps this pointer, so relined must outlive found; it is declared earlier and
  // therefore destroyed later.
  const uint8_t* text = nlmap ? relined.data() : data;
  const uint64_t len = nlmap ? relined.size() : length;

  mcvec<bool> modes;  // markup first
  if (dtx::markup_view(text, len)) modes.push_back(true);
  if (dtx::token_view(text, len)) modes.push_back(false);
  // The line count is taken on the re-lined text, while the size limit above applies to the
  // original bytes.
  if (modes.empty() || count_line_feeds(text, len) < kMinLines) return false;

  dtx::TD found;
  bool any = false;
  for (bool markup : modes)
    if ((any = search_mode(text, len, markup, found))) break;
  if (!any) return false;

  mcvec<unsigned char> body;
  if (nlmap) {
    // A re-lined text's body starts with the two transform bytes and the copy's length; the text
    // program follows. The region's own length remains that of the original.
    body.push_back(static_cast<unsigned char>(subst));
    body.push_back(static_cast<unsigned char>(mode));
    put_uv(body, len);
  }
  const mcvec<unsigned char> frame = dtx::wr_text_body(found.sand->frame);
  body.insert(body.end(), frame.begin(), frame.end());

  Region r;
  r.length = length;
  r.kind = nlmap ? 10 : 8;
  Rd rd{body.data(), body.data() + body.size()};
  r.params = kind_of(r.kind).read(rd, length);
  r.body.assign(body.begin(), body.end());
  // prog is touched only after the search and the read-back have succeeded, so a failure before
  // this point leaves it as it was.
  prog.clear();
  prog.push_back(std::move(r));
  // This points at the thread's own hints object, not a copy, so a later search on the thread that
  // refills it changes what is seen here.
  g_hints = &text_hints();
  return true;
}

}  // namespace m2
