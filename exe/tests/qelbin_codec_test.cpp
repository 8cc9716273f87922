// The executables codec as a core codec: names and levels, how the block hint chooses the
// contexts and the .NET filter, round trips through the shared decoder (also from several
// threads at once), identical containers whatever the thread count, cancellation and progress,
// damaged containers, and memory figures that cover every model alive at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "cm/pages.h"
#include "core/codec.h"
#include "tests/support/temp_folder.h"
#include "core/thread_memory.h"
#include "exe/cm_backend.h"
#include "exe/qbin.h"
#include "exe/qelbin_codec.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scoped_switches.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Codec& codec, const Bytes& data, uint8_t filter = 0, uint8_t kind = 0, Progress* progress = nullptr) {
  BlockHint hint;
  hint.filter = filter;
  hint.kind = kind;
  hint.progress = progress;
  Bytes out{0xAB};  // what the vector held before stays in front
  EXPECT_TRUE(codec.Encode(data.data(), data.size(), hint, &out));
  EXPECT_EQ(out[0], 0xAB);
  return Bytes(out.begin() + 1, out.end());
}

// The head of the cm payload of a one-block container: after "QBIN", four bytes, the two raw
// sizes, the block count and the block's two sizes.
Bytes FirstPayloadHead(const Bytes& container, size_t n) {
  size_t at = 8;
  EXPECT_EQ(qelbin::get_varint(container.data(), container.size(), at), n);
  qelbin::get_varint(container.data(), container.size(), at);
  EXPECT_EQ(qelbin::get_varint(container.data(), container.size(), at), 1u);
  qelbin::get_varint(container.data(), container.size(), at);
  qelbin::get_varint(container.data(), container.size(), at);
  return Bytes(container.begin() + at, container.begin() + std::min(container.size(), at + 12));
}

TEST(QelbinCodec, NamesAndLevels) {
  const struct {
    const char* name;
    bool made;
  } kCases[] = {{"qelbin-f", true}, {"qelbin-b", true}, {"qelbin-m", true},
                {"qelbin-x", false}, {"qelbin-mm", false}, {"qelbin-", false}};
  for (const auto& c : kCases) {
    std::unique_ptr<Codec> codec = MakeCodec(c.name);
    EXPECT_EQ(codec != nullptr, c.made) << c.name;
    if (!codec) continue;
    EXPECT_EQ(codec->Name(), c.name);
    EXPECT_EQ(codec->Id(), kCodecQelbin);
    EXPECT_EQ(codec->MaxBlock(), 64ull << 20);
    EXPECT_EQ(codec->Speed(false), 12.0);
    EXPECT_GE(codec->Threads(), 1);
    EXPECT_LE(codec->Threads(), 4);
  }
  ASSERT_NE(DecoderFor(kCodecQelbin), nullptr);
  EXPECT_EQ(DecoderFor(kCodecQelbin)->Name(), "qelbin-b");
}

TEST(QelbinCodec, NameGrammar) {
  struct {
    const char* name;
    int value;  // -1 refused
  } qelbin[] = {{"qelbin-m", 2}, {"qelbin-f", 0}, {"qelbin-b", 1}, {"qelbin-x", -1}, {"qelbin-mm", -1}, {"qelbin-", -1}};
  for (const auto& c : qelbin) {
    int level = -1;
    bool ok = ParseQelbinName(c.name, &level);
    EXPECT_EQ(ok, c.value >= 0) << c.name;
    if (ok) {
      EXPECT_EQ(level, c.value) << c.name;
    }
  }
}

TEST(QelbinCodec, TheHintChoosesTheContexts) {
  const Bytes code = testdata::ReadFile("/bin/ls", 8000);
  ASSERT_EQ(code.size(), 8000u);
  const std::unique_ptr<Codec> codec = MakeCodec("qelbin-b");
  const struct {
    uint8_t filter, kind;
    uint8_t flags;  // x64, mixer selector and direct
    uint8_t fourth_kind;
  } kCases[] = {
      {1, 0, 0x06, 101}, {2, 0, 0x07, 101}, {14, 0, 0x07, 101}, {4, 0, 0x15, 111}, {11, 2, 0x15, 111},
      {0, 1, 0x06, 101}, {3, 2, 0x07, 101}, {0, 5, 0x15, 111},  {13, 8, 0x15, 111},
  };
  for (const auto& c : kCases) {
    const Bytes packed = Encode(*codec, code, c.filter, c.kind);
    const Bytes head = FirstPayloadHead(packed, code.size());
    ASSERT_EQ(head.size(), 12u);
    EXPECT_EQ(packed[5], 0) << int(c.filter);  // no filter of the codec's own
    EXPECT_EQ(packed[6], 2);                    // the context-mixing back end
    EXPECT_EQ(head[3], c.flags) << int(c.filter) << " " << int(c.kind);
    EXPECT_EQ(head[9], c.fourth_kind) << int(c.filter) << " " << int(c.kind);
    Bytes out(code.size());
    ASSERT_TRUE(DecoderFor(kCodecQelbin)->Decode(packed.data(), packed.size(), out.data(), out.size(), nullptr));
    EXPECT_EQ(out, code);
  }
}

