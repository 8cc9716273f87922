// Line-wrap layer between a text block and its coder. Text hard-wrapped at a
// fixed width has a line break wherever a word would cross the width; the
// encoder side turns those breaks into spaces and codes, in a small decision
// stream, which spaces were breaks; the decoder side puts them back. Text that
// does not pay passes through behind a single 0 byte.
//
// Layer stream: mode byte (0 passthrough + text, else transformed), then for a
// transformed text: width, CRLF flag, LEB128 decision-stream length, the
// decision stream (arithmetic coded at 12 bits), the transformed text.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cm/coder.h"
#include "cm/flow.h"

class LineWrapFilter final : public qelcoder::Layer {
 public:
  static constexpr uint64_t kBufferLimit = 0x2000000;  // largest text that is transformed
  static constexpr uint64_t kFirstLook = 0x100001;     // text analysed before buffering more
  static constexpr uint64_t kColumnCap = uint64_t(1) << 30;

  // Encoder side: reads the text from in.
  LineWrapFilter(qelflow::Input* in, uint64_t buffer_limit);
  // Decoder side: writes the restored text to out.
  explicit LineWrapFilter(qelflow::Output* out);

  size_t read(uint8_t* dst, size_t n) override;
  uint64_t total_read() const override { return total_read_; }
  void write(const uint8_t* src, size_t n) override;
  uint64_t total_written() const override { return total_written_; }
  void finish() override;

  // Decides whether the transformation pays for this text and yields its
  // parameters. The decision stream is cleared unless the width search runs;
  // the width is 0 when it does not run.
  static bool analyze(const uint8_t* text, size_t n, bool* crlf, uint8_t* width, std::vector<uint8_t>* decisions,
                      uint64_t* breaks, uint64_t* candidates);
  // log2(x) in Q30, exact; 0 for x <= 1.
  static uint64_t log2Q30(uint64_t x);
  // Cost of the break decisions under a width-free model of the three bytes before each candidate.
  static unsigned __int128 contextCostQ30(const uint8_t* text, size_t n, bool crlf);

  // visit(position, end column capped at 2^30, length 1 or 2, is line break) for
  // every candidate in text order.
  template <class Visitor>
  static void forEachCandidate(const uint8_t* text, size_t n, bool crlf, Visitor&& visit);

  static bool is_space(uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }
  // The first position from p on that holds a space byte, or n.
  static size_t next_space(const uint8_t* text, size_t p, size_t n);

 private:
  // Break probability per end-column class, from counts of spaces and breaks.
  struct DecisionModel {
    static constexpr int kClasses = 17;
    static int class_of(uint64_t end_column, unsigned width) {
      int64_t e = int64_t(std::min(end_column, kColumnCap)) - int64_t(width);
      return int(std::clamp<int64_t>(e, -8, 8)) + 8;
    }
    uint32_t p(int e) const {
      uint64_t s = spaces[e], k = breaks[e];
      uint64_t q = (2 * k + 1) * 4096 / (2 * (s + k) + 2);
      return uint32_t(std::clamp<uint64_t>(q, 1, 4095));
    }
    void update(int e, unsigned is_break) {
      (is_break ? breaks : spaces)[e] += 1;
      if (spaces[e] + breaks[e] > 1023) {
        spaces[e] = (spaces[e] + 1) >> 1;
        breaks[e] = (breaks[e] + 1) >> 1;
      }
    }
    uint32_t spaces[kClasses] = {};
    uint32_t breaks[kClasses] = {};
  };

  void build_stream();
  bool fill(std::vector<uint8_t>* buffer, uint64_t target);
  void restore(const uint8_t* decisions, size_t length, const uint8_t* text, size_t n, unsigned width, bool crlf);

  qelflow::Input* input_ = nullptr;
  qelflow::Output* output_ = nullptr;
  uint64_t buffer_limit_ = kBufferLimit;
  bool prepared_ = false;
  bool finished_ = false;
  bool passthrough_ = false;
  std::vector<uint8_t> stream_;
  std::vector<uint8_t> received_;
  uint64_t read_position_ = 0;
  uint64_t total_read_ = 0;
  uint64_t total_written_ = 0;
};

// Words are skipped 32 bytes at a time: a test per byte would be mispredicted
// at the end of nearly every word.
inline size_t LineWrapFilter::next_space(const uint8_t* text, size_t p, size_t n) {
  const __m256i space = _mm256_set1_epi8(' '), lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'),
                tab = _mm256_set1_epi8('\t');
  for (; p + 32 <= n; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p));
    const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, space), _mm256_cmpeq_epi8(v, lf)),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, tab)));
    if (const uint32_t m = uint32_t(_mm256_movemask_epi8(hit)); m != 0) return p + size_t(__builtin_ctz(m));
  }
  while (p < n && !is_space(text[p])) ++p;
  return p;
}

// One pass over the text: a candidate waits until the scan reaches the end of
// the word behind it, whose length its end column needs, and is visited there;
// the next candidate cannot come before that point, so the order is kept.
template <class Visitor>
void LineWrapFilter::forEachCandidate(const uint8_t* text, size_t n, bool crlf, Visitor&& visit) {
  size_t line_begin = 0;  // just after the last line feed
  bool waiting = false;
  size_t at = 0, len = 0;
  uint64_t base = 0;  // the waiting candidate's end column is base + the end of the word behind it
  for (size_t p = next_space(text, 0, n); p < n; p = next_space(text, p + 1, n)) {
    const uint8_t c = text[p];
    if (waiting && p > at + len) {
      visit(at, std::min<uint64_t>(base + p, kColumnCap), len, text[at] != ' ');
      waiting = false;
    }
    if (p >= 1 && !is_space(text[p - 1])) {
      size_t l = size_t((c == ' ') | (!crlf & (c == '\n')));
      if (crlf & (c == '\r')) l = p + 1 < n && text[p + 1] == '\n' ? 2 : 0;
      if (l != 0 && p + l < n && !is_space(text[p + l])) {
        waiting = true;
        at = p;
        len = l;
        base = uint64_t(p - line_begin) + 1 - uint64_t(p + l);
      }
    }
    if (c == '\n') line_begin = p + 1;
  }
  if (waiting) visit(at, std::min<uint64_t>(base + n, kColumnCap), len, text[at] != ' ');
}
