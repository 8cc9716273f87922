// The block stages run directly with codecs made for the test: streamed encodes (modes 1 and 2)
// with their padded sizes and checksums, the fallback to store, and codec faults.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "compress/block_stages.h"
#include "compress/codec_choice.h"
#include "core/crc32c.h"
#include "core/memory_io.h"
#include "core/varint.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

// Reads the whole input of a streaming call; false when the source ends short.
bool Drain(ByteSource* source, uint64_t n, const BlockHint& hint, std::vector<uint8_t>* data) {
  // The buffer gets its full size before the first read, so after a false return it still holds n
  // bytes with an unread tail, and callers must discard it.
  data->resize(n);
  uint64_t done = 0;
  while (done < n) {
    // The cancel check runs before each read, so at most 1 MiB is taken from the source between
    // two checks.
    if (hint.progress) hint.progress->ThrowIfCancelled();
    size_t got = source->Read(data->data() + done, static_cast<size_t>(std::min(n - done, kMiB)));
    if (got == 0) return false;
    // Counts the bytes that arrived rather than those asked for, so short reads still add up to
    // exactly n.
    if (hint.progress) hint.progress->Advance(got);
    done += got;
  }
  return true;
}

// A codec without a block limit that streams, writing zstd frames (id 8) so that the shared
// zstd decoder reads its blocks.
class StreamingZstd : public Codec {
 public:
  uint8_t Id() const override { return kCodecZstd; }
  std::string Name() const override { return "streaming-zstd"; }
  bool Encode(const uint8_t* data, size_t n, const BlockHint& hint, std::vector<uint8_t>* out) const override {
    return zstd_->Encode(data, n, hint, out);
  }
  // Nothing here decodes through this object: the tests take the decoder from the codec id in the
  // record.
  bool Decode(const uint8_t*, size_t, uint8_t*, size_t, Progress*) const override { return false; }
  uint64_t MaxBlock() const override { return kUnlimitedBlock; }
  uint64_t EncodeMemory(uint64_t) const override { return kMiB; }
  bool EncodeStream(ByteSource* source, uint64_t n, const BlockHint& hint, ByteSink* sink) const override {
    std::vector<uint8_t> data, out;
    // A source that ends short fails the call before zstd runs, and nothing has reached the sink
    // by then.
    if (!Drain(source, n, hint, &data) || !zstd_->Encode(data.data(), n, hint, &out)) return false;
    return sink->Write(out.data(), out.size());
  }

 private:
  std::unique_ptr<Codec> zstd_ = MakeCodec("zstd-3");
};

// A streaming codec whose output is always larger than its input.
class Bloating : public StreamingZstd {
 public:
  // The copy is padded with 64 zero bytes, so 100000 bytes become 100064. EncodeStream grows its
  // output by the same amount, so the result is too large whichever entry point the stages use.
  bool Encode(const uint8_t* data, size_t n, const BlockHint&, std::vector<uint8_t>* out) const override {
    out->assign(data, data + n);
    out->resize(n + 64);
    return true;
  }
  bool EncodeStream(ByteSource* source, uint64_t n, const BlockHint& hint, ByteSink* sink) const override {
    std::vector<uint8_t> data;
    if (!Drain(source, n, hint, &data)) return false;
    data.resize(n + 64);
    return sink->Write(data.data(), data.size());
  }
};

// Only Encode throws. The inherited EncodeStream calls the inner zstd codec and not this override,
// so a block coded through it would not raise the fault.
class Throwing : public StreamingZstd {
 public:
  bool Encode(const uint8_t*, size_t, const BlockHint&, std::vector<uint8_t>*) const override {
    throw std::runtime_error("codec fault");
  }
  uint64_t MaxBlock() const override { return 1ull << 30; }
};

// The data pointer refers into the archive bytes that were parsed, so a record is valid only while
// that buffer lives and stays unchanged.
struct Record {
  uint8_t codec = 0;
  uint64_t raw = 0, packed = 0;
  size_t packed_field = 0;  // bytes of the packed-size field
  uint32_t crc = 0;
  const uint8_t* data = nullptr;
};

