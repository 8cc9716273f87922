#include "core/bsc/bsc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/crc32c.h"
#include "tests/support/test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace bsc = vorn::bsc;

constexpr int kCoders[] = {bsc::kCoderFast, bsc::kCoderStatic, bsc::kCoderAdaptive};

using vorn::testdata::ReadFile;

// Source text of the repository (this folder), as real text data.
Bytes SourceText(size_t limit) {
  const char* root = std::getenv("AVELOR_TEST_DATA");
  std::filesystem::path dir = std::filesystem::path(root ? root : ".") / "core" / "bsc";
  Bytes text;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  while (text.size() < limit && !files.empty()) {
    for (const auto& f : files) {
      Bytes part = ReadFile(f.string(), limit);
      text.insert(text.end(), part.begin(), part.end());
    }
    // A few passes of the same files give LZP long matches to find.
    if (text.size() < 1000) break;
  }
  if (text.size() > limit) text.resize(limit);
  return text;
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

// Words from a small alphabet of syllables: text-like statistics without files.
Bytes Words(size_t n, uint32_t seed) {
  static const char* kParts[] = {"the ", "an", "st", "ing ", "er", "qu", "e\n", "tion ", "s, ", "x"};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* p = kParts[rng() % 10];
    b.insert(b.end(), p, p + std::strlen(p));
  }
  b.resize(n);
  return b;
}

Bytes Pack(const Bytes& data, int coder) {
  Bytes out(data.size() + bsc::kHeaderSize);
  const int size = bsc::Compress(data.data(), out.data(), static_cast<int>(data.size()), 15, 72, coder);
  EXPECT_GT(size, 0);
  out.resize(size > 0 ? size_t(size) : 0);
  return out;
}

void ExpectRoundTrip(const Bytes& data, int coder, const std::string& what) {
  SCOPED_TRACE(what + " coder " + std::to_string(coder) + " size " + std::to_string(data.size()));
  const Bytes packed = Pack(data, coder);
  ASSERT_GE(packed.size(), size_t(bsc::kHeaderSize));
  EXPECT_LE(packed.size(), data.size() + bsc::kHeaderSize);
  int packedSize = 0, rawSize = 0;
  ASSERT_EQ(bsc::BlockInfo(packed.data(), static_cast<int>(packed.size()), &packedSize, &rawSize), 0);
  EXPECT_EQ(size_t(packedSize), packed.size());
  EXPECT_EQ(size_t(rawSize), data.size());
  Bytes back(data.size());
  ASSERT_EQ(bsc::Decompress(packed.data(), packedSize, back.data(), rawSize), 0);
  EXPECT_TRUE(back == data);
}

struct Case {
  const char* name;
  Bytes data;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"one byte", Bytes{42}});
  cases.push_back({"two bytes", Bytes{0, 255}});
  cases.push_back({"below coded minimum", Words(15, 1)});
  cases.push_back({"coded minimum", Words(16, 2)});
  cases.push_back({"zeros", Bytes(200000, 0)});
  cases.push_back({"random", Random(70000, 3)});
  cases.push_back({"words", Words(150000, 4)});
  cases.push_back({"source text", SourceText(300000)});
  Bytes ls = ReadFile("/usr/bin/ls", 400000);
  if (!ls.empty()) cases.push_back({"binary", ls});
  // A 40-byte pattern repeated: with the 4-byte context and a 72-byte minimum, LZP just
  // fits (76), just does not (75), or fits with one byte to spare (77).
  const Bytes pattern = Random(40, 5);
  for (int n : {75, 76, 77, 150, 151}) {
    Bytes b;
    while (b.size() < size_t(n)) b.insert(b.end(), pattern.begin(), pattern.end());
    b.resize(size_t(n));
    cases.push_back({"lzp boundary", b});
  }
  // Long matches followed by many escaped literals: the in-place LZP decoding would run
  // over its own input, so the coder must do without LZP here.
  {
    Bytes perm(255);
    for (int i = 0; i < 255; ++i) perm[i] = static_cast<uint8_t>(i + 1);
    std::shuffle(perm.begin(), perm.end(), std::mt19937(6));
    Bytes b;
    for (int r = 0; r < 400; ++r) b.insert(b.end(), perm.begin(), perm.end());
    const Bytes noise = Random(300, 7);
    for (int i = 0; i < 300; ++i) {
      b.push_back(0);
      b.push_back(noise[i] | 1);
    }
    cases.push_back({"escapes after matches", b});
  }
  return cases;
}

TEST(BscRoundTrip, EveryCoderOnVariedData) {
  for (const Case& c : Cases())
    for (int coder : kCoders) ExpectRoundTrip(c.data, coder, c.name);
}

TEST(BscRoundTrip, LargeBlockWithManySegments) {
  // About 1.2 MB: the inverse transform walks 19 segments, the last one shorter.
  Bytes data = SourceText(600000);
  const Bytes words = Words(500000, 8);
  data.insert(data.end(), words.begin(), words.end());
  const Bytes noise = Random(100000, 9);
  data.insert(data.end(), noise.begin(), noise.end());
  ExpectRoundTrip(data, bsc::kCoderAdaptive, "large");
}

