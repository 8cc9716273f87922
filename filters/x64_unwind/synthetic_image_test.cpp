// The unwind-data filter on a small hand-made image holding every kind of record: predicted,
// shared, chained, kept and odd unwind addresses, version-3 and compressed exception data. Then
// damaged and hostile images: the encoder either gives its input back exactly or leaves it
// alone, and the decoder never reads or writes outside the image.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "filters/x64_unwind/filter_unwind.h"
#include "filters/x64_unwind/pe_image.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kText = 0x1000, kRdata = 0x2000, kPdata = 0x3000, kXdata = 0x4000;
constexpr size_t kSectionBytes = 0x400;
constexpr size_t kOptional = 0x98;  // e_lfanew 0x80

const Bytes kFrameCode = {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20, 0x90,
                          0x90, 0x90, 0x90, 0x48, 0x83, 0xC4, 0x20, 0x5D, 0xC3};
const Bytes kFrameRecord = {0x01, 0x08, 0x03, 0x05, 0x08, 0x32, 0x04, 0x03, 0x01, 0x50, 0x00, 0x00};
const Bytes kSaveCode = {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x83, 0xEC,
                         0x20, 0x90, 0x48, 0x83, 0xC4, 0x20, 0x5F, 0xC3};
const Bytes kSaveRecord = {0x01, 0x0A, 0x04, 0x00, 0x0A, 0x34, 0x06, 0x00, 0x0A, 0x32, 0x06, 0x70};

void Put(Bytes* b, size_t at, uint32_t v) { unwind::Put32(b->data() + at, v); }
uint32_t Get(const Bytes& b, size_t at) { return unwind::Get32(b.data() + at); }

// Four sections of 0x400 bytes each: code, read-only data, function table, unwind records.
struct Builder {
  Bytes text, rdata, xdata;
  std::vector<unwind::Entry> table;

  uint32_t Function(const Bytes& code) {
    const uint32_t begin = kText + static_cast<uint32_t>(text.size());
    text.insert(text.end(), code.begin(), code.end());
    const uint32_t end = kText + static_cast<uint32_t>(text.size());
    while (text.size() % 16) text.push_back(0xCC);
    table.push_back({begin, end, 0});
    return begin;
  }
  uint32_t Record(const Bytes& bytes) {
    const uint32_t rva = kXdata + static_cast<uint32_t>(xdata.size());
    xdata.insert(xdata.end(), bytes.begin(), bytes.end());
    while (xdata.size() % 4) xdata.push_back(0);
    return rva;
  }
  // A record with the handler flag, followed by the handler and its data.
  static Bytes WithHandler(Bytes record, uint32_t handler, uint32_t data) {
    record[0] |= 0x08;
    for (uint32_t v : {handler, data})
      for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return record;
  }
  void Data(uint32_t rva, const Bytes& bytes) {
    const size_t at = rva - kRdata;
    if (rdata.size() < at + bytes.size()) rdata.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), rdata.begin() + at);
  }

  Bytes Image(uint32_t exceptionSize = 0) const {
    Bytes b(0x400 + 4 * kSectionBytes, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put(&b, 60, 0x80);
    Put(&b, 0x80, 0x00004550);
    b[0x84] = 0x64;
    b[0x85] = 0x86;
    b[0x86] = 4;
    b[0x94] = 0xF0;
    b[kOptional] = 0x0B;
    b[kOptional + 1] = 0x02;
    Put(&b, kOptional + 108, 16);
    Put(&b, kOptional + 136, kPdata);
    Put(&b, kOptional + 140, exceptionSize ? exceptionSize : static_cast<uint32_t>(12 * table.size()));
    const uint32_t chars[4] = {0x60000020, 0x40000040, 0x40000040, 0x40000040};
    for (uint32_t i = 0; i < 4; ++i) {
      const size_t h = kOptional + 0xF0 + 40 * i;
      Put(&b, h + 8, kSectionBytes);
      Put(&b, h + 12, kText + 0x1000 * i);
      Put(&b, h + 16, kSectionBytes);
      Put(&b, h + 20, 0x400 + static_cast<uint32_t>(kSectionBytes) * i);
      Put(&b, h + 36, chars[i]);
    }
    std::copy(text.begin(), text.end(), b.begin() + 0x400);
    std::copy(rdata.begin(), rdata.end(), b.begin() + 0x800);
    for (size_t j = 0; j < table.size(); ++j) {
      Put(&b, 0xC00 + 12 * j, table[j].begin);
      Put(&b, 0xC00 + 12 * j + 4, table[j].end);
      Put(&b, 0xC00 + 12 * j + 8, table[j].unwind);
    }
    std::copy(xdata.begin(), xdata.end(), b.begin() + 0x1000);
    return b;
  }
};

