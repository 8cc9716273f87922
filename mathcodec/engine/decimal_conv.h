// Conversions between decimal text and binary64/binary32 bit patterns with integer arithmetic
// only: correctly rounded parsing, shortest round-trip digits, the general notation of printf's
// %.*g and a plain notation. They work on raw bytes (no locale, no white space, '.' as the only
// decimal mark) and report failure by result codes, never by exceptions.
#pragma once

#include <cstdint>

namespace mcf {

struct FcResult {
  const char* ptr;  // just after the last character consumed (the start on code 22)
  int32_t ec;       // 0 success, 22 not a number, 34 rounds to zero or infinity / out of range
};

// Parses the general floating-point format of std::from_chars (an optional '-', "inf",
// "infinity", "nan", "nan(...)", digits with at most one '.', an optional exponent). On success
// `out` receives the binary64 bits (F32 false) or the binary32 bits zero-extended (F32 true),
// rounded directly from the decimal; on error `out` is left as it was.
template <bool F32>
FcResult from_chars_impl(const char* first, const char* last, uint64_t& out);

// The shortest digits (no trailing zeros) with digits x 10^exp10 reading back as m x 2^e, the
// nearest of them to the exact value (ties to even). m is nonzero and below 2^62; lower_closer
// says the next smaller value is only half as far away as the next larger one.
void shortest(uint64_t m, int32_t e, bool lower_closer, uint64_t& digits, int32_t& exp10);

// The shortest digits of a finite nonzero binary64 / binary32 value's magnitude.
void shortest64(uint64_t bits, uint64_t& digits, int32_t& exp10);
void shortest32(uint32_t bits, uint64_t& digits, int32_t& exp10);

// floor(x x 2^e2 / 10^k) (its low 64 bits) and the class of the discarded fraction in cls:
// 0 none, 1 below one half, 2 exactly one half, 3 above one half.
uint64_t scale_floor(uint64_t x, int32_t e2, int32_t k, int& cls);

// printf's "%.*g" of a binary64 value for precisions 1 to 17; at most 24 bytes, no terminator.
char* to_chars64_general(char* dst, uint64_t bits, int precision);

// digits x 10^exp10 in plain or scientific notation, whichever is shorter (plain on a tie);
// sig x 2^exp2 is the exact binary value the digits stand for. No sign; at most 26 bytes.
char* put_plain(char* dst, uint64_t digits, int32_t exp10, uint64_t sig, int32_t exp2);

// A sign, "inf"/"nan", "0", or put_plain of the shortest binary64 digits: at most 27 bytes.
char* put_shortest_plain64(char* dst, uint64_t bits);
// The same for a binary32 value with its own shortest digits.
char* put_shortest_plain32(char* dst, uint32_t bits);

}  // namespace mcf
