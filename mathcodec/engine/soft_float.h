// Binary floating point done with integer arithmetic only: binary64 values travel as uint64_t
// bit patterns and binary32 values as uint32_t, so the encoder and the decoder compute the same
// bits on every processor and under every floating-point setting. Results are the correctly
// rounded IEEE ones (nearest, ties to even, gradual underflow, overflow to infinity); which NaN
// comes out is fixed as documented per operation, because coded data depends on it.
#pragma once

#include <cstdint>

namespace mcf {

using u128 = unsigned __int128;

constexpr uint64_t kSign64 = 0x8000000000000000ull;
constexpr uint64_t kInf64 = 0x7ff0000000000000ull;
constexpr uint64_t kQuiet64 = 0x0008000000000000ull;
constexpr uint64_t kFrac64 = 0x000fffffffffffffull;
constexpr uint32_t kSign32 = 0x80000000u;
constexpr uint32_t kInf32 = 0x7f800000u;
constexpr uint32_t kQuiet32 = 0x00400000u;
constexpr uint32_t kFrac32 = 0x007fffffu;

// What an invalid operation returns: sign and quiet bit set, zero payload.
constexpr uint64_t kDefaultNaN = 0xfff8000000000000ull;
// Positive quiet NaN, used to fill value vectors.
constexpr uint64_t kNaN = 0x7ff8000000000000ull;

// 5^0 .. 5^27 and 10^0 .. 10^19.
extern const uint64_t kP5[28];
extern const uint64_t kP10[20];

constexpr bool is_nan64(uint64_t a) { return (a & ~kSign64) > kInf64; }
constexpr bool is_inf64(uint64_t a) { return (a & ~kSign64) == kInf64; }
constexpr bool is_nan32(uint32_t a) { return (a & ~kSign32) > kInf32; }

// The rounding core: sign x m x 2^e rounded to the target format. `sign` holds nothing but the
// sign bit; m is nonzero; a set `sticky` says the true value lies above m x 2^e by less than
// one unit of m's last bit.
uint64_t pack64(uint64_t sign, int32_t e, uint64_t m, bool sticky);
uint64_t pack128(uint64_t sign, int32_t e, u128 m, bool sticky);
uint32_t pack32(uint32_t sign, int32_t e, uint64_t m, bool sticky);
uint32_t pack128_32(uint32_t sign, int32_t e, u128 m, bool sticky);

// a + b. Subtraction is addition with b's sign bit flipped.
uint64_t add(uint64_t a, uint64_t b);
uint64_t sqrt(uint64_t a);
// Remainder of a / b with the quotient truncated: exact, with the sign of a.
uint64_t fmod(uint64_t a, uint64_t b);
// The distance from binary32 x to the next larger binary32 value, as binary64.
uint64_t f32_gap_up(uint32_t x);

// The exact binary64 value of a binary32 word (a NaN keeps its payload, shifted up).
uint64_t widen32(uint32_t x);
// binary64 rounded to binary32 as pack32 rounds; a NaN keeps its sign and the top of its
// fraction and is made quiet.
uint32_t narrow64(uint64_t a);

// The significand (with the implicit bit of a normal number) and the exponent of its last bit of
// a finite nonzero binary64 or binary32 value.
struct Unpacked {
  uint64_t sig;
  int32_t exp;
};
Unpacked unpack64(uint64_t a);
Unpacked unpack32(uint32_t a);

}  // namespace mcf