size_t FileOffset(uint32_t rva) { return 0x400 + kSectionBytes * ((rva - kText) >> 12) + (rva & 0xFFF); }

struct Sample {
  Bytes image;
  uint32_t v3 = 0x2000, v3NoTry = 0x2280, fh4 = 0x2100, fh4Zero = 0x2200;
  uint32_t bigHandlerRecord = 0, chainRecord = 0;
};

Sample MakeSample() {
  Sample s;
  Builder b;
  // Version-3 record: an unwind map of 2 states, one try block, 2 IP-map entries, laid out one
  // after the other so that every address is where it is expected.
  b.Data(s.v3, {0x22, 0x05, 0x93, 0x19, 2, 0, 0, 0, 0x40, 0x20, 0,    0,    1, 0,
                0,    0,    0x50, 0x20, 0, 0, 2, 0, 0,    0,    0x64, 0x20, 0, 0});
  // Version 3 without try blocks: the IP map follows the unwind map.
  b.Data(s.v3NoTry,
         {0x20, 0x05, 0x93, 0x19, 1, 0, 0, 0, 0xC0, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0xC8, 0x22, 0, 0});
  // Compressed record with unwind, try-block and IP maps right behind its header.
  b.Data(s.fh4, {0x18, 0x0D, 0x21, 0,    0,    0x15, 0x21, 0,    0, 0x1D, 0x21, 0, 0,  // header, G = 13
                 0x04, 0x00, 0x02, 0x00, 0x10, 0,    0,    0x06,                       // unwind map: 2 entries
                 0x02, 0x00, 0x02, 0x04, 0x00, 0x10, 0,    0,                          // try-block map: 1 entry
                 0x04, 0x10, 0x00, 0x20, 0x02});                                       // IP map: 2 entries
  // Compressed record whose unwind map address is 0: the walk stops there.
  b.Data(s.fh4Zero, {0x08, 0, 0, 0, 0, 0x00, 0x23, 0, 0});

  b.Function(kFrameCode);
  b.table.back().unwind = b.Record(kFrameRecord);
  b.Function(kSaveCode);
  const uint32_t shared = b.Record(kSaveRecord);
  b.table.back().unwind = shared;
  b.Function(kSaveCode);
  b.table.back().unwind = shared;  // stored as a repeat
  b.Function({0x90, 0x90, 0xC3});  // chained to the function before
  {
    Bytes chain = {0x21, 0, 0, 0};
    const unwind::Entry& p = b.table[2];
    for (uint32_t v : {p.begin, p.end, p.unwind})
      for (int i = 0; i < 4; ++i) chain.push_back(static_cast<uint8_t>(v >> (8 * i)));
    s.chainRecord = b.table.back().unwind = b.Record(chain);
  }
  b.Function(kSaveCode);
  b.table.back().unwind = b.Record(Builder::WithHandler(kSaveRecord, kText, s.v3));
  b.Function(kSaveCode);
  b.table.back().unwind = b.Record(Builder::WithHandler(kSaveRecord, kText + 0x10, s.fh4));
  b.Function(kSaveCode);  // shares the version-3 record of the function before the last
  b.table.back().unwind = b.Record(Builder::WithHandler(kSaveRecord, kText, s.v3));
  b.Function(kSaveCode);
  b.table.back().unwind = b.Record(Builder::WithHandler(kSaveRecord, kText, s.fh4Zero));
  b.Function(kSaveCode);  // a handler RVA the filter leaves alone
  s.bigHandlerRecord = b.table.back().unwind = b.Record(Builder::WithHandler(kSaveRecord, 0x40000010, s.v3));
  b.Function({0x90, 0xC3});
  b.table.back().unwind = kXdata + 1;  // odd: stored literally
  b.Function(kSaveCode);               // a record the code does not predict
  b.table.back().unwind = b.Record({0x01, 0x0A, 0x02, 0x00, 0x0A, 0x32, 0x06, 0x70});
  b.Function(kSaveCode);
  b.table.back().unwind = b.Record(Builder::WithHandler(kSaveRecord, kText, s.v3NoTry));
  s.image = b.Image();
  return s;
}