TEST(BscRoundTrip, ConcurrentCallsShareNothing) {
  const Bytes text = SourceText(120000);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      Bytes data(text.begin() + t * 1000, text.end());
      const int coder = kCoders[t];
      for (int round = 0; round < 2; ++round) {
        Bytes packed(data.size() + bsc::kHeaderSize);
        const int size = bsc::Compress(data.data(), packed.data(), static_cast<int>(data.size()), 15, 72, coder);
        Bytes back(data.size());
        if (size > 0 && bsc::Decompress(packed.data(), size, back.data(), static_cast<int>(back.size())) == 0 &&
            back == data)
          ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 6);
}

TEST(BscRoundTrip, CompressesTextAndStoresNoise) {
  const Bytes text = SourceText(300000);
  EXPECT_LT(Pack(text, bsc::kCoderAdaptive).size(), text.size() / 3);
  const Bytes noise = Random(50000, 10);
  EXPECT_EQ(Pack(noise, bsc::kCoderAdaptive).size(), noise.size() + bsc::kHeaderSize);
}

TEST(BscErrors, RejectsBadParametersAndSizes) {
  const Bytes data = Words(5000, 11);
  Bytes out(data.size() + bsc::kHeaderSize);
  EXPECT_LT(bsc::Compress(data.data(), out.data(), 0, 15, 72, bsc::kCoderAdaptive), 0);
  EXPECT_LT(bsc::Compress(data.data(), out.data(), 5000, 15, 72, 4), 0);
  EXPECT_LT(bsc::Compress(data.data(), out.data(), 5000, 15, 8, bsc::kCoderAdaptive), 0);
  EXPECT_LT(bsc::Compress(data.data(), out.data(), 5000, 40, 72, bsc::kCoderAdaptive), 0);

  const Bytes packed = Pack(data, bsc::kCoderStatic);
  const int size = static_cast<int>(packed.size());
  Bytes back(data.size() + 10);
  EXPECT_LT(bsc::Decompress(packed.data(), size - 1, back.data(), 5000), 0);  // block cut short
  EXPECT_LT(bsc::Decompress(packed.data(), size, back.data(), 4999), 0);      // no room for the data
  EXPECT_LT(bsc::BlockInfo(packed.data(), bsc::kHeaderSize - 1, nullptr, nullptr), 0);
  EXPECT_EQ(bsc::Decompress(packed.data(), size, back.data(), 5010), 0);  // more room is fine
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));

  Bytes bad = packed;
  bad[5] ^= 1;  // packed size, caught by the header checksum
  EXPECT_LT(bsc::BlockInfo(bad.data(), size, nullptr, nullptr), 0);
  EXPECT_LT(bsc::Decompress(bad.data(), size, back.data(), 5000), 0);
}

// Rewrites a header field and its checksum, as a hostile encoder would.
void ForgeHeader(Bytes& block, int offset, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  const uint32_t crc = vorn::Crc32c(block.data(), 24);
  for (int i = 0; i < 4; ++i) block[24 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

TEST(BscErrors, DamagedBlocksNeverDecodeToWrongBytes) {
  // Text and machine code: the block is transformed in several parts.
  Bytes data = SourceText(40000);
  const Bytes ls = ReadFile("/usr/bin/ls", 40000);
  data.insert(data.end(), ls.begin(), ls.end());
  const Bytes tail(data.begin(), data.begin() + 3000);  // a long repeat for LZP
  data.insert(data.end(), tail.begin(), tail.end());
  std::mt19937 rng(12);
  int decodedExactly = 0;
  for (int coder : kCoders) {
    const Bytes packed = Pack(data, coder);
    ASSERT_LT(packed.size(), data.size());
    Bytes back(data.size());
    auto check = [&](const Bytes& block, int outSize) {
      back.assign(size_t(outSize), 0);
      const int rc = bsc::Decompress(block.data(), static_cast<int>(block.size()), back.data(), outSize);
      if (rc == 0) {
        ASSERT_EQ(back.size() >= data.size(), true);
        ASSERT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
        ++decodedExactly;
      }
    };
    for (int round = 0; round < 70; ++round) {
      Bytes block = packed;
      const int kind = round % 7;
      if (kind == 6) {  // flip a bit in the table of parts and rows at the payload's front
        block[bsc::kHeaderSize + rng() % 32] ^= uint8_t(1u << (rng() % 8));
      } else if (kind <= 2) {  // flip bits in the payload
        const int flips = 1 + kind * 3;
        for (int f = 0; f < flips; ++f) block[bsc::kHeaderSize + rng() % (block.size() - bsc::kHeaderSize)] ^= uint8_t(1u << (rng() % 8));
      } else if (kind == 3) {  // truncate, with the header left claiming the old size
        block.resize(bsc::kHeaderSize + rng() % (block.size() - bsc::kHeaderSize));
      } else if (kind == 4) {  // extend with noise
        const int extra = 1 + static_cast<int>(rng() % 64);
        for (int i = 0; i < extra; ++i) block.push_back(static_cast<uint8_t>(rng()));
      } else {  // forged header fields with a valid header checksum
        static const int kFields[][2] = {{4, 4}, {8, 4}, {16, 4}, {20, 1}, {21, 1}, {22, 1}, {23, 1}};
        const auto& field = kFields[rng() % 7];
        const uint32_t value = rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 300);
        ForgeHeader(block, field[0], value, field[1]);
      }
      check(block, static_cast<int>(data.size()));
    }
  }
  // Extending the block leaves the decoded bytes intact; nothing else may decode.
  EXPECT_GT(decodedExactly, 0);
}

}  // namespace
