// Not a test: the long differential run of the mathcodec's software floating point and decimal
// conversions against the machine's own (SSE2 add, sqrt and fmod, the C library's strtod,
// strtof and printf, std::to_chars' shortest digits and text), over millions of seeded random
// and special operands, and the speed of parsing and shortest printing beside strtod,
// std::from_chars and std::to_chars.
//   mathcodec_numbers_check [millions=4] [seed=1]
// Exits 1 when any result differs.
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mathcodec/columns/decimal_cells.h"
#include "mathcodec/engine/decimal_conv.h"
#include "mathcodec/engine/soft_float.h"
#include "tests/support/mathcodec/float_operands.h"
#include "tests/support/mathcodec/std_shortest.h"

namespace {

// Draws random and special operands from one seeded generator, gives each to a software routine
// and to its machine or library counterpart, and compares the results as bit patterns or text.
// Each comparison goes into a tally, and the tallies alone decide the exit code. Afterwards the
// same generator supplies the sets for the speed runs, so those depend on the seed and on how many
// cases ran before. The scratch buffers are shared by all stages, and a text in them lasts only
// until the next print.
uint64_t B(double d) { return std::bit_cast<uint64_t>(d); }
uint32_t B32(float f) { return std::bit_cast<uint32_t>(f); }

// Counts the comparisons of one routine. It must start with a name, and a tally with bad above
// zero makes the whole run fail.
struct Tally {
  const char* what;
  uint64_t runs = 0, bad = 0;
  void check(bool ok, const std::string& detail) {
    ++runs;
    // The increment sits behind !ok, so bad counts every difference while only the first five are
    // printed.
    if (!ok && bad++ < 5) std::fprintf(stderr, "%s differs: %s\n", what, detail.c_str());
  }
};

std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU time of this thread: the machine is shared, so wall time would measure the neighbours.
double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  const double millions = argc > 1 ? std::atof(argv[1]) : 4;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const uint64_t n = static_cast<uint64_t>(millions * 1e6);
  mctest::FloatOperands ops(seed);

  Tally add{"add"}, sqrt{"sqrt"}, fmod{"fmod"}, narrow{"narrow"}, gap{"f32_gap_up"};
  Tally parse64{"parse64"}, parse32{"parse32"}, shortest{"shortest"}, plain{"plain"}, general{"%.*g"};
  const auto t0 = std::chrono::steady_clock::now();
  // The longest text is a midpoint printed with 1000 decimals, which with sign, point and exponent
  // still fits in 1200.
  char buf[1200], mine[64];
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t a = ops.next64(), b = ops.next64();
    const double da = std::bit_cast<double>(a), db = std::bit_cast<double>(b);
    // Cases where the machine yields a NaN are skipped here and for sqrt and fmod, so their run
    // counts can be below n.
    if (const uint64_t w = B(da + db); !mctest::is_nan_bits(w))
      add.check(mcf::add(a, b) == w, hex(a) + " " + hex(b));
    if (const uint64_t w = B(std::sqrt(da)); !mctest::is_nan_bits(w))
      sqrt.check(mcf::sqrt(a) == w, hex(a));
    if (const uint64_t w = B(std::fmod(da, db)); !mctest::is_nan_bits(w))
      fmod.check(mcf::fmod(a, b) == w, hex(a) + " " + hex(b));
    // Narrowing has no NaN filter: the bits must match for NaN operands too.
    narrow.check(mcf::narrow64(a) == B32(static_cast<float>(da)), hex(a));
    const uint32_t x = ops.next32();
    const float fx = std::bit_cast<float>(x);
    if (!std::isnan(fx)) {
      // Neighbouring floats subtract exactly in double. For the largest finite float the neighbour
      // is infinity and so is the gap; for +infinity the difference is a NaN, which the next line
      // drops.
      const double g = static_cast<double>(std::nextafter(fx, INFINITY)) - static_cast<double>(fx);
      if (!std::isnan(g)) gap.check(mcf::f32_gap_up(x) == B(g), hex(x));
    }
    // The conversions below need a finite value; the arithmetic checks above have already used
    // this operand.
    if (std::isnan(da) || std::isinf(da)) continue;

