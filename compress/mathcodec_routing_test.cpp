// Routing streams to the mathcodec: the routing trial, the routed block, and the speculative
// encodes that run beside the trials.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "compress/compress.h"
#include "core/codec.h"
#include "core/extract/decompress.h"
#include "core/memory_io.h"
#include "core/model.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/regions/region_kind0.h"
#include "tests/support/scoped_switches.h"

using namespace mc;

namespace vorn {
namespace {

struct Input {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> files;

  void Add(const std::string& name, std::vector<uint8_t> bytes, uint8_t file_class) {
    Entry e;
    e.name = name;
    e.size = bytes.size();
    e.mtime = 1700000000000000000ll;
    e.mode = 0644;
    e.file_class = file_class;
    entries.push_back(e);
    files.push_back(std::move(bytes));
  }
};

// Lines of equal length: a running id, a value that changes by small steps and random digits.
std::vector<uint8_t> CsvRecords(size_t rows, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string text;
  long value = 500000;
  char line[64];
  for (size_t r = 0; r < rows; ++r) {
    value += static_cast<long>(rng() % 7) - 3;
    std::snprintf(line, sizeof line, "%08zu,%07ld,%05u,%c\n", 10000000 + r, value,
                  static_cast<unsigned>(rng() % 100000), static_cast<char>('a' + rng() % 4));
    text += line;
  }
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A 16-bit grid of 517 samples to a row, little-endian: gentle gradients with patches of noise.
std::vector<uint8_t> Raster16(uint64_t rows, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> b;
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < 517; ++c) {
      uint32_t v = static_cast<uint32_t>(1000 + 3 * r + 15 * c);
      if ((r / 50 + c / 64) % 2) v += static_cast<uint32_t>(rng() % 200);
      b.push_back(static_cast<uint8_t>(v));
      b.push_back(static_cast<uint8_t>(v >> 8));
    }
  return b;
}

// CSV files of their own shapes, as tables come: numbers without a header, a header over codes
// and quoted labels, quoted names over counts.
std::vector<std::vector<uint8_t>> CsvTables(size_t rows) {
  std::mt19937_64 rng(7);
  std::string plain, coded = "los,admitype,codes\n", quoted = "\"\",\"y\",\"trt\",\"base\",\"age\"\n";
  char line[96];
  for (size_t r = 0; r < rows; ++r) {
    std::snprintf(line, sizeof line, "%zu,%d,0.%03u,%u.%03u\n", r % 2, static_cast<int>(rng() % 11) - 5,
                  static_cast<unsigned>(rng() % 1000), static_cast<unsigned>(rng() % 3),
                  static_cast<unsigned>(rng() % 1000));
    plain += line;
    std::snprintf(line, sizeof line, "%u,\"type%u|%u\",%u\n", static_cast<unsigned>(1 + rng() % 40),
                  static_cast<unsigned>(1 + rng() % 3), static_cast<unsigned>(1 + rng() % 3),
                  static_cast<unsigned>(1 + rng() % 99));
    coded += line;
    std::snprintf(line, sizeof line, "\"%zu\",%u,\"%s\",%u,%u\n", r + 1, static_cast<unsigned>(rng() % 21),
                  rng() % 2 ? "placebo" : "drug", static_cast<unsigned>(5 + rng() % 96),
                  static_cast<unsigned>(18 + rng() % 43));
    quoted += line;
  }
  std::vector<std::vector<uint8_t>> files;
  for (const std::string* t : {&plain, &coded, &quoted}) files.emplace_back(t->begin(), t->end());
  return files;
}

// Counts the bytes read through the thread-safe form: the probes' samples and the speculative
// encodes read that way, the block pipeline reads in order.
class CountingReader : public MemoryReader {
 public:
  using MemoryReader::MemoryReader;
  bool ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override {
    random_bytes += n;
    return MemoryReader::ReadAt(file, pos, dst, n);
  }
  std::atomic<uint64_t> random_bytes{0};
};

struct Compressed {
  MemoryArchive archive;
  ArchiveInfo info;
  std::string log;  // standard error while compressing
  uint64_t random_bytes = 0;
};

Compressed CompressWith(Input& input, const Settings& settings) {
  Compressed c;
  CountingReader reader(&input.files);
  std::string error;
  testing::internal::CaptureStderr();
  const bool ok = Compress(input.entries, reader, settings, c.archive, &c.info, &error);
  c.log = testing::internal::GetCapturedStderr();
  c.random_bytes = reader.random_bytes;
  EXPECT_TRUE(ok) << error;
  return c;
}

// Every file extracts byte for byte.
testing::AssertionResult Extracts(Compressed& c, Input& input) {
  MemoryArchive archive(c.archive.bytes());
  MemoryReader reader(&input.files);
  CompareWriter compare(&reader);
  std::string error;
  if (!Decompress(archive, Resources{.threads = 2}, compare, nullptr, &error, nullptr, nullptr))
    return testing::AssertionFailure() << error;
  return testing::AssertionSuccess();
}

TEST(MathcodecRouting, RastersAreRoutedAndExtract) {
  Input input;
  input.Add("scan.raw", Raster16(420, 1), kClassBinary);
  ScopedSwitches debug({"VORN_MATH_DEBUG=1"});
  Settings settings;
  settings.tier = FindTier("fast");
  settings.resources.threads = 2;
  Compressed c = CompressWith(input, settings);
  EXPECT_NE(c.log.find(": routed"), std::string::npos) << c.log;
  ASSERT_EQ(c.info.blocks.size(), 1u);
  EXPECT_EQ(c.info.blocks[0].codec_id, kCodecMathcodec);
  EXPECT_TRUE(Extracts(c, input));
}

// The mathcodec named for every stream is told where the files of a block begin, as a routed
// block is: the CSV files become tables of their own instead of one text region over all three.
TEST(MathcodecRouting, ANamedMathcodecSeesTheFilesOfItsBlock) {
  Input input;
  const char* const names[] = {"plain.csv", "coded.csv", "quoted.csv"};
  std::vector<std::vector<uint8_t>> tables = CsvTables(1000);
  for (size_t i = 0; i < tables.size(); ++i) input.Add(names[i], std::move(tables[i]), kClassText);
  ScopedSwitches debug({"VORN_MATH_DEBUG=1"});
  Settings settings;
  settings.codec = "mathcodec-b";
  // One thread codes the block in the pipeline; with two an early encode codes the stream.
  for (int threads : {1, 2}) {
    settings.resources.threads = threads;
    Compressed c = CompressWith(input, settings);
    ASSERT_EQ(c.info.blocks.size(), 1u);
    EXPECT_EQ(c.info.blocks[0].codec_id, kCodecMathcodec);
    EXPECT_NE(c.log.find(", 2 cuts"), std::string::npos) << threads << " threads: " << c.log;
    size_t regions = 0;
    for (size_t at = c.log.find("table"); at != std::string::npos; at = c.log.find("table", at + 1)) ++regions;
    EXPECT_GE(regions, 2u) << threads << " threads: " << c.log;
    EXPECT_TRUE(Extracts(c, input));
  }
}

m2::Prog RecordProgram(const unsigned char*, uint64_t n) {
  m2::Frame f;
  f.tag = 1;
  f.width = 32;
  m2::Region r;
  r.kind = 1;
  r.length = n;
  r.params = m2::make_f0(f);
  m2::Prog prog;
  prog.push_back(r);
  return prog;
}

TEST(MathcodecRouting, AnArchiveFromTheSeamExtractsThroughTheSharedDecoder) {
  m2::set_discover(RecordProgram);
  Input input;
  input.Add("a.csv", CsvRecords(2000, 2), kClassText);
  input.Add("b.csv", CsvRecords(1000, 3), kClassText);
  Settings settings;
  settings.codec = "mathcodec";
  Compressed c = CompressWith(input, settings);
  m2::set_discover(nullptr);
  ASSERT_EQ(c.info.blocks.size(), 1u);
  EXPECT_EQ(c.info.blocks[0].codec_id, kCodecMathcodec);
  EXPECT_TRUE(Extracts(c, input));
}

// The data files are encoded early, beside the routing trial of the table (and read whole
// through the thread-safe form); the archive is the one made without early encodes.
TEST(MathcodecRouting, SpeculationLeavesTheArchiveAsItWas) {
  Input input;
  input.Add("table.csv", CsvRecords(8000, 4), kClassText);
  std::mt19937_64 rng(5);
  uint64_t data_bytes = 0;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> bytes(300000 + 1000 * i);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 16 * (rng() % 3));
    data_bytes += bytes.size();
    input.Add("data" + std::to_string(i) + ".bin", std::move(bytes), kClassBinary);
  }
  ScopedSwitches debug({"VORN_MATH_DEBUG=1"});
  Settings settings;
  settings.tier = FindTier("fast");
  settings.resources.threads = 8;
  const Compressed with = CompressWith(input, settings);
  settings.switches.no_speculation = true;
  const Compressed without = CompressWith(input, settings);
  EXPECT_NE(with.log.find("probing stream"), std::string::npos) << with.log;
  EXPECT_GE(with.random_bytes, without.random_bytes + data_bytes) << with.random_bytes << " " << without.random_bytes;
  EXPECT_EQ(with.archive.bytes(), without.archive.bytes());
}

}  // namespace
}  // namespace vorn
