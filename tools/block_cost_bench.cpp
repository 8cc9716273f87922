// How well a codec's estimate of a block's coding time, made from the block's bytes, predicts
// the thread CPU time that coding it takes: the estimate against the time, block by block, and
// their correlation; the same for the decoding estimate made from the record's sizes.
//
//   block_cost_bench FILE CODEC [BLOCK_MIB] [THREADS] [text]
//
// FILE is cut into blocks of BLOCK_MIB (default 3) MiB; THREADS (default 1) blocks are coded at
// once, each on its own thread; `text` estimates them as text.
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/codec.h"
#include "core/switches.h"

namespace {

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Row {
  size_t raw = 0, packed = 0;
  double encode_estimate = 0, encode_seconds = 0, decode_estimate = 0, decode_seconds = 0;
  double estimate_seconds = 0;  // what making the encode estimate took
};

double Correlation(const std::vector<Row>& rows, double Row::*x, double Row::*y) {
  const double n = static_cast<double>(rows.size());
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (const Row& r : rows) {
    sx += r.*x;
    sy += r.*y;
    sxx += r.*x * r.*x;
    syy += r.*y * r.*y;
    sxy += r.*x * r.*y;
  }
  const double cov = sxy - sx * sy / n, vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
  return vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  vorn::SetProcessSwitches(vorn::ReadSwitches());
  if (argc < 3) {
    std::fprintf(stderr, "usage: block_cost_bench FILE CODEC [BLOCK_MIB] [THREADS] [text]\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::unique_ptr<vorn::Codec> codec = vorn::MakeCodec(argv[2]);
  if (!codec) {
    std::fprintf(stderr, "unknown codec %s\n", argv[2]);
    return 1;
  }
  const size_t block = (argc > 3 ? std::stoul(argv[3]) : 3) << 20;
  const int threads = argc > 4 ? std::stoi(argv[4]) : 1;
  const bool text = argc > 5 && std::string(argv[5]) == "text";
  const size_t count = (data.size() + block - 1) / block;
  std::vector<Row> rows(count);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (size_t i; (i = next++) < count;) {
      const uint8_t* p = data.data() + i * block;
      Row& r = rows[i];
      r.raw = std::min(block, data.size() - i * block);
      double t = ThreadSeconds();
      r.encode_estimate = codec->EncodeSeconds(p, r.raw, text);
      r.estimate_seconds = ThreadSeconds() - t;
      vorn::BlockHint hint;
      hint.text = text;
      std::vector<uint8_t> packed;
      t = ThreadSeconds();
      if (!codec->Encode(p, r.raw, hint, &packed)) failed = true;
      r.encode_seconds = ThreadSeconds() - t;
      r.packed = packed.size();
      // A block that does not pack is stored, and decoding it costs nothing.
      if (r.packed >= r.raw) continue;
      r.decode_estimate = codec->DecodeSeconds(r.raw, r.packed, text);
      std::vector<uint8_t> back(r.raw);
      t = ThreadSeconds();
      if (!codec->Decode(packed.data(), packed.size(), back.data(), r.raw, nullptr)) failed = true;
      r.decode_seconds = ThreadSeconds() - t;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  if (failed) {
    std::fprintf(stderr, "a block failed to code\n");
    return 1;
  }
  std::printf("block       raw    packed  enc.est  enc.cpu  dec.est  dec.cpu  est.ms\n");
  for (size_t i = 0; i < count; ++i) {
    const Row& r = rows[i];
    std::printf("%5zu %9zu %9zu %8.3f %8.3f %8.3f %8.3f %7.2f\n", i, r.raw, r.packed, r.encode_estimate,
                r.encode_seconds, r.decode_estimate, r.decode_seconds, r.estimate_seconds * 1e3);
  }
  std::printf("correlation of estimate and time: encoding %.3f, decoding %.3f\n",
              Correlation(rows, &Row::encode_estimate, &Row::encode_seconds),
              Correlation(rows, &Row::decode_estimate, &Row::decode_seconds));
  return 0;
}
