// Micro-benchmark of the arithmetic coder and the match model: bits per
// second, for comparing later changes. Usage: cm_bench [file] (synthetic
// text-like data with repeats when no file is given).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cm/arith.h"
#include "cm/curve.h"
#include "cm/flow.h"
#include "cm/recall.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times two parts of the compressor separately over the same input. For the coder, model_bits
// turns the bytes into bits with ready-made probabilities, so bench_coder measures coding without
// the cost of modelling; it encodes twice, to a counting output and to memory, and decodes the
// memory copy as a check. bench_match then runs the match model alone over the bytes, with no
// coder behind it. Times are wall-clock.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The fixed seed gives the same bytes in every run, so that speeds can be compared between builds.
// Words have 2 to 9 letters, and the output is cut to exactly n bytes since the last word or
// repeat may overshoot.
std::vector<uint8_t> synthetic(size_t n) {
  std::mt19937 rng(1);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    int len = 2 + int(rng() % 8);
    for (int k = 0; k < len; ++k) w += char('a' + rng() % 26);
    words.push_back(w);
  }
  std::vector<uint8_t> out;
  while (out.size() < n) {
    if (out.size() > 4096 && rng() % 50 == 0) {
      // Repeat an earlier stretch, as real data does.
      size_t from = rng() % (out.size() - 2048), len = 64 + rng() % 1500;
      // The source ends before the old end of the data: at size 5000, from is at most 2951 and len
      // at most 1563, so the last byte read is 4513. The 4096 minimum above keeps the modulus
      // positive.
      for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
    } else {
      // The smaller of two draws favours low indexes, so some words are much more frequent than
      // others.
      const std::string& w = words[std::min<size_t>(rng() % 3000, rng() % 3000)];
      out.insert(out.end(), w.begin(), w.end());
      out.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
  }
  out.resize(n);
  return out;
}

struct BitSource {
  std::vector<uint8_t> bits;
  std::vector<uint16_t> probs;  // 16-bit
};

// Bits of the data under a simple adaptive order-0 bit model, so that the
// probabilities look like a real model's.
BitSource model_bits(const std::vector<uint8_t>& data) {
  BitSource s;
  s.bits.reserve(data.size() * 8);
  s.probs.reserve(data.size() * 8);
  // One probability of a 1 bit for each node of the byte's bit tree. Nodes 1 to 255 are used: node
  // starts at 1 and takes in each bit coded so far.
  std::vector<uint16_t> p(256, 32768);
  for (uint8_t byte : data) {
    unsigned node = 1;
    for (int b = 7; b >= 0; --b) {
      unsigned bit = (byte >> b) & 1;
      uint16_t q = std::min<uint16_t>(std::max<uint16_t>(p[node], 1), 65535);
      s.bits.push_back(uint8_t(bit));
      s.probs.push_back(q);
      // Moves a sixteenth of the way towards the bit, after q was recorded, so the stored
      // probability never depends on the bit it predicts. From 32768 a 1 gives 34816 and a 0 gives
      // 30720. The shift rounds to nothing near the ends, which keeps the value within 15 to
      // 65521.
      p[node] += bit ? (65536 - p[node]) >> 4 : -(p[node] >> 4);
      node = node * 2 + bit;
    }
  }
  return s;
}

// Drops the bytes and keeps their number, so the stream pass is timed without any real output.
class CountingOutput : public qelflow::Output {
 public:
  void write(const uint8_t*, size_t n) override { total_ += n; }
  uint64_t total_written() const override { return total_; }

 private:
  uint64_t total_ = 0;
};

