// Stream cutting, block sizes and block modes.
#include <gtest/gtest.h>

#include "compress/block_plan.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

Entry File(const std::string& name, uint64_t size, uint8_t file_class = kClassBinary) {
  Entry e;
  e.name = name;
  e.size = size;
  e.file_class = file_class;
  return e;
}

// All kinds are 0 and no file has a group, so a file of 4 MiB or more gets a stream of its own.
std::vector<StreamReport> Cut(const std::vector<Entry>& entries) {
  return CutStreams(entries, std::vector<uint8_t>(entries.size(), 0), std::vector<uint32_t>(entries.size(), kNoGroup));
}

TEST(CutStreams, SmallFilesShare32MiBStreams) {
  for (size_t count : {30u, 50u}) {
    std::vector<Entry> entries;
    // Of 50 files, 32 reach exactly 32 MiB, which is still allowed; the 33rd would exceed it, so
    // 18 are left for the second stream.
    for (size_t i = 0; i < count; ++i) entries.push_back(File("f" + std::to_string(100 + i) + ".txt", kMiB, kClassText));
    std::vector<StreamReport> streams = Cut(entries);
    if (count == 30) {
      ASSERT_EQ(streams.size(), 1u);
      EXPECT_EQ(streams[0].raw_size, 30 * kMiB);
    } else {
      ASSERT_EQ(streams.size(), 2u);
      EXPECT_EQ(streams[0].files.size(), 32u);
      EXPECT_EQ(streams[1].files.size(), 18u);
      EXPECT_EQ(streams[0].raw_size, 32 * kMiB);
    }
    for (const StreamReport& s : streams) EXPECT_EQ(s.file_class, kClassText);
  }
}

TEST(CutStreams, ClassesLargeFilesAndWhatIsNoStream) {
  std::vector<Entry> entries;
  entries.push_back(File("big.bin", 5 * kMiB));
  entries.push_back(File("b.txt", 10));
  entries.push_back(File("a.TXT", 10));
  entries.push_back(File("c.bin", 10));
  entries.push_back(File("dir/a.txt", 10));
  entries.push_back(File("code.c", 10, kClassCode));
  entries.push_back(File("empty", 0));
  Entry folder = File("dir", 0);
  folder.directory = true;
  entries.push_back(folder);
  Entry link = File("link", 0);
  link.link = "b.txt";
  entries.push_back(link);
  Entry dup = File("copy.bin", 10);
  // Entry 3 is c.bin. The copy, the empty file, the folder and the link must appear in no stream,
  // so 11 entries give four streams.
  dup.duplicate_of = 3;
  entries.push_back(dup);
  entries.push_back(File("doc.txt", 10, kClassText));

  std::vector<StreamReport> streams = Cut(entries);
  ASSERT_EQ(streams.size(), 4u);
  // Class order; within a class the small-file stream comes before the large files.
  EXPECT_EQ(streams[0].file_class, kClassText);
  EXPECT_EQ(streams[0].files, (std::vector<uint32_t>{10}));
  EXPECT_EQ(streams[1].file_class, kClassBinary);
  // File order: extension, then base name, then full name, bytewise.
  EXPECT_EQ(streams[1].files, (std::vector<uint32_t>{3, 2, 4, 1}));
  EXPECT_EQ(streams[1].raw_size, 40u);
  EXPECT_EQ(streams[2].files, (std::vector<uint32_t>{0}));
  // A large file without group members is not exempt.
  EXPECT_EQ(streams[2].exempt, 0);
  EXPECT_EQ(streams[3].file_class, kClassCode);
}

// A codec of unlimited block size that streams, like the context-mixing codec.
class UnlimitedCodec : public Codec {
 public:
  // The id matters only in not being kCodecStore, which BlockMode would never give to a worker.
  uint8_t Id() const override { return kCodecZstd; }
  std::string Name() const override { return "unlimited"; }
  // Planning codes nothing, so Encode and Decode are mere stubs.
  bool Encode(const uint8_t*, size_t, const BlockHint&, std::vector<uint8_t>*) const override { return false; }
  bool Decode(const uint8_t*, size_t, uint8_t*, size_t, Progress*) const override { return false; }
  uint64_t MaxBlock() const override { return kUnlimitedBlock; }
  // Half the size makes the estimates below easy to check: 64 MiB needs 32 MiB.
  uint64_t EncodeMemory(uint64_t n) const override { return n / 2; }
};

