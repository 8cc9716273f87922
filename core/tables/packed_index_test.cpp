// Archives whose index is packed by the tables codec, end to end: written by the compression
// driver, opened, listed and extracted; and damaged, with the end record's copy taking over
// when the packed front fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "compress/compress.h"
#include "core/codec.h"
#include "core/crc32c.h"
#include "core/extract/decompress.h"
#include "core/format/archive_reader.h"
#include "core/format/container.h"
#include "core/memory_io.h"
#include "core/varint.h"
#include "tests/support/archive_mutation.h"
#include "tests/support/cpu_time.h"
#include "tests/support/heap_meter.h"
#include "tests/support/reader_messages.h"
#include "tests/support/scoped_switches.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

struct Input {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> files;
};

// `count` entries of a source tree: folders of twenty files, files of 0 to 300 bytes of
// text, a few links and files with the same bytes; times in whole seconds, often repeated.
Input Tree(size_t count, uint32_t seed) {
  Input in;
  std::mt19937 rng(seed);
  static const char* const kExtensions[] = {".c", ".h", ".txt", ".json", ".png", ""};
  for (size_t i = 0; in.entries.size() < count; ++i) {
    Entry e;
    const std::string folder = "src/module" + std::to_string(i / 20 / 10) + "/part" + std::to_string(i / 20 % 10);
    e.mtime = (1700000000 + static_cast<int64_t>(rng() % 50) * 3600) * 1000000000ll;
    e.mode = 0644;
    std::vector<uint8_t> bytes;
    if (i % 20 == 0) {
      e.name = folder;
      e.directory = true;
      e.mode = 0755;
    } else if (i % 97 == 1) {
      e.name = folder + "/link" + std::to_string(i);
      e.link = "../shared/target" + std::to_string(i % 5);
      e.mode = 0777;
    } else {
      e.name = folder + "/file" + std::to_string(i) + kExtensions[i % 6];
      bytes = i % 31 == 2 ? testdata::Words(120, 9) : testdata::Words(rng() % 300, static_cast<uint32_t>(i));
      e.size = bytes.size();
      e.file_class = i % 6 == 4 ? kClassMedia : i % 6 < 2 ? kClassCode : kClassText;
    }
    in.entries.push_back(e);
    in.files.push_back(std::move(bytes));
  }
  return in;
}

std::vector<uint8_t> Compressed(Input& in) {
  MemoryReader reader(&in.files);
  MemoryArchive archive;
  Settings settings;
  settings.codec = "zstd-1";
  settings.resources.threads = 2;
  std::string error;
  EXPECT_TRUE(Compress(in.entries, reader, settings, archive, nullptr, &error)) << error;
  return archive.bytes();
}

// The front's header as written (plain or packed), and the end record's method byte.
std::vector<uint8_t> Front(const std::vector<uint8_t>& a) {
  if (a[5] == 0) return {};  // plain: its length is not needed here
  ByteReader r(a.data() + 8, a.size() - 8);
  uint64_t raw = 0, packed = 0;
  r.Varint(&raw);
  r.Varint(&packed);
  return std::vector<uint8_t>(a.begin(), a.begin() + 8 + r.Position() + packed + 4);
}
uint64_t EndAt(const std::vector<uint8_t>& a) { return GetFixed(a.data() + a.size() - kTrailerSize, 8); }
uint8_t EndMethod(const std::vector<uint8_t>& a) { return a[EndAt(a)]; }

