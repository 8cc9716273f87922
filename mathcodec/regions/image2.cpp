#include "mathcodec/regions/image2.h"

#include <algorithm>

#include "mathcodec/engine/stream_source.h"

namespace m2 {

const KindImage2 K_IMAGE2(3, "image2");

namespace {

constexpr uint64_t kMaxEdge = 0x100000;

const FI2& fi2_of(const FP& params) { return static_cast<const FI2&>(params); }

unsigned char byte_of(Rd& rd) {
  if (rd.cur == rd.end) fail("truncated");
  return *rd.cur++;
}

// Prediction of position x (samples wrap as 32-bit two's complement).
int32_t predict(int predictor, const int32_t* s, uint64_t x, uint64_t w) {
  const int64_t left = s[x - 1], up = s[x - w], up_left = s[x - w - 1];
  int64_t p;
  switch (predictor) {
    case 0:
      p = left;
      break;
    case 1:
      p = up;
      break;
    case 2:
      p = (left + up) >> 1;
      break;
    case 3:
      p = left + up - up_left;
      break;
    default: {
      const int64_t hi = std::max(left, up), lo = std::min(left, up);
      p = up_left >= hi ? lo : up_left <= lo ? hi : left + up - up_left;
    }
  }
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p)));
}

// The sample buffer: 2w + 2 zeros, then n samples; fails when it cannot be sized.
mcvec<int32_t> sample_buffer(uint64_t n, uint64_t w) {
  const uint64_t lead = 2 * w + 2;
  if (w > (~0ull >> 3) || n > (~0ull >> 3) - lead) fail("bad image2 frame");
  mcvec<int32_t> s = mcvec<int32_t>::uninit(lead + n);
  std::fill(s.data(), s.data() + lead, 0);
  return s;
}

}  // namespace

I2Lut::I2Lut(const mcvec<long long>& edges) {
  if (edges.empty()) {
    map.assign(1, 0);
    return;
  }
  top = edges.back();
  map = mcvec<unsigned char>::uninit(static_cast<size_t>(top) + 1);
  size_t j = 0;
  for (long long a = 0; a <= top; ++a) {
    while (j < edges.size() && edges.data()[j] < a) ++j;
    map.data()[a] = static_cast<unsigned char>(j);
  }
}

void i2_buckets(const int32_t* s, uint64_t first, uint64_t last, uint64_t width, const I2Lut& lut,
                unsigned char* out) {
  for (uint64_t x = first; x < last; ++x)
    out[x - first] = static_cast<unsigned char>(lut.bucket(i2_activity(s, x, width)));
}

std::shared_ptr<FP> KindImage2::read(Rd& rd, uint64_t length) const {
  auto p = std::make_shared<FI2>();
  p->width = rd.uv();
  p->sample_bytes = byte_of(rd);
  p->is_signed = byte_of(rd);
  p->big_endian = byte_of(rd);
  p->predictor = byte_of(rd);
  p->flags = byte_of(rd);
  // A row longer than the region says nothing a shorter one would not, and would size the
  // sample buffer by the body instead of the data.
  if (p->width < 3 || p->width > std::max<uint64_t>(length, 3) || (p->sample_bytes != 1 && p->sample_bytes != 2) ||
      p->predictor > 4 || p->flags >= 4)
    fail("bad image2 frame");
  const uint64_t buckets = rd.uv();
  if (buckets < 1 || buckets > 256) fail("bad image2 bucket count");
  long long prev = -1;
  for (uint64_t k = 1; k < buckets; ++k) {
    const uint64_t e = rd.uv();
    if (static_cast<long long>(e) <= prev || e > kMaxEdge) fail("bad image2 edge");
    p->edges.push_back(static_cast<long long>(e));
    prev = static_cast<long long>(e);
  }
  if ((p->flags & 2) && (p->edges.empty() || p->edges.data()[0] != 0))
    fail("image2 run mode needs a zero-activity bucket");
  if (p->flags & 1)
    for (uint64_t k = 0; k < buckets; ++k) {
      const uint64_t u = rd.uv();
      p->biases.push_back(static_cast<long long>((u >> 1) ^ (0 - (u & 1))));
    }
  return p;
}

void KindImage2::write(const FP& params, mcvec<unsigned char>& out) const {
  const FI2& f = fi2_of(params);
  put_uv(out, f.width);
  for (int32_t v : {f.sample_bytes, f.is_signed, f.big_endian, f.predictor, f.flags})
    out.push_back(static_cast<unsigned char>(v));
  put_uv(out, f.edges.size() + 1);
  for (long long e : f.edges) put_uv(out, static_cast<uint64_t>(e));
  if (f.flags & 1)
    for (long long b : f.biases)
      put_uv(out, (static_cast<uint64_t>(b) << 1) ^ static_cast<uint64_t>(b >> 63));
}