TEST(QelbinCodec, DotnetImagesGetTheCodecsOwnFilter) {
  qelbin::testpe::ImageSpec spec;
  spec.methods = {{0, 0, qelbin::testpe::TinyBody(5)},
                  {0, 0, qelbin::testpe::FatBodyWithSection(9)},
                  {0, 0, qelbin::testpe::TinyBody(12)}};
  spec.method_lists = {1, 2};
  const Bytes image = qelbin::testpe::Build(spec).bytes;
  const std::unique_ptr<Codec> codec = MakeCodec("qelbin-f");
  const Bytes packed = Encode(*codec, image, 0, 3);
  EXPECT_EQ(packed[5], 3);
  Bytes out(image.size());
  ASSERT_TRUE(DecoderFor(kCodecQelbin)->Decode(packed.data(), packed.size(), out.data(), out.size(), nullptr));
  EXPECT_EQ(out, image);
}

TEST(QelbinCodec, RefusesWhatItCannotDo) {
  const std::unique_ptr<Codec> codec = MakeCodec("qelbin-b");
  Bytes out;
  EXPECT_FALSE(codec->Encode(nullptr, 0, BlockHint{}, &out));
  EXPECT_TRUE(out.empty());
  const Bytes data = testdata::Words(5000, 3);
  const Bytes packed = Encode(*codec, data);
  Bytes decoded(data.size() + 1);
  EXPECT_FALSE(codec->Decode(packed.data(), packed.size(), decoded.data(), data.size() + 1, nullptr));
  EXPECT_FALSE(codec->Decode(packed.data(), 3, decoded.data(), data.size(), nullptr));
  std::atomic<bool> cancel{true};
  Progress progress;
  progress.cancel = &cancel;
  EXPECT_FALSE(codec->Decode(packed.data(), packed.size(), decoded.data(), data.size(), &progress));
  EXPECT_EQ(progress.done, 0u);
  BlockHint hint;
  hint.progress = &progress;
  EXPECT_FALSE(codec->Encode(data.data(), data.size(), hint, &out));
  EXPECT_TRUE(out.empty());
}

TEST(QelbinCodec, ProgressReachesTheSharedCounter) {
  const Bytes data = testdata::Words(3 * 65536 + 7, 8);
  std::atomic<uint64_t> counter{0};
  Progress progress;
  progress.counter = &counter;
  progress.scale = 0.5;
  const std::unique_ptr<Codec> codec = MakeCodec("qelbin-f");
  const Bytes packed = Encode(*codec, data, 0, 0, &progress);
  EXPECT_EQ(progress.done, data.size());
  EXPECT_EQ(counter.load(), data.size() / 2);
  Progress back;
  Bytes out(data.size());
  ASSERT_TRUE(DecoderFor(kCodecQelbin)->Decode(packed.data(), packed.size(), out.data(), out.size(), &back));
  EXPECT_EQ(back.done, data.size());
  EXPECT_EQ(out, data);
}

// Several blocks through the driver: the container is the same for every thread count, and
// decoding on several threads gives the input back.
TEST(QelbinCodec, IdenticalContainersAcrossThreadCounts) {
  // No executable header in front: each block's contexts are chosen from its own bytes.
  Bytes data = testdata::Words(10000, 9);
  const Bytes code = testdata::ReadFile("/bin/ls", 36000);
  ASSERT_EQ(code.size(), 36000u);
  data.insert(data.end(), code.begin() + 16000, code.end());
  Bytes first;
  for (int threads : {1, 2, 4}) {
    qelbin::QelBinConfig config;
    config.codec = 2;
    config.blocks = 3;
    config.threads = threads;
    qelbin::QelBinMetrics metrics;
    const Bytes packed = qelbin::qelbin_compress(data, metrics, config);
    if (first.empty()) first = packed;
    EXPECT_EQ(packed, first) << threads;
    EXPECT_EQ(metrics.stages.back().name, "codec:cm x3 [mixed ctx]");
    for (int decode_threads : {1, 3}) {
      Bytes out(data.size());
      qelbin::qelbin_decompress_into(packed.data(), packed.size(), out.data(), out.size(), nullptr, nullptr,
                                     decode_threads, nullptr);
      EXPECT_EQ(out, data);
    }
  }
}