TEST(PackedIndex, TenThousandFilesOpenAndExtract) {
  Input in = Tree(10000, 1);
  const std::vector<uint8_t> a = Compressed(in);
  ASSERT_GT(a.size(), 100u);
  EXPECT_EQ(a[5], kPackedTablesFlag);
  EXPECT_EQ(a[7], kCodecTables);
  EXPECT_EQ(EndMethod(a), kCodecTables);

  MemoryArchive source(a);
  Parsed parsed;
  std::string error;
  ASSERT_TRUE(Parse(source, &parsed, &error)) << error;
  EXPECT_FALSE(parsed.from_copy);
  ASSERT_EQ(parsed.entries.size(), in.entries.size());
  for (size_t i = 0; i < in.entries.size(); ++i) {
    EXPECT_EQ(parsed.entries[i].name, in.entries[i].name);
    EXPECT_EQ(parsed.entries[i].mtime, in.entries[i].mtime);
    EXPECT_EQ(parsed.entries[i].link, in.entries[i].link);
  }

  MemoryCollector collector(64ull << 20);
  ASSERT_TRUE(Decompress(source, Resources{.threads = 2}, collector, nullptr, &error, nullptr, nullptr)) << error;
  ASSERT_EQ(collector.files().size(), in.files.size());
  for (size_t i = 0; i < in.files.size(); ++i)
    if (!in.entries[i].directory && !in.entries[i].IsLink()) {
      EXPECT_EQ(collector.files()[i], in.files[i]) << i;
    }

  // A second encode gives the same packed header; the plain one is several times longer.
  const std::vector<uint8_t> again = Compressed(in);
  EXPECT_EQ(Front(again), Front(a));
  ScopedSwitches plain({"VORN_PLAIN_TABLES=1"});
  const std::vector<uint8_t> p = Compressed(in);
  EXPECT_EQ(p[5], 0);
  EXPECT_NE(EndMethod(p), kCodecTables);
  MemoryArchive plain_source(p);
  ASSERT_TRUE(Parse(plain_source, &parsed, &error)) << error;
  const Record& first = parsed.blocks.at(0);
  const uint64_t plain_front = first.position - 5 - VarintLength(first.stream) - VarintLength(first.raw_size) -
                               VarintLength(first.packed_size);
  EXPECT_LT(Front(a).size() * 4, plain_front);
}

TEST(PackedIndex, TinyArchiveStaysPlain) {
  Input in;
  Entry e;
  e.name = "one";
  e.size = 3;
  in.entries.push_back(e);
  in.files.push_back({'a', 'b', 'c'});
  const std::vector<uint8_t> a = Compressed(in);
  EXPECT_EQ(a[5], 0);
  EXPECT_EQ(EndMethod(a), kCodecStore);
  EXPECT_EQ(a[EndAt(a) - 1], kEndByte);
}

// Archives of a few hundred entries whose front and end record are both packed by the
// tables codec.
std::vector<std::vector<uint8_t>> PackedSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (uint32_t seed : {2u, 3u, 4u}) {
    Input in = Tree(150 + 200 * seed, seed);
    std::vector<uint8_t> a = Compressed(in);
    if (a[5] == kPackedTablesFlag && a[7] == kCodecTables && EndMethod(a) == kCodecTables) seeds.push_back(a);
  }
  return seeds;
}

