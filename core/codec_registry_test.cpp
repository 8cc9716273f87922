/*
 * Pins down what the registry answers: which names make a codec, which ids have a name or a
 * decoder, and how long a decode is estimated to take. The name tests run tables of good and bad
 * names through the factories and parsers, and expect a refusal to show as null or false. The last
 * two tests run the store codec and the copy loop against a source whose supply can run short, so
 * that short reads, size mismatches and cancelling can be told apart by return value, exception
 * and number of reads.
 */
#include <gtest/gtest.h>

#include "core/codec.h"
#include "core/memory_io.h"
#include "mathcodec/engine/mathcodec_codec.h"

namespace vorn {
namespace {

struct NameCase {
  const char* name;
  // For a known name this is also what Id() must return; several names share one id, as the zstd
  // levels do.
  int id;  // -1: the registry knows no such codec
};

// Names of the library codecs and store. The engine families are checked by their grammars
// below, since their factories answer null until the engines are linked in.
const NameCase kNames[] = {
    {"store", 0},      {"STORE", -1},     {"store ", -1},    {"bsc", -1},       {"bsc-e0", 1},
    {"bsc-e1", 1},     {"bsc-e2", 1},     {"bsc-e3", -1},    {"bsc-e22", -1},   {"bsc-", -1},
    {"zstd-1", 8},     {"zstd-9", 8},     {"zstd-19", 8},    {"zstd-0", -1},    {"zstd-20", -1},
    {"zstd-", -1},     {"zstd-x", -1},    {"zstd-100", -1},  {"zstd-9a", -1},   {"lzma-0", 9},
    {"lzma-6", 9},     {"lzma-9", 9},     {"lzma-10", -1},   {"lzma-", -1},     {"lzma-a", -1},
    {"", -1},          {"lz", -1},        {"tables", -1},    {"deflate", -1},
};

TEST(Registry, NameGrammar) {
  // Asks the factory itself, so the test passes whether or not the bsc engine is linked in.
  const bool bsc_linked = MakeBscCodec("bsc-e2") != nullptr;
  for (const NameCase& c : kNames) {
    // Only the good bsc names are skipped without the engine. The bad ones, such as "bsc-e3", must
    // be refused either way.
    if (std::string(c.name).rfind("bsc-", 0) == 0 && c.id >= 0 && !bsc_linked) continue;
    auto codec = MakeCodec(c.name);
    if (c.id < 0) {
      EXPECT_EQ(codec, nullptr) << c.name;
    } else {
      ASSERT_NE(codec, nullptr) << c.name;
      EXPECT_EQ(codec->Id(), c.id) << c.name;
      // The codec keeps the full name it was asked for, level included, so "zstd-19" does not come
      // back as "zstd".
      EXPECT_EQ(codec->Name(), c.name);
    }
  }
}

TEST(Registry, MathcodecNameGrammar) {
  struct Simple {
    const char* name;
    // Otherwise the option letter, or 0 for the bare name.
    int value;  // -1 refused
  };
  Simple math[] = {{"mathcodec", 0}, {"mathcodec-b", 'b'}, {"mathcodec-i", 'i'}, {"mathcodec-x", 'x'},
                   {"mathcodec-", -1}, {"mathcodec-q", -1}, {"mathcodecs", -1}, {"mathcodec-bb", -1}};
  for (const auto& c : math) {
    // Starts at a value no case expects, so the bare name passes only if the parser really writes
    // the 0.
    char options = 1;
    bool ok = ParseMathcodecName(c.name, &options);
    EXPECT_EQ(ok, c.value >= 0) << c.name;
    if (ok) {
      EXPECT_EQ(options, c.value) << c.name;
    }
  }
}

TEST(Registry, DecodersAndIdNames) {
  const char* names[] = {"store", "bsc", "unknown", "unknown", "lz", "qelbin", "unknown",
                         "qelcm", "zstd", "lzma", "tables", "mathcodec", "unknown"};
  // The place in the array is the id. Gaps in the numbering must read "unknown" and not null, as
  // must ids past the end.
  for (int id = 0; id <= 12; ++id) EXPECT_STREQ(CodecIdName(static_cast<uint8_t>(id)), names[id]) << id;
  EXPECT_STREQ(CodecIdName(255), "unknown");
  // Having a name does not mean having a decoder: 4 is called "lz" and still gives null.
  for (int id : {2, 3, 4, 6, 12, 255}) EXPECT_EQ(DecoderFor(static_cast<uint8_t>(id)), nullptr) << id;
  for (int id : {0, 8, 9}) {
    ASSERT_NE(DecoderFor(static_cast<uint8_t>(id)), nullptr) << id;
    EXPECT_EQ(DecoderFor(static_cast<uint8_t>(id))->Id(), id);
  }
  // One decoder serves all levels of a family, so it reports one fixed level whatever level packed
  // the block.
  EXPECT_EQ(DecoderFor(8)->Name(), "zstd-9");
  EXPECT_EQ(DecoderFor(9)->Name(), "lzma-6");
  // Both lookups give the same object, so a caller holds a shared decoder and must not delete it.
  EXPECT_EQ(DecoderFor(0), DecoderFor(0));
}

// The read order of extraction starts the blocks estimated longest: a bsc block that packed
// badly decodes several times slower than one of the same size that packed well.
TEST(Registry, DecodeEstimates) {
  const uint64_t raw = 3 << 20;
  const Codec* bsc = DecoderFor(kCodecBsc);
  ASSERT_NE(bsc, nullptr);
  // With 3 MiB raw, one block packed to nine tenths and the other to an eighth. The first must be
  // rated more than three times as slow.
  EXPECT_GT(bsc->DecodeSeconds(raw, raw * 9 / 10, false), 3 * bsc->DecodeSeconds(raw, raw / 8, false));
  EXPECT_GT(bsc->DecodeSeconds(2 * raw, raw / 8, false), bsc->DecodeSeconds(raw, raw / 8, false));
  const Codec* zstd = DecoderFor(kCodecZstd);
  // For zstd the packed size has no say in the estimate.
  EXPECT_DOUBLE_EQ(zstd->DecodeSeconds(raw, raw / 8, true), zstd->DecodeSeconds(raw, raw, true));
}

// A source that hands out a fixed number of bytes, then one byte less than asked.
class CountingSource : public ByteSource {
 public:
  explicit CountingSource(uint64_t good) : good_(good) {}
  size_t Read(uint8_t* dst, size_t n) override {
    reads++;
    // With 100 good bytes, a request for 100 is met in full and one for 101 returns 100. A request
    // for 0 returns 0 and does not wrap below zero.
    size_t k = n <= good_ ? n : (n ? n - 1 : 0);
    for (size_t i = 0; i < k; ++i) dst[i] = static_cast<uint8_t>(i);
    // The short answer can be larger than what is left, so the subtraction is capped to keep the
    // unsigned count from wrapping.
    good_ -= std::min<uint64_t>(good_, k);
    return k;
  }
  int reads = 0;