TEST(QelbinCodec, ParallelDecodesOnTheSharedDecoder) {
  struct Job {
    Bytes data, packed;
  };
  std::vector<Job> jobs;
  for (int i = 0; i < 6; ++i) {
    Job j;
    j.data = i % 2 ? testdata::Words(8000 + 1000 * i, i) : testdata::ReadFile("/bin/ls", 6000 + 2000 * i);
    j.packed = Encode(*MakeCodec(i % 3 == 0 ? "qelbin-f" : i % 3 == 1 ? "qelbin-b" : "qelbin-m"), j.data);
    jobs.push_back(std::move(j));
  }
  const Codec* decoder = DecoderFor(kCodecQelbin);
  std::vector<int> ok(jobs.size() * 3, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&, t] {
      const Job& j = jobs[t % jobs.size()];
      Bytes out(j.data.size());
      ok[t] = decoder->Decode(j.packed.data(), j.packed.size(), out.data(), out.size(), nullptr) && out == j.data;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < ok.size(); ++t) EXPECT_TRUE(ok[t]) << t;
}

TEST(QelbinCodec, DamagedContainersFailOrDecodeWithoutAFault) {
  const Bytes data = testdata::ReadFile("/bin/ls", 5000);
  const Bytes packed = Encode(*MakeCodec("qelbin-b"), data, 2);
  const Codec* decoder = DecoderFor(kCodecQelbin);
  uint32_t x = 99;
  for (int i = 0; i < 30; ++i) {
    Bytes b = packed;
    x = x * 1103515245 + 12345;
    b[(x >> 8) % b.size()] ^= uint8_t(1 + (x >> 24) % 255);
    if (i % 3 == 0) b.resize((x >> 4) % b.size());
    Bytes out(data.size());
    decoder->Decode(b.data(), b.size(), out.data(), out.size(), nullptr);
  }
}

// What the models of the sub-blocks that run at once take must lie within the estimates: a
// 16 MiB block at level 2 runs four 4 MiB sub-blocks of more than 200 MiB each.
TEST(QelbinCodec, MemoryFiguresCoverTheModelsAliveAtOnce) {
  qelbin::QelCodecOptions options;
  options.context = 1;
  for (int level = 0; level <= 2; ++level) {
    options.level = level;
    const qelbin::Config config = qelbin::make_config(options);
    for (uint64_t n : {uint64_t(1) << 20, uint64_t(5) << 20, uint64_t(16) << 20, uint64_t(64) << 20}) {
      const uint64_t blocks = std::max<uint64_t>(1, std::min<uint64_t>(n >> (20 + level), 4));
      const uint64_t last = n - (blocks - 1) * ((n / blocks) & ~uint64_t(15));
      const uint64_t models = blocks * qelbin::cm_model_bytes(last, config);
      EXPECT_GE(QelbinMemory(n, level, 4), models + 2 * n) << level << " " << n;
      EXPECT_GE(QelbinMemory(n, level, 1), qelbin::cm_model_bytes(n, config) + 2 * n) << level << " " << n;
    }
  }
  options.level = 2;
  const uint64_t sub_block = qelbin::cm_model_bytes(4 << 20, qelbin::make_config(options));
  EXPECT_GT(sub_block, 200ull << 20);
  const std::unique_ptr<Codec> max = MakeCodec("qelbin-m");
  const uint64_t threads = uint64_t(max->Threads());
  EXPECT_GE(max->EncodeMemory(16 << 20), threads * sub_block);
  EXPECT_GE(DecoderFor(kCodecQelbin)->DecodeMemory(nullptr, 0, 16 << 20), max->EncodeMemory(16 << 20));
}