    // Parsing: printed values at random precisions, exact midpoints, long digit strings.
    const int kind = static_cast<int>(i % 4);
    if (kind == 0) {
      // Here i is a multiple of 4, so the precision is 0, 4, 8, 12 or 16, that is 1 to 17
      // significant digits.
      std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(i % 20), da);
    } else if (kind == 1 && ((a >> 52) & 0x7ff) != 0 && ((a >> 52) & 0x7ff) < 0x7fe) {
      // a + 1 is the next double away from zero, and the exponent test keeps it finite. The
      // midpoint needs 54 significant bits, which the 64 of x87 long double hold, so the text is a
      // true tie that must round to even.
      const long double mid = (static_cast<long double>(da) + std::bit_cast<double>(a + 1)) / 2;
      std::snprintf(buf, sizeof buf, "%.*Le", i % 16 == 1 ? 1000 : 780, mid);
    } else if (kind == 2) {
      const double m = (static_cast<double>(fx) +
                        static_cast<double>(std::nextafter(fx, INFINITY))) / 2;
      // A midpoint of two floats is exact in double. Infinite or NaN operands give no usable
      // midpoint and are replaced by 1.0.
      std::snprintf(buf, sizeof buf, "%.*e", 60 + static_cast<int>(i % 60), std::isfinite(m) ? m : 1.0);
    } else {
      int len = 0;
      // Also reached from kind 1 when the exponent field is zero or too high. One to 60 digits
      // with an exponent from -360 to 359 reach both overflow and underflow.
      const int digits = 1 + static_cast<int>(ops.rng()() % 60);
      for (int k = 0; k < digits; ++k) buf[len++] = static_cast<char>('0' + ops.rng()() % 10);
      len += std::snprintf(buf + len, 16, "e%d", static_cast<int>(ops.rng()() % 720) - 360);
    }
    {
      uint64_t got = 0;
      char* end;
      const double want = std::strtod(buf, &end);
      const mcf::FcResult r = mcf::from_chars_impl<false>(buf, buf + std::strlen(buf), got);
      // Success must match strtod in bits and in where it stopped reading. Code 34 passes only
      // where strtod itself ends at zero or infinity.
      if (r.ec == 0)
        parse64.check(got == B(want) && r.ptr == end, buf);
      else
        parse64.check(r.ec == 34 && (want == 0 || std::isinf(want)), buf);
      const float wantf = std::strtof(buf, &end);
      const mcf::FcResult r32 = mcf::from_chars_impl<true>(buf, buf + std::strlen(buf), got);
      // got is 64 bits wide, so equality also requires its upper half to be zero.
      if (r32.ec == 0)
        parse32.check(got == B32(wantf), buf);
      else
        parse32.check(r32.ec == 34 && (wantf == 0 || std::isinf(wantf)), buf);
    }
    // Zero has no shortest digits to compare. The sign is cleared on both sides, so only digits
    // and exponent are checked.
    if ((a & ~mcf::kSign64) != 0) {
      uint64_t d1, d2;
      int32_t x1, x2;
      mcf::shortest64(a & ~mcf::kSign64, d1, x1);
      mctest::std_shortest(std::fabs(da), d2, x2);
      shortest.check(d1 == d2 && x1 == x2, hex(a));
    }
    {
      // This overwrites buf, so it must stay after the parse checks that read their text from it.
      char* e1 = mcf::put_shortest_plain64(mine, a);
      char* e2 = std::to_chars(buf, buf + 64, da).ptr;
      plain.check(std::string(mine, e1) == std::string(buf, e2), hex(a));
    }
    const int prec = 1 + static_cast<int>(i % 17);
    std::snprintf(buf, sizeof buf, "%.*g", prec, da);
    char* end = mcf::to_chars64_general(mine, a, prec);
    general.check(std::string(mine, end) == buf, hex(a) + " " + std::to_string(prec));
  }
  bool ok = true;
  for (const Tally* t : {&add, &sqrt, &fmod, &narrow, &gap, &parse64, &parse32, &shortest, &plain, &general}) {
    std::printf("%-10s %12llu cases %6llu differ\n", t->what, static_cast<unsigned long long>(t->runs),
                static_cast<unsigned long long>(t->bad));
    ok = ok && t->bad == 0;
  }
  std::printf("differential run: %.1f s\n", seconds_since(t0));

  // Speed per core (thread CPU time), on two sets: table-like numbers (shortest texts of values within
  // 10^-8..10^8 and two-place decimals) and values spread over the whole binary64 range.
  auto rate = [&](const char* what, size_t count, auto&& body) {
    uint64_t sink = 0;
    const double t = thread_seconds();
    for (int rep = 0; rep < 3; ++rep) sink += body();
    const double s = thread_seconds() - t;
    std::printf("  %-32s %7.2f M/s  (%llu)\n", what, 3.0 * count / s / 1e6,
                static_cast<unsigned long long>(sink % 10));
  };
  for (const int span : {8, 300}) {
    std::vector<std::string> texts;
    std::vector<double> values;
    for (int i = 0; i < 500000; ++i) {
      const double v = ops.next_finite(span);
      values.push_back(v);
      char* e = std::to_chars(buf, buf + sizeof buf, v).ptr;
      texts.emplace_back(buf, e);
      // The narrow span gets a second text per value, so it parses 1,000,000 texts but prints
      // 500,000 values.
      if (span == 8) {
        std::snprintf(buf, sizeof buf, "%.2f", std::fmod(std::fabs(v), 100000.0));
        texts.emplace_back(buf);
      }
    }
    std::printf("values within 10^-%d..10^%d:\n", span, span);
    rate("parse: mcf::from_chars_impl<false>", texts.size(), [&] {
      uint64_t s = 0, out = 0;
      for (const std::string& t : texts) {
        mcf::from_chars_impl<false>(t.data(), t.data() + t.size(), out);
        s += out;
      }
      return s;
    });
    rate("parse: mcf::from_chars_impl<true>", texts.size(), [&] {
      uint64_t s = 0, out = 0;
      for (const std::string& t : texts) {
        mcf::from_chars_impl<true>(t.data(), t.data() + t.size(), out);
        s += out;
      }
      return s;
    });
    rate("parse: strtod", texts.size(), [&] {
      uint64_t s = 0;
      // strtod takes no end pointer and relies on the terminator from c_str(), while the other
      // parsers get a range.
      for (const std::string& t : texts) s += B(std::strtod(t.c_str(), nullptr));
      return s;
    });
    rate("parse: std::from_chars", texts.size(), [&] {
      uint64_t s = 0;
      double d = 0;
      for (const std::string& t : texts) {
        std::from_chars(t.data(), t.data() + t.size(), d);
        s += B(d);
      }
      return s;
    });
    rate("print: mcf shortest, plain", values.size(), [&] {
      uint64_t s = 0;
      for (double v : values) s += static_cast<uint64_t>(mcf::put_shortest_plain64(mine, B(v)) - mine);
      return s;
    });
    rate("print: std::to_chars shortest", values.size(), [&] {
      uint64_t s = 0;
      for (double v : values) s += static_cast<uint64_t>(std::to_chars(mine, mine + 64, v).ptr - mine);
      return s;
    });
    rate("print: mcf %.17g", values.size(), [&] {
      uint64_t s = 0;
      for (double v : values) s += static_cast<uint64_t>(mcf::to_chars64_general(mine, B(v), 17) - mine);
      return s;
    });
    rate("print: snprintf %.17g", values.size(), [&] {
      uint64_t s = 0;
      for (double v : values) s += static_cast<uint64_t>(std::snprintf(mine, 64, "%.17g", v));
      return s;
    });
  }
  // Decimal cells as a table column meets them: typed decimals, float32 detours and printf
  // prints, against a format with the usual print modes.
  {
    tv::Fmt f;
    f.kind = 5;
    f.dec = 2;
    f.ext = 1;
    // Each row gives form, precision, fine and ulp of one print mode; {4, 17, 0, 0} is form 4 with
    // precision 17.
    const int forms[][4] = {{0, 0, 0, 0}, {5, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 1}, {3, 0, 0, -1},
                            {4, 6, 0, 0}, {4, 15, 0, 0}, {4, 17, 0, 0}, {0, 0, 3, 0}};
    for (const auto& m : forms) {
      // n_fpm is both the next free slot and the count, so it may advance only after all four
      // arrays are filled.
      f.fpm_form[f.n_fpm] = static_cast<uint8_t>(m[0]);
      f.fpm_prec[f.n_fpm] = static_cast<uint8_t>(m[1]);
      f.fpm_fine[f.n_fpm] = static_cast<uint8_t>(m[2]);
      f.fpm_ulp[f.n_fpm] = static_cast<int8_t>(m[3]);
      ++f.n_fpm;
    }
    std::vector<std::string> cells;
    for (int i = 0; i < 300000; ++i) {
      // Rounds to two decimals, the dec set above: 12.3456 becomes 1235 / 100 = 12.35.
      const double v = std::round(ops.next_finite(4) * 100) / 100;
      switch (i % 4) {
        case 0:
          std::snprintf(buf, sizeof buf, "%.2f", v);
          break;
        case 1:
          // The float detour shows in the digits: 0.1 prints as 0.10000000149011612.
          std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(static_cast<float>(v)));
          break;
        case 2:
          // Evaluated left to right, this can leave a rounding error in the last digits, as a
          // computed cell would have.
          std::snprintf(buf, sizeof buf, "%.17g", v * 3 / 3 + v - v);
          break;
        default:
          std::snprintf(buf, sizeof buf, "%.6g", v);
          break;
      }
      cells.emplace_back(buf);
    }
    uint64_t found = 0;
    std::printf("decimal cells (dec 2, %d print modes):\n", f.n_fpm);
    rate("fp_parse", cells.size(), [&] {
      uint64_t s = 0;
      // Each pass starts without a hint, then offers the mode of the last cell that parsed; a
      // failed cell leaves the hint as it was.
      int hint = -1;
      for (const std::string& c : cells) {
        int64_t F, fine;
        int mode;
        if (tv::fp_parse(f, reinterpret_cast<const uint8_t*>(c.data()), c.size(), F, mode, fine, hint)) {
          hint = mode;
          ++found;
          s += static_cast<uint64_t>(F);
        }
      }
      return s;
    });
    // found has been raised in all three passes of rate, hence the division by 3.
    std::printf("  %llu of %zu cells found a mode\n", static_cast<unsigned long long>(found / 3), cells.size());
  }
  std::printf("%s\n", ok ? "all agree" : "DIFFERENCES FOUND");
  // Speeds and unparsed cells do not affect the exit code, only the tallies do.
  return ok ? 0 : 1;
}
