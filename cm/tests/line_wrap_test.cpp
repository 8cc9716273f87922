/*
 * Exercises LineWrapFilter, which turns the line breaks of wrapped text into spaces and stores a
 * width and a decision stream from which they are restored. Reading from a layer built on an input
 * yields the transformed stream; writing that stream to a layer built on an output and calling
 * finish() gives back the text. The encode and decode helpers drive both directions in pieces, and
 * wrap_text makes texts with a known break count and longest line. The logarithm, candidate scan
 * and context cost are also compared with worked numbers and a slower second implementation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cm/block_record.h"
#include "cm/flow.h"
#include "cm/line_wrap.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reads through the encoder side in uneven pieces.
class PieceInput : public qelflow::Input {
 public:
  // Keeps a reference, so the data must outlive the input.
  PieceInput(const Bytes& data, size_t piece) : data_(data), piece_(piece) {}
  size_t read(uint8_t* dst, size_t n) override {
    size_t k = std::min({n, piece_, data_.size() - pos_});
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (k != 0) std::memcpy(dst, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  uint64_t total_read() const override { return pos_; }

 private:
  const Bytes& data_;
  size_t piece_;
  size_t pos_ = 0;
};

Bytes encode(const Bytes& text, uint64_t limit = LineWrapFilter::kBufferLimit, size_t piece = 70000) {
  PieceInput in(text, piece);
  LineWrapFilter layer(&in, limit);
  Bytes stream;
  uint8_t buf[5000];
  size_t want = 1;
  while (size_t got = layer.read(buf, want)) {
    stream.insert(stream.end(), buf, buf + got);
    // Request sizes run 1, 4, 13, 40 and so on. The remainder plus one stays within 1 to 4999, so
    // it fits buf and is not zero, which would end the loop early.
    want = want * 3 % 4999 + 1;
  }
  // The layer counts stream bytes handed out, while the inner input counts text bytes taken in.
  EXPECT_EQ(layer.total_read(), stream.size());
  EXPECT_EQ(in.total_read(), text.size());
  return stream;
}

Bytes decode(const Bytes& stream, size_t piece = 777) {
  Bytes out;
  qelflow::VectorOutput vo(&out);
  LineWrapFilter layer(&vo);
  for (size_t at = 0; at < stream.size(); at += piece)
    layer.write(stream.data() + at, std::min(piece, stream.size() - at));
  layer.finish();
  layer.finish();  // a second call does nothing
  // Counts the stream bytes accepted, not the text written, and holds for damaged streams too.
  EXPECT_EQ(layer.total_written(), stream.size());
  return out;
}

// Plain remainders of mt19937 give the same words with any standard library, which the
// distribution classes do not promise.
std::string random_word(std::mt19937& rng) {
  std::string w;
  int len = 1 + int(rng() % 10);
  for (int i = 0; i < len; ++i) w += char('a' + rng() % 26);
  return w;
}

struct Wrapped {
  std::string text;
  size_t longest_line = 0;
};

// Greedy wrapping: a word goes to the next line when the line would pass the width.
Wrapped wrap_text(uint32_t seed, size_t lines, size_t width, const std::string& eol) {
  // The result holds exactly the asked number of breaks: the word that forces the last one starts
  // a final line, which is added without an ending.
  std::mt19937 rng(seed);
  Wrapped w;
  std::string line;
  size_t done = 0;
  while (done < lines) {
    std::string word = random_word(rng);
    // The + 1 is the space before the word: at width 72 a 65-byte line takes a 6-letter word (72)
    // but not a 7-letter one (73).
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      w.longest_line = std::max(w.longest_line, line.size());
      w.text += line + eol;
      line.clear();
      ++done;
    }
    line += (line.empty() ? "" : " ") + word;
  }
  w.longest_line = std::max(w.longest_line, line.size());
  w.text += line;
  return w;
}

// Values are log2 scaled by 2^30 and rounded down: 2^64 - 1 gives 64 * 2^30 - 1. Zero is defined
// as 0 rather than minus infinity.
TEST(CmLineWrap, Log2Q30) {
  struct Case {
    uint64_t x, expect;
  } const cases[] = {
      {0, 0},
      {1, 0},
      {2, uint64_t(1) << 30},
      {3, 1701840526},
      {4, uint64_t(2) << 30},
      {5, 2493151307},
      {uint64_t(1) << 40, uint64_t(40) << 30},
      {~uint64_t(0), 68719476735},
  };
  for (const Case& c : cases) EXPECT_EQ(LineWrapFilter::log2Q30(c.x), c.expect) << c.x;
}

// A candidate is one space or line break with a byte other than white space on both sides. Its end
// column is where the next word would end if it stayed on the line: for "ab cd" that is 2 + 1 + 2
// = 5. A CR LF has length 2 but counts as one column, so it gives 5 in the same place.
TEST(CmLineWrap, Candidates) {
  using C = std::tuple<size_t, uint64_t, size_t, bool>;  // position, end column, length, break
  struct Case {
    std::string text;
    bool crlf;
    std::vector<C> expect;
  } const cases[] = {
      {"ab cd", false, {C{2, 5, 1, false}}},
      {"ab cdef", false, {C{2, 7, 1, false}}},
      {" ab", false, {}},
      {"ab ", false, {}},
      {"a  b", false, {}},
      {"a \tb", false, {}},
      {"a\t b", false, {}},
      {"ab\ncd", false, {C{2, 5, 1, true}}},
      {"ab\ncd", true, {}},
      {"ab\r\ncd", true, {C{2, 5, 2, true}}},
      {"ab\r\ncd", false, {}},
      {"xy\nab cd", false, {C{2, 5, 1, true}, C{5, 5, 1, false}}},
      {"xy\r\nab cd", true, {C{2, 5, 2, true}, C{6, 5, 1, false}}},
      {"a\rb c", true, {C{3, 5, 1, false}}},  // a lone CR counts as a byte of the line
  };
  for (const Case& c : cases) {
    std::vector<C> got;
    LineWrapFilter::forEachCandidate(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), c.crlf,
                                     [&](size_t p, uint64_t col, size_t len, bool brk) {
                                       got.emplace_back(p, col, len, brk);
                                     });
    EXPECT_EQ(got, c.expect) << c.text;
  }
}

// A context not seen before costs one bit, log2(2) - log2(1), so three fresh ones cost 3 * 2^30.
TEST(CmLineWrap, ContextCost) {
  const std::string fresh = "ab cd ef gh";
  const std::string repeated = "ab ab ab ab";
  auto cost = [](const std::string& s) {
    return uint64_t(LineWrapFilter::contextCostQ30(reinterpret_cast<const uint8_t*>(s.data()), s.size(), false));
  };
  EXPECT_EQ(cost(fresh), uint64_t(3) << 30);
  // Positions 5 and 8 share their three bytes before: the second costs log2(4/3).
  EXPECT_EQ(cost(repeated), (uint64_t(2) << 30) + (uint64_t(2) << 30) - 1701840526);
}

// The candidates found by rescanning each next word, as the plain reading of
// the rule; the single-pass scan must agree on every text.
std::vector<std::tuple<size_t, uint64_t, size_t, bool>> plain_candidates(const Bytes& t, bool crlf) {
  std::vector<std::tuple<size_t, uint64_t, size_t, bool>> out;
  const size_t n = t.size();
  size_t line_begin = 0;
  for (size_t p = 0; p < n; ++p) {
    const uint8_t c = t[p];
    if (p >= 1 && !LineWrapFilter::is_space(t[p - 1])) {
      // Zero means no candidate at p: in CR LF mode a bare LF or lone CR gets it, in LF mode every
      // CR does.
      size_t len = c == ' ' || (!crlf && c == '\n') ? 1 : crlf && c == '\r' && p + 1 < n && t[p + 1] == '\n' ? 2 : 0;
      if (len != 0 && p + len < n && !LineWrapFilter::is_space(t[p + len])) {
        size_t end = p + len;
        while (end < n && !LineWrapFilter::is_space(t[end])) ++end;
        // A separator is charged as one column whatever its length, and the column stops at
        // kColumnCap for very long lines.
        out.emplace_back(p, std::min<uint64_t>((p - line_begin) + 1 + (end - p - len), LineWrapFilter::kColumnCap), len,
                         c != ' ');
      }
    }
    // A bare LF starts a new line in CR LF mode as well, though it is no candidate there.
    if (c == '\n') line_begin = p + 1;
  }
  return out;
}

TEST(CmLineWrap, CandidatesAndCostsOnRandomTexts) {
  std::mt19937 rng(5);
  const char alphabet[] = {'a', 'b', 'c', ' ', ' ', '\n', '\r', '\t'};
  for (int round = 0; round < 100; ++round) {
    Bytes t(rng() % 400);
    const size_t kinds = round % 2 ? 8 : 6;  // half the texts without CR and tab
    for (uint8_t& c : t) c = uint8_t(alphabet[rng() % kinds]);
    if (round % 3 == 0)  // words longer than the 32-byte scan steps
      for (uint8_t& c : t) c = rng() % 40 == 0 ? c : uint8_t('a' + rng() % 3);
    for (bool crlf : {false, true}) {
      std::vector<std::tuple<size_t, uint64_t, size_t, bool>> got;
      LineWrapFilter::forEachCandidate(t.data(), t.size(), crlf, [&](size_t p, uint64_t col, size_t len, bool brk) {
        got.emplace_back(p, col, len, brk);
      });
      const auto expect = plain_candidates(t, crlf);
      ASSERT_EQ(got, expect) << "round " << round << " crlf " << crlf;

      // The cost with each logarithm computed afresh.
      std::vector<uint16_t> spaces(1 << 18), breaks(1 << 18);
      // Counts are kept apart for spaces and breaks in 2^18 slots, the range left by shifting a
      // 32-bit hash right by 14. Texts stay under 400 bytes, so 16-bit counts cannot overflow.
      unsigned __int128 cost = 0;
      for (const auto& [p, col, len, brk] : expect) {
        const uint32_t c1 = t[p - 1];
        // The context is the three bytes before the candidate; at positions 1 and 2 fewer exist,
        // so those have their own formulas.
        const uint32_t h = p == 1   ? (c1 * 0x8E214399u) >> 14
                           : p == 2 ? (((c1 * 0x1000193u) ^ t[p - 2]) * 0xC25491A3u) >> 14
                                    : (((((c1 * 0x1000193u) ^ t[p - 2]) * 0x1000193u) ^ t[p - 3]) * 0x9E3779B1u) >> 14;
        uint16_t& own = brk ? breaks[h] : spaces[h];
        // The cost in bits of the adaptive estimate (own + 1/2) / (total + 1), doubled to stay in
        // integers: with own = 1 and total = 1 it is log2(4) - log2(3), about 0.415.
        cost += LineWrapFilter::log2Q30(2 * (uint64_t(spaces[h]) + breaks[h]) + 2) - LineWrapFilter::log2Q30(2 * uint64_t(own) + 1);
        // Counted after its cost is added, so a decision is priced from those before it.
        ++own;
      }
      ASSERT_TRUE(LineWrapFilter::contextCostQ30(t.data(), t.size(), crlf) == cost) << "round " << round;
    }
  }
}

struct RoundCase {
  const char* name;
  std::string text;
  // The first stream byte expected: 1 for a transformed text, 0 for a plain copy behind that byte.
  uint8_t mode;
};

TEST(CmLineWrap, RoundTrips) {
  Wrapped lf = wrap_text(1, 300, 72, "\n");
  Wrapped crlf = wrap_text(2, 300, 72, "\r\n");
  std::string crlf_lone = crlf.text;
  crlf_lone.replace(crlf_lone.find("\r\n", 500), 2, "\n");  // a lone LF among CR LFs
  std::string lf_pair = lf.text;
  lf_pair.replace(lf_pair.find('\n', 500), 1, "\r\n");  // a CR LF pair among LFs
  Wrapped short_one = wrap_text(3, 63, 72, "\n");
  std::string edges = " " + lf.text + "  x \ty\t z ";
  edges.replace(edges.find(' ', 1000), 1, "  ");
  edges.replace(edges.find(' ', 2000), 1, " \t");
  edges.replace(edges.find(' ', 3000), 1, "\t ");
  std::string binary(20000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = char(i * 37 % 251);
  std::string mostly_text = lf.text;
  for (size_t i = 0; i < mostly_text.size(); i += 3) mostly_text[i] = char(200);  // a third outside the text set

  const RoundCase cases[] = {
      {"wrapped at 72", lf.text, 1},
      {"wrapped at 72, CRLF", crlf.text, 1},
      {"CRLF with a lone LF", crlf_lone, 1},
      {"LF with a CR LF pair", lf_pair, 1},
      {"63 breaks", short_one.text, 0},
      {"spaces at the ends, doubled, next to tabs", edges, 1},
      {"binary", binary, 0},
      {"too few text bytes", mostly_text, 0},
      {"empty", "", 0},
      {"one byte", "x", 0},
  };
  for (const RoundCase& c : cases) {
    const Bytes text = bytes_of(c.text);
    const Bytes stream = encode(text);
    ASSERT_FALSE(stream.empty()) << c.name;
    EXPECT_EQ(stream[0], c.mode) << c.name;
    if (c.mode == 0) {
      EXPECT_EQ(Bytes(stream.begin() + 1, stream.end()), text) << c.name;
    }
    EXPECT_EQ(decode(stream), text) << c.name;
    // Single-byte writes split the header across calls.
    EXPECT_EQ(decode(stream, 1), text) << c.name;
  }
}

TEST(CmLineWrap, StreamHeader) {
  // In the stream, byte 0 is the mode, byte 1 the width, and byte 2 is 1 for CR LF endings.
  Wrapped lf = wrap_text(4, 200, 72, "\n");
  Bytes stream = encode(bytes_of(lf.text));
  ASSERT_GT(stream.size(), 4u);
  EXPECT_EQ(stream[0], 1);
  // Every width from longest line - 7 up separates spaces from breaks at no cost; the smallest wins.
  EXPECT_EQ(stream[1], lf.longest_line - 7);
  EXPECT_EQ(stream[2], 0);
  // Every break became a space.
  EXPECT_EQ(std::count(stream.begin() + 3, stream.end(), '\n'), 0);

  Wrapped crlf = wrap_text(5, 200, 60, "\r\n");
  stream = encode(bytes_of(crlf.text));
  EXPECT_EQ(stream[1], crlf.longest_line - 7);
  EXPECT_EQ(stream[2], 1);
}

TEST(CmLineWrap, AnalyzeRejections) {
  bool crlf = true;
  // Nonsense starting values show that a rejection resets the width and empties the decisions.
  uint8_t width = 99;
  Bytes decisions = {1, 2, 3};
  uint64_t breaks = 9, candidates = 9;
  const std::string binary(1000, '\x01');
  EXPECT_FALSE(LineWrapFilter::analyze(reinterpret_cast<const uint8_t*>(binary.data()), binary.size(), &crlf, &width,
                                       &decisions, &breaks, &candidates));
  EXPECT_EQ(width, 0);
  EXPECT_TRUE(decisions.empty());

  // As many CR LFs as bare LFs: LF mode, in which only the 32 bare LFs are breaks: too few.
  std::string mixed;
  for (int i = 0; i < 64; ++i) mixed += i % 2 ? "word and more\r\n" : "word and more\n";
  mixed += "end";
  EXPECT_FALSE(LineWrapFilter::analyze(reinterpret_cast<const uint8_t*>(mixed.data()), mixed.size(), &crlf, &width,
                                       &decisions, &breaks, &candidates));
  EXPECT_FALSE(crlf);
  EXPECT_EQ(breaks, 32u);  // the bare LFs; CR LF pairs are not candidates in LF mode
  // Each of the 64 lines has two inner spaces: 32 + 128 = 160.
  EXPECT_EQ(candidates, 32u + 2 * 64);
  EXPECT_EQ(width, 0);
}

TEST(CmLineWrap, LongTexts) {
  // Longer than the first look: analysed on the first MiB, then as a whole.
  Wrapped big = wrap_text(6, 20000, 72, "\n");
  ASSERT_GT(big.text.size(), LineWrapFilter::kFirstLook);
  const Bytes text = bytes_of(big.text);
  Bytes stream = encode(text);
  EXPECT_EQ(stream[0], 1);
  EXPECT_EQ(decode(stream), text);
  // Above the buffer limit: passthrough, the rest streamed from the input.
  stream = encode(text, 0x100000 + 0x10000);
  EXPECT_EQ(stream[0], 0);
  EXPECT_EQ(stream.size(), text.size() + 1);
  EXPECT_EQ(decode(stream), text);
  // Not wrapped (one long line): passthrough after the first look.
  std::string flat = big.text;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  const Bytes flat_bytes = bytes_of(flat);
  stream = encode(flat_bytes, LineWrapFilter::kBufferLimit, 4096);
  EXPECT_EQ(stream[0], 0);
  EXPECT_EQ(decode(stream), flat_bytes);
}

TEST(CmLineWrap, DamagedStreamsWriteNothing) {
  const Bytes good = encode(bytes_of(wrap_text(7, 300, 72, "\n").text));
  ASSERT_EQ(good[0], 1);
  Bytes too_long = {1, 72, 0, 0x7F, 'a', 'b'};  // decision stream of 127 bytes, 2 follow
  Bytes bad_varint = {1, 72, 0};
  // Ten bytes with the continuation bit set, so the length never ends.
  bad_varint.insert(bad_varint.end(), 10, 0xFF);
  const Bytes cases[] = {
      {1}, {1, 72}, {1, 72, 0}, too_long, bad_varint, Bytes(good.begin(), good.begin() + 4),
  };
  for (const Bytes& c : cases) EXPECT_TRUE(decode(c).empty()) << c.size();
}

TEST(CmLineWrap, MutatedStreamsStayBounded) {
  const Bytes good = encode(bytes_of(wrap_text(8, 200, 72, "\r\n").text));
  ASSERT_EQ(good[0], 1);
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    Bytes bad = good;
    int flips = 1 + int(rng() % 4);
    // The XOR value lies in 1 to 255, so it changes the byte it hits. Odd rounds aim at the first
    // 64 bytes, where the header lies, and even ones at the whole stream.
    for (int i = 0; i < flips; ++i) bad[rng() % std::min<size_t>(bad.size(), round % 2 ? 64 : bad.size())] ^= uint8_t(1 + rng() % 255);
    if (round % 5 == 0) bad.resize(rng() % bad.size());
    Bytes out = decode(bad, 1 + rng() % 300);
    // One stream byte expands to at most a CR LF, two bytes, so damage must not make the output
    // larger than twice the stream.
    EXPECT_LE(out.size(), 2 * bad.size()) << round;
  }
}

TEST(CmLineWrap, RecordLayersWork) {
  const Bytes text = bytes_of(wrap_text(9, 200, 72, "\n").text);
  qeldrive::BlockRecord record(qelcoder::ModelSet::max, 6, qelcoder::Content::text);
  qelflow::MemoryInput in(text.data(), text.size());
  auto enc = record.new_layer(&in);
  ASSERT_NE(enc, nullptr);
  // The spare 100 bytes leave room for the header and decisions; with a full buffer the loop below
  // would ask for zero bytes and stop early.
  Bytes stream(text.size() + 100);
  size_t n = 0;
  while (size_t got = enc->read(stream.data() + n, stream.size() - n)) n += got;
  stream.resize(n);
  EXPECT_EQ(stream[0], 1);
  Bytes out;
  qelflow::VectorOutput vo(&out);
  auto dec = record.new_layer(&vo);
  qelflow::Output* side = dec.get();  // the coder writes through the Output side
  side->write(stream.data(), stream.size());
  dec->finish();
  EXPECT_EQ(out, text);
}

}  // namespace