TEST(PlanBlocks, SizesAndModes) {
  Settings settings;
  settings.codec = "zstd-1";
  std::vector<StreamReport> streams(3);
  // Gives three blocks of 1 GiB and one of 5 bytes, so the other two streams are blocks 4 and 5.
  streams[0].raw_size = 3 * (1ull << 30) + 5;  // explicit codec: cut at the codec's own limit
  streams[1].raw_size = 64 * kMiB;             // unlimited codec: streamed
  streams[2].raw_size = 10 * kMiB;             // unlimited codec, small block: in memory
  std::unique_ptr<Codec> zstd = MakeCodec("zstd-1");
  UnlimitedCodec unlimited;
  std::vector<const Codec*> codecs = {zstd.get(), &unlimited, &unlimited};

  for (int threads : {1, 2}) {
    // The budget of 2 GiB sets the limit for coding on a worker at 512 MiB. The block limit is
    // open, so only the codec's own limit cuts.
    BlockSizing sizing{streams, codecs, settings, threads, 2ull << 30, kUnlimitedBlock};
    EXPECT_EQ(StreamBlockSize(sizing, 0, CodedRawBytes(streams, codecs)), 1ull << 30);
    uint64_t all = streams[0].raw_size + streams[1].raw_size + streams[2].raw_size;
    BlockPlan plan = PlanBlocks(sizing, {}, nullptr, all / 2);
    ASSERT_EQ(plan.blocks.size(), 6u);
    EXPECT_EQ(plan.blocks[3].raw_size, 5u);
    EXPECT_EQ(plan.blocks_per_stream, (std::vector<uint64_t>{4, 1, 1}));
    // These stay in memory even at 1 GiB, because their codec has a block limit.
    for (int b = 0; b < 4; ++b) EXPECT_EQ(plan.blocks[b].mode, 0);
    // 64 MiB with no block limit: mode 2 on one thread, coded on a worker with two.
    EXPECT_EQ(plan.blocks[4].mode, threads == 1 ? 2 : 1);
    // The worker's estimate adds two buffers of 64 MiB to the codec's 32 MiB; the writer's holds
    // the codec's part alone.
    EXPECT_EQ(plan.costs[4].memory, threads == 1 ? 32 * kMiB : 32 * kMiB + 128 * kMiB);
    EXPECT_EQ(plan.blocks[5].mode, 0);
    EXPECT_DOUBLE_EQ(plan.scale, static_cast<double>(all / 2) / static_cast<double>(all));
  }
}

TEST(PlanBlocks, LzmaStreamsAreSplitForThreads) {
  const Tier* fast = FindTier("fast");
  ASSERT_NE(fast, nullptr);
  Settings settings;
  settings.tier = fast;
  std::vector<StreamReport> streams(1);
  streams[0].file_class = kClassExecutable;
  streams[0].raw_size = 200 * kMiB;
  std::unique_ptr<Codec> lzma = MakeCodec("lzma-1");
  std::vector<const Codec*> codecs = {lzma.get()};
  // One thread leaves one piece of 200 MiB, so nothing is split and the 64 MiB limit stands.
  BlockSizing one{streams, codecs, settings, 1, 64ull << 30, 64 * kMiB};
  EXPECT_EQ(StreamBlockSize(one, 0, 200 * kMiB), 64 * kMiB);
  // Four threads make the piece 200 / 4 = 50 MiB, and the stream divides into four.
  BlockSizing four{streams, codecs, settings, 4, 64ull << 30, 64 * kMiB};
  EXPECT_EQ(StreamBlockSize(four, 0, 200 * kMiB), 50 * kMiB);
  // No split when the pieces do not fit a quarter of the budget.
  BlockSizing tight{streams, codecs, settings, 4, 256 * kMiB, 64 * kMiB};
  EXPECT_EQ(StreamBlockSize(tight, 0, 200 * kMiB), 64 * kMiB);
}

}  // namespace
}  // namespace vorn