TEST(UnwindSynthetic, EveryKindOfRecordComesBack) {
  const Sample s = MakeSample();
  Bytes work = s.image;
  ASSERT_EQ(UnwindStepFile(work.data(), work.size()), 1);
  const UnwindStats stats = LastUnwindStats();
  EXPECT_EQ(stats.entries, 12);
  EXPECT_EQ(stats.unwindInfos, 10);
  EXPECT_EQ(stats.predicted, 8);
  EXPECT_EQ(stats.chained, 1);
  EXPECT_EQ(stats.kept, 1);
  EXPECT_EQ(stats.handlers, 5);
  EXPECT_EQ(stats.handlerMaps, 4);
  EXPECT_EQ(stats.mode, 0);
  EXPECT_EQ(Get(work, kOptional + 52), 0x01005755u);

  // Exception data: every map address now reads 0 (it is where it was expected), the first
  // compressed map address of 0 is stored as minus its expected place.
  EXPECT_EQ(Get(work, FileOffset(s.v3 + 16)), 0u);
  EXPECT_EQ(Get(work, FileOffset(s.v3 + 24)), 0u);
  EXPECT_EQ(Get(work, FileOffset(s.v3NoTry + 16)), 0u);
  EXPECT_EQ(Get(work, FileOffset(s.v3NoTry + 24)), 0u);
  for (uint32_t field : {1u, 5u, 9u}) EXPECT_EQ(Get(work, FileOffset(s.fh4 + field)), 0u) << field;
  EXPECT_EQ(Get(work, FileOffset(s.fh4Zero + 1)), 0u - (s.fh4Zero + 9));
  EXPECT_EQ(Get(work, FileOffset(s.fh4Zero + 5)), 0x2300u);
  // The chain placeholder, and the handler at 40000000 hexadecimal left alone.
  EXPECT_EQ(work[FileOffset(s.chainRecord)], 0xFF);
  EXPECT_EQ(Get(work, FileOffset(s.bigHandlerRecord + 12)), 0x40000010u);

  ASSERT_TRUE(UnwindDecode(work.data(), work.size()));
  EXPECT_TRUE(work == s.image);
  ASSERT_TRUE(UnwindEncodeChecked(work.data(), work.size()));
  Bytes again = s.image;
  UnwindEncodeChecked(again.data(), again.size());
  EXPECT_TRUE(work == again);
}

TEST(UnwindSynthetic, TableEdges) {
  Builder b;
  b.Function(kFrameCode);
  b.table.back().unwind = b.Record(kFrameRecord);
  // 12 to 23 bytes hold one record; the bytes past it stay as they are.
  Bytes image = b.Image(20);
  image[0xC00 + 12] = 0xAB;
  Bytes work = image;
  ASSERT_TRUE(UnwindEncodeChecked(work.data(), work.size()));
  EXPECT_EQ(LastUnwindStats().entries, 1);
  EXPECT_EQ(work[0xC00 + 12], 0xAB);
  ASSERT_TRUE(UnwindDecode(work.data(), work.size()));
  EXPECT_TRUE(work == image);

  // Streams longer than the table: the image comes back unchanged.
  b.table.back() = {0x7FFFFFF0, 0, 0x7FFFFFF1};
  image = b.Image();
  work = image;
  EXPECT_FALSE(UnwindEncodeChecked(work.data(), work.size()));
  EXPECT_EQ(LastUnwindStats().applied, 0);
  EXPECT_TRUE(work == image);
}

TEST(UnwindSynthetic, DecodingFailures) {
  const Sample s = MakeSample();
  Bytes transformed = s.image;
  ASSERT_TRUE(UnwindEncodeChecked(transformed.data(), transformed.size()));
  // Unwind stream values at the front of an otherwise valid table: a repeat before record 0,
  // a tag 3, a varint running past the table.
  const Bytes bad[] = {
      {0x00, 0x00, 0x05},  // one record: start 0, length 0, repeat of 1 back
      {0x00, 0x00, 0x03},  // tag 3
      {0x80, 0x80, 0x80},  // runs on
  };
  for (const Bytes& front : bad) {
    Bytes work = transformed;
    Put(&work, kOptional + 140, 12);
    std::fill(work.begin() + 0xC00, work.begin() + 0xC00 + 12, 0x80);
    std::copy(front.begin(), front.end(), work.begin() + 0xC00);
    if (front[0] != 0x80) std::fill(work.begin() + 0xC00 + 3, work.begin() + 0xC00 + 12, 0);
    EXPECT_FALSE(UnwindDecode(work.data(), work.size())) << testing::PrintToString(front);
  }
  // An unmarked image, or one marked with mode 3, is left alone.
  Bytes plain = s.image;
  EXPECT_TRUE(UnwindDecode(plain.data(), plain.size()));
  EXPECT_TRUE(plain == s.image);
  Bytes mode3 = transformed;
  mode3[kOptional + 54] = 3;
  const Bytes before = mode3;
  EXPECT_TRUE(UnwindDecode(mode3.data(), mode3.size()));
  EXPECT_TRUE(mode3 == before);
}

