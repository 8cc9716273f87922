// The QBIN container and block driver: round trips over sizes, block counts, thread counts and
// back ends (decoded with other thread counts), the checks of a damaged header with their exact
// messages, varints, the registries' names and the stage report.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "exe/backends.h"
#include "exe/qbin.h"
#include "tests/support/test_data.h"

namespace qelbin {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs one compression with the given settings. A caller that has no use for the metrics passes
// none, and a local object takes them, since qelbin_compress wants a reference. A blocks value of
// 0 asks for an automatic count.
Bytes Pack(const Bytes& in, uint8_t codec, int blocks, int threads, uint8_t filter = 0, QelBinMetrics* metrics = nullptr) {
  QelBinConfig config;
  config.codec = codec;
  config.blocks = blocks;
  config.threads = threads;
  config.filter = filter;
  QelBinMetrics local;
  return qelbin_compress(in, metrics ? *metrics : local, config);
}

// The output size has to come from the caller, as the output buffer is allocated before the header
// is read. A size that differs from the one in the container makes the decoder throw, which the
// damaged-header test relies on.
Bytes Unpack(const Bytes& packed, size_t size, int threads) {
  Bytes out(size);
  qelbin_decompress_into(packed.data(), packed.size(), out.data(), out.size(), nullptr, nullptr, threads, nullptr);
  return out;
}

// The message of the error that decoding `packed` into `size` bytes throws; empty when none.
std::string DecodeError(const Bytes& packed, size_t size) {
  // Catches std::runtime_error alone. An exception of another type, such as a failed allocation,
  // escapes and fails the running test instead of being taken for a refused container.
  try {
    Unpack(packed, size, 2);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Real executables: this test program (x86-64) and a C library for ARM64 that the setup script
// installs.
Bytes RealCode() {
  Bytes self = vorn::testdata::ReadFile("/proc/self/exe", 200000);
  Bytes arm = vorn::testdata::ReadFile("/usr/aarch64-linux-gnu/lib/libc.so.6", 200000);
  // These are EXPECT checks because gtest's ASSERT macros need a function that returns void. After
  // a missing sample the helper still returns what it could read, and the test is already marked
  // as failed.
  EXPECT_GE(self.size(), 100000u);
  EXPECT_GE(arm.size(), 200000u) << "missing sample: run tools/setup.sh";
  self.insert(self.end(), arm.begin(), arm.end());
  return self;
}

TEST(QbinDriver, RoundTripsOverSizesBlocksThreadsAndBackEnds) {
  const struct {
    const char* what;
    Bytes data;
  } kInputs[] = {
      {"empty", {}},
      {"one byte", {0xA5}},
      {"4095 bytes", vorn::testdata::Words(4095, 3)},
      {"random", vorn::testdata::Random(70001, 9)},
      {"real executables", RealCode()},
  };
  for (const auto& in : kInputs) {
    for (uint8_t codec : {0, 1}) {
      // 16 is the largest count a container may hold. 7 does not divide 70001 (7 x 10000 leaves
      // 1), so that input cannot be cut into equal blocks, and the empty and one-byte inputs ask
      // for more blocks than they have bytes.
      for (int blocks : {1, 2, 7, 16}) {
        for (int threads : {1, 4}) {
          const Bytes packed = Pack(in.data, codec, blocks, threads);
          // Decoding never uses the thread count of the encoder: 1 becomes 3 and 4 becomes 1.
          // Output that depended on how many threads packed it would show up here.
          const int decode_threads = threads == 1 ? 3 : 1;
          EXPECT_EQ(Unpack(packed, in.data.size(), decode_threads), in.data)
              << in.what << " codec " << int(codec) << " blocks " << blocks << " threads " << threads;
        }
      }
    }
  }
}

TEST(QbinDriver, ZerosCodeSmallAndAutomaticBlocksRoundTrip) {
  const Bytes zeros(1 << 20, 0);
  const Bytes packed = Pack(zeros, 1, 0, 4);
  // The limit is 1/1024 of the 1 MiB input, so it fails if the order-1 coder spends more than a
  // tiny fraction of a bit on each byte of a long run.
  EXPECT_LT(packed.size(), 1024u);
  EXPECT_EQ(Unpack(packed, zeros.size(), 2), zeros);

  // Every filter of the container rows through the driver, per block and whole-input alike.
  const Bytes code = RealCode();
  // Valid filter ids run from 0 to 11, and 12 is the first one refused, so a new filter needs this
  // bound raised along with the cases that expect 12 to fail.
  for (uint8_t filter = 0; filter < 12; ++filter) {
    const Bytes packed_code = Pack(code, 1, 3, 2, filter);
    EXPECT_EQ(Unpack(packed_code, code.size(), 3), code) << qelbin_filter_name(filter);
  }
}

TEST(QbinDriver, ThreadSettingsOfZeroOrLessStillWork) {
  const Bytes data = vorn::testdata::Words(50000, 4);
  for (int threads : {0, -3}) {
    const Bytes packed = Pack(data, 1, 4, threads);
    EXPECT_EQ(Unpack(packed, data.size(), threads), data) << threads;
    // Sets threads and leaves the other fields at their defaults, so the default block setting has
    // to cope with a thread value of zero or less as well.
    QelBinConfig auto_blocks;
    auto_blocks.threads = threads;
    QelBinMetrics metrics;
    EXPECT_EQ(Unpack(qelbin_compress(data, metrics, auto_blocks), data.size(), threads), data);
  }
}

TEST(QbinDriver, LayoutAndStages) {
  QelBinMetrics metrics;
  const Bytes empty = Pack({}, 1, 0, 1, 0, &metrics);
  // Header, one block of raw size 0 and the order-1 coder's four-byte payload.
  EXPECT_EQ(empty, (Bytes{'Q', 'B', 'I', 'N', 2, 0, 1, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0}));
  // Eight fixed bytes (magic, version, filter, codec, flags) and five one-byte varints: the total
  // size twice, the block count 1, and the block's raw size 0 and payload size 4. The four payload
  // bytes are not counted.
  EXPECT_EQ(metrics.header_bytes, 13u);

  const Bytes data = vorn::testdata::Words(10000, 1);
  // Asks for 20 blocks but the stage name below reports x16: the encoder lowers the count to the
  // maximum, where the decoder refuses a header that claims more.
  Pack(data, 0, 20, 2, 1, &metrics);
  ASSERT_EQ(metrics.stages.size(), 2u);
  EXPECT_EQ(metrics.stages[0].name, "filter:x86 (per block, inside the codec stage)");
  EXPECT_EQ(metrics.stages[1].name, "codec:store x16");
  // The store codec copies its input and the x86 filter keeps the length, so the payloads add up
  // to exactly the input size.
  EXPECT_EQ(metrics.stages[1].out_bytes, data.size());

  // A whole-input filter that round-trips is kept (data without images passes the check).
  const Bytes packed = Pack(data, 0, 1, 1, 3, &metrics);
  // The same metrics object held the x86 stages a moment ago, so this also shows that each
  // compression replaces the stage list rather than adding to it.
  EXPECT_EQ(metrics.stages[0].name, "filter:dotnet");
  // Byte 5 of the header is the filter id that was really applied, which is what the decoder goes
  // by.
  EXPECT_EQ(packed[5], 3);

  QelBinMetrics decoded;
  QelBinConfig ids;
  Bytes out(data.size());
  const Bytes x86 = Pack(data, 1, 2, 1, 1);
  // Besides the data, the decoder fills in the stage report and the filter and codec ids it found
  // in the header. Its stages come in the reverse order of the encoder's: codec first, then
  // filter.
  qelbin_decompress_into(x86.data(), x86.size(), out.data(), out.size(), &decoded, &ids, 2, nullptr);
  EXPECT_EQ(ids.filter, 1);
  EXPECT_EQ(ids.codec, 1);
  ASSERT_EQ(decoded.stages.size(), 2u);
  EXPECT_EQ(decoded.stages[0].name, "codec:o1 x2");
  EXPECT_EQ(decoded.stages[1].name, "filter:x86 (per block, inside the codec stage)");
}

TEST(QbinDriver, BadIds) {
  QelBinMetrics metrics;
  QelBinConfig config;
  const Bytes data(10, 1);
  // Each case takes the first id past the end of its registry: riscv is filter 11 and cm is codec
  // 2.
  const struct {
    uint8_t filter, codec;
    const char* message;
  } kCases[] = {
      {12, 0, "qelbin: unknown filter id 12"},
      {0, 3, "qelbin: unknown codec id 3"},
  };
  for (const auto& c : kCases) {
    config.filter = c.filter;
    config.codec = c.codec;
    try {
      qelbin_compress(data, metrics, config);
      // Reached when the call did not throw; without it an accepted bad id would pass unnoticed.
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(QbinContainer, DamagedHeadersFailWithTheirMessages) {
  const Bytes data = vorn::testdata::Words(3000, 2);
  const Bytes good = Pack(data, 0, 2, 1);
  // good: QBIN 2 0 0 0 | B8 17 | B8 17 | 02 | raw payload raw payload ...
  auto with = [&](size_t at, uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // Puts a valid fixed part, no filter and the store codec, before hand-written varints. The tail
  // reads: size, size again, block count, a raw and a payload size per block, then the payloads.
  auto header = [&](Bytes tail) {
    tail.insert(tail.begin(), {'Q', 'B', 'I', 'N', 2, 0, 0, 0});
    return tail;
  };
  Bytes longer = good;
  longer.push_back(0);
  // Raw sizes are summed against the total of 5: 4 + 4 = 8 overshoots and is a bad table, while 2
  // + 2 = 4 falls short and is a size mismatch. In the varint case 0x85 announces another byte
  // that never comes. The 13-byte cut is 8 + 2 + 2 + 1, so it ends just after the block count.
  const struct {
    const char* what;
    Bytes packed;
    size_t size;
    const char* message;
  } kCases[] = {
      {"magic", with(0, 'X'), data.size(), "qelbin: bad magic"},
      {"seven bytes", Bytes(good.begin(), good.begin() + 7), data.size(), "qelbin: bad magic"},
      {"version", with(4, 3), data.size(), "qelbin: unsupported version 3"},
      {"filter 12", with(5, 12), data.size(), "qelbin: unknown filter id 12"},
      {"codec 3", with(6, 3), data.size(), "qelbin: unknown codec id 3"},
      {"flags", with(7, 1), data.size(), "qelbin: unsupported flags"},
      {"size asked differs", good, data.size() + 1, "qelbin: decoded size mismatch"},
      {"second size differs", header({5, 6, 1, 5, 5, 1, 2, 3, 4, 5}), 5, "qelbin: decoded size mismatch"},
      {"block count 0", header({5, 5, 0}), 5, "qelbin: bad block count"},
      {"block count 17", header({5, 5, 17}), 5, "qelbin: bad block count"},
      {"raw sizes too large", header({5, 5, 2, 4, 0, 4, 0}), 5, "qelbin: bad block table"},
      {"payload beyond the container", header({5, 5, 1, 5, 50, 1}), 5, "qelbin: bad block table"},
      {"raw sizes too small", header({5, 5, 2, 2, 2, 2, 3, 1, 2, 3, 4, 5}), 5, "qelbin: block table size mismatch"},
      {"one extra byte", longer, data.size(), "qelbin: block table size mismatch"},
      {"truncated varint", header({5, 5, 1, 0x85}), 5, "qelbin: truncated header"},
      {"truncated table", Bytes(good.begin(), good.begin() + 13), data.size(), "qelbin: truncated header"},
      {"tenth varint byte 0x80",
       header({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0}), 0, "qelbin: malformed varint"},
  };
  for (const auto& c : kCases) EXPECT_EQ(DecodeError(c.packed, c.size), c.message) << c.what;

  // Truncation anywhere in a multi-block container fails cleanly.
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(DecodeError(Bytes(good.begin(), good.begin() + cut), data.size()).empty()) << cut;
}

TEST(QbinContainer, DecompressChecksBeforeItAllocates) {
  const Bytes data = vorn::testdata::Words(5000, 7);
  const Bytes good = Pack(data, 1, 2, 2);
  // The last argument is the largest decoded size the caller accepts. It equals the data size
  // here, so the limit is inclusive.
  EXPECT_EQ(qelbin_decompress(good, nullptr, nullptr, 2, data.size()), data);
  EXPECT_EQ(qelbin_decoded_size(good.data(), good.size()), data.size());

  // A few bytes claiming 2^60 bytes: refused by the table check, and by the caller's limit even
  // when the table adds up.
  const Bytes huge_claim = {'Q', 'B', 'I', 'N', 2, 0, 1, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10};
  // A limit of UINT64_MAX rules nothing out, so the header checks have to refuse it. Trying to
  // allocate first would throw std::bad_alloc or std::length_error, neither of which is a
  // runtime_error, and the test would fail.
  EXPECT_THROW(qelbin_decompress(huge_claim, nullptr, nullptr, 1, UINT64_MAX), std::runtime_error);
  Bytes consistent = {'Q', 'B', 'I', 'N', 2, 0, 1, 0};
  // Total size twice, one block, its raw size of 2^40 and a payload of 4 bytes, which the next
  // line supplies. The table is consistent, leaving the 1 MiB limit as the reason to refuse.
  for (uint64_t v : {1ull << 40, 1ull << 40, 1ull, 1ull << 40, 4ull}) put_varint(consistent, v);
  consistent.insert(consistent.end(), {0, 0, 0, 0});
  try {
    qelbin_decompress(consistent, nullptr, nullptr, 1, 1 << 20);
    ADD_FAILURE() << "a claim above the limit was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "qelbin: decoded size exceeds the limit");
  }
}

TEST(QbinContainer, Varints) {
  // The values sit at length changes: 127 fits one byte, 128 needs two (80 01), 300 is AC 02, and
  // ~0 fills all ten.
  for (uint64_t v : {0ull, 1ull, 127ull, 128ull, 300ull, 1ull << 35, ~0ull}) {
    Bytes b;
    put_varint(b, v);
    size_t pos = 0;
    EXPECT_EQ(get_varint(b.data(), b.size(), pos), v);
    EXPECT_EQ(pos, b.size());
  }
  // A tenth byte 0x01 is bit 63; higher bits of a tenth byte are dropped.
  const Bytes top = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F};
  size_t pos = 0;
  EXPECT_EQ(get_varint(top.data(), top.size(), pos), (1ull << 63) | 1);
}

TEST(QbinContainer, Names) {
  EXPECT_EQ(qelbin_filter_choices(), "none, x86, x64, dotnet, arm64, armt, arm, wav, bmp, float, utf16, riscv");
  EXPECT_EQ(qelbin_codec_choices(), "store, o1, cm");
  // An id is the name's position in the list above, counted from 0. Containers store the id, so
  // reordering a registry would change the meaning of existing ones.
  EXPECT_EQ(qelbin_filter_id("riscv"), 11);
  EXPECT_EQ(qelbin_filter_id("X86"), -1);
  EXPECT_EQ(qelbin_codec_id("cm"), 2);
  EXPECT_EQ(qelbin_codec_id("lzma"), -1);
  EXPECT_STREQ(qelbin_filter_name(12), "?");
  EXPECT_STREQ(qelbin_codec_name(3), "?");
  EXPECT_STREQ(qelbin_codec_name(1), "o1");
}

TEST(QbinBackEnds, EdgeCases) {
  const QelCodecOptions options;
  Bytes out;
  qelbin_o1_compress(nullptr, 0, options, out);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0}));
  out.clear();
  store_compress(nullptr, 0, options, out);
  EXPECT_TRUE(out.empty());

  for (uint8_t byte : {0x00, 0xFF}) {
    Bytes payload;
    qelbin_o1_compress(&byte, 1, options, payload);
    // Starts as the complement of the expected byte, so a decoder that writes nothing cannot pass.
    uint8_t back = static_cast<uint8_t>(~byte);
    qelbin_o1_decompress(payload.data(), payload.size(), &back, 1, nullptr);
    EXPECT_EQ(back, byte);
  }
  const Bytes ten(10, 1);
  Bytes eleven(11);
  try {
    store_decompress(ten.data(), ten.size(), eleven.data(), eleven.size(), nullptr);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "qelbin: store payload size mismatch");
  }
  // Entries settled at their extremes by long runs still code the rare byte that breaks a run.
  Bytes skewed(200000, 0xFF);
  // The lone 0x00 comes after 150000 equal bytes and is followed by 0xFF again, so the coder must
  // leave the run and return to it. The 0x7E at the very end also shows whether the coder's last
  // bits are written out.
  skewed[150000] = 0x00;
  skewed.back() = 0x7E;
  Bytes payload;
  qelbin_o1_compress(skewed.data(), skewed.size(), options, payload);
  Bytes back(skewed.size());
  qelbin_o1_decompress(payload.data(), payload.size(), back.data(), back.size(), nullptr);
  EXPECT_EQ(back, skewed);
}

}  // namespace
}  // namespace qelbin
