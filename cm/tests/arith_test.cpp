/*
 * Tests the arithmetic coder from its word ports up to whole streams. The port tests feed words
 * and carries by hand and compare the stored words with a table. The coder tests encode random or
 * steered bit lists through buffer, owned and stream ports, demand identical bytes from each, and
 * decode them from memory and from an input that delivers small pieces. A plain encoder written
 * out here pins the stored bytes themselves, and the last tests cover empty, one-bit and
 * partial-word streams.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "cm/arith.h"
#include "cm/flow.h"

namespace {

using namespace qelarith;
using detail::DecPort;
using detail::EncPort;

constexpr uint32_t FF = 0xFFFFFFFF;

// Copies the words in the machine's own byte order, lowest byte first on x86. The empty case is
// skipped because data() may then be null, which memcpy does not allow even for zero bytes.
std::vector<uint8_t> words_to_bytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> out(words.size() * 4);
  if (!words.empty()) std::memcpy(out.data(), words.data(), out.size());
  return out;
}

// Drives a port with the word-writing rule of the encoder.
template <class Port>
struct WordWriter {
  explicit WordWriter(Port& p) : port(p), cur(p.begin()), end(p.end()) {}
  // Only this writer knows how far it has written, so the cursor is handed to the port on full,
  // carry and finish. After full() both cursor and end are taken anew, since the port may continue
  // at another place in memory.
  void put(uint32_t w) {
    detail::store_word(cur, w);
    cur += 4;
    if (cur == end) {
      cur = port.full(cur);
      end = port.end();
    }
  }
  Port& port;
  uint8_t* cur;
  uint8_t* end;
};

// The operations are 64-bit so that -1 cannot be mistaken for a word, not even for 0xFFFFFFFF.
constexpr int64_t kCarry = -1;

struct PortCase {
  const char* name;
  std::vector<int64_t> ops;  // a word, or kCarry
  std::vector<uint32_t> expect;
};

// A carry adds one to the latest word and runs on backwards for as long as words wrap to 0. With
// 5, FF, FF written, it turns both FF words into 0 and stops at 5, which becomes 6. Words written
// afterwards are not touched by it.
const PortCase kPortCases[] = {
    {"plain words", {1, 2, 3}, {1, 2, 3}},
    {"carry through a run", {5, FF, FF, kCarry, 7}, {6, 0, 0, 7}},
    {"long run", {5, FF, FF, FF, FF, FF, FF, FF, kCarry}, {6, 0, 0, 0, 0, 0, 0, 0}},
    {"run at the start", {FF, FF, 3}, {FF, FF, 3}},
    {"carry into the last word", {1, 2, kCarry, 9}, {1, 3, 9}},
    {"carry stops at the first word that does not wrap", {1, 2, FF, kCarry}, {1, 3, 0}},
    {"carry to all ones", {0xFFFFFFFE, FF, kCarry}, {FF, 0}},
    {"run after a carry", {3, FF, FF, kCarry, FF, FF, 9}, {4, 0, 0, FF, FF, 9}},
    {"two carries apart", {3, FF, kCarry, 8, FF, FF, FF, kCarry, 1}, {4, 0, 9, 0, 0, 0, 1}},
};

std::vector<uint8_t> run_buffer_port(const PortCase& c, size_t reserve) {
  BufferSink sink;
  {
    EncPort<BufferSink> port(&sink, reserve);
    WordWriter<EncPort<BufferSink>> w(port);
    for (int64_t op : c.ops) op == kCarry ? port.carry(w.cur) : w.put(uint32_t(op));
    port.finish(w.cur);
  }
  return std::vector<uint8_t>(sink.data, sink.data + sink.length);
}

std::vector<uint8_t> run_stream_port(const PortCase& c, size_t size) {
  std::vector<uint8_t> out;
  qelflow::VectorOutput vo(&out);
  ArithStreamSink sink{&vo};
  EncPort<ArithStreamSink> port(&sink, size);
  WordWriter<EncPort<ArithStreamSink>> w(port);
  for (int64_t op : c.ops) op == kCarry ? port.carry(w.cur) : w.put(uint32_t(op));
  port.finish(w.cur);
  // After finish, the port's own byte count has to agree with what reached the output.
  EXPECT_EQ(port.produced(), out.size());
  return out;
}

TEST(CmArithPorts, CarriesReachHeldBackWords) {
  for (const PortCase& c : kPortCases) {
    const std::vector<uint8_t> expect = words_to_bytes(c.expect);
    // The small reserves make the words outgrow the requested room, so a carry also has to find
    // words written before the buffer grew.
    for (size_t reserve : {size_t(1), size_t(4), size_t(8), size_t(0)})
      EXPECT_EQ(run_buffer_port(c, reserve), expect) << c.name << " reserve " << reserve;
    // A buffer of 13 bytes is no whole number of words, and with the smallest sizes a run of FF
    // words is longer than the buffer, yet a later carry must still change it.
    for (size_t size : {size_t(1), size_t(4), size_t(8), size_t(12), size_t(13), size_t(0)})
      EXPECT_EQ(run_stream_port(c, size), expect) << c.name << " buffer " << size;
  }
}

TEST(CmArithPorts, BufferSinkAppendsBehindExistingBytes) {
  BufferSink sink;
  sink.data = static_cast<uint8_t*>(std::malloc(3));
  std::memcpy(sink.data, "abc", 3);
  // The block starts out full and with a length that is no multiple of 4, so the words need new
  // room and begin at an odd offset.
  sink.length = sink.capacity = 3;
  {
    EncPort<BufferSink> port(&sink, 4);
    WordWriter<EncPort<BufferSink>> w(port);
    for (uint32_t v : {FF, FF, 7u, FF}) w.put(v);
    // The carry wraps the last FF to 0 and stops at 7, which becomes 8; the two FF words before it
    // and the letters stay as they are.
    port.carry(w.cur);
    port.finish(w.cur);
  }
  std::vector<uint8_t> expect = {'a', 'b', 'c'};
  std::vector<uint8_t> words = words_to_bytes({FF, FF, 8, 0});
  expect.insert(expect.end(), words.begin(), words.end());
  EXPECT_EQ(std::vector<uint8_t>(sink.data, sink.data + sink.length), expect);
}

// ---- whole coder ----

struct Bit {
  unsigned bit;
  // Probability of a 1 in units of 2^-P, from 1 to 2^P - 1. A value of 0 would give a 1 an empty
  // interval, which cannot be decoded.
  uint32_t p;
};

template <unsigned P, class Sink>
void encode_all(ArithEncoder<P, Sink>& enc, const std::vector<Bit>& bits) {
  for (const Bit& b : bits) enc.encode_bit(b.bit, b.p);
  // Writes the words that settle the final interval; the bytes are not complete before this call.
  enc.end_stream();
}

template <unsigned P>
std::vector<uint8_t> encode_buffer(const std::vector<Bit>& bits, size_t reserve) {
  BufferSink sink;
  {
    EncPort<BufferSink> port(&sink, reserve);
    ArithEncoder<P, BufferSink> enc(port);
    encode_all(enc, bits);
  }
  return std::vector<uint8_t>(sink.data, sink.data + sink.length);
}

template <unsigned P>
std::vector<uint8_t> encode_owned(const std::vector<Bit>& bits) {
  EncPort<BufferSink> port;
  ArithEncoder<P, BufferSink> enc(port);
  encode_all(enc, bits);
  // This port was given no sink, so the result is read from the one it holds, while the port is
  // still alive.
  return std::vector<uint8_t>(port.sink().data, port.sink().data + port.sink().length);
}

template <unsigned P>
std::vector<uint8_t> encode_stream(const std::vector<Bit>& bits, size_t size) {
  std::vector<uint8_t> out;
  qelflow::VectorOutput vo(&out);
  ArithStreamSink sink{&vo};
  EncPort<ArithStreamSink> port(&sink, size);
  ArithEncoder<P, ArithStreamSink> enc(port);
  encode_all(enc, bits);
  return out;
}

// Delivers at most a few bytes per read.
class TrickleInput : public qelflow::Input {
 public:
  TrickleInput(const std::vector<uint8_t>& data, size_t step) : data_(data), step_(step) {}
  // Returns 0 once the data is used up, as the step never drops below 1. A first step of 2 gives
  // pieces of up to 2, 3, 1, 2 bytes and so on; a first step of 1000 is followed by 2, 3, 1. The
  // data is held by reference and must outlive the input.
  size_t read(uint8_t* dst, size_t n) override {
    size_t k = std::min({n, step_, data_.size() - pos_});
    std::memcpy(dst, data_.data() + pos_, k);
    pos_ += k;
    step_ = step_ % 3 + 1;  // vary the piece sizes
    return k;
  }
  uint64_t total_read() const override { return pos_; }

 private:
  const std::vector<uint8_t>& data_;
  size_t step_;
  size_t pos_ = 0;
};

template <unsigned P>
void expect_decodes(const std::vector<uint8_t>& stream, const std::vector<Bit>& bits, const char* what) {
  {
    // The decoder needs the same probabilities in the same order as the encoder. After one wrong
    // bit the rest would be meaningless, so the assertion leaves the function at the first
    // mismatch.
    DecPort<MemorySource> port(stream.data(), stream.size());
    ArithDecoder<P, MemorySource> dec(port);
    for (size_t i = 0; i < bits.size(); ++i)
      ASSERT_EQ(dec.decode_bit(bits[i].p), bits[i].bit) << what << " memory, bit " << i;
  }
  for (size_t size : {size_t(1), size_t(9), size_t(0)}) {
    TrickleInput in(stream, size == 0 ? 1000 : 2);
    ArithStreamSource source{&in};
    DecPort<ArithStreamSource> port(&source, size);
    ArithDecoder<P, ArithStreamSource> dec(port);
    for (size_t i = 0; i < bits.size(); ++i)
      ASSERT_EQ(dec.decode_bit(bits[i].p), bits[i].bit) << what << " stream " << size << ", bit " << i;
  }
  // The words of a group of bits made ready before the group, as the balanced
  // drivers read them a byte at a time; at the stream's end too.
  for (size_t size : {size_t(1), size_t(9), size_t(0)}) {
    // Forty bits coded against 16-bit odds can take up to about 640 bits, or 20 words, far more
    // than the smallest buffer sizes asked for here.
    for (size_t group : {size_t(1), size_t(9), size_t(40)}) {
      TrickleInput in(stream, size == 0 ? 1000 : 2);
      ArithStreamSource source{&in};
      DecPort<ArithStreamSource> port(&source, size);
      ArithDecoder<P, ArithStreamSource> dec(port);
      for (size_t i = 0; i < bits.size(); ++i) {
        // decode_reserved_bit relies on this call for its words. The last group may be short:
        // 20000 bits in groups of 9 leave 2, so the reservation then asks for more than the
        // stream's bits need.
        if (i % group == 0) dec.reserve(group);
        ASSERT_EQ(dec.decode_reserved_bit(bits[i].p), bits[i].bit)
            << what << " stream " << size << ", groups of " << group << ", bit " << i;
      }
    }
  }
}

// Every port kind and buffer size gives the same bytes, and they decode.
template <unsigned P>
void round_trip(const std::vector<Bit>& bits, const char* what) {
  // One encoding serves as the reference for the others, so a difference points to a port or
  // buffer size rather than to the arithmetic.
  const std::vector<uint8_t> ref = encode_buffer<P>(bits, 4);
  ASSERT_EQ(ref.size() % 4, 0u);
  EXPECT_EQ(encode_buffer<P>(bits, 0), ref) << what;
  EXPECT_EQ(encode_owned<P>(bits), ref) << what;
  for (size_t size : {size_t(4), size_t(8), size_t(12), size_t(0)})
    EXPECT_EQ(encode_stream<P>(bits, size), ref) << what << " stream buffer " << size;
  expect_decodes<P>(ref, bits, what);
}

template <unsigned P>
std::vector<Bit> random_bits(uint32_t seed, size_t n) {
  // The standard fixes the output of mt19937, and no library distribution is used, so a seed gives
  // the same bits on each platform.
  std::mt19937 rng(seed);
  const uint32_t top = (1u << P) - 1;
  // The ends of the allowed range and the even split, where rounding in the interval step shows
  // first.
  const uint32_t extremes[] = {1, 2, top - 1, top, 1u << (P - 1)};
  std::vector<Bit> bits(n);
  uint32_t p = 1u << (P - 1);
  for (Bit& b : bits) {
    switch (rng() % 4) {
      case 0: p = extremes[rng() % 5]; break;
      case 1: p = 1 + rng() % top; break;
      default: break;  // keep p for a run of bits
    }
    // Mostly the likely bit, sometimes the other: long runs and surprises.
    bool likely_one = p > top / 2;
    bool surprise = rng() % 16 == 0;
    // One bit in 16 goes against the odds. With P = 12, p = 2048 is above top / 2 = 2047 and so
    // counts as a likely 1.
    b = {unsigned(likely_one != surprise), p};
  }
  return bits;
}

template <unsigned P>
void random_round_trips() {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::vector<Bit> bits = random_bits<P>(seed * 7919 + P, 20000);
    round_trip<P>(bits, "random");
  }
}

TEST(CmArithCoder, RandomRoundTripP12) { random_round_trips<12>(); }
TEST(CmArithCoder, RandomRoundTripP14) { random_round_trips<14>(); }
TEST(CmArithCoder, RandomRoundTripP16) { random_round_trips<16>(); }

// The interval arithmetic written out plainly, with a branch per bit and the
// words in a vector: the coder must give exactly these bytes, so that a faster
// bit step cannot change the stored format while still round-tripping.
template <unsigned P>
std::vector<uint8_t> plain_encode(const std::vector<Bit>& bits) {
  std::vector<uint32_t> words;
  // low is kept modulo 2^64, and mark is its value after the latest word was taken out. The bits
  // in between add less than 2^64 in total, so low < mark means exactly one wrap, a carry still
  // owed to the words already written.
  uint64_t low = 0, range = ~uint64_t(0), mark = 0;
  auto carry = [&] {
    for (size_t i = words.size(); i-- > 0;)
      if (++words[i] != 0) break;
  };
  for (const Bit& b : bits) {
    // A 1 takes the lower split of the interval and a 0 the rest, including what the shift by P
    // cut off.
    const uint64_t split = uint64_t(b.p) * (range >> P);
    if (b.bit) {
      range = split;
    } else {
      low += split;
      range -= split;
    }
    // One word per bit is enough: range was at least 2^32 before the bit, so at least 2^16 remains
    // with P = 16, and the shift brings it to 2^48 or more.
    if (range < (uint64_t(1) << 32)) {
      // The carry belongs to words already written, so it is settled before the next word is
      // appended.
      if (low < mark) carry();
      words.push_back(uint32_t(low >> 32));
      low <<= 32;
      range <<= 32;
      mark = low;
    }
  }
  if (low < mark) carry();
  // Distance from low up to the next multiple of 2^32, or 0 if low is one already. For a low half
  // of 1 it is 0xFFFFFFFF.
  const uint64_t off = (0 - (low & 0xFFFFFFFF)) & 0xFFFFFFFF;
  // If the whole block of 2^32 values from that multiple on lies inside the interval, its upper
  // word alone identifies the stream, whatever follows it. Otherwise both words of low are
  // written.
  if (range >= (uint64_t(1) << 32) + off) {
    // Rounding up can itself pass 2^64, which is one more carry into the words written so far.
    if (low + off < low) carry();
    words.push_back(uint32_t((low + off) >> 32));
  } else {
    words.push_back(uint32_t(low >> 32));
    words.push_back(uint32_t(low));
  }
  return words_to_bytes(words);
}

template <unsigned P>
void plain_arithmetic() {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const std::vector<Bit> bits = random_bits<P>(seed * 104729 + P, 30000);
    EXPECT_EQ(encode_buffer<P>(bits, 0), plain_encode<P>(bits)) << "seed " << seed;
  }
}

TEST(CmArithCoder, BytesFollowThePlainArithmetic) {
  plain_arithmetic<12>();
  plain_arithmetic<14>();
  plain_arithmetic<16>();
}

// Steers the interval so that it straddles a 2^32-word boundary for a long time
// (the encoder emits all-ones words meanwhile), then lets low cross it: the
// carry has to run back through the whole held-back run.
template <unsigned P>
std::vector<Bit> carry_through_run(uint32_t seed, int run_bits, int* carries) {
  std::mt19937 rng(seed);
  BufferSink sink;
  EncPort<BufferSink> port(&sink, 0);
  ArithEncoder<P, BufferSink> enc(port);
  std::vector<Bit> bits;
  const uint32_t half = 1u << (P - 1);
  auto code = [&](unsigned bit, uint32_t p) {
    // Repeats the encoder's split from its state before the bit, as encode_bit changes both low
    // and range. A 0 adds the split to low, so a sum smaller than low means a carry.
    uint64_t split = uint64_t(p) * (enc.range >> P);
    if (bit == 0 && enc.low + split < enc.low) ++*carries;  // low passes the window top
    enc.encode_bit(bit, p);
    bits.push_back({bit, p});
  };
  // The window's top is 2^64, and low + range can exceed it, so these sums need more than 64 bits.
  const unsigned __int128 top = (unsigned __int128)1 << 64;
  auto straddles = [&] { return (unsigned __int128)enc.low + enc.range > top; };
  // Each round ends with zeros only: they raise low and leave the interval's upper end in place,
  // so low must finally pass the boundary, which makes at least one carry per round.
  for (int round = 0; round < 3; ++round) {
    // Random bits until the interval straddles the top of the window.
    while (!straddles()) code(rng() % 2, 1 + rng() % ((1u << P) - 1));
    // Keep the boundary inside while the interval shrinks around it.
    for (int i = 0; i < run_bits; ++i) {
      // If the boundary is nearer than the split it lies in the lower part, which a 1 selects;
      // otherwise a 0 keeps the part that reaches up to it.
      unsigned __int128 d = top - enc.low;
      uint64_t split = uint64_t(half) * (enc.range >> P);
      code(d < split ? 1 : 0, half);
    }
    // Now move low up past the boundary.
    while (straddles()) code(0, half);
  }
  return bits;
}

template <unsigned P>
void carry_round_trips() {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    int carries = 0;
    // At even odds each bit halves the interval, so 32 bits produce about one word and the run is
    // some 40 words long.
    std::vector<Bit> bits = carry_through_run<P>(seed, 32 * 40, &carries);
    EXPECT_GE(carries, 3);
    std::vector<uint8_t> ref = encode_buffer<P>(bits, 4);
    // The carried run shows as a long stretch of zero words.
    size_t longest = 0, zeros = 0;
    for (size_t i = 0; i + 4 <= ref.size(); i += 4) {
      zeros = detail::load_word(ref.data() + i) == 0 ? zeros + 1 : 0;
      longest = std::max(longest, zeros);
    }
    // The bound of 30 leaves some slack below those 40 words, because the run need not start or
    // end on a word boundary.
    EXPECT_GE(longest, 30u);
    round_trip<P>(bits, "carry through run");
  }
}

TEST(CmArithCoder, CarryThroughHeldBackRunP12) { carry_round_trips<12>(); }
TEST(CmArithCoder, CarryThroughHeldBackRunP14) { carry_round_trips<14>(); }
TEST(CmArithCoder, CarryThroughHeldBackRunP16) { carry_round_trips<16>(); }

// Without bits low is 0 and the range is full, so the rounding at the end yields the single word
// 0. The decoder pads its second word with zeros and starts from the value 0.
TEST(CmArithCoder, NoBitsGiveOneZeroWord) {
  const std::vector<uint8_t> zero(4, 0);
  const std::vector<Bit> none;
  EXPECT_EQ(encode_buffer<12>(none, 0), zero);
  EXPECT_EQ(encode_buffer<14>(none, 4), zero);
  EXPECT_EQ(encode_stream<16>(none, 0), zero);
  EXPECT_EQ(encode_stream<12>(none, 4), zero);
  DecPort<MemorySource> port(zero.data(), zero.size());
  EXPECT_EQ(port.value, 0u);
}

TEST(CmArithCoder, SingleBitsRoundTrip) {
  // The smallest, middle and largest 12-bit probabilities, each with both bits, so that the very
  // unlikely outcome is coded too.
  for (uint32_t p : {1u, 2048u, 4095u})
    for (unsigned bit : {0u, 1u}) round_trip<12>({{bit, p}}, "one bit");
}

TEST(CmArithCoder, MostLikelyZeroStillKeepsRoom) {
  BufferSink sink;
  EncPort<BufferSink> port(&sink, 0);
  ArithEncoder<12, BufferSink> enc(port);
  uint64_t before = enc.range;
  enc.encode_bit(0, 4095);
  // From a full range of 2^64 - 1, range >> 12 is 2^52 - 1 and the 0 is left with 2^52 + 4094.
  // That is still above 2^32, so no word is taken out and the range can be compared directly.
  EXPECT_EQ(enc.range, before - 4095 * (before >> 12));
  EXPECT_GE(enc.range, before >> 12);
}

TEST(CmArithDecoderPorts, PartialWordsAreZeroPadded) {
  const std::vector<uint8_t> five = {0x01, 0x02, 0x03, 0x04, 0xAB};
  // The first four bytes form the upper word, lowest byte first, and the lone 0xAB becomes the low
  // byte of a second word whose other bytes are zero.
  const uint64_t expect = (uint64_t(0x04030201) << 32) | 0xAB;
  DecPort<MemorySource> mem(five.data(), five.size());
  EXPECT_EQ(mem.value, expect);
  // Past the end of the data refill yields zero words, the same padding that a stream's last word
  // relies on.
  EXPECT_EQ(mem.refill(mem.cur), 0u);
  // With pieces of 1 or 2 bytes a word is spread over several reads, so a short read must not be
  // taken for the end of the stream.
  for (size_t step : {size_t(1), size_t(2), size_t(5)}) {
    TrickleInput in(five, step);
    ArithStreamSource source{&in};
    DecPort<ArithStreamSource> port(&source, 8);
    EXPECT_EQ(port.value, expect) << step;
    EXPECT_EQ(port.refill(port.cur), 0u);
  }
  const std::vector<uint8_t> two = {0x11, 0x22};
  DecPort<MemorySource> short_mem(two.data(), two.size());
  EXPECT_EQ(short_mem.value, uint64_t(0x2211) << 32);
  DecPort<MemorySource> empty(nullptr, 0);
  EXPECT_EQ(empty.value, 0u);
}

}  // namespace