// Damage inside the packed tables with the front's CRC made right again, so that the tables
// codec's decoder meets it: every archive still opens, from the copy when the front fails,
// with the entries it had.
TEST(PackedIndex, DamagedPackedTablesFallBackToTheCopy) {
  const std::vector<std::vector<uint8_t>> seeds = PackedSeeds();
  ASSERT_GE(seeds.size(), 2u);
  std::mt19937_64 rng(17);
  int from_copy = 0, runs = 0;
  for (const std::vector<uint8_t>& seed : seeds) {
    MemoryArchive original_source(seed);
    Parsed original;
    std::string error;
    ASSERT_TRUE(Parse(original_source, &original, &error)) << error;
    const size_t front = Front(seed).size();
    ByteReader head(seed.data() + 8, front - 8);
    uint64_t raw = 0, packed = 0;
    head.Varint(&raw);
    head.Varint(&packed);
    const size_t payload_at = 8 + head.Position();
    for (int trial = 0; trial < 120; ++trial, ++runs) {
      std::vector<uint8_t> a = seed;
      for (int k = 0; k < 1 + trial % 4; ++k) {
        const size_t at = payload_at + (trial % 2 ? rng() % 40 : rng() % packed);  // often the payload's header
        a[at] = trial % 3 ? static_cast<uint8_t>(rng()) : a[at] ^ static_cast<uint8_t>(1 << rng() % 8);
      }
      const uint32_t crc = Crc32c(a.data(), front - 4);
      for (int b = 0; b < 4; ++b) a[front - 4 + b] = static_cast<uint8_t>(crc >> (8 * b));
      MemoryArchive source(a);
      Parsed parsed;
      ASSERT_TRUE(Parse(source, &parsed, &error)) << error;
      from_copy += parsed.from_copy;
      ASSERT_EQ(parsed.entries.size(), original.entries.size());
      for (size_t i = 0; i < parsed.entries.size(); ++i) {
        // A damaged front can still decode to other valid tables; the copy never differs.
        if (!parsed.from_copy) break;
        ASSERT_EQ(parsed.entries[i].name, original.entries[i].name);
        ASSERT_EQ(parsed.entries[i].size, original.entries[i].size);
      }
    }
  }
  // Damage to raw columns can leave other valid tables, which open from the front; most
  // damage does not.
  EXPECT_GT(from_copy, runs / 2);
}

// Random damage anywhere, weighted to the front and the end: clean refusals with the
// reader's messages, consistent openings, and no allocation the file cannot justify.
TEST(PackedIndex, MutatedArchivesOpenCleanlyOrNotAtAll) {
  const std::vector<std::vector<uint8_t>> seeds = PackedSeeds();
  ASSERT_GE(seeds.size(), 2u);
  std::mt19937_64 rng(23);
  int opened = 0, from_copy = 0, refused = 0;
  uint64_t largest = 0;
  for (int run = 0; run < 900; ++run) {
    std::vector<uint8_t> a = seeds[run % seeds.size()];
    // Every other run also makes the end record's CRC right again, so that its payload
    // reaches the tables decoder.
    testarchive::MutateArchive(&a, rng, 3);
    if (run % 2 && a.size() > kTrailerSize + 8) {
      const uint64_t end_at = GetFixed(a.data() + a.size() - kTrailerSize, 8);
      if (end_at > 0 && end_at < a.size() - kTrailerSize) {
        const uint32_t crc = Crc32c(a.data() + end_at, a.size() - kTrailerSize - end_at);
        for (int b = 0; b < 4; ++b) a[a.size() - 8 + b] = static_cast<uint8_t>(crc >> (8 * b));
      }
    }
    MemoryArchive source(a);
    Parsed parsed;
    std::string error;
    const double start = testsupport::ProcessCpuSeconds();
    testing::ResetHeapPeak();
    const bool ok = Parse(source, &parsed, &error);
    const uint64_t peak = testing::HeapPeak();
    const double seconds = testsupport::ProcessCpuSeconds() - start;
    largest = std::max(largest, peak);
    if (!ok) {
      EXPECT_TRUE(testarchive::ReaderMessage(error)) << error;
    }
    EXPECT_LT(peak, 64 * a.size() + (16ull << 20)) << "run " << run;
    EXPECT_LT(seconds, 5.0);
    if (ok) {
      for (const StreamReport& s : parsed.streams)
        for (uint32_t f : s.files) ASSERT_LT(f, parsed.entries.size());
      ArchiveInfo info;
      ASSERT_TRUE(List(source, &info, &error));
      EXPECT_EQ(info.from_copy, parsed.from_copy);
    }
    opened += ok && !parsed.from_copy;
    from_copy += ok && parsed.from_copy;
    refused += !ok;
  }
  EXPECT_GT(opened, 40);
  EXPECT_GT(from_copy, 40);
  EXPECT_GT(refused, 40);
  RecordProperty("largest_peak", std::to_string(largest));
}

}  // namespace
}  // namespace vorn
