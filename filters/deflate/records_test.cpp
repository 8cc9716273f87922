// Re-creation records: the writer's bytes, the decoder's checks, and decoding of damaged
// records (which must fail cleanly, never crash or write past what is expected).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filters/deflate/rebuild_stream.h"
#include "filters/deflate/records.h"
#include "filters/deflate/zlib_match.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

// Seven bytes with the closing zero, the length that the expected records below spell out.
const Bytes kTreePrefix = {'t', 'r', 'e', 'e', ' ', '5', 0};

// Packs through the same Redeflate that the decoder uses, so the expected bytes do not depend on
// how the zlib in use happens to compress.
Bytes Deflated(const Bytes& data, DeflateParams params) {
  Bytes out;
  EXPECT_TRUE(Redeflate(data.data(), data.size(), params, [&](const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  }));
  return out;
}

bool Rebuild(const Bytes& content, const Bytes& record, uint64_t expected, Bytes* out) {
  return RebuildStream(content, record.data(), record.size(), expected, out, nullptr);
}

TEST(Records, LebWritersAndReader) {
  Bytes out;
  Put(out, 0);
  Put(out, 127);
  Put(out, 128);
  Put(out, 300);
  // 127 is the last value that fits one byte and 128 the first that needs two.
  EXPECT_EQ(out, (Bytes{0x00, 0x7F, 0x80, 0x01, 0xAC, 0x02}));
  Reader r(out.data(), out.size());
  EXPECT_EQ(r.Get(), 0u);
  EXPECT_EQ(r.Get(), 127u);
  EXPECT_EQ(r.Get(), 128u);
  EXPECT_EQ(r.Get(), 300u);
  EXPECT_TRUE(r.ok);
  // A read past the end returns 0, just like the stored 0 read first; only `ok` tells the two
  // apart.
  EXPECT_EQ(r.Get(), 0u);
  EXPECT_FALSE(r.ok);

  Bytes max;
  Put(max, ~0ull);
  // 64 bits in groups of seven need nine full bytes and one more for the last bit.
  EXPECT_EQ(max.size(), 10u);
  Reader all(max.data(), max.size());
  EXPECT_EQ(all.Get(), ~0ull);
  max.back() = 2;  // a tenth byte above 1 does not fit 64 bits
  Reader over(max.data(), max.size());
  over.Get();
  EXPECT_FALSE(over.ok);

  Bytes blob;
  Blob(blob, kTreePrefix.data(), kTreePrefix.size());
  Reader b(blob.data(), blob.size());
  // The blob holds seven bytes, so a limit of 6 must refuse it although all its bytes are there.
  EXPECT_TRUE(b.ReadBlob(6).empty());
  EXPECT_FALSE(b.ok);
  Reader b2(blob.data(), blob.size());
  EXPECT_EQ(b2.ReadBlob(7), kTreePrefix);
}

TEST(Records, DeflateRecordBytes) {
  const DeflateParams p{9, 9, 15, 0};
  // Kind 4, version 1 and the prefix length; the prefix itself follows.
  Bytes want = {4, 1, 7};
  want.insert(want.end(), kTreePrefix.begin(), kTreePrefix.end());
  Bytes with_params = want;
  // Mode 0, then memory level 9 and level 9 in one byte, then window bits 15.
  with_params.insert(with_params.end(), {0x00, 0x99, 0x0F});
  EXPECT_EQ(DeflateRebuildRecord(&p, {}, kTreePrefix.data(), kTreePrefix.size()), with_params);

  // 300 bytes make the length take two bytes, 0xAC and 0x02, behind mode 1.
  const Bytes diff(300, 0x5A);
  Bytes with_diff = want;
  with_diff.insert(with_diff.end(), {0x01, 0xAC, 0x02});
  with_diff.insert(with_diff.end(), diff.begin(), diff.end());
  EXPECT_EQ(DeflateRebuildRecord(nullptr, diff, kTreePrefix.data(), kTreePrefix.size()), with_diff);

  // One byte above the longest prefix a record may keep.
  const Bytes long_prefix(65, 'x');
  EXPECT_TRUE(DeflateRebuildRecord(&p, {}, long_prefix.data(), long_prefix.size()).empty());
  const DeflateParams wrapped{9, 9, 15, 1};
  EXPECT_TRUE(DeflateRebuildRecord(&wrapped, {}, nullptr, 0).empty());
  EXPECT_TRUE(DeflateRebuildRecord(nullptr, {}, nullptr, 0).empty());
}