void KindImage2::forward(const FP& params, const unsigned char* data, uint64_t length,
                         mcvec<mcvec<long long>>& streams) const {
  const FI2& f = fi2_of(params);
  const uint64_t size = static_cast<uint64_t>(f.sample_bytes);
  const uint64_t n = length / size, rem = length % size, w = f.width;
  const size_t buckets = f.edges.size() + 1;
  mcvec<int32_t> buffer = sample_buffer(n, w);
  int32_t* s = buffer.data() + 2 * w + 2;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t v;
    if (size == 1) {
      v = data[i];
      if (f.is_signed == 1) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
    } else {
      const unsigned char* b = data + 2 * i;
      v = f.big_endian ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]);
      if (f.is_signed == 1) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
    }
    s[i] = static_cast<int32_t>(v);
  }
  const I2Lut lut(f.edges);
  mcvec<unsigned char> bucket = mcvec<unsigned char>::uninit(n);
  i2_buckets(s, 0, n, w, lut, bucket.data());
  uint64_t counts[256] = {};
  for (uint64_t i = 0; i < n; ++i) ++counts[bucket.data()[i]];
  const size_t base = streams.size();
  for (size_t b = 0; b < buckets; ++b) streams.push_back(mcvec<long long>::uninit(counts[b]));
  uint64_t at[256] = {};
  for (uint64_t x = 0; x < n; ++x) {
    const unsigned b = bucket.data()[x];
    const long long bias = f.biases.empty() ? 0 : f.biases.data()[b];
    const long long r = static_cast<long long>(s[x]) - predict(f.predictor, s, x, w) - bias;
    streams.data()[base + b].data()[at[b]++] = r;
  }
  if (f.flags & 2) {
    const mcvec<long long>& v = streams.data()[base];
    mcvec<long long> runs;
    long long zeros = 0;
    for (long long e : v) {
      if (e == 0) {
        ++zeros;
        continue;
      }
      runs.push_back(zeros);
      runs.push_back(e);
      zeros = 0;
    }
    if (!v.empty()) runs.push_back(zeros);
    streams.data()[base] = std::move(runs);
  }
  mcvec<long long> tail;
  for (uint64_t i = 0; i < rem; ++i) tail.push_back(data[n * size + i]);
  streams.push_back(std::move(tail));
}

void KindImage2::inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t length) const {
  const FI2& f = fi2_of(params);
  const uint64_t size = static_cast<uint64_t>(f.sample_bytes);
  const uint64_t n = length / size, rem = length % size, w = f.width;
  const size_t buckets = f.edges.size() + 1;
  mcvec<mcvec<long long>> in;
  uint64_t total = 0;
  for (size_t b = 0; b < buckets; ++b) {
    in.push_back(src.get("s"));
    total += in.data()[b].size();
  }
  const bool runs = (f.flags & 2) != 0;
  if (!runs && total != n) fail("image2 length");
  mcvec<int32_t> buffer = sample_buffer(n, w);
  int32_t* s = buffer.data() + 2 * w + 2;
  const I2Lut lut(f.edges);
  uint64_t cursor[256] = {};
  long long zeros_left = 0;
  if (runs && !in.data()[0].empty()) {
    zeros_left = in.data()[0].data()[0];
    cursor[0] = 1;
  }
  for (uint64_t x = 0; x < n; ++x) {
    const unsigned b = lut.bucket(i2_activity(s, x, w));
    const mcvec<long long>& v = in.data()[b];
    long long e;
    if (runs && b == 0) {
      if (zeros_left != 0) {
        e = 0;
        --zeros_left;
      } else {
        if (cursor[0] + 2 > v.size()) fail("image2: bucket past its stream");
        e = v.data()[cursor[0]];
        zeros_left = v.data()[cursor[0] + 1];
        cursor[0] += 2;
      }
    } else {
      if (cursor[b] >= v.size()) fail("image2: bucket past its stream");
      e = v.data()[cursor[b]++];
    }
    const uint64_t residual = static_cast<uint64_t>(e) + static_cast<uint64_t>(f.biases.empty() ? 0 : f.biases.data()[b]);
    s[x] = static_cast<int32_t>(static_cast<uint32_t>(predict(f.predictor, s, x, w)) + static_cast<uint32_t>(residual));
  }
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(s[i]);
    if (size == 1) {
      out[i] = static_cast<unsigned char>(v);
    } else if (f.big_endian) {
      out[2 * i] = static_cast<unsigned char>(v >> 8);
      out[2 * i + 1] = static_cast<unsigned char>(v);
    } else {
      out[2 * i] = static_cast<unsigned char>(v);
      out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
  }
  const mcvec<long long> tail = src.get("s");
  if (tail.size() != rem) fail("tail length");
  for (uint64_t i = 0; i < rem; ++i) out[n * size + i] = static_cast<unsigned char>(tail.data()[i]);
}

}  // namespace m2
