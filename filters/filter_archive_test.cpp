// Archives written with a forced streaming filter: the archive records the filter, extraction
// gives every file back byte for byte, and the x64 filter makes x86-64 code smaller under lzma.
#include <gtest/gtest.h>

#include "core/filter_table.h"
#include "tests/support/filter_samples.h"
#include "filters/filter_stream.h"
#include "tests/support/pack.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::Packed;
using testing::Unpacks;

Packed Pack(const std::vector<Bytes>& files, const std::string& codec, int filter) {
  Settings s;
  s.tier = FindTier("fast");
  s.codec = codec;
  s.filter = filter;
  s.resources.threads = 2;
  return testing::Pack(files, s, [](size_t i) { return "f" + std::to_string(i); });
}

TEST(FilterArchive, EveryStreamingFilterIsRecordedAndUndone) {
  for (uint8_t id : filtersamples::kStreamingIds) {
    // Files of the filter's kind and random bytes, 1.5 MiB in all, in one stream.
    Bytes data = filtersamples::Matching(id, 1200000);
    const std::vector<Bytes> files = {Bytes(data.begin(), data.begin() + 333333), {},
                                      Bytes(data.begin() + 333333, data.end()), testdata::Random(300001, id)};
    Packed p = Pack(files, "zstd-1", id);
    ASSERT_TRUE(p.ok) << FilterName(id) << ": " << p.error;
    ASSERT_FALSE(p.info.streams.empty());
    for (const StreamReport& s : p.info.streams) EXPECT_EQ(s.filter, id) << FilterName(id);
    ArchiveInfo read;
    std::string error;
    EXPECT_TRUE(Unpacks(p.archive, files, &read, &error)) << FilterName(id) << ": " << error;
    for (const StreamReport& s : read.streams) EXPECT_EQ(s.filter, id) << FilterName(id);
  }
}

TEST(FilterArchive, X64FilterShrinksX86_64CodeUnderLzma) {
  const std::vector<Bytes> files = {testdata::ReadFile("/bin/ls")};
  ASSERT_GT(files[0].size(), 100000u);
  Packed plain = Pack(files, "lzma-9", 0);
  Packed x64 = Pack(files, "lzma-9", kFilterX64);
  ASSERT_TRUE(plain.ok && x64.ok) << plain.error << x64.error;
  EXPECT_LT(x64.archive.bytes().size() * 100, plain.archive.bytes().size() * 98);
  ArchiveInfo read;
  std::string error;
  EXPECT_TRUE(Unpacks(x64.archive, files, &read, &error)) << error;
  ASSERT_EQ(read.streams.size(), 1u);
  EXPECT_EQ(read.streams[0].filter, kFilterX64);
}

}  // namespace
}  // namespace vorn