// Walks block records from the first byte to the last: codec byte, stream number, raw size, packed
// size, four checksum bytes, then the payload. The stream number is read only to get past it.
std::vector<Record> Records(const std::vector<uint8_t>& archive) {
  std::vector<Record> records;
  ByteReader in(archive.data(), archive.size());
  while (in.Left() > 0) {
    Record r;
    uint64_t stream, crc;
    EXPECT_TRUE(in.Byte(&r.codec) && in.Varint(&stream) && in.Varint(&r.raw));
    // The field's width is measured from the reader's position, because a padded number decodes to
    // the same value as a short one.
    size_t before = in.Position();
    EXPECT_TRUE(in.Varint(&r.packed));
    r.packed_field = in.Position() - before;
    EXPECT_TRUE(in.Fixed(&crc, 4) && in.Bytes(r.packed, &r.data));
    r.crc = static_cast<uint32_t>(crc);
    // A failed EXPECT does not leave the function, so this break is what ends the loop on a
    // damaged record and keeps it out of the result.
    if (!in.ok()) break;
    records.push_back(r);
  }
  return records;
}

// Holds what one run reads and produces, so that a test can still examine the plan, archive and
// reports after the stages are gone. The codec is borrowed and must outlive the run.
struct StageRun {
  std::vector<std::vector<uint8_t>> files;
  std::vector<Entry> entries;
  std::vector<StreamReport> streams;
  std::vector<const Codec*> codecs;
  std::atomic<uint64_t> progress{0};
  MemoryArchive archive;
  BlockPlan plan;
  std::vector<BlockReport> reports;
  std::string error;

  // One stream of the given files, coded by `codec`.
  StageRun(std::vector<std::vector<uint8_t>> bytes, const Codec* codec) : files(std::move(bytes)) {
    // All files join one stream in their given order, and its raw size is their sum: 25 MiB and 15
    // MiB make 40 MiB.
    streams.resize(1);
    for (size_t i = 0; i < files.size(); ++i) {
      Entry e;
      e.name = "file" + std::to_string(i);
      e.size = files[i].size();
      entries.push_back(e);
      streams[0].files.push_back(static_cast<uint32_t>(i));
      streams[0].raw_size += e.size;
    }
    codecs = {codec};
  }

  // Plans the blocks first, then runs the stages over that plan. When a stage throws, the reports
  // and the error text are left as they were.
  bool Go(int threads, uint64_t block_limit = kUnlimitedBlock) {
    MemoryReader reader(&files);
    Settings settings;
    settings.codec = "test";
    settings.progress = &progress;
    const uint64_t memory = 2ull << 30;
    BlockSizing sizing{streams, codecs, settings, threads, memory, block_limit};
    plan = PlanBlocks(sizing, entries, nullptr, streams[0].raw_size);
    // The fields are filled by position, so their order must match BlockWork. The stages keep a
    // reference to this object, which is why it is a named local declared before them.
    BlockWork work{entries, reader, streams, codecs, SharedStoreCodec(), nullptr, plan, settings, threads, memory,
                   archive, nullptr, ""};
    BlockStages stages(work);
    bool ok = stages.Run();
    reports = stages.reports();
    error = stages.error();
    return ok;
  }

  std::vector<uint8_t> Stream() const {
    std::vector<uint8_t> all;
    for (const auto& f : files) all.insert(all.end(), f.begin(), f.end());
    return all;
  }
};

