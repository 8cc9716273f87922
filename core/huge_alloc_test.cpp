#include "core/huge_alloc.h"

#include <gtest/gtest.h>

#include <utility>

namespace vorn {
namespace {

// Block buffers of 1 MiB and more are whole huge pages of their own, smaller ones heap memory;
// every byte is theirs to write, and a moved buffer hands its bytes over.
TEST(BlockBuffer, SizesMappingAndMoves) {
  struct Case {
    size_t size;
    bool mapped;
  } const cases[] = {{0, false}, {1, false}, {(1 << 20) - 1, false}, {1 << 20, true}, {(3 << 20) + 5, true}};
  for (const Case& c : cases) {
    BlockBuffer buffer(c.size);
    EXPECT_EQ(buffer.size(), c.size);
    EXPECT_EQ(buffer.mapped(), c.mapped) << c.size;
    if (c.size == 0) {
      EXPECT_EQ(buffer.data(), nullptr);
      continue;
    }
    if (c.mapped) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % (2 << 20), 0u) << c.size;
    }
    buffer.data()[0] = 1;
    buffer.data()[c.size - 1] = 2;
    uint8_t* const bytes = buffer.data();
    BlockBuffer taken(std::move(buffer));
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(taken.data(), bytes);
    EXPECT_EQ(taken.data()[c.size - 1], 2);
    BlockBuffer other(1 << 20);
    other = std::move(taken);
    EXPECT_EQ(other.data(), bytes);
    EXPECT_EQ(other.size(), c.size);
    other.Reset();
    EXPECT_EQ(other.data(), nullptr);
    EXPECT_FALSE(other.mapped());
  }
}

}  // namespace
}  // namespace vorn
