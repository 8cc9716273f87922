#include "mathcodec/regions/image2.h"

#include <algorithm>
#include <cstddef>

#ifdef __AVX2__
#include <immintrin.h>
#endif

#include "mathcodec/engine/stream_source.h"

namespace m2 {

const KindImage2 K_IMAGE2(3, "image2");

namespace {

constexpr uint64_t kMaxEdge = 0x100000;
// Positions whose activities or residuals are computed together.
constexpr uint64_t kBlock = 4096;

const FI2& fi2_of(const FP& params) { return static_cast<const FI2&>(params); }

unsigned char byte_of(Rd& rd) {
  if (rd.cur == rd.end) fail("truncated");
  return *rd.cur++;
}

// Samples, activities and predictions wrap as 32-bit two's complement: the arithmetic is done
// on unsigned values and read back as signed.
inline int32_t wrap32(uint32_t v) { return static_cast<int32_t>(v); }

// |a - b| in wrapping 32-bit arithmetic.
inline uint32_t distance(int32_t a, int32_t b) {
  const uint32_t d = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
  const uint32_t sign = static_cast<uint32_t>(static_cast<int32_t>(d) >> 31);
  return (d ^ sign) - sign;
}

// The activity of one position from its row above (up[0] = N) and the row two above (up2[0] = NN).
inline int32_t activity(const int32_t* up, const int32_t* up2) {
  return wrap32(distance(up[-1], up[0]) + distance(up[0], up[1]) + distance(up[0], up2[0]) + distance(up[-1], up[-2]) +
                distance(up[1], up[2]) + distance(up[-1], up2[-1]) + distance(up[1], up2[1]));
}

// The table index of `count` consecutive positions (their activities, at most `top`) into out;
// false when an activity is negative, which only samples outside 16 bits can give.
bool table_indices(const int32_t* up, const int32_t* up2, uint64_t count, int32_t top, int32_t* out) {
  uint64_t i = 0;
  int32_t any = 0;
#ifdef __AVX2__
  const __m256i limit = _mm256_set1_epi32(top);
  __m256i lanes_any = _mm256_setzero_si256();
  auto at = [](const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  auto dist = [](__m256i a, __m256i b) { return _mm256_abs_epi32(_mm256_sub_epi32(a, b)); };
  for (; i + 8 <= count; i += 8) {
    const __m256i nww = at(up + i - 2), nw = at(up + i - 1), n = at(up + i), ne = at(up + i + 1), nee = at(up + i + 2);
    const __m256i nnw = at(up2 + i - 1), nn = at(up2 + i), nne = at(up2 + i + 1);
    __m256i a = _mm256_add_epi32(dist(nw, n), dist(n, ne));
    a = _mm256_add_epi32(a, dist(n, nn));
    a = _mm256_add_epi32(a, dist(nw, nww));
    a = _mm256_add_epi32(a, dist(ne, nee));
    a = _mm256_add_epi32(a, dist(nw, nnw));
    a = _mm256_add_epi32(a, dist(ne, nne));
    lanes_any = _mm256_or_si256(lanes_any, a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_min_epi32(a, limit));
  }
  if (_mm256_movemask_ps(_mm256_castsi256_ps(lanes_any)) != 0) any = -1;
#endif
  for (; i < count; ++i) {
    const int32_t a = activity(up + i, up2 + i);
    any |= a;
    out[i] = std::min(a, top);
  }
  return any >= 0;
}

// Prediction of the sample at s[0] under each predictor, in wrapping 32-bit arithmetic.
template <int P>
inline int32_t predict(const int32_t* s, ptrdiff_t w) {
  const int32_t left = s[-1], up = s[-w], up_left = s[-w - 1];
  if (P == 0) return left;
  if (P == 1) return up;
  if (P == 2) return wrap32(static_cast<uint32_t>(left) + static_cast<uint32_t>(up)) >> 1;
  const int32_t plane = wrap32(static_cast<uint32_t>(left) + static_cast<uint32_t>(up) - static_cast<uint32_t>(up_left));
  if (P == 3) return plane;
  const int32_t hi = std::max(left, up), lo = std::min(left, up);
  return up_left >= hi ? lo : up_left <= lo ? hi : plane;
}

// out[i] = s[i] - P(i) for `count` consecutive samples from s.
template <int P>
void residuals(const int32_t* s, uint64_t count, ptrdiff_t w, int32_t* out) {
  uint64_t i = 0;
#ifdef __AVX2__
  auto at = [](const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  for (; i + 8 <= count; i += 8) {
    const int32_t* x = s + i;
    const __m256i left = at(x - 1), up = at(x - w), up_left = at(x - w - 1);
    __m256i p;
    if (P == 0) {
      p = left;
    } else if (P == 1) {
      p = up;
    } else if (P == 2) {
      p = _mm256_srai_epi32(_mm256_add_epi32(left, up), 1);
    } else {
      const __m256i plane = _mm256_sub_epi32(_mm256_add_epi32(left, up), up_left);
      if (P == 3) {
        p = plane;
      } else {
        const __m256i hi = _mm256_max_epi32(left, up), lo = _mm256_min_epi32(left, up);
        // NW > lo: the plane, else hi; then unless NW < hi, lo.
        p = _mm256_blendv_epi8(hi, plane, _mm256_cmpgt_epi32(up_left, lo));
        p = _mm256_blendv_epi8(lo, p, _mm256_cmpgt_epi32(hi, up_left));
      }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi32(at(x), p));
  }
#endif
  for (; i < count; ++i) out[i] = wrap32(static_cast<uint32_t>(s[i]) - static_cast<uint32_t>(predict<P>(s + i, w)));
}

void residuals_of(int predictor, const int32_t* s, uint64_t count, ptrdiff_t w, int32_t* out) {
  switch (predictor) {
    case 0:
      return residuals<0>(s, count, w, out);
    case 1:
      return residuals<1>(s, count, w, out);
    case 2:
      return residuals<2>(s, count, w, out);
    case 3:
      return residuals<3>(s, count, w, out);
    default:
      return residuals<4>(s, count, w, out);
  }
}

// s[i] = P(i) + r[i] for `count` consecutive samples from s, each predicted from the ones before.
template <int P>
void rebuild(int32_t* s, uint64_t count, ptrdiff_t w, const int32_t* r) {
  for (uint64_t i = 0; i < count; ++i)
    s[i] = wrap32(static_cast<uint32_t>(predict<P>(s + i, w)) + static_cast<uint32_t>(r[i]));
}

void rebuild_of(int predictor, int32_t* s, uint64_t count, ptrdiff_t w, const int32_t* r) {
  switch (predictor) {
    case 0:
      return rebuild<0>(s, count, w, r);
    case 1:
      return rebuild<1>(s, count, w, r);
    case 2:
      return rebuild<2>(s, count, w, r);
    case 3:
      return rebuild<3>(s, count, w, r);
    default:
      return rebuild<4>(s, count, w, r);
  }
}

// The sample buffer: 2w + 2 zeros, then n samples; fails when it cannot be sized.
mcvec<int32_t> sample_buffer(uint64_t n, uint64_t w) {
  const uint64_t lead = 2 * w + 2;
  if (w > (~0ull >> 3) || n > (~0ull >> 3) - lead) fail("bad image2 frame");
  mcvec<int32_t> s = mcvec<int32_t>::uninit(lead + n);
  std::fill(s.data(), s.data() + lead, 0);
  return s;
}

// The samples of a region, as the record reads them.
void read_samples(const FI2& f, const unsigned char* data, uint64_t n, int32_t* s) {
  const bool sign = f.is_signed == 1;
  if (f.sample_bytes == 1) {
    for (uint64_t i = 0; i < n; ++i) s[i] = sign ? static_cast<int8_t>(data[i]) : data[i];
    return;
  }
  const unsigned hi = f.big_endian ? 0 : 1;
  for (uint64_t i = 0; i < n; ++i) {
    const uint16_t v = static_cast<uint16_t>(data[2 * i + hi] << 8 | data[2 * i + (1 - hi)]);
    s[i] = sign ? static_cast<int16_t>(v) : v;
  }
}

// The bucket streams of a region being decoded: where each starts, how many entries it has and
// how many are taken, indexed by bucket.
struct BucketCursors {
  const long long* start[256] = {};
  uint64_t count[256] = {};
  uint64_t taken[256] = {};
  uint64_t bias[256] = {};
  uint64_t zeros_left = 0;  // run mode: zero entries of bucket 0 still due (a negative count never ends)
};

// The residuals of `count` positions from their buckets' streams. Runs: bucket 0 in zero-run
// form; Biased: each bucket's bias is added.
template <bool Runs, bool Biased>
void fetch(BucketCursors& c, const unsigned char* bucket, uint64_t count, int32_t* out) {
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned b = bucket[i];
    uint64_t e;
    if (Runs && b == 0) {
      if (c.zeros_left != 0) {
        e = 0;
        --c.zeros_left;
      } else {
        if (c.count[0] - c.taken[0] < 2) fail("image2: bucket past its stream");
        e = static_cast<uint64_t>(c.start[0][c.taken[0]]);
        c.zeros_left = static_cast<uint64_t>(c.start[0][c.taken[0] + 1]);
        c.taken[0] += 2;
      }
    } else {
      if (c.taken[b] == c.count[b]) fail("image2: bucket past its stream");
      e = static_cast<uint64_t>(c.start[b][c.taken[b]++]);
    }
    if (Biased) e += c.bias[b];
    out[i] = wrap32(static_cast<uint32_t>(e));
  }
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
  const ptrdiff_t w = static_cast<ptrdiff_t>(width);
  const int32_t top = static_cast<int32_t>(lut.top);
  const unsigned char* map = lut.map.data();
  int32_t index[kBlock];
  for (uint64_t x = first; x < last; x += kBlock) {
    const uint64_t count = std::min(kBlock, last - x);
    const int32_t* at = s + static_cast<ptrdiff_t>(x);
    if (!table_indices(at - w, at - 2 * w, count, top, index)) fail("index out of range");
    unsigned char* to = out + (x - first);
    for (uint64_t i = 0; i < count; ++i) to[i] = map[index[i]];
  }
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

// The positions are split into four contiguous quarters coded in lockstep, a block of each at a
// time; each quarter writes its own part of every bucket stream, so the streams are those of one
// pass in position order.
void KindImage2::forward(const FP& params, const unsigned char* data, uint64_t length,
                         mcvec<mcvec<long long>>& streams) const {
  const FI2& f = fi2_of(params);
  const uint64_t size = static_cast<uint64_t>(f.sample_bytes);
  const uint64_t n = length / size, rem = length % size, w = f.width;
  const size_t buckets = f.edges.size() + 1;
  mcvec<int32_t> buffer = sample_buffer(n, w);
  int32_t* s = buffer.data() + 2 * w + 2;
  read_samples(f, data, n, s);
  const I2Lut lut(f.edges);
  mcvec<unsigned char> bucket = mcvec<unsigned char>::uninit(n);
  i2_buckets(s, 0, n, w, lut, bucket.data());

  uint64_t from[5];
  for (int k = 0; k < 4; ++k) from[k] = k * (n / 4);
  from[4] = n;
  uint64_t counts[4][256] = {};
  for (int k = 0; k < 4; ++k)
    for (uint64_t x = from[k]; x < from[k + 1]; ++x) ++counts[k][bucket.data()[x]];
  const size_t base = streams.size();
  long long* at[4][256] = {};
  for (size_t b = 0; b < buckets; ++b) {
    streams.push_back(mcvec<long long>::uninit(counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b]));
    long long* next = streams.data()[base + b].data();
    for (int k = 0; k < 4; ++k) {
      at[k][b] = next;
      next += counts[k][b];
    }
  }
  uint64_t bias[256] = {};
  for (size_t b = 0; b < f.biases.size(); ++b) bias[b] = static_cast<uint64_t>(f.biases.data()[b]);
  mcvec<int32_t> residual = mcvec<int32_t>::uninit(4 * kBlock);
  for (uint64_t done = 0; done < from[4] - from[3]; done += kBlock)
    for (int k = 0; k < 4; ++k) {
      const uint64_t x = from[k] + done;
      if (x >= from[k + 1]) continue;
      const uint64_t count = std::min(kBlock, from[k + 1] - x);
      int32_t* r = residual.data() + k * kBlock;
      residuals_of(f.predictor, s + x, count, static_cast<ptrdiff_t>(w), r);
      const unsigned char* bk = bucket.data() + x;
      for (uint64_t i = 0; i < count; ++i) {
        const unsigned b = bk[i];
        *at[k][b]++ = static_cast<long long>(static_cast<uint64_t>(static_cast<int64_t>(r[i])) - bias[b]);
      }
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

// The samples are rebuilt in chunks of width - 2 positions, whose activities all lie in rows
// already rebuilt: the chunk's buckets first, then its residuals, then its samples.
void KindImage2::inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t length) const {
  const FI2& f = fi2_of(params);
  const uint64_t size = static_cast<uint64_t>(f.sample_bytes);
  const uint64_t n = length / size, rem = length % size, w = f.width;
  const size_t buckets = f.edges.size() + 1;
  mcvec<mcvec<long long>> in;
  BucketCursors cursors;
  uint64_t total = 0;
  for (size_t b = 0; b < buckets; ++b) in.push_back(src.get("s"));
  for (size_t b = 0; b < buckets; ++b) {
    cursors.start[b] = in.data()[b].data();
    cursors.count[b] = in.data()[b].size();
    total += cursors.count[b];
  }
  const bool runs = (f.flags & 2) != 0, biased = !f.biases.empty();
  if (!runs && total != n) fail("image2 length");
  for (size_t b = 0; b < f.biases.size(); ++b) cursors.bias[b] = static_cast<uint64_t>(f.biases.data()[b]);
  if (runs && cursors.count[0] != 0) {
    cursors.zeros_left = static_cast<uint64_t>(cursors.start[0][0]);
    cursors.taken[0] = 1;
  }
  mcvec<int32_t> buffer = sample_buffer(n, w);
  int32_t* s = buffer.data() + 2 * w + 2;
  const I2Lut lut(f.edges);
  const uint64_t chunk = std::min(w - 2, n);
  mcvec<unsigned char> bucket = mcvec<unsigned char>::uninit(chunk);
  mcvec<int32_t> residual = mcvec<int32_t>::uninit(chunk);
  auto take = runs ? (biased ? fetch<true, true> : fetch<true, false>) : (biased ? fetch<false, true> : fetch<false, false>);
  for (uint64_t pos = 0; pos < n; pos += chunk) {
    const uint64_t count = std::min(chunk, n - pos);
    i2_buckets(s, pos, pos + count, w, lut, bucket.data());
    take(cursors, bucket.data(), count, residual.data());
    rebuild_of(f.predictor, s + pos, count, static_cast<ptrdiff_t>(w), residual.data());
  }

  if (size == 1) {
    for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(s[i]);
  } else {
    const unsigned hi = f.big_endian ? 0 : 1;
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t v = static_cast<uint32_t>(s[i]);
      out[2 * i + hi] = static_cast<unsigned char>(v >> 8);
      out[2 * i + (1 - hi)] = static_cast<unsigned char>(v);
    }
  }
  const mcvec<long long> tail = src.get("s");
  if (tail.size() != rem) fail("tail length");
  for (uint64_t i = 0; i < rem; ++i) out[n * size + i] = static_cast<unsigned char>(tail.data()[i]);
}

}  // namespace m2