// Mutations of an image before encoding: the encoder either transforms it so that decoding
// gives the mutated image back exactly, or leaves it unchanged.
void MutateBeforeEncoding(const Bytes& image, const std::vector<std::pair<size_t, size_t>>& regions, int rounds,
                          uint32_t seed) {
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    Bytes input = image;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < changes; ++c) {
      const auto& [from, size] = regions[rng() % regions.size()];
      input[from + rng() % size] = static_cast<uint8_t>(rng());
    }
    if (rng() % 8 == 0) input.resize(input.size() - rng() % (input.size() / 2));
    Bytes work = input;
    if (UnwindEncodeChecked(work.data(), work.size())) {
      ASSERT_TRUE(UnwindDecode(work.data(), work.size())) << "round " << round;
      ASSERT_TRUE(work == input) << "round " << round;
    } else {
      ASSERT_TRUE(work == input) << "round " << round;
    }
  }
}

// Mutations of a transformed image: decoding answers either way, within the image.
void MutateBeforeDecoding(const Bytes& image, const std::vector<std::pair<size_t, size_t>>& regions, int rounds,
                          uint32_t seed) {
  Bytes transformed = image;
  ASSERT_TRUE(UnwindEncodeChecked(transformed.data(), transformed.size()));
  std::mt19937 rng(seed);
  int failed = 0;
  for (int round = 0; round < rounds; ++round) {
    Bytes work = transformed;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < changes; ++c) {
      const auto& [from, size] = regions[rng() % regions.size()];
      work[from + rng() % size] = static_cast<uint8_t>(rng());
    }
    if (rng() % 8 == 0) work.resize(work.size() - rng() % (work.size() / 2));
    if (!UnwindDecode(work.data(), work.size())) ++failed;
  }
  EXPECT_GT(failed, 0);
}

TEST(UnwindSynthetic, Mutations) {
  const Sample s = MakeSample();
  const std::vector<std::pair<size_t, size_t>> regions = {
      {0x80, 0x1A8}, {0x400, 0x180}, {0x800, 0x300}, {0xC00, 12 * 12}, {0x1000, 0xC0}};
  MutateBeforeEncoding(s.image, regions, 1500, 1);
  MutateBeforeDecoding(s.image, regions, 1500, 2);
}

TEST(UnwindSynthetic, ChainLoopsAndSelfReferences) {
  const Sample s = MakeSample();
  // A chained record that names itself, and one that names the function table.
  for (uint32_t target : {s.chainRecord, kPdata}) {
    Bytes image = s.image;
    Put(&image, FileOffset(s.chainRecord + 12), target);
    for (size_t j = 0; j < 12; ++j)
      if (Get(image, 0xC00 + 12 * j + 8) == s.chainRecord) Put(&image, 0xC00 + 12 * j + 8, target);
    Bytes work = image;
    if (UnwindEncodeChecked(work.data(), work.size())) {
      ASSERT_TRUE(UnwindDecode(work.data(), work.size()));
    }
    EXPECT_TRUE(work == image);
  }
}

TEST(UnwindImage, RealDllMutations) {
  const Bytes dll = testdata::ReadFile("/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libssp-0.dll");
  ASSERT_FALSE(dll.empty()) << "libssp-0.dll is missing (package gcc-mingw-w64-x86-64-win32-runtime)";
  unwind::Pe pe;
  ASSERT_TRUE(pe.Parse(dll.data(), dll.size()));
  uint64_t table = 0;
  ASSERT_TRUE(pe.Translate(pe.exceptionRva, pe.exceptionSize, &table));
  // The headers, the function table, and the unwind records its first entries point at.
  std::vector<std::pair<size_t, size_t>> regions = {{0x80, 0x200}, {static_cast<size_t>(table), pe.exceptionSize}};
  uint64_t first = 0;
  ASSERT_TRUE(pe.Translate(unwind::Get32(dll.data() + table + 8), 4, &first));
  regions.emplace_back(static_cast<size_t>(first), 256);
  MutateBeforeEncoding(dll, regions, 60, 3);
  MutateBeforeDecoding(dll, regions, 300, 4);
}

}  // namespace
}  // namespace vorn