TEST(Records, DeflateRecordRebuildsWithItsPrefix) {
  const Bytes body = testdata::Words(50000, 3);
  Bytes whole = kTreePrefix;
  whole.insert(whole.end(), body.begin(), body.end());
  const DeflateParams p{9, 8, 15, 0};
  // Packed from prefix and body together, while the decoder below gets only the body. It can match
  // these bytes only by putting the record's prefix back in front.
  const Bytes packed = Deflated(whole, p);
  const Bytes record = DeflateRebuildRecord(&p, {}, kTreePrefix.data(), kTreePrefix.size());
  Bytes out;
  ASSERT_TRUE(Rebuild(body, record, packed.size(), &out));
  EXPECT_EQ(out, packed);
  // The two sizes fail at different places: the smaller one when a piece would overrun it, the
  // larger one at the final size comparison.
  EXPECT_FALSE(Rebuild(body, record, packed.size() - 1, &out));  // one byte more than expected
  EXPECT_FALSE(Rebuild(body, record, packed.size() + 1, &out));  // one byte short

  // The flag is set before the call, so the record is refused before its body is read.
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(RebuildStream(body, record.data(), record.size(), packed.size(), &out, &cancel));
}

TEST(Records, DeflateRecordRefusals) {
  const Bytes content = testdata::Words(3000, 1);
  const Bytes packed = Deflated(content, {6, 8, 15, 0});
  // Written out by hand: kind 4, version 1, no prefix, mode 0, memory level 8 with level 6, window
  // bits 15. It has to succeed first, so that a refusal below comes from the change in that case
  // and not from the common bytes.
  const Bytes good = {4, 1, 0, 0, 0x86, 0x0F};
  Bytes out;
  ASSERT_TRUE(Rebuild(content, good, packed.size(), &out));
  struct Case {
    const char* what;
    Bytes record;
  };
  // In the case that ends after the prefix, the stated length 1 equals the one byte left, so no
  // mode byte can follow. In the preflate case 5 bytes are stated and 2 are left.
  const Case cases[] = {
      {"a byte after the parameters", {4, 1, 0, 0, 0x86, 0x0F, 0}},
      {"level 0", {4, 1, 0, 0, 0x80, 0x0F}},
      {"memLevel 10", {4, 1, 0, 0, 0xA6, 0x0F}},
      {"window bits 16", {4, 1, 0, 0, 0x86, 0x10}},
      {"window bits 7", {4, 1, 0, 0, 0x86, 0x07}},
      {"version 2", {4, 2, 0, 0, 0x86, 0x0F}},
      {"kind 5", {5, 1, 0, 0, 0x86, 0x0F}},
      {"kind 0", {0, 1, 0, 0, 0x86, 0x0F}},
      {"zstd record (not read by this build)", {2, 1, 0}},
      {"mode 2", {4, 1, 0, 2, 0x86, 0x0F}},
      {"ends after the prefix", {4, 1, 1, 'x'}},
      {"prefix of 65", {4, 1, 65}},
      {"one parameter byte", {4, 1, 0, 0, 0x86}},
      {"preflate data shorter than stated", {4, 1, 0, 1, 5, 1, 2}},
      {"one byte", {4}},
  };
  for (const Case& c : cases) EXPECT_FALSE(Rebuild(content, c.record, packed.size(), &out)) << c.what;
}

// A compound record around a deflate record whose output is 10 bytes.
Bytes Compound(const Bytes& inner, const std::vector<std::pair<uint64_t, uint64_t>>& pieces) {
  // Writes kind 3 and version 1, the inner record as a blob, the piece count and the pairs.
  // Nothing is checked here, so tests can also build layouts that the decoder must refuse.
  Bytes r = {3, 1};
  Blob(r, inner.data(), inner.size());
  Put(r, pieces.size());
  for (auto [pos, len] : pieces) {
    Put(r, pos);
    Put(r, len);
  }
  return r;
}