void bench_coder(const BitSource& s) {
  const size_t n = s.bits.size();
  // P = 16 through a stream port (the drivers' encoders).
  auto t0 = Clock::now();
  CountingOutput counter;
  {
    qelarith::ArithStreamSink sink{&counter};
    qelarith::detail::EncPort<qelarith::ArithStreamSink> port(&sink, 0);
    qelarith::ArithEncoder<16, qelarith::ArithStreamSink> enc(port);
    for (size_t i = 0; i < n; ++i) enc.encode_bit(s.bits[i], s.probs[i]);
    enc.end_stream();
  }
  double t_stream = seconds_since(t0);

  // P = 16 into memory, then decoded from memory.
  qelarith::BufferSink buffer;
  t0 = Clock::now();
  {
    qelarith::detail::EncPort<qelarith::BufferSink> port(&buffer, 0);
    qelarith::ArithEncoder<16, qelarith::BufferSink> enc(port);
    for (size_t i = 0; i < n; ++i) enc.encode_bit(s.bits[i], s.probs[i]);
    enc.end_stream();
  }
  // Read after the scope has closed, so the time includes ending the stream and destroying the
  // encoder and port.
  double t_buffer = seconds_since(t0);
  t0 = Clock::now();
  size_t wrong = 0;
  {
    qelarith::detail::DecPort<qelarith::MemorySource> port(buffer.data, buffer.length);
    qelarith::ArithDecoder<16, qelarith::MemorySource> dec(port);
    // The decoder must get the same probabilities in the same order as the encoder did; one
    // difference would upset the bits that follow.
    for (size_t i = 0; i < n; ++i) wrong += dec.decode_bit(s.probs[i]) != s.bits[i];
  }
  double t_decode = seconds_since(t0);

  std::printf("coder: %zu bits -> %llu bytes (%.3f bits/bit)%s\n", n, (unsigned long long)counter.total_written(),
              8.0 * double(counter.total_written()) / double(n), wrong ? "  DECODE MISMATCH" : "");
  std::printf("  encode P16 stream port   %8.1f Mbit/s\n", n / t_stream / 1e6);
  std::printf("  encode P16 buffer port   %8.1f Mbit/s\n", n / t_buffer / 1e6);
  std::printf("  decode P16 memory port   %8.1f Mbit/s\n", n / t_decode / 1e6);
}

void bench_match(const std::vector<uint8_t>& data) {
  auto curve = std::make_unique<qelcurve::Curve>();
  curve->build();
  const int level = 6;
  // 0x40000 << 6 is 16 MiB. It has to be a power of two, because positions are wrapped with
  // ring_size - 1.
  const uint64_t ring_size = uint64_t(0x40000) << level;
  qelrecall::Settings settings{1, ring_size, 0, uint64_t(0x100000) << level, curve->stretch};
  qelrecall::Recall model;
  model.init(settings, nullptr);
  std::vector<uint8_t> ring(ring_size);
  const uint64_t mask = ring_size - 1;

  auto t0 = Clock::now();
  uint64_t predicted = 0, right = 0, matched_bits = 0;
  int64_t sink = 0;
  for (uint64_t n = 0; n < data.size(); ++n) {
    const uint8_t sym = data[n];
    // Called before sym enters the ring, so the model sees only earlier bytes. At n = 0 the
    // previous position wraps to the ring's last byte, which is still zero.
    model.begin_symbol(ring.data(), n, mask, ring[(n - 1) & mask], 0);
    if (model.length > 0) {
      ++predicted;
      right += model.expected_symbol == sym;
      sink += model.confidence_input();
    }
    // The length is tested again before each bit, since end_bit is told the real bit and the match
    // may end within the symbol.
    for (int b = 7; b >= 0 && model.length > 0; --b) {
      sink += model.match_input();
      model.end_bit((sym >> b) & 1);
      ++matched_bits;
    }
    ring[n & mask] = sym;
  }
  double t = seconds_since(t0);
  std::printf("match model: %zu symbols, predicted %.1f%%, right %.1f%% of those (checksum %lld)\n", data.size(),
              100.0 * predicted / data.size(), predicted ? 100.0 * right / predicted : 0.0, (long long)sink);
  std::printf("  %8.2f Msymbols/s = %8.1f Mbit/s of input (%llu bits used the match input)\n",
              data.size() / t / 1e6, 8.0 * data.size() / t / 1e6, (unsigned long long)matched_bits);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> data;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read\n", argv[1]);
      return 2;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Caps memory use: model_bits keeps 8 one-byte and 8 two-byte values per input byte, so 64 MiB
    // already needs 1.5 GiB.
    if (data.size() > (64u << 20)) data.resize(64u << 20);
  } else {
    data = synthetic(16u << 20);
  }
  std::printf("input: %zu bytes%s\n", data.size(), argc > 1 ? "" : " (synthetic)");
  bench_coder(model_bits(data));
  bench_match(data);
  return 0;
}
