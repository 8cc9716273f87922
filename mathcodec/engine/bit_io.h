// LSB-first bit streams of a packed block (the header bits and the raw bits) and the codes
// written into them: sized numbers, zigzag sized numbers, Exp-Golomb codes of order k, and the
// frequency table of an alphabet.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "mathcodec/engine/engine_base.h"

namespace mc {

// Bit reader. `avail` is the readable memory from `data` on (all ones: unbounded); a load that
// would touch a byte at or beyond it reads zeros and sets `damaged`.
struct BR {
  const unsigned char* data = nullptr;
  uint64_t pos = 0;
  uint64_t avail = ~0ull;
  unsigned char damaged = 0;

  uint64_t read32(unsigned w) {
    uint64_t word = 0;
    uint64_t byte = pos >> 3;
    if (avail < byte + 8) {
      damaged = 1;
    } else {
      std::memcpy(&word, data + byte, 8);
    }
    uint64_t v = (word >> (pos & 7)) & ((1ull << w) - 1);
    pos += w;
    return v;
  }
  // w bits, 0 <= w <= 64, the first bit read the least significant.
  uint64_t read(unsigned w) {
    if (w <= 32) return read32(w);
    uint64_t lo = read32(32);
    return lo | read32(w - 32) << 32;
  }
};

// Bit writer appending to a byte vector in 32-bit little-endian groups; finish() flushes the
// last partial group byte by byte.
struct BW {
  mcvec<unsigned char>* out = nullptr;
  uint64_t acc = 0;
  int nbits = 0;

  void put32(uint64_t v, unsigned w) {
    acc |= v << nbits;
    nbits += static_cast<int>(w);
    if (nbits >= 32) {
      out->push_back(static_cast<unsigned char>(acc));
      out->push_back(static_cast<unsigned char>(acc >> 8));
      out->push_back(static_cast<unsigned char>(acc >> 16));
      out->push_back(static_cast<unsigned char>(acc >> 24));
      acc >>= 32;
      nbits -= 32;
    }
  }
  // The low w bits of v (v must have no bits at or above w), 0 <= w <= 64.
  void put64(uint64_t v, unsigned w) {
    if (w <= 32) return put32(v, w);
    put32(v & 0xFFFFFFFFu, 32);
    put32(v >> 32, w - 32);
  }
  void finish() {
    while (nbits > 0) {
      out->push_back(static_cast<unsigned char>(acc));
      acc >>= 8;
      nbits -= 8;
    }
    if (nbits < 0) nbits = 0;
  }
  // Bits written so far.
  uint64_t bits() const { return out->size() * 8 + static_cast<uint64_t>(nbits); }
};

// A writer that only counts: measures what a writer routine would emit.
struct BitCount {
  uint64_t n = 0;
  void put64(uint64_t, unsigned w) { n += w; }
};

}  // namespace mc

namespace tv {

inline unsigned bitlength(uint64_t v) { return 64 - static_cast<unsigned>(std::countl_zero(v)); }
inline uint64_t zigzag(long long v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline long long unzigzag(uint64_t z) { return static_cast<long long>((z >> 1) ^ (0 - (z & 1))); }
inline uint64_t reverse_bits(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  return __builtin_bswap64(x);
}

// Sized number: a 6-bit length L, then the L - 1 bits below the leading one. Values < 2^63.
uint64_t hg_num(BR& r);
template <class W>
void hp_num(W& w, uint64_t v) {
  unsigned L = bitlength(v);
  w.put64(L, 6);
  if (L >= 2) w.put64(v & ((1ull << (L - 1)) - 1), L - 1);
}
inline unsigned num_bits(uint64_t v) {
  unsigned L = bitlength(v);
  return 6 + (L >= 2 ? L - 1 : 0);
}

// Signed sized number: the zigzag code as a sized number; -2^62 <= v < 2^62.
inline long long hg_snum(BR& r) { return unzigzag(hg_num(r)); }
template <class W>
void hp_snum(W& w, long long v) {
  hp_num(w, zigzag(v));
}

// Exp-Golomb code of order k, written most significant bit first.
uint64_t hg_eg(BR& r, unsigned k);
inline unsigned eg_bits(uint64_t v, unsigned k) {
  unsigned top = bitlength(v + (1ull << k)) - 1;
  return 2 * top - k + 1;
}
template <class W>
void hp_eg(W& w, uint64_t v, unsigned k) {
  uint64_t m = v + (1ull << k);
  unsigned top = bitlength(m) - 1;
  if (top > k) w.put64(0, top - k);
  unsigned n = top + 1;
  // The stream is LSB-first, so the code's bits go out reversed.
  uint64_t rev = reverse_bits(m) >> (64 - n);
  w.put64(rev, n);
}

// Frequency table of n symbols summing to 2^log; add is 1 for symbol tables, 0 for bucket
// tables (which may hold zeros).
void hg_table(BR& r, uint64_t n, mcvec<unsigned int>& freqs, int log, unsigned add);
void hp_table(BW& w, const mcvec<unsigned int>& freqs, unsigned add);

// The writer's choices for a table and the exact number of bits it writes for it.
struct TableShape {
  uint64_t R = 0;  // index whose frequency is implied
  unsigned T = 0;  // mantissa width
  unsigned m = 0;  // exponent code family: 0-3 Exp-Golomb order, 4 fixed width
  unsigned F = 0;  // fixed width when m = 4
  uint64_t bits = 0;
};
TableShape table_shape(const unsigned int* freqs, uint64_t n, unsigned add);

}  // namespace tv
