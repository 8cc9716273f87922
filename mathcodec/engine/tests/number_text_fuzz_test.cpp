// Untrusted text through every parser of number text: random bytes and mutated numbers must
// never crash, read outside the text or write more than the documented sizes, and what a parser
// accepts must print back where the format promises it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mathcodec/columns/decimal_cells.h"
#include "mathcodec/engine/decimal_conv.h"
#include "mathcodec/columns/slot_values.h"

namespace {

const char* const kSeeds[] = {
    "0",           "-0.00",         "12.5",        "1e5",         "-1.5e-300",   "nan(abc_1)",
    "INFINITY",    "0.1",           "2024-02-29",  "02/29/2024",  "ff",          "00FF",
    "2024-01-01T12:34:56Z",         "2024-01-01 12:34",           "2024-01-01 12:34:56",
    "0.30000000000000004",          "1.2345679e+08",              "340282346638528859811704183484516925440.0",
    "2.4703282292062328e-324",      "18446744073709551615",       ".5",          "5.",
};

std::string mutate(std::mt19937_64& rng, std::string s) {
  static const char kBytes[] = "0123456789.-+eE:/TZ xnaif()_";
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    const size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    const char c = (rng() % 4 == 0) ? static_cast<char>(rng()) : kBytes[rng() % (sizeof kBytes - 1)];
    switch (rng() % 4) {
      case 0:
        s.insert(pos, 1, c);
        break;
      case 1:
        if (pos < s.size()) s[pos] = c;
        break;
      case 2:
        if (pos < s.size()) s.erase(pos, 1);
        break;
      default:  // a long run of digits: the slow paths and their limits
        s.insert(pos, static_cast<size_t>(rng() % 900), static_cast<char>('0' + rng() % 10));
        break;
    }
  }
  return s;
}

tv::Fmt random_fmt(std::mt19937_64& rng) {
  tv::Fmt f;
  f.kind = static_cast<int>(rng() % 8);
  f.width = static_cast<int>(rng() % 65);
  f.align = static_cast<int>(rng() % 4);
  f.zero_pad = rng() % 2;
  f.dec = static_cast<int>(rng() % 19);
  f.plus = rng() % 2;
  f.lead0 = rng() % 2;
  f.bits = rng() % 2 ? 64 : 32;
  f.min_dec = static_cast<int>(rng() % 21);
  f.style = static_cast<int>(rng() % 5);
  f.n_fpm = 1 + static_cast<int>(rng() % 64);
  for (int i = 0; i < 64; ++i) {
    f.fpm_form[i] = static_cast<uint8_t>(rng() % 6);
    f.fpm_prec[i] = static_cast<uint8_t>(rng() % 18);
    f.fpm_fine[i] = static_cast<uint8_t>(rng() % 16);
    f.fpm_ulp[i] = static_cast<int8_t>(static_cast<int>(rng() % 9) - 4);
  }
  return f;
}

TEST(NumberTextFuzz, ParsersSurviveHostileText) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 20000; ++i) {
    std::string s = (i % 5 == 0) ? std::string(rng() % 64, '\0') : kSeeds[rng() % std::size(kSeeds)];
    if (i % 5 == 0)
      for (char& c : s) c = static_cast<char>(rng());
    else
      s = mutate(rng, s);
    // An exact-size heap copy, so that ASan sees any read past the end.
    std::vector<char> heap(s.begin(), s.end());
    const char* first = heap.data();
    const char* last = first + heap.size();
    const uint8_t* u = reinterpret_cast<const uint8_t*>(first);

    uint64_t bits = 0;
    const mcf::FcResult r64 = mcf::from_chars_impl<false>(first, last, bits);
    ASSERT_TRUE(r64.ptr >= first && r64.ptr <= last);
    ASSERT_TRUE(r64.ec == 0 || r64.ec == 22 || r64.ec == 34);
    const mcf::FcResult r32 = mcf::from_chars_impl<true>(first, last, bits);
    ASSERT_TRUE(r32.ptr >= first && r32.ptr <= last);
    if (r64.ec == 0 && r64.ptr == last && s.find_first_of("nN") == std::string::npos) {
      // Agrees with the C library on whole-consumed numbers.
      const std::string z(s);
      uint64_t b = 0;
      mcf::from_chars_impl<false>(first, last, b);
      const double d = std::strtod(z.c_str(), nullptr);
      uint64_t want;
      std::memcpy(&want, &d, 8);
      ASSERT_EQ(b, want) << s;
    }

    const tv::Fmt f = random_fmt(rng);
    int64_t v = 0;
    bool nz = false;
    if (tv::parse_val(f, u, heap.size(), v, nz)) {
      uint8_t out[64 + 16];
      std::memset(out, 0xAA, sizeof out);
      uint8_t* end = tv::render_value(f, v, nz, out);
      ASSERT_LE(end - out, 64);
      ASSERT_EQ(out[64], 0xAA);
      int64_t v2 = 0;
      bool nz2 = false;
      // What printed reads back to the same value where the printer writes only readable forms.
      const bool readable = f.kind == 3 || f.kind == 6 || f.kind == 7 || (f.kind == 5 && f.min_dec <= f.dec);
      if (readable) {
        ASSERT_TRUE(tv::parse_val(f, out, static_cast<uint64_t>(end - out), v2, nz2)) << s;
        ASSERT_EQ(v2, v) << s;
      }
    }

    int64_t F = 0, fine = 0;
    int mode = 0;
    if (tv::fp_parse(f, u, heap.size(), F, mode, fine, static_cast<int>(rng() % 70) - 3)) {
      ASSERT_LT(F < 0 ? -F : F, int64_t{1} << 56);
      uint8_t out[64];
      uint8_t* end = tv::fp_render(f, F, mode, fine, out);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(out), reinterpret_cast<char*>(end)), s);
    }
    int d = 0;
    tv::fp_min_dec(u, heap.size(), d);
    tv::fp_dec_to_F(u, heap.size(), static_cast<int>(rng() % 19), v);
  }
}

// Values the decoder may meet in damaged data: any 64-bit value under any format prints within
// the documented sizes.
TEST(NumberTextFuzz, PrintersBoundOnAnyValue) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    const tv::Fmt f = random_fmt(rng);
    const int64_t v = static_cast<int64_t>(rng());
    uint8_t out[96];
    std::memset(out, 0xAA, sizeof out);
    ASSERT_LE(tv::render_value(f, v, rng() % 2, out) - out, 64);
    ASSERT_EQ(out[64], 0xAA);
    const int mode = static_cast<int>(rng() % 64);
    ASSERT_LE(tv::fp_render(f, v, mode, static_cast<int64_t>(rng()), out) - out, 27);
  }
}

}  // namespace
