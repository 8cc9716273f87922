#include "core/recovery/erasure_code.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/recovery/gf16.h"

namespace vorn::recovery {
namespace {

using namespace gf16;

size_t PowerOfTwoAtLeast(size_t x) {
  size_t p = 1;
  while (p < x) p <<= 1;
  return p;
}

// The normalised subspace polynomials of the Cantor basis: s_0(x) = x, s_j(x) = s_{j-1}(x)^2 +
// s_{j-1}(x). s_j vanishes on the elements below 2^j and is 1 at 2^j; the FFT's factor for a
// butterfly of half width 2^j over the points from x on is s_j(x), needed only where x is a
// multiple of 2^(j+1).
struct Skews {
  std::vector<uint16_t> level[kBits];
  Skews() {
    std::vector<uint16_t> s(kOrder);
    for (unsigned x = 0; x < kOrder; ++x) s[x] = static_cast<uint16_t>(x);
    for (unsigned j = 0; j < kBits; ++j) {
      unsigned step = 2u << j;
      level[j].resize(kOrder / step);
      for (unsigned x = 0; x < kOrder; x += step) level[j][x / step] = s[x];
      for (unsigned x = 0; x < kOrder; ++x) s[x] = static_cast<uint16_t>(Mul(s[x], s[x]) ^ s[x]);
    }
  }
  uint16_t at(unsigned j, size_t x) const { return level[j][x >> (j + 1)]; }
};

const Skews& Skew() {
  static const Skews skews;
  return skews;
}

uint8_t* Block(uint8_t* base, size_t i, size_t size) { return base + i * size; }

unsigned Log2(size_t count) {
  unsigned j = 0;
  while ((size_t{1} << j) < count) ++j;
  return j;
}

// From the values at the points shift .. shift + count - 1 (count a power of two, shift a
// multiple of it) to the coefficients in the polynomial basis, in place; the blocks from
// `filled` on are zero. Depth first, so that the lower levels run on halves that fit in the
// caches.
void Ifft(uint8_t* w, size_t count, size_t size, size_t shift, size_t filled) {
  if (count == 1 || filled == 0) return;
  const size_t half = count / 2;
  Ifft(w, half, size, shift, std::min(filled, half));
  Factor f(Skew().at(Log2(half), shift));
  if (filled <= half) {
    // The upper half is zero, and so are its coefficients: b = a, a = (1 + f) a.
    const uint16_t g = static_cast<uint16_t>(f.value ^ 1);
    for (size_t i = 0; i < half; ++i) {
      memcpy(Block(w, i + half, size), Block(w, i, size), size);
      MulInPlace(Block(w, i, size), g, size);
    }
    return;
  }
  Ifft(Block(w, half, size), half, size, shift + half, filled - half);
  for (size_t i = 0; i < half; ++i) IfftButterfly(Block(w, i, size), Block(w, i + half, size), f, size);
}

// The inverse of Ifft: from coefficients to the values at the points shift .. shift + count - 1,
// of which only the first `wanted` are made.
void Fft(uint8_t* w, size_t count, size_t size, size_t shift, size_t wanted) {
  if (count == 1) return;
  const size_t half = count / 2;
  Factor f(Skew().at(Log2(half), shift));
  if (wanted <= half) {
    // Only the lower half is wanted: its butterflies' other outputs are not needed.
    for (size_t i = 0; i < half; ++i) MulAdd(Block(w, i, size), Block(w, i + half, size), f, size);
    Fft(w, half, size, shift, wanted);
    return;
  }
  for (size_t i = 0; i < half; ++i) FftButterfly(Block(w, i, size), Block(w, i + half, size), f, size);
  Fft(w, half, size, shift, half);
  Fft(Block(w, half, size), half, size, shift + half, wanted - half);
}

// log(prod over the erased e of (x + e)) for every point x below n, where a factor x + e = 0
// counts as 1 (so at an erased point it is the log of the locator's derivative there): an
// exclusive-or convolution of the erasure set with the log table, by Walsh-Hadamard transforms
// modulo 2^16 - 1.
std::vector<uint32_t> LocatorLogs(const std::vector<bool>& erased, size_t n) {
  auto transform = [n](std::vector<uint32_t>& v) {
    for (size_t half = 1; half < n; half <<= 1)
      for (size_t r = 0; r < n; r += 2 * half)
        for (size_t i = r; i < r + half; ++i) {
          uint32_t a = v[i], b = v[i + half];
          uint32_t s = a + b, d = a + kModulus - b;
          v[i] = s >= kModulus ? s - kModulus : s;
          v[i + half] = d >= kModulus ? d - kModulus : d;
        }
  };
  const Tables& t = Field();
  std::vector<uint32_t> logs(n), set(n);
  for (size_t i = 0; i < n; ++i) {
    logs[i] = i == 0 ? 0 : t.log[i];
    set[i] = erased[i] ? 1 : 0;
  }
  transform(logs);
  transform(set);
  for (size_t i = 0; i < n; ++i) logs[i] = static_cast<uint32_t>(uint64_t{logs[i]} * set[i] % kModulus);
  transform(logs);
  // Divide by n, a power of two: multiply by the inverse of 2 (2^15, as 2 * 2^15 = 1 mod 2^16 - 1).
  for (size_t half = 1; half < n; half <<= 1)
    for (uint32_t& v : logs) v = static_cast<uint32_t>(uint64_t{v} * 32768 % kModulus);
  return logs;
}

uint16_t Exp(uint32_t log) { return Field().exp[log % kModulus]; }

}  // namespace

void DecodeSpace::Free::operator()(uint8_t* p) const { std::free(p); }

uint8_t* DecodeSpace::Get(size_t bytes) {
  if (bytes > size_) {
    bytes_.reset(static_cast<uint8_t*>(std::aligned_alloc(64, bytes)));
    size_ = bytes_ ? bytes : 0;
  }
  return bytes_.get();
}

size_t EncodeRoom(size_t n, size_t r) {
  size_t m = PowerOfTwoAtLeast(r);
  return (n + m - 1) / m * m;
}

void Encode(uint8_t* blocks, size_t n, size_t r, size_t size) {
  const size_t m = PowerOfTwoAtLeast(r);
  // The polynomial is the sum of those that interpolate each run of m data blocks on its own
  // coset; its values on the first coset are the recovery blocks.
  for (size_t c = 0; c * m < n; ++c) {
    uint8_t* run = Block(blocks, c * m, size);
    Ifft(run, m, size, m * (c + 1), std::min(m, n - c * m));
    if (c > 0)
      for (size_t i = 0; i < m; ++i) Xor(Block(blocks, i, size), Block(run, i, size), size);
  }
  Fft(blocks, m, size, 0, r);
}

bool Decode(uint8_t* data, const std::vector<bool>& data_ok, const uint8_t* recovery,
            const std::vector<bool>& recovery_ok, size_t size, DecodeSpace* space) {
  const size_t n = data_ok.size(), r = recovery_ok.size();
  const size_t m = PowerOfTwoAtLeast(r);
  const size_t count = PowerOfTwoAtLeast(m + n);
  std::vector<bool> erased(count, false);
  size_t lost = 0, spare = 0;
  for (size_t i = 0; i < m; ++i) {
    erased[i] = i >= r || !recovery_ok[i];
    if (i < r && recovery_ok[i]) ++spare;
  }
  for (size_t i = 0; i < n; ++i)
    if (!data_ok[i]) {
      erased[m + i] = true;
      ++lost;
    }
  if (lost == 0) return true;
  if (lost > spare) return false;

  // G = F * locator is known at every point (0 where erased); G' = F' * locator + F * locator',
  // so at an erased point F = G' / locator'.
  std::vector<uint32_t> logs = LocatorLogs(erased, count);
  uint8_t* work = space->Get(count * size);
  if (!work) return false;
  for (size_t i = 0; i < m + n; ++i) {  // the rest need not be cleared: Ifft takes them as zero
    uint8_t* to = Block(work, i, size);
    if (erased[i]) {
      memset(to, 0, size);
      continue;
    }
    memcpy(to, i < m ? recovery + i * size : data + (i - m) * size, size);
    MulInPlace(to, Exp(logs[i]), size);
  }
  Ifft(work, count, size, 0, m + n);
  // The formal derivative in the polynomial basis: every basis polynomial of the Cantor basis
  // has derivative 1, so X_k' is the sum of X_(k - 2^j) over the bits j of k.
  for (size_t t = 0; t < count; ++t) {
    uint8_t* to = Block(work, t, size);
    bool first = true;
    for (size_t bit = 1; t + bit < count; bit <<= 1) {
      if (t & bit) continue;
      if (first) {
        memcpy(to, Block(work, t + bit, size), size);
        first = false;
      } else {
        Xor(to, Block(work, t + bit, size), size);
      }
    }
    if (first) memset(to, 0, size);
  }
  Fft(work, count, size, 0, m + n);
  for (size_t i = 0; i < n; ++i) {
    if (data_ok[i]) continue;
    uint8_t* to = data + i * size;
    memcpy(to, Block(work, m + i, size), size);
    MulInPlace(to, Exp(kModulus - logs[m + i] % kModulus), size);
  }
  return true;
}

}  // namespace vorn::recovery
