// The context-mixing back end: its pinned payload headers, the clamping of the QELBIN_CM_
// variables, header errors, the empty block, round trips over every kind count, mixer selector,
// direct indexing and x64 mode on five kinds of data, per-kind table sizes carried by the
// payload, cancellation and progress, and damaged payloads decoding without a fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/crc32c.h"
#include "exe/cm_backend.h"
#include "exe/qbin.h"
#include "tests/support/scoped_switches.h"
#include "tests/support/test_data.h"

namespace qelbin {
namespace {

using Bytes = std::vector<uint8_t>;

// No switches but the given variables, which the back end reads, for one scope.
class Env {
 public:
  void Set(const char* name, const char* value) { switches_.Add(std::string(name) + "=" + value); }

 private:
  vorn::ScopedSwitches switches_;
};

// Goes through the options overload, where the QELBIN_CM_ variables have a say, so a test that
// pins bytes holds an Env while it calls this.
Bytes Compress(const Bytes& in, int level = 1, int context = 0, int code32 = 0, const QelHooks* hooks = nullptr) {
  QelCodecOptions options;
  options.level = level;
  options.context = context;
  options.code32 = code32;
  options.hooks = hooks;
  Bytes out;
  qelbin_cm_compress(in.data(), in.size(), options, out);
  return out;
}

Bytes Decompress(const Bytes& payload, size_t size, const QelHooks* hooks = nullptr) {
  // The 0xEE fill makes a byte the decoder failed to write show up in the comparison, even where
  // the expected data is zeros.
  Bytes out(size, 0xEE);
  qelbin_cm_decompress(payload.data(), payload.size(), out.data(), out.size(), hooks);
  return out;
}

// An empty result means the payload decoded without an error; the decoded bytes themselves are
// dropped, not compared.
std::string DecodeError(const Bytes& payload, size_t size) {
  try {
    Decompress(payload, size);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Word-structured data: 32-bit instructions of a fixed-width set with an opcode column, register
// fields and small immediates, in recurring patterns.
Bytes WordCode(size_t n, uint32_t seed) {
  Bytes v;
  uint32_t x = seed * 2654435761u + 7;
  while (v.size() < n) {
    x = x * 1103515245 + 12345;
    const uint32_t op = 0x94000000u | ((x >> 8) & 0x3F) << 5 | ((x >> 20) & 7);
    // One of three words is picked by the remainder, so the top byte is 0xD6, 0x94 or 0xF9. Words
    // go out low byte first, 0xD65F03C0 as C0 03 5F D6, and the last one is cut when n is no
    // multiple of 4.
    const uint32_t word = (x >> 16) % 3 == 0 ? 0xD65F03C0u : (x >> 16) % 3 == 1 ? op : 0xF9400000u | ((x >> 4) & 0xFFF);
    for (int k = 0; k < 4 && v.size() < n; ++k) v.push_back(uint8_t(word >> (8 * k)));
  }
  return v;
}

struct Data {
  const char* name;
  Bytes bytes;
};

std::vector<Data> Corpus(size_t n) {
  Bytes code = vorn::testdata::ReadFile("/bin/ls");
  if (code.size() < 20000 + n) ADD_FAILURE() << "/bin/ls is missing or short";
  // ADD_FAILURE records the failure but does not return, so both ends are clamped to the file:
  // with n = 700, a file of 20500 bytes gives its last 500 bytes, and one under 20000 gives none.
  code = Bytes(code.begin() + std::min<size_t>(code.size(), 20000),
               code.begin() + std::min<size_t>(code.size(), 20000 + n));
  Bytes text = vorn::testdata::ReadFile("/usr/share/common-licenses/GPL-3", n);
  if (text.size() < n) ADD_FAILURE() << "the GPL-3 text is missing";
  return {{"code", code},
          {"words", WordCode(n, 3)},
          {"text", text},
          {"zeros", Bytes(n, 0)},
          {"random", vorn::testdata::Random(n, 5)}};
}

// A payload starts with six bytes: kind count, table bits, learning rate, flags, hash bits and
// flag length; one byte per kind follows. The first row reads 6 kinds, 18 bits, rate 20, flags 7,
// 22 bits, length 48, kinds 1, 2, 3, 101, 102, 107. Levels -3 and 9 give the sizes of levels 0 and
// 2.
TEST(CmBackend, PinnedHeadersAndFlags) {
  Env env;
  const Bytes data = vorn::testdata::Words(500, 1);
  const struct {
    int level, context, code32;
    Bytes head;
  } kCases[] = {
      {1, 0, 0, {0x06, 0x12, 0x14, 0x07, 0x16, 0x30, 0x01, 0x02, 0x03, 0x65, 0x66, 0x6B}},
      {2, 1, 0, {0x06, 0x16, 0x14, 0x15, 0x16, 0x30, 0x01, 0x02, 0x03, 0x6F, 0x74, 0x6B}},
      {0, 0, 1, {0x06, 0x10, 0x14, 0x06, 0x14, 0x30, 0x01, 0x02, 0x03, 0x65, 0x66, 0x6B}},
      {-3, 0, 0, {0x06, 0x10, 0x14, 0x07, 0x14, 0x30}},
      {9, 0, 0, {0x06, 0x16, 0x14, 0x07, 0x16, 0x30}},
  };
  for (const auto& c : kCases) {
    const Bytes p = Compress(data, c.level, c.context, c.code32);
    ASSERT_GE(p.size(), c.head.size());
    EXPECT_EQ(Bytes(p.begin(), p.begin() + c.head.size()), c.head) << c.level << " " << c.context;
  }
  // In the flags byte, 0x01 is x64 mode, 0x04 direct indexing, 0x02 mixer selector 1 and 0x10
  // selector 2. With the selector and x64 both at 0, only the direct bit is left. These are set
  // after the loop, which needs the defaults.
  env.Set("QELBIN_CM_MIXSEL", "0");
  env.Set("QELBIN_CM_X64", "0");
  EXPECT_EQ(Compress(data)[3], 0x04);
}

// Each row sets one variable and checks the one header byte it lands in. Numbers are pulled into
// range instead of refused: rate 99 becomes 31, table bits 5 become 10, and selector 7 becomes 2,
// which turns flags 0x07 into 0x15. In a kind list, blank entries are skipped, so "m1,,x3" counts
// as 2.
TEST(CmBackend, EnvironmentIsClamped) {
  const Bytes data(100, 'a');
  const struct {
    const char* name;
    const char* value;
    size_t at;
    uint8_t expected;
  } kCases[] = {
      {"QELBIN_CM_LR", "0", 2, 1},       {"QELBIN_CM_LR", "99", 2, 31},    {"QELBIN_CM_LR", "", 2, 1},
      {"QELBIN_CM_BITS", "5", 1, 10},    {"QELBIN_CM_BITS", "30", 1, 24},  {"QELBIN_CM_HT", "30", 4, 26},
      {"QELBIN_CM_HT", "3", 4, 10},      {"QELBIN_CM_FLAG", "0", 5, 0},    {"QELBIN_CM_FLAG", "300", 5, 255},
      {"QELBIN_CM_FLAG", "-5", 5, 0},    {"QELBIN_CM_MIXSEL", "7", 3, 0x15}, {"QELBIN_CM_MIXSEL", "-1", 3, 0x05},
      {"QELBIN_CM_DIRECT", "0", 3, 0x03}, {"QELBIN_CM_X64", "0", 3, 0x06}, {"QELBIN_CM_CTX", "m1,,x3", 0, 2},
      {"QELBIN_CM_CTX", "1,2,3,4,5,6,7,8", 0, 8}, {"QELBIN_CM_CTX", "x4,s0", 7, 104},
  };
  for (const auto& c : kCases) {
    Env env;
    env.Set(c.name, c.value);
    const Bytes p = Compress(data);
    ASSERT_GT(p.size(), c.at);
    EXPECT_EQ(p[c.at], c.expected) << c.name << "=" << c.value;
    EXPECT_EQ(Decompress(p, data.size()), data) << c.name << "=" << c.value;
  }
  // Unlike the numbers above, a kind list is not clamped: one without a kind, or with nine,
  // throws, and it does so before a byte reaches the output.
  for (const char* list : {"", ",", "1,2,3,4,5,6,7,8,9"}) {
    Env env;
    env.Set("QELBIN_CM_CTX", list);
    Bytes out;
    QelCodecOptions options;
    try {
      qelbin_cm_compress(data.data(), data.size(), options, out);
      ADD_FAILURE() << "'" << list << "' was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "qelbin: QELBIN_CM_CTX needs 1..8 kinds");
    }
    EXPECT_TRUE(out.empty());
  }
}

TEST(CmBackend, KindListsAndTheirBytes) {
  // A letter adds a base to the number after it: x 100, s 104, m 106, w 108. So w3 is 111 and m1
  // is 107.
  EXPECT_EQ(parse_kinds("1,2,3,w3,w8,m1"), (Bytes{1, 2, 3, 111, 116, 107}));
  EXPECT_EQ(parse_kinds("1,2,3,x1,x2,m1"), (Bytes{1, 2, 3, 101, 102, 107}));
  // Odd entries still give a byte: m2 and w0 both come to 108, x without a number is 100, 300
  // keeps its low byte, 300 - 256 = 44, and abc counts as 0.
  EXPECT_EQ(parse_kinds("s1,m2,w0,x,300,abc"), (Bytes{105, 108, 108, 100, 44, 0}));
}

TEST(CmBackend, HeaderErrors) {
  Env env;
  const Bytes good = Compress(Bytes(50, 7));
  auto with = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // The edges show the accepted ranges: 1..8 kinds, table bits 10..24, rate 1..31, hash bits
  // 10..26. Five bytes are too short for the fixed fields; eleven hold those but miss the last of
  // six kind bytes, as 6 + 6 = 12.
  const struct {
    Bytes payload;
    const char* message;
  } kCases[] = {
      {Bytes(good.begin(), good.begin() + 5), "qelbin: cm stream too short"},
      {Bytes{}, "qelbin: cm stream too short"},
      {with(0, 0), "qelbin: bad cm header"},
      {with(0, 9), "qelbin: bad cm header"},
      {with(1, 25), "qelbin: bad cm header"},
      {with(1, 9), "qelbin: bad cm header"},
      {with(2, 0), "qelbin: bad cm header"},
      {with(2, 32), "qelbin: bad cm header"},
      {with(4, 9), "qelbin: bad cm header"},
      {with(4, 27), "qelbin: bad cm header"},
      {Bytes(good.begin(), good.begin() + 11), "qelbin: bad cm header"},
      // Per-kind table bits announced but missing.
      {Bytes{6, 18, 20, 0x0F, 22, 48, 1, 2, 3, 101, 102, 107, 0, 0}, "qelbin: bad cm header"},
      // A per-kind size outside 10..24.
      {Bytes{1, 18, 20, 0x0F, 22, 48, 2, 25, 0, 0, 0, 0}, "qelbin: bad cm header"},
  };
  for (const auto& c : kCases) EXPECT_EQ(DecodeError(c.payload, 50), c.message);
  // Flags bits that mean nothing, a flag length and kind bytes of any value are accepted.
  Bytes odd = with(3, 0xE7);
  // Flags 0xE7 are the usual 0x07 plus the three top bits. The changed flag length and kind alter
  // the model, so only the absence of an error is checked.
  odd[5] = 0;
  odd[6] = 250;
  EXPECT_EQ(DecodeError(odd, 50), "");
}

TEST(CmBackend, EmptyBlock) {
  Env env;
  // Both hooks add to this one counter, so the final zero shows that an empty block neither
  // reports progress nor polls for cancellation, in either direction.
  int calls = 0;
  QelHooks hooks{[](void* u, size_t) { ++*static_cast<int*>(u); }, [](void* u) { return ++*static_cast<int*>(u) < 0; },
                 &calls};
  for (int context : {0, 1}) {
    const Bytes p = Compress({}, 1, context, 0, &hooks);
    // Six fixed bytes, six kinds and four bytes from the coder, which are written even when there
    // is nothing to code.
    ASSERT_EQ(p.size(), 6u + 6u + 4u);
    EXPECT_EQ(Bytes(p.end() - 4, p.end()), Bytes(4, 0));
    Bytes none;
    qelbin_cm_decompress(p.data(), p.size(), none.data(), 0, &hooks);
  }
  EXPECT_EQ(calls, 0);
}

// Kinds for a model of n kinds: a rotation through every context kind, so that the table covers
// all of them, with the direct ones (1 and m1) in every other list.
Bytes KindsFor(int n, int seed) {
  static const uint8_t kAll[] = {1,   101, 107, 2,   102, 3,   103, 105, 108, 109, 110, 111, 112, 113,
                                 114, 115, 116, 4,   5,   6,   7,   8,   0,   104, 200};
  Bytes kinds;
  // The table has 25 one-byte entries, and 3 shares no factor with 25, so up to eight steps pick
  // different entries. For n = 3 and seed 1 the indices 5, 8 and 11 give kinds 3, 108 and 111.
  for (int k = 0; k < n; ++k) kinds.push_back(kAll[(seed * 5 + k * 3) % (sizeof(kAll))]);
  if (seed % 2 == 0) kinds[0] = 1;
  // Without the n > 1 test, a list of one kind would have its 1 from the line above replaced by
  // 107.
  if (seed % 2 == 0 && n > 1) kinds[n - 1] = 107;
  return kinds;
}

// One input of every kind of data, back to back, so that each round trip crosses all of them.
Bytes MixedInput() {
  Bytes all;
  for (const Data& d : Corpus(700)) all.insert(all.end(), d.bytes.begin(), d.bytes.end());
  return all;
}

class CmRoundTrip : public testing::TestWithParam<int> {};

TEST_P(CmRoundTrip, EveryMixerSelectorDirectAndX64) {
  const int n = GetParam();
  const Bytes data = MixedInput();
  // Each n runs 3 * 2 * 2 = 12 configurations, so starting at n * 12 gives every run its own seed:
  // 12 to 23 for n = 1, 24 to 35 for n = 2.
  int seed = n * 12;
  for (int mixer = 0; mixer <= 2; ++mixer) {
    for (bool direct : {false, true}) {
      for (bool x64 : {false, true}) {
        Config config;
        // The seed moves on here, so the settings below use the next value. Seed 12 picks the
        // kinds, then 13 gives 10 + 5 = 15 table bits, rate 14, 10 + 13 = 23 hash bits and flag
        // length 8 + 13 = 21. The remainders keep each within the range the header check accepts.
        config.kinds = KindsFor(n, seed++);
        config.table_bits = 10 + seed % 8;
        config.learning_rate = 1 + seed % 31;
        config.hash_bits = 10 + seed % 17;
        config.flag_length = seed % 3 == 0 ? 0 : 8 + seed % 40;
        config.mixer_select = mixer;
        config.direct = direct;
        config.x64 = x64;
        Bytes payload;
        qelbin_cm_compress(data.data(), data.size(), config, nullptr, nullptr, payload);
        // The input is 5 * 700 = 3500 bytes, so the limit is 2800. The random fifth hardly
        // shrinks, which leaves about 2100 for the other 2800 bytes.
        EXPECT_LT(payload.size(), data.size() * 8 / 10);
        ASSERT_EQ(Decompress(payload, data.size()), data) << " mixer " << mixer << " direct " << direct << " x64 " << x64;
      }
    }
  }
}

// Range leaves out its end, so n runs from 1 to 8, the kind counts a header may hold.
INSTANTIATE_TEST_SUITE_P(Kinds, CmRoundTrip, testing::Range(1, 9));

// The coded bytes are the format: every kind count and mixer selector gives a payload pinned by
// its checksum, so that no change of the models' arithmetic goes unnoticed.
TEST(CmBackend, PayloadsArePinned) {
  // No system file such as /bin/ls goes into this input: its bytes differ between machines, and
  // the checksums would differ with them.
  Bytes data = WordCode(3000, 11);
  const Bytes text = vorn::testdata::Words(3000, 11);
  data.insert(data.end(), text.begin(), text.end());
  // 7 and 251 share no factor, so 40 of every 251 positions become 0xE8. They come in short runs:
  // i = 0 to 5 give 0 to 35, below 40, while i = 6 gives 42 and so the byte 6.
  for (int i = 0; i < 3000; ++i) data.push_back(uint8_t(i * 7 % 251 < 40 ? 0xE8 : i % 9));
  const uint32_t kPinned[8][3] = {
      {0x685d79c8, 0xe7ca11e0, 0x51af58fb},
      {0x2ba401af, 0x586a81a7, 0x2aa3bb70},
      {0xaeb34174, 0x5423882c, 0xa03877b5},
      {0x784c8da1, 0x78e0fb7a, 0x28092856},
      {0x77eecc63, 0x21e5207f, 0x2fac3009},
      {0xb3d4879a, 0x66bce303, 0x20686c8},
      {0xfc7328e6, 0x8d9d6caa, 0x3f92df8},
      {0x6634cef9, 0x4a3576b0, 0x8c4a741b},
  };
  for (int n = 1; n <= 8; ++n) {
    for (int mixer = 0; mixer <= 2; ++mixer) {
      // Fields not set below keep their Config defaults, and the table sizes among them are
      // written to the header, so a changed default breaks these checksums too.
      Config config;
      config.kinds = KindsFor(n, n + mixer);
      config.mixer_select = mixer;
      config.flag_length = 16;
      config.x64 = mixer != 1;
      Bytes payload;
      qelbin_cm_compress(data.data(), data.size(), config, nullptr, nullptr, payload);
      const uint32_t crc = vorn::Crc32c(payload.data(), payload.size());
      EXPECT_EQ(crc, kPinned[n - 1][mixer]) << "n " << n << " mixer " << mixer << std::hex << " crc 0x" << crc;
    }
  }
}

TEST(CmBackend, CompressesWhatIsRegular) {
  Env env;
  for (const Data& d : Corpus(20000)) {
    const Bytes p = Compress(d.bytes, 1, std::string(d.name) == "words" ? 1 : 0);
    EXPECT_EQ(Decompress(p, d.bytes.size()), d.bytes) << d.name;
    const std::string name = d.name;
    // For 20000 bytes the limits are 100 for zeros, 15000 for code, 20666 for random data, which
    // may grow by a thirtieth, and 10000 for words and text.
    const size_t limit = name == "zeros"   ? 100
                         : name == "code"  ? d.bytes.size() * 3 / 4
                         : name == "random" ? d.bytes.size() + d.bytes.size() / 30
                                            : d.bytes.size() / 2;
    EXPECT_LT(p.size(), limit) << name;
  }
}

TEST(CmBackend, PerKindTableBitsTravelInThePayload) {
  const Bytes data = vorn::testdata::Words(30000, 4);
  Bytes plain, sized;
  {
    Env env;
    plain = Compress(data);
    // Seven entries meet six kinds: the blank, 0 and abc all become 0, and the 99 has no kind to
    // go to and is dropped.
    env.Set("QELBIN_CM_KBITS", "12,,0,abc,11,14,99");
    sized = Compress(data);
  }
  EXPECT_EQ(plain[3] & 0x08, 0);
  EXPECT_EQ(sized[3] & 0x08, 0x08);
  EXPECT_EQ(Bytes(sized.begin() + 12, sized.begin() + 18), (Bytes{12, 0, 0, 0, 11, 14}));
  // The six size bytes sit between the kinds and the coded data, which therefore starts at 12 in
  // one payload and at 18 in the other.
  EXPECT_NE(Bytes(plain.begin() + 12, plain.end()), Bytes(sized.begin() + 18, sized.end()));
  // Decoded where the variable is not set, and where it is set to something else.
  EXPECT_EQ(Decompress(sized, data.size()), data);
  Env env;
  env.Set("QELBIN_CM_KBITS", "20,20,20,20,20,20");
  EXPECT_EQ(Decompress(plain, data.size()), data);
  EXPECT_EQ(Decompress(sized, data.size()), data);
}

struct Counting {
  int polls = 0;
  // Polls are numbered from 0, so -1 matches none of them and the run is never cancelled.
  int cancel_at = -1;  // the poll that answers true
  std::vector<size_t> reports;
};

// The user pointer is left null and both callbacks use it unchecked, so the caller must point it
// at a Counting before passing the hooks on.
QelHooks HooksOf() {
  return QelHooks{[](void* u, size_t bytes) { static_cast<Counting*>(u)->reports.push_back(bytes); },
                  [](void* u) {
                    Counting* c = static_cast<Counting*>(u);
                    return c->polls++ == c->cancel_at;
                  },
                  nullptr};
}

TEST(CmBackend, ProgressAndCancellation) {
  Env env;
  const Bytes data = vorn::testdata::Words(2 * 65536 + 100, 6);
  Counting counting;
  QelHooks hooks = HooksOf();
  hooks.user = &counting;
  const Bytes p = Compress(data, 0, 0, 0, &hooks);
  // The hooks run once per 65536 bytes and once for the rest: 131172 bytes make two full steps and
  // one of 100.
  EXPECT_EQ(counting.reports, (std::vector<size_t>{65536, 65536, 100}));
  EXPECT_EQ(counting.polls, 3);

  // Assigning a fresh value resets the counters in place, so the pointer already held by the hooks
  // stays valid.
  counting = Counting{};
  counting.cancel_at = 0;
  QelCodecOptions options;
  options.hooks = &hooks;
  Bytes out;
  EXPECT_THROW(qelbin_cm_compress(data.data(), data.size(), options, out), QelCancelled);
  EXPECT_EQ(out.size(), 12u);  // the header and kind bytes only
  EXPECT_TRUE(counting.reports.empty());

  counting = Counting{};
  // The second poll answers true, so the first 65536 bytes are decoded and reported before the
  // throw, and they stay in the output buffer.
  counting.cancel_at = 1;
  Bytes decoded(data.size(), 0);
  try {
    qelbin_cm_decompress(p.data(), p.size(), decoded.data(), decoded.size(), &hooks);
    ADD_FAILURE() << "not cancelled";
  } catch (const QelCancelled& e) {
    EXPECT_STREQ(e.what(), "qelbin: cancelled");
  }
  EXPECT_EQ(counting.reports, (std::vector<size_t>{65536}));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 65536, decoded.begin()));
}

// A table left unset or state carried over from an earlier call would make the two results differ.
TEST(CmBackend, IdenticalPayloadsAcrossRuns) {
  Env env;
  for (const Data& d : Corpus(4000)) EXPECT_EQ(Compress(d.bytes, 2), Compress(d.bytes, 2)) << d.name;
}

// Truncated, extended and damaged payloads decode to some bytes of the right length or fail
// with an error; none may fault (the suite runs under ASan and UBSan).
TEST(CmBackend, DamagedPayloadsDecodeWithoutAFault) {
  Env env;
  const Bytes data = vorn::testdata::ReadFile("/bin/ls", 6000);
  ASSERT_EQ(data.size(), 6000u);
  const Bytes good = Compress(data);
  std::vector<Bytes> damaged;
  // The cuts leave the fixed fields alone, the whole header without coded data, one coded byte,
  // half the payload, and everything but the last byte.
  for (size_t cut : {size_t(6), size_t(12), size_t(13), good.size() / 2, good.size() - 1}) {
    damaged.emplace_back(good.begin(), good.begin() + cut);
  }
  Bytes longer = good;
  longer.insert(longer.end(), 9, 0xFF);
  damaged.push_back(longer);
  uint32_t x = 12345;
  for (int i = 0; i < 16; ++i) {
    Bytes b = good;
    x = x * 1103515245 + 12345;
    const size_t at = 12 + (x >> 8) % (b.size() - 12);
    // The mask is 1 to 255, never 0, so the chosen byte is sure to change; starting at 12 keeps
    // the header intact.
    b[at] ^= uint8_t(1 + (x >> 24) % 255);
    damaged.push_back(b);
  }
  for (int i = 0; i < 8; ++i) {  // header bytes of any value
    Bytes b = good;
    x = x * 1103515245 + 12345;
    b[(x >> 8) % 12] = uint8_t(x >> 24);
    damaged.push_back(b);
  }
  for (size_t i = 0; i < damaged.size(); ++i) {
    const Bytes& b = damaged[i];
    // Each payload is decoded at the true size and at a wrong one: a single byte for every fourth
    // payload, twice the size for the others.
    for (size_t size : {data.size(), i % 4 == 0 ? size_t(1) : data.size() * 2}) {
      Bytes out(size);
      try {
        qelbin_cm_decompress(b.data(), b.size(), out.data(), out.size(), nullptr);
      } catch (const std::runtime_error&) {
      }
    }
  }
}

}  // namespace
}  // namespace qelbin