// A container whose headers ask for far larger models than any level makes is decoded by fewer
// workers, so that the models alive at once stay within the memory granted.
TEST(QelbinCodec, LargeModelsDecodeWithFewerWorkers) {
  const Bytes data = testdata::Words(200000, 4);
  qelbin::QelBinConfig config;
  config.codec = 2;
  config.blocks = 4;
  config.threads = 4;
  qelbin::QelBinMetrics metrics;
  const Bytes packed = qelbin::qelbin_compress(data, metrics, config);
  const Codec* decoder = DecoderFor(kCodecQelbin);
  const uint64_t budget = 1ull << 30;
  EXPECT_EQ(QelbinDecodeThreads(packed.data(), packed.size(), data.size(), 4, budget), 4);
  EXPECT_EQ(QelbinDecodeThreads(packed.data(), packed.size(), data.size(), 2, budget), 2);
  // The adapter never cuts 200 kB into four blocks; its figure for that size holds fewer models.
  EXPECT_LT(QelbinDecodeThreads(packed.data(), packed.size(), data.size(), 4,
                                decoder->DecodeMemory(nullptr, 0, data.size())), 4);

  // Four blocks of 4 MiB whose headers ask for eight kinds of 2^23 slots each: 1 GiB a block.
  const uint64_t raw = 16ull << 20;
  Bytes hostile = {'Q', 'B', 'I', 'N', 2, 0, 2, 0};
  qelbin::put_varint(hostile, raw);
  qelbin::put_varint(hostile, raw);
  qelbin::put_varint(hostile, 4);
  const Bytes payload = {8, 24, 20, 0x05, 22, 48, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0};
  for (int b = 0; b < 4; ++b) {
    qelbin::put_varint(hostile, raw / 4);
    qelbin::put_varint(hostile, payload.size());
  }
  for (int b = 0; b < 4; ++b) hostile.insert(hostile.end(), payload.begin(), payload.end());
  const uint64_t one = qelbin::cm_payload_model_bytes(payload.data(), payload.size(), raw / 4);
  EXPECT_GT(one, 1ull << 30);
  EXPECT_EQ(QelbinDecodeThreads(hostile.data(), hostile.size(), raw, 4, one + one / 2), 1);
  EXPECT_EQ(QelbinDecodeThreads(hostile.data(), hostile.size(), raw, 4, 3 * one), 3);
  EXPECT_EQ(QelbinDecodeThreads(hostile.data(), hostile.size(), raw, 4, decoder->DecodeMemory(nullptr, 0, raw)), 1);
  EXPECT_THROW(QelbinDecodeThreads(hostile.data(), hostile.size() - 1, raw, 4, budget), std::runtime_error);
}

// The cost dump of a call that codes several blocks at once is written once, whole, with one
// cost per input byte; calls that end at the same time leave one of their dumps, not a mix.
TEST(QelbinCodec, OneCostDumpPerCall) {
  TempFolder folder;
  const std::string path = (folder / "costs.bin").string();
  auto cost_dump = std::make_unique<ScopedSwitches>(std::vector<std::string>{"QELBIN_CM_COST=" + path});
  Bytes data = testdata::Words(30000, 2);
  const Bytes code = testdata::ReadFile("/bin/ls", 40000);
  data.insert(data.end(), code.begin(), code.end());
  qelbin::QelBinConfig config;
  config.codec = 2;
  config.blocks = 3;
  config.threads = 3;
  qelbin::QelBinMetrics metrics;
  const Bytes packed = qelbin::qelbin_compress(data, metrics, config);
  const Bytes dump = testdata::ReadFile(path);
  ASSERT_EQ(dump.size(), 2 * data.size());
  double bits = 0;
  for (size_t i = 0; i < data.size(); ++i) bits += double(dump[2 * i] | dump[2 * i + 1] << 8) / 256;
  const double payload_bits = 8.0 * double(packed.size() - metrics.header_bytes);
  EXPECT_NEAR(bits, payload_bits, payload_bits * 0.02 + 3 * 64);

  const Bytes other = testdata::Words(12345, 7);
  std::vector<std::thread> calls;
  for (int i = 0; i < 4; ++i)
    calls.emplace_back([&, i] {
      qelbin::QelBinMetrics m;
      qelbin::qelbin_compress(i % 2 ? other : data, m, config);
    });
  for (auto& t : calls) t.join();
  cost_dump.reset();
  const size_t size = std::filesystem::file_size(path);
  EXPECT_TRUE(size == 2 * data.size() || size == 2 * other.size()) << size;
  // Without the variable nothing is written.
  std::filesystem::remove(path);
  qelbin::qelbin_compress(other, metrics, config);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Both context-mixing codecs keep their model pages in one store per thread: the scheduler must
// see them once, or a worker gives back pages that would have fit its next block.
TEST(QelbinCodec, ModelPagesKeptByAThreadCountOnce) {
  ASSERT_NE(MakeCodec("qelbin-b"), nullptr);
  ASSERT_NE(MakeCodec("qelcm-bal"), nullptr);
  std::thread([] {
    qelpages::Block block;
    block.obtain(qelpages::Block::kMapThreshold);
    block.give_back();
    const uint64_t kept = qelpages::kept_by_this_thread().bytes;
    EXPECT_GE(kept, qelpages::Block::kMapThreshold);
    EXPECT_EQ(ThreadKeptMemory(), kept);
    FitThreadMemory(kept);
    EXPECT_EQ(qelpages::kept_by_this_thread().bytes, kept);
    FitThreadMemory(kept - 1);
    EXPECT_EQ(ThreadKeptMemory(), 0u);
  }).join();
}

}  // namespace
}  // namespace vorn