 private:
  uint64_t good_;
};

TEST(StoreCodec, BlocksAndStreams) {
  auto store = MakeStoreCodec();
  EXPECT_EQ(store->MaxBlock(), kUnlimitedBlock);
  EXPECT_EQ(store->DecodeMemory(nullptr, 0, 100), 0u);
  std::vector<uint8_t> out;
  // Storing nothing is a success that adds no byte.
  EXPECT_TRUE(store->Encode(nullptr, 0, BlockHint{}, &out));
  EXPECT_TRUE(out.empty());
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  uint8_t six[6];
  // Stored bytes are the raw bytes, so the two sizes must be equal; 5 bytes cannot fill 6.
  EXPECT_FALSE(store->Decode(five, 5, six, 6, nullptr));
  EXPECT_TRUE(store->Decode(five, 5, six, 5, nullptr));

  CountingSource nothing(0);
  MemoryArchive sink;
  EXPECT_TRUE(store->DecodeStream(&nothing, 0, &sink, 0, nullptr));
  // With nothing to copy, the source is not touched at all.
  EXPECT_EQ(nothing.reads, 0);
  EXPECT_FALSE(store->DecodeStream(&nothing, 1, &sink, 2, nullptr));
}

TEST(CopyStream, StepsShortReadsAndCancel) {
  MemoryArchive sink;
  CountingSource three(3 << 20);
  std::atomic<uint64_t> counter{0};
  Progress progress;
  progress.counter = &counter;
  EXPECT_TRUE(CopyStream(&three, 3 << 20, &sink, &progress));
  // Three reads for 3 MiB: the copy goes in large steps and makes no extra read to look for the
  // end.
  EXPECT_EQ(three.reads, 3);
  EXPECT_EQ(sink.Size(), 3u << 20);
  EXPECT_EQ(counter.load(), 3u << 20);

  CountingSource short_by_one(100);
  // The source gives 100 of the 101 bytes, and a short read is a failure, not an early end.
  EXPECT_FALSE(CopyStream(&short_by_one, 101, &sink, nullptr));

  std::atomic<bool> cancel{true};
  Progress stopped;
  stopped.cancel = &cancel;
  CountingSource untouched(10);
  EXPECT_THROW(CopyStream(&untouched, 10, &sink, &stopped), Cancelled);
  // The flag is looked at before the first read, so a cancelled copy consumes nothing.
  EXPECT_EQ(untouched.reads, 0);
}

}  // namespace
}  // namespace vorn
