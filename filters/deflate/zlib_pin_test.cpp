// The zlib linked into the build, pinned: a stored level and memLevel replay only when this
// zlib writes the same bytes as the one that matched them. A changed zlib fails here first.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "filters/deflate/zlib_match.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& data, DeflateParams params) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(Redeflate(data.data(), data.size(), params, [&](const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  }));
  return out;
}

uint32_t Crc(const std::vector<uint8_t>& v) {
  return static_cast<uint32_t>(crc32(0, v.data(), static_cast<uInt>(v.size())));
}

TEST(ZlibPin, TheLinkedZlibWritesThePinnedBytes) {
  EXPECT_STREQ(zlibVersion(), ZLIB_VERSION);
  std::vector<uint8_t> input = testdata::Words(200000, 7);
  const std::vector<uint8_t> noise = testdata::Random(30000, 3);
  input.insert(input.end(), noise.begin(), noise.end());
  struct Case {
    DeflateParams params;
    size_t size;
    uint32_t crc;
  };
  const Case cases[] = {
      {{1, 8, 15, 0}, 65387, 0xf4842fb3}, {{6, 8, 15, 0}, 54808, 0x6bbcddb3}, {{9, 8, 15, 0}, 53416, 0xe8028919},
      {{9, 9, 15, 0}, 54999, 0x33a4a769}, {{5, 8, 12, 1}, 56313, 0x1236a889},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> out = Deflated(input, c.params);
    EXPECT_EQ(out.size(), c.size) << int(c.params.level);
    EXPECT_EQ(Crc(out), c.crc) << int(c.params.level);
  }
}

TEST(ZlibPin, EmptyContentGivesZlibsShortStream) {
  EXPECT_EQ(Deflated({}, {6, 8, 15, 0}), (std::vector<uint8_t>{0x03, 0x00}));
  EXPECT_EQ(Deflated({}, {6, 8, 15, 1}), (std::vector<uint8_t>{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

}  // namespace
}  // namespace vorn