TEST(BlockStages, StreamedBlocksCarryPaddedSizesAndTheirChecksums) {
  StreamingZstd codec;
  for (int threads : {1, 2}) {
    StageRun run({testdata::Words(25 * kMiB), testdata::Words(15 * kMiB)}, &codec);
    ASSERT_TRUE(run.Go(threads)) << run.error;
    ASSERT_EQ(run.plan.blocks.size(), 1u);
    // The same 40 MiB block is streamed in mode 2 with one thread and in mode 1 with two, so the
    // loop covers both paths.
    EXPECT_EQ(run.plan.blocks[0].mode, threads == 1 ? 2 : 1);
    std::vector<Record> records = Records(run.archive.bytes());
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];
    const std::vector<uint8_t> stream = run.Stream();
    EXPECT_EQ(r.codec, kCodecZstd);
    // Seven bits fit in a byte, so a packed size below 40 MiB needs at most four bytes. Nine shows
    // that the field was padded.
    EXPECT_EQ(r.packed_field, 9u);
    EXPECT_LT(r.packed, r.raw);
    // The checksum covers the raw stream, not the packed bytes.
    EXPECT_EQ(r.crc, Crc32c(stream.data(), stream.size()));
    std::vector<uint8_t> decoded(r.raw);
    ASSERT_TRUE(DecoderFor(r.codec)->Decode(r.data, r.packed, decoded.data(), decoded.size(), nullptr));
    EXPECT_EQ(decoded, stream);
    ASSERT_EQ(run.reports.size(), 1u);
    // The reported position is where the payload starts, after the record's header fields.
    EXPECT_EQ(run.reports[0].position, static_cast<uint64_t>(r.data - run.archive.bytes().data()));
    EXPECT_EQ(run.reports[0].crc, r.crc);
    EXPECT_EQ(run.progress.load(), stream.size());
  }
}

TEST(BlockStages, StreamedOutputThatDoesNotShrinkIsStored) {
  Bloating codec;
  for (int threads : {1, 2}) {
    StageRun run({testdata::Words(40 * kMiB)}, &codec);
    ASSERT_TRUE(run.Go(threads)) << run.error;
    std::vector<Record> records = Records(run.archive.bytes());
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];
    // The codec returns 64 bytes more than the 40 MiB it was given, so the block ends up stored.
    // The single record shows that nothing of the first attempt stays in the archive.
    EXPECT_EQ(r.codec, kCodecStore);
    EXPECT_EQ(r.packed_field, 4u);  // a plain LEB128 of 40 MiB
    EXPECT_EQ(r.packed, r.raw);
    EXPECT_EQ(r.crc, Crc32c(run.files[0].data(), run.files[0].size()));
    EXPECT_EQ(0, std::memcmp(r.data, run.files[0].data(), r.raw));
    EXPECT_EQ(run.reports[0].codec, "store");
    // The redone block is counted once.
    EXPECT_EQ(run.progress.load(), 40 * kMiB);
  }
}

TEST(BlockStages, MemoryBlocksFallBackToStoreAndKeepOrder) {
  Bloating codec;
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < 12; ++i) files.push_back(testdata::Words(100000 + i));
  StageRun run(files, &codec);
  ASSERT_TRUE(run.Go(4, 250000)) << run.error;
  std::vector<Record> records = Records(run.archive.bytes());
  ASSERT_EQ(records.size(), run.plan.blocks.size());
  std::vector<uint8_t> joined;
  for (const Record& r : records) {
    EXPECT_EQ(r.codec, kCodecStore);
    // Stored payloads are the raw bytes, so joining them in archive order gives back the stream
    // only if the four workers' blocks were written in plan order, with none lost or repeated.
    joined.insert(joined.end(), r.data, r.data + r.packed);
  }
  EXPECT_EQ(joined, run.Stream());
}

TEST(BlockStages, ACodecFaultOnAWorkerSurfaces) {
  Throwing codec;
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < 8; ++i) files.push_back(testdata::Words(50000));
  for (int threads : {1, 3}) {
    StageRun run(files, &codec);
    // With three threads the exception has to cross from a worker to the caller of Run with its
    // type intact.
    EXPECT_THROW(run.Go(threads, 60000), std::runtime_error);
  }
}

}  // namespace
}  // namespace vorn
