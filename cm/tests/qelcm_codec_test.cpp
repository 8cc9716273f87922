/*
 * Tests the qelcm codecs through the general Codec interface, for the most part with the balanced
 * model set. A name fixes the model set and level, Encode appends a record, a length and the coded
 * bytes, and decoding takes its settings from that record. Covered are names and memory figures,
 * round trips from memory and through ByteSource and ByteSink, the block layout, one codec shared
 * by several threads, cancelling, and bad or damaged blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cm/qelcm_codec.h"
#include "core/codec.h"
#include "core/varint.h"
#include "tests/support/archive_mutation.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

// Hands out the bytes in uneven pieces, as a disk or pipe may.
class PieceSource final : public ByteSource {
 public:
  explicit PieceSource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  size_t Read(uint8_t* dst, size_t n) override {
    // The piece size depends on the position, so runs repeat: 1 byte at position 0, then up to 1 +
    // 7919 % 5000 = 2920 at position 1. The added 1 keeps a read from returning 0 before the data
    // ends.
    const size_t k = std::min({n, bytes_.size() - pos_, size_t(1 + (pos_ * 7919) % 5000)});
    std::copy(bytes_.begin() + pos_, bytes_.begin() + pos_ + k, dst);
    pos_ += k;
    return k;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
};

class RecordingSink final : public ByteSink {
 public:
  bool Write(const uint8_t* data, size_t n) override {
    writes.push_back(n);
    bytes.insert(bytes.end(), data, data + n);
    return true;
  }
  std::vector<uint8_t> bytes;
  std::vector<size_t> writes;
};

std::unique_ptr<Codec> Make(const std::string& name) {
  std::unique_ptr<Codec> codec = MakeQelcmCodec(name);
  EXPECT_TRUE(codec) << name;
  return codec;
}

std::vector<uint8_t> EncodeOk(const Codec& codec, const std::vector<uint8_t>& data, bool text) {
  BlockHint hint;
  hint.text = text;
  std::vector<uint8_t> packed;
  EXPECT_TRUE(codec.Encode(data.data(), data.size(), hint, &packed));
  return packed;
}

// The buffer is sized to n beforehand, because Decode fills caller memory and takes the expected
// size as an input.
bool DecodeTo(const Codec& codec, const std::vector<uint8_t>& packed, size_t n, std::vector<uint8_t>* raw) {
  raw->assign(n, 0);
  return codec.Decode(packed.data(), packed.size(), raw->data(), n, nullptr);
}

// A level has at most two digits and a top value of 11; 07 is accepted, and Name() returns the
// spelling that was given.
TEST(QelcmCodec, Names) {
  struct Case {
    const char* name;
    bool made;
  } cases[] = {{"qelcm-bal", true},    {"qelcm-bal0", true},   {"qelcm-bal07", true}, {"qelcm-bal11", true},
               {"qelcm-bal12", false}, {"qelcm-bal123", false}, {"qelcm-balx", false}, {"qelcm-bal-1", false},
               {"qelcm-ba", false},    {"qelcm-supe", false}};
  for (const Case& c : cases) {
    std::unique_ptr<Codec> codec = MakeCodec(c.name);
    EXPECT_EQ(codec != nullptr, c.made) << c.name;
    if (!codec) continue;
    EXPECT_EQ(codec->Name(), c.name);
    EXPECT_EQ(codec->Id(), kCodecQelcm);
    EXPECT_EQ(codec->MaxBlock(), kUnlimitedBlock);
  }
  ASSERT_NE(DecoderFor(kCodecQelcm), nullptr);
  std::unique_ptr<Codec> bal = Make("qelcm-bal");
  EXPECT_EQ(bal->Speed(true), 5.0);
  EXPECT_EQ(bal->Speed(false), 3.5);
  // The default level 6 is the shift of the model size; the block counts twice, giving 2000 here.
  EXPECT_EQ(bal->EncodeMemory(1000), (0x380000ull << 6) + 2000 + 0x2800000);
  // For a block of 2^40 bytes the block term stops at 2 * 0x4000000, that is 128 MiB, instead of
  // growing with it.
  EXPECT_EQ(bal->EncodeMemory(1ull << 40), (0x380000ull << 6) + 2 * 0x4000000 + 0x2800000);
  // A level 3 record: decoding is sized by the stored level, not by the 6 of the codec that is
  // asked.
  const uint8_t head[2] = {3, 14};
  EXPECT_EQ(bal->DecodeMemory(head, 2, 10), (0x380000ull << 3) + 20 + 0x2800000);
  // A block takes a whole core: every hardware thread of it.
  EXPECT_EQ(bal->ThreadsFor(1000, 1), 1);
  EXPECT_EQ(bal->ThreadsFor(1000, 2), 2);
}

// Real and synthetic data, each coded as text and as binary.
TEST(QelcmCodec, NameGrammar) {
  // Without digits the level is 6 for bal and max but 8 for super. Rows that fail do not check the
  // outputs, so their zeros mean nothing.
  struct Qelcm {
    const char* name;
    bool ok;
    int model_set, level;
  } qelcm[] = {{"qelcm-bal", true, 14, 6},   {"qelcm-max", true, 15, 6},   {"qelcm-super", true, 16, 8},
               {"qelcm-max3", true, 15, 3},  {"qelcm-super11", true, 16, 11}, {"qelcm-bal0", true, 14, 0},
               {"qelcm-max12", false, 0, 0}, {"qelcm-max123", false, 0, 0}, {"qelcm-maxx", false, 0, 0},
               {"qelcm-", false, 0, 0},      {"qelcm-ultra", false, 0, 0}};
  for (const auto& c : qelcm) {
    int set = 0, level = 0;
    EXPECT_EQ(ParseQelcmName(c.name, &set, &level), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(set, c.model_set) << c.name;
      EXPECT_EQ(level, c.level) << c.name;
    }
  }
}

TEST(QelcmCodec, RoundTrips) {
  std::unique_ptr<Codec> codec = Make("qelcm-bal");
  for (const testdata::Sample& s : testdata::Samples()) {
    for (bool text : {true, false}) {
      std::vector<uint8_t> packed = EncodeOk(*codec, s.bytes, text);
      std::vector<uint8_t> raw;
      // The decoder is looked up by codec id, not taken from the encoder, so level and model set
      // have to come from the block itself.
      EXPECT_TRUE(DecodeTo(*DecoderFor(kCodecQelcm), packed, s.bytes.size(), &raw)) << s.name << text;
      EXPECT_TRUE(raw == s.bytes) << s.name << " text " << text;
      if (s.name == "text") {
        EXPECT_LT(packed.size(), s.bytes.size() / 3) << text;
      }
      if (s.name == "random") {
        // Random bytes may grow by a fiftieth plus 64: 10000 bytes must stay under 10264.
        EXPECT_LT(packed.size(), s.bytes.size() + s.bytes.size() / 50 + 64);
      }
    }
  }
}

TEST(QelcmCodec, BlockLayout) {
  std::unique_ptr<Codec> codec = Make("qelcm-bal5");
  const std::vector<uint8_t> data = testdata::Words(20000, 3);
  // Encode appends, so bytes already in the output must survive in front of the block.
  const std::vector<uint8_t> prefix = {9, 9, 9};
  for (bool text : {true, false}) {
    BlockHint hint;
    hint.text = text;
    std::vector<uint8_t> out = prefix;
    ASSERT_TRUE(codec->Encode(data.data(), data.size(), hint, &out));
    ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), out.begin()));
    const std::vector<uint8_t> record(out.begin() + 3, out.begin() + 11);
    // Level 5, model set 14, version 1, flags with 0x40 for the line-wrap layer, content, then the
    // varint for 500000.
    EXPECT_EQ(record, (std::vector<uint8_t>{5, 14, 1, uint8_t(text ? 0x40 : 0), uint8_t(text ? 0 : 1), 0xA0, 0xC2,
                                            0x1E}));
    uint64_t length = 0;
    ByteReader reader(out.data() + 11, out.size() - 11);
    ASSERT_TRUE(reader.Varint(&length));
    // Text goes through the line-wrap layer, whose stream is counted instead of the block.
    if (text) {
      EXPECT_NE(length, data.size());
    } else {
      EXPECT_EQ(length, data.size());
    }
  }
  std::vector<uint8_t> out = prefix;
  // An empty block is refused, and the refusal leaves the output untouched.
  EXPECT_FALSE(codec->Encode(data.data(), 0, BlockHint{}, &out));
  EXPECT_EQ(out, prefix);
}

TEST(QelcmCodec, SameOutputOnEveryThread) {
  std::unique_ptr<Codec> codec = Make("qelcm-bal4");
  const std::vector<uint8_t> data = testdata::ReadFile("/bin/ls", 60000);
  const std::vector<uint8_t> alone = EncodeOk(*codec, data, false);
  std::vector<std::vector<uint8_t>> outputs(3);
  std::vector<std::thread> threads;
  // One const codec is shared without a lock, so Encode must keep its working state per call. Each
  // thread writes to its own element of outputs.
  for (auto& out : outputs) threads.emplace_back([&] { out = EncodeOk(*codec, data, false); });
  for (auto& t : threads) t.join();
  for (const auto& out : outputs) EXPECT_TRUE(out == alone);
}

TEST(QelcmCodec, CancelLeavesOutputUnchanged) {
  std::unique_ptr<Codec> codec = Make("qelcm-bal0");
  // Large enough that coding is still running when the watcher raises the flag.
  const std::vector<uint8_t> data = testdata::Words(300000, 5);
  std::atomic<uint64_t> counter{0};
  std::atomic<bool> cancel{false};
  Progress progress;
  progress.counter = &counter;
  progress.cancel = &cancel;
  BlockHint hint;
  hint.progress = &progress;
  std::vector<uint8_t> out = {1, 2, 3};
  // The flag is raised from the progress counter's side once coding is under way.
  std::thread watcher([&] {
    while (counter.load() == 0) std::this_thread::yield();
    cancel = true;
  });
  // Encode has to advance the counter at least once, or the watcher would spin and join() would
  // not return.
  EXPECT_FALSE(codec->Encode(data.data(), data.size(), hint, &out));
  watcher.join();
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));

  // EncodeOk passes no progress, so the raised flag does not stop it.
  std::vector<uint8_t> packed = EncodeOk(*codec, data, true);
  std::vector<uint8_t> raw(data.size());
  Progress stopped;
  // The flag is already set here, so decoding must honour a cancel that was there from the start,
  // with no counter given.
  stopped.cancel = &cancel;
  EXPECT_FALSE(codec->Decode(packed.data(), packed.size(), raw.data(), raw.size(), &stopped));
}

// Stored records and lengths that no encoder writes are refused before any model is built.
TEST(QelcmCodec, RefusesBadRecords) {
  std::unique_ptr<Codec> codec = Make("qelcm-bal0");
  const std::vector<uint8_t> data = testdata::Words(5000, 9);
  const std::vector<uint8_t> binary = EncodeOk(*codec, data, false);
  const std::vector<uint8_t> text = EncodeOk(*codec, data, true);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* base;
    // Byte offset in the block; 8 is a marker for replacing the length varint, and value is unused
    // then.
    size_t at;
    uint8_t value;
  } cases[] = {
      {"level 12", &binary, 0, 12},     {"level 14", &binary, 0, 14},       {"level 15", &binary, 0, 15},
      {"model set 13", &binary, 1, 13}, {"model set 17", &binary, 1, 17},   {"version 2", &binary, 2, 2},
      {"flag bit 0", &binary, 3, 0x01}, {"content 2", &binary, 4, 2},       {"length n + 1", &binary, 8, 0},
      {"text length 1.5n + 65", &text, 8, 0},
  };
  std::vector<uint8_t> raw;
  for (const Case& c : cases) {
    std::vector<uint8_t> packed = *c.base;
    if (c.at == 8) {
      // Replace the coded length (behind the 8-byte record) by one beyond the bound.
      ByteReader reader(packed.data() + 8, packed.size() - 8);
      uint64_t old = 0;
      ASSERT_TRUE(reader.Varint(&old));
      std::vector<uint8_t> length;
      // For n = 1000 these are 1565 for text, whose line-wrap stream may be longer than the block,
      // and 1001 for binary.
      PutVarint(&length, c.base == &text ? data.size() + data.size() / 2 + 65 : data.size() + 1);
      // The old varint is removed whole, since the new one may take a different number of bytes.
      packed.erase(packed.begin() + 8, packed.begin() + 8 + reader.Position());
      packed.insert(packed.begin() + 8, length.begin(), length.end());
    } else {
      packed[c.at] = c.value;
    }
    EXPECT_FALSE(DecodeTo(*codec, packed, data.size(), &raw)) << c.what;
  }
  // A longer varint in the record is still read as one.
  std::vector<uint8_t> padded = binary;
  // 0x1E becomes 0x9E, which asks for another byte, and the added 0x00 contributes nothing: still
  // 500000, in nine record bytes instead of eight.
  padded[7] = 0x9E;
  padded.insert(padded.begin() + 8, 0x00);
  EXPECT_TRUE(DecodeTo(*codec, padded, data.size(), &raw));
  EXPECT_TRUE(raw == data);
  // The size must match exactly; one byte less or more is refused.
  EXPECT_FALSE(DecodeTo(*codec, binary, data.size() - 1, &raw));
  EXPECT_FALSE(DecodeTo(*codec, binary, data.size() + 1, &raw));
  EXPECT_FALSE(DecodeTo(*codec, std::vector<uint8_t>(binary.begin(), binary.begin() + 6), data.size(), &raw));
}

// Damaged blocks decode to a clean false or to some bytes, never to a crash or overrun.
TEST(QelcmCodec, DamagedBlocks) {
  std::unique_ptr<Codec> codec = Make("qelcm-bal0");
  const std::vector<uint8_t> data = testdata::ReadFile("/usr/share/common-licenses/GPL-3", 3000);
  std::mt19937_64 rng(10);
  for (bool text : {true, false}) {
    const std::vector<uint8_t> packed = EncodeOk(*codec, data, text);
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<uint8_t> damaged = packed;
      testarchive::MutateArchive(&damaged, rng, 4);
      std::vector<uint8_t> raw;
      // Results are not checked, since either outcome is allowed; the fixed seed makes a failing
      // trial repeatable.
      DecodeTo(*codec, damaged, data.size(), &raw);
      RecordingSink sink;
      PieceSource source(damaged);
      codec->DecodeStream(&source, damaged.size(), &sink, data.size(), nullptr);
    }
  }
}

TEST(QelcmCodec, SmallStreams) {
  std::unique_ptr<Codec> codec = Make("qelcm-bal");
  const std::vector<uint8_t> data = testdata::Words(70000, 4);
  for (bool text : {true, false}) {
    BlockHint hint;
    hint.text = text;
    RecordingSink packed;
    PieceSource source(data);
    ASSERT_TRUE(codec->EncodeStream(&source, data.size(), hint, &packed));
    // A block this small reaches the sink in one write, and its bytes equal those of Encode.
    EXPECT_EQ(packed.writes.size(), 1u);
    EXPECT_TRUE(packed.bytes == EncodeOk(*codec, data, text));
    RecordingSink raw;
    PieceSource coded(packed.bytes);
    ASSERT_TRUE(codec->DecodeStream(&coded, packed.bytes.size(), &raw, data.size(), nullptr));
    EXPECT_TRUE(raw.bytes == data);
  }
  // One byte fewer than the promised size must make the encoder fail instead of coding a shorter
  // block.
  std::vector<uint8_t> shorter(data.begin(), data.end() - 1);
  PieceSource source(shorter);
  RecordingSink sink;
  EXPECT_FALSE(codec->EncodeStream(&source, data.size(), BlockHint{}, &sink));
}

}  // namespace
}  // namespace vorn