TEST(Records, CompoundReordersItsInnerOutput) {
  // Stored blocks make a raw deflate stream whose bytes are easy to name.
  const Bytes content = {'a', 'b', 'c', 'd', 'e'};
  const DeflateParams p{1, 8, 15, 0};
  const Bytes packed = Deflated(content, p);
  // Keeps n - 4 at 1 or more, so that neither piece of the valid layout is empty.
  ASSERT_GE(packed.size(), 5u);
  Bytes inner_record = DeflateRebuildRecord(&p, {}, nullptr, 0);
  Bytes out;
  const uint64_t n = packed.size();
  // Pairs are listed in output order, while their positions refer to the inner output. With n =
  // 10, (4, 6) and (0, 4) give bytes 4 to 9 and then 0 to 3.
  ASSERT_TRUE(Rebuild(content, Compound(inner_record, {{4, n - 4}, {0, 4}}), n, &out));
  Bytes want(packed.begin() + 4, packed.end());
  want.insert(want.end(), packed.begin(), packed.begin() + 4);
  EXPECT_EQ(out, want);

  // The overlapping lengths add up to n + 1, so the second piece is refused while copying. The gap
  // passes that loop with n - 1 bytes and fails only after sorting, where 4 does not follow 3.
  EXPECT_FALSE(Rebuild(content, Compound(inner_record, {{0, 4}, {3, n - 3}}), n, &out));  // overlap
  EXPECT_FALSE(Rebuild(content, Compound(inner_record, {{0, 3}, {4, n - 4}}), n, &out));  // gap
  EXPECT_FALSE(Rebuild(content, Compound(inner_record, {{0, 4}, {4, 0}, {4, n - 4}}), n, &out));  // empty piece
  // The inner record is itself of kind 3, which the decoder refuses before rebuilding it.
  Bytes nested = Compound(inner_record, {{0, n}});
  EXPECT_FALSE(Rebuild(content, Compound(nested, {{0, n}}), n, &out));
  Bytes trailing = Compound(inner_record, {{0, n}});
  trailing.push_back(0);
  EXPECT_FALSE(Rebuild(content, trailing, n, &out));
}

TEST(Records, MszipBlockSizesOutsideOneToA32KiBAreRefused) {
  // Longer than 32769 bytes, so the larger raw size does not run past the content and meets the
  // block limit instead.
  const Bytes content(40000, 'm');
  for (uint64_t raw : {0ull, 32769ull}) {
    Bytes r = {1, 1};
    Put(r, 1);    // one block
    Put(r, raw);  // raw size
    Put(r, 10);   // packed size
    Put(r, 0);    // tail
    Put(r, 0);    // no difference data
    Bytes out;
    EXPECT_FALSE(Rebuild(content, r, 10, &out)) << raw;
  }
}

// Damaged records decode to a clean false or to exactly the expected size, never more.
TEST(Records, MutatedRecordsFailCleanly) {
  const Bytes body = testdata::Words(20000, 9);
  Bytes whole = kTreePrefix;
  whole.insert(whole.end(), body.begin(), body.end());
  const DeflateParams p{6, 8, 15, 0};
  const Bytes packed = Deflated(whole, p);
  // One seed for each path: zlib settings with a prefix, a compound record around the same, and
  // difference data of made-up bytes.
  const Bytes seeds[] = {DeflateRebuildRecord(&p, {}, kTreePrefix.data(), kTreePrefix.size()),
                         Compound(DeflateRebuildRecord(&p, {}, kTreePrefix.data(), kTreePrefix.size()),
                                  {{100, packed.size() - 100}, {0, 100}}),
                         DeflateRebuildRecord(nullptr, Bytes(40, 7), nullptr, 0)};
  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    Bytes r = seeds[i % 3];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 3) {
        case 0:
          // The mask is never 0, so the chosen byte really changes.
          r[rng() % r.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
          break;
        case 1:
          // May cut the record down to nothing or leave it whole.
          r.resize(rng() % (r.size() + 1));
          break;
        default:
          r.insert(r.begin() + static_cast<ptrdiff_t>(rng() % (r.size() + 1)), static_cast<uint8_t>(rng()));
      }
      // The next edit takes a remainder by the record's size, which must not be 0.
      if (r.empty()) r.push_back(4);
    }
    Bytes out;
    if (Rebuild(body, r, packed.size(), &out)) {
      EXPECT_EQ(out.size(), packed.size());
    }
    // Holds for refused records too, where `out` may keep the part made before the failure.
    EXPECT_LE(out.size(), packed.size());
  }
}

}  // namespace
}  // namespace vorn
