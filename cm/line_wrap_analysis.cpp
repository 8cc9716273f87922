// Encoder-side analysis of the line-wrap layer: does a fixed width explain the
// line breaks well enough to pay, and which width.
#include <algorithm>
#include <bit>

#include "cm/arith.h"
#include "cm/line_wrap.h"

namespace {

using u128 = unsigned __int128;

constexpr unsigned kMinWidth = 16;
constexpr unsigned kMaxWidth = 255;
constexpr uint64_t kMinBreaks = 64;
constexpr size_t kHistogram = 1024;
constexpr uint32_t kHashSlots = 1 << 18;
// Below the uint16_t maximum, so a count that stops here cannot wrap.
constexpr uint16_t kCountCap = 60000;

bool is_text_byte(uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E); }

// Bits of coding the counts s and k of one class with their own frequencies.
u128 class_cost(uint64_t s, uint64_t k) {
  u128 cost = 0;
  uint64_t all = LineWrapFilter::log2Q30(s + k == 0 ? 1 : s + k);
  if (s > 0) cost += u128(s) * (all - LineWrapFilter::log2Q30(s));
  if (k > 0) cost += u128(k) * (all - LineWrapFilter::log2Q30(k));
  return cost;
}

}  // namespace

// Finds the logarithm bit by bit: b is the whole part, and m holds x / 2^b with its leading one at
// bit 31. Squaring m doubles its logarithm, so bit 63 of the square is the next fraction bit, and
// the shift puts the leading one back. For x = 3, b is 1 and the first square is 9 << 60 with bit
// 63 set, which gives 1.5 on the way to about 1.585.
uint64_t LineWrapFilter::log2Q30(uint64_t x) {
  const int b = x < 2 ? 0 : 63 - std::countl_zero(x);
  uint64_t m = b <= 31 ? x << (31 - b) : x >> (b - 31);
  uint64_t fraction = 0;
  for (int bit = 29; bit >= 0; --bit) {
    m *= m;
    uint64_t top = m >> 63;
    fraction |= top << bit;
    m >>= top ? 32 : 31;
  }
  return uint64_t(b) * (uint64_t(1) << 30) + fraction;
}

unsigned __int128 LineWrapFilter::contextCostQ30(const uint8_t* text, size_t n, bool crlf) {
  std::vector<uint16_t> spaces(kHashSlots), breaks(kHashSlots);
  // The counts stay below min(n, 2 x kCountCap), so the logarithms taken are
  // of few distinct small numbers: each is computed once.
  const size_t most = 2 * std::min<size_t>(n, 2 * size_t(kCountCap)) + 3;
  std::vector<uint64_t> logs(most, ~uint64_t(0));
  auto log2_of = [&](uint64_t x) {
    uint64_t& v = logs[x];
    if (v == ~uint64_t(0)) v = log2Q30(x);
    return v;
  };
  u128 cost = 0;
  forEachCandidate(text, n, crlf, [&](size_t p, uint64_t, size_t, bool is_break) {
    uint32_t c1 = text[p - 1];
    uint32_t h;
    // A candidate always has a byte before it, but near the start there are fewer than three to
    // hash. The shift by 14 leaves 18 bits, an index below kHashSlots.
    if (p == 1) {
      h = (c1 * 0x8E214399u) >> 14;
    } else if (p == 2) {
      h = (((c1 * 0x1000193u) ^ text[p - 2]) * 0xC25491A3u) >> 14;
    } else {
      h = (((((c1 * 0x1000193u) ^ text[p - 2]) * 0x1000193u) ^ text[p - 3]) * 0x9E3779B1u) >> 14;
    }
    uint16_t& own = is_break ? breaks[h] : spaces[h];
    uint64_t total = uint64_t(spaces[h]) + breaks[h];
    // The outcome seen has probability (own + 1/2) / (total + 1): a fresh slot costs one bit, and
    // a repeat of its first outcome log2(4/3), about 0.415. The count is raised only afterwards,
    // as a decoder would have to do it.
    cost += log2_of(2 * total + 2) - log2_of(2 * uint64_t(own) + 1);
    if (own != kCountCap) ++own;
  });
  return cost;
}

// The tests stop at the first that fails. A rejected text may still leave a width and a decision
// stream behind, so the return value alone tells whether they apply.
bool LineWrapFilter::analyze(const uint8_t* text, size_t n, bool* crlf, uint8_t* width,
                             std::vector<uint8_t>* decisions, uint64_t* breaks, uint64_t* candidates) {
  // build_stream may call this twice with the same variables, so the counts must start over.
  decisions->clear();
  *width = 0;
  *breaks = 0;
  *candidates = 0;

  uint64_t crlfs = 0, bare = 0, text_bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    text_bytes += is_text_byte(text[i]);
    if (text[i] == '\n') {
      if (i > 0 && text[i - 1] == '\r') {
        ++crlfs;
      } else {
        ++bare;
      }
    }
  }
  *crlf = bare < crlfs;
  if (n == 0 || 4 * u128(text_bytes) < 3 * u128(n)) return false;

  // The last bin collects end columns from 1023 up. Nothing is lost, as even at width 255 all
  // columns from 263 on share the top class.
  std::vector<uint64_t> space_hist(kHistogram), break_hist(kHistogram);
  forEachCandidate(text, n, *crlf, [&](size_t, uint64_t end_column, size_t, bool is_break) {
    ++*candidates;
    if (is_break) ++*breaks;
    (is_break ? break_hist : space_hist)[std::min<uint64_t>(end_column, kHistogram - 1)] += 1;
  });
  if (*breaks < kMinBreaks) return false;

  // The width whose end-column classes separate spaces from breaks best.
  u128 best_cost = 0;
  // Each width is priced from the histograms without another pass over the text.
  for (unsigned w = kMinWidth; w <= kMaxWidth; ++w) {
    uint64_t s[DecisionModel::kClasses] = {}, k[DecisionModel::kClasses] = {};
    for (size_t x = 0; x < kHistogram; ++x) {
      int e = DecisionModel::class_of(x, w);
      s[e] += space_hist[x];
      k[e] += break_hist[x];
    }
    u128 cost = 0;
    for (int e = 0; e < DecisionModel::kClasses; ++e) cost += class_cost(s[e], k[e]);
    // The strict comparison keeps the narrower width on a tie.
    if (w == kMinWidth || cost < best_cost) {
      best_cost = cost;
      *width = uint8_t(w);
    }
  }

  qelarith::detail::EncPort<qelarith::BufferSink> port;
  qelarith::ArithEncoder<12, qelarith::BufferSink> coder(port);
  DecisionModel model;
  forEachCandidate(text, n, *crlf, [&](size_t, uint64_t end_column, size_t, bool is_break) {
    int e = DecisionModel::class_of(end_column, *width);
    coder.encode_bit(is_break, model.p(e));
    model.update(e, is_break);
  });
  coder.end_stream();
  const qelarith::BufferSink& sink = port.sink();
  decisions->assign(sink.data, sink.data + sink.length);

  const u128 d = decisions->size();
  const u128 b = *breaks;
  // The decision stream must stay under 3.5 bits per break: with 64 breaks, 27 bytes pass and 28
  // do not.
  if (16 * d >= 7 * b) return false;
  const u128 c = contextCostQ30(text, n, *crlf);
  // In Q30 bits, the context model must need at least 3 bits per break and twice the decision
  // stream's size; 64 breaks and 20 bytes ask for 192 and 320 bits.
  return c >= 3 * b * (u128(1) << 30) && c >= d * (u128(1) << 34);
}
