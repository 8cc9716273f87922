// zstd frames made by the zstd program at every kind of setting are found in files and remade
// byte for byte from their content and a record of at most half their size; frames that need a
// dictionary are passed over; damaged records and contents fail cleanly.
#include "filters/zstd/zstd_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "filters/deflate/find_rebuild.h"
#include "filters/deflate/rebuild_stream.h"
#include "filters/deflate/records.h"
#include "tests/support/tool_fixtures.h"
#include "tests/support/zstd_test_frames.h"

namespace vorn {
namespace {

using fixtures::ScratchDir;
using zstdtest::Bytes;
using zstdtest::Joined;
using zstdtest::Mixed;
using zstdtest::RepoText;
using zstdtest::Shape;
using zstdtest::ShapeOf;
using zstdtest::Skewed;

// A skippable frame of `n` payload bytes.
Bytes Skippable(size_t n) {
  // The payload repeats the first byte of zstd's magic, so a search meets a possible start at each
  // byte but no whole magic. The length field is filled in its low two bytes only, so `n` must
  // stay below 65536: 300 is stored as 2C 01, and the whole frame takes 308 bytes.
  Bytes f(8 + n, 0x28);
  const uint8_t head[8] = {0x5A, 0x2A, 0x4D, 0x18, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0};
  std::copy(head, head + 8, f.begin());
  return f;
}

// Every stream found is a frame of `file` that its record remakes exactly, with a record at
// most half the frame.
void ExpectRemade(const Bytes& file, const std::vector<DeflateStream>& found) {
  for (const DeflateStream& s : found) {
    EXPECT_EQ(s.label, kZstdContentName);
    EXPECT_EQ(s.byRecord, 1);
    // The number is written out instead of kZstdRecord, so a changed constant fails here.
    EXPECT_EQ(s.record[0], 2);
    EXPECT_LE(s.record.size(), s.length / 2);
    Bytes remade;
    // The assertion leaves only this helper, not the test that called it; it keeps a failed
    // rebuild from being compared.
    ASSERT_TRUE(RebuildStream(s.data, s.record.data(), s.record.size(), s.length, &remade, nullptr));
    EXPECT_TRUE(std::equal(remade.begin(), remade.end(), file.begin() + static_cast<ptrdiff_t>(s.offset)));
  }
}

TEST(ZstdFrames, FramesOfTheZstdProgramAreRemadeByteForByte) {
  ScratchDir dir;
  dir.Write("mixed", Mixed());
  dir.Write("runs", zstdtest::RunsAndNoise());
  struct Case {
    const char* name;
    const char* options;
    const char* input;
  };
  const Case cases[] = {
      {"level 1", "-1", "runs"},
      {"level 3 without checksum", "-3 --no-check", "mixed"},
      {"level 9", "-9", "mixed"},
      {"level 19", "-19", "mixed"},
      {"ultra 22", "--ultra -22", "mixed"},
      {"long window", "--long=24 -19", "runs"},
  };
  // Adds up the block and literal types of all the frames. The checks after the loop use it to
  // show that the settings really produced the rarer forms, since a case that remakes its frame
  // does not tell which forms it went through.
  Shape seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Run({"zstd"}, std::string("zstd -q -f ") + c.options + " " + c.input + " -o out.zst");
    const Bytes frame = dir.Read("out.zst");
    std::vector<DeflateStream> found;
    ASSERT_TRUE(FindRebuildStreams(frame.data(), frame.size(), 1024, &found, nullptr));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].offset, 0u);
    EXPECT_EQ(found[0].length, frame.size());
    EXPECT_EQ(found[0].data, dir.Read(c.input));
    ExpectRemade(frame, found);
    const Shape s = ShapeOf(frame);
    for (int i = 0; i < 3; ++i) seen.blocks[i] += s.blocks[i];
    for (int i = 0; i < 4; ++i) seen.literals[i] += s.literals[i];
    seen.repeatTables += s.repeatTables;
    // The zstd program writes a checksum unless told not to, so the option string alone decides
    // what is expected.
    EXPECT_EQ(s.checksum, std::string(c.options).find("--no-check") == std::string::npos);
  }
  EXPECT_GT(seen.blocks[0], 0) << "raw blocks";
  EXPECT_GT(seen.blocks[1], 0) << "RLE blocks";
  EXPECT_GT(seen.literals[0], 0) << "raw literals";
  EXPECT_GT(seen.literals[3], 0) << "treeless literals";
  EXPECT_GT(seen.repeatTables, 0) << "repeated sequence tables";
}

TEST(ZstdFrames, FramesBetweenOtherBytesAndSkippableFramesAreFoundInOrder) {
  ScratchDir dir;
  dir.Write("a", Skewed(90000, 3));
  dir.Write("b", Skewed(20000, 4));
  dir.Run({"zstd"}, "zstd -q -f -19 a -o a.zst && zstd -q -f -3 b -o b.zst");
  const Bytes a = dir.Read("a.zst"), b = dir.Read("b.zst");
  // The frame that follows begins with the same byte, which makes a run of 701; only its last
  // byte, at offset 700, starts a frame.
  const Bytes head(700, 0x28);  // bytes of the magic's first byte before the first frame
  // The two copies of `b` touch, so the second is found only if the search goes on exactly where
  // the first one ends.
  const Bytes file = Joined({head, a, Skippable(300), b, b, Bytes{'e', 'n', 'd'}});
  std::vector<DeflateStream> found;
  ASSERT_TRUE(FindRebuildStreams(file.data(), file.size(), 1024, &found, nullptr));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].offset, head.size());
  // 308 is the skippable frame: 8 bytes of header and 300 of payload.
  EXPECT_EQ(found[1].offset, head.size() + a.size() + 308);
  EXPECT_EQ(found[2].offset, found[1].offset + b.size());
  EXPECT_EQ(found[2].data, dir.Read("b"));
  ExpectRemade(file, found);

  // Their content together stays within a limit: a frame that would pass it is not reported.
  const uint64_t a_size = found[0].data.size(), b_size = found[1].data.size();
  // Taking `a` as 90000 bytes and `b` as 20000: 130000 holds all three frames, 110000 holds `a`
  // and the first `b`, and 109999 only `a`. At 89999 `a` is passed over and both copies of `b`
  // still fit, so one frame too large does not end the search. At 19999 nothing fits.
  for (const auto& [limit, frames] : {std::pair<uint64_t, size_t>{a_size + 2 * b_size, 3}, {a_size + b_size, 2},
                                      {a_size + b_size - 1, 1}, {a_size - 1, 2}, {b_size - 1, 0}}) {
    // `found` still holds the previous result here, so the count also shows that each call
    // replaces the list instead of adding to it.
    EXPECT_EQ(FindRebuildStreams(file.data(), file.size(), 1024, &found, nullptr, limit), frames != 0);
    EXPECT_EQ(found.size(), frames) << limit;
  }
}

TEST(ZstdFrames, FramesThatCannotOrNeedNotBeRemadeAreNotReported) {
  ScratchDir dir;
  // The dictionary trainer needs many small samples; the changing second argument keeps the files
  // from being one and the same.
  for (int i = 0; i < 40; ++i) dir.Write("s/" + std::to_string(i), testdata::Words(3000, 100 + i));
  dir.Write("repetitive", RepoText(60000));
  dir.Write("small", Skewed(900, 1));
  dir.Write("text", Skewed(50000, 6));
  dir.Run({"zstd"}, "zstd -q --train s/* -o dict && zstd -q -f -D dict s/7 -o dict.zst && "
                    "zstd -q -f -19 repetitive -o repetitive.zst && zstd -q -f -19 small -o small.zst && "
                    "zstd -q -f -19 text -o text.zst");
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes truncated = dir.Read("text.zst");
  // Ten bytes are more than the four of the checksum, so the cut reaches into what stands before
  // it and the end of the frame cannot be found.
  truncated.resize(truncated.size() - 10);
  Bytes wrong_checksum = dir.Read("text.zst");
  // The last byte belongs to the stored checksum. The headers and blocks stay whole, so a record
  // can still be made and it is the decompression that fails.
  wrong_checksum.back() ^= 1;
  // The files are turned away at different steps of ZstdFrameAt: the dictionary frame by the ID in
  // its header, the repetitive one by the size of its record, and the small one by its 900 bytes
  // of content against the 1024 asked for.
  const Case cases[] = {
      {"dictionary frame", dir.Read("dict.zst")},
      {"sequences more than half the frame", dir.Read("repetitive.zst")},
      {"content that fails its checksum", wrong_checksum},
      {"content below the smallest size", dir.Read("small.zst")},
      {"truncated frame", truncated},
      {"skippable frame alone", Skippable(5000)},
  };
  for (const Case& c : cases) {
    std::vector<DeflateStream> found;
    EXPECT_FALSE(FindRebuildStreams(c.file.data(), c.file.size(), 1024, &found, nullptr)) << c.name;
    EXPECT_TRUE(found.empty()) << c.name;
  }
}

// A frame pays for its record only when the record and the content packed come to less than
// the frame; streams of other records always pay.
TEST(ZstdFrames, OnlyFramesThatPackSmallerPay) {
  ScratchDir dir;
  dir.Write("text", RepoText(200000));
  // A window of 2^10 bytes lets matches reach back only 1 KiB, which keeps the sequences few and
  // the record within half the frame. Text of the same kind at level 19 is refused for its
  // sequences in the test above.
  dir.Run({"zstd"}, "zstd -q --fast=3 --zstd=wlog=10 text -o text.zst");
  const Bytes frame = dir.Read("text.zst");
  std::vector<DeflateStream> found;
  ASSERT_EQ(ZstdFrameAt(frame.data(), frame.size(), 0, 1024, &found, nullptr), frame.size());
  const DeflateStream& s = found[0];
  // What the packed content may take up, not counting the last byte: the two must come to strictly
  // less than the frame, so `room` itself already fails.
  const uint64_t room = s.length - s.record.size();
  EXPECT_TRUE(ZstdFramePays(s, 0));
  EXPECT_TRUE(ZstdFramePays(s, room - 1));
  EXPECT_FALSE(ZstdFramePays(s, room));
  EXPECT_FALSE(ZstdFramePays(s, s.data.size()));
  DeflateStream other;
  // The first byte names another kind of record, which settles the answer before any size is
  // compared, even with 1000 packed bytes against a length of 10.
  other.record = {kMszipRecord, kRecordVersion};
  other.length = 10;
  EXPECT_TRUE(ZstdFramePays(other, 1000));
}

// A valid frame of `content`, and its record.
struct Recorded {
  Bytes frame, content, record;
  // `bytes` is moved into `content` first, so the body uses the member. The check is an EXPECT
  // because a constructor cannot use ASSERT; on failure `record` stays empty, and the tests look
  // at that before they use it.
  Recorded(const std::string& options, Bytes bytes) : content(std::move(bytes)) {
    ScratchDir dir;
    dir.Write("in", content);
    dir.Run({"zstd"}, "zstd -q -f " + options + " in -o in.zst");
    frame = dir.Read("in.zst");
    std::vector<DeflateStream> found;
    EXPECT_EQ(ZstdFrameAt(frame.data(), frame.size(), 0, 1024, &found, nullptr), frame.size());
    if (!found.empty()) record = found[0].record;
  }
  bool Remakes(const Bytes& c, const Bytes& r, Bytes* out) const {
    return RebuildStream(c, r.data(), r.size(), frame.size(), out, nullptr);
  }
};

// Offset of the first block entry of a type in a record; every blob length is one byte or
// more, so the walk reads LEB128 lengths.
size_t FirstEntry(const Bytes& record, int wanted) {
  // Skips the kind, the version, the length byte and the frame header itself; a header of 6 bytes
  // puts the first block entry at 9. Frame headers have at most 18 bytes, so their length takes
  // one byte.
  size_t at = 3 + record[2];
  // Steps over one blob: seven bits of the length per byte, lowest first, until a byte without the
  // high bit. AC 02 gives 0x2C + 2 * 128 = 300.
  auto blob = [&] {
    uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t b = record.at(at++);
      n |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    at += n;
  };
  for (;;) {
    const int type = (record.at(at) >> 1) & 3;
    if (type == wanted) return at;
    EXPECT_EQ(record[at] & 1, 0) << "no block of type " << wanted;
    // An entry is the three bytes of the block header, then the repeated byte for type 1 or three
    // blobs for type 2: literals header, table description and sequences.
    at += 3;
    if (type == 1) ++at;
    if (type == 2) blob(), blob(), blob();
  }
}

TEST(ZstdFrames, DamagedRecordsAndContentsFailCleanly) {
  // Each part serves some of the cases: skewed bytes for Huffman-coded literals, the run for an
  // RLE block, and text for matches. As blocks hold at most 131072 bytes, a run of 300000 contains
  // a whole block wherever it starts.
  const Recorded r("-19", Joined({Skewed(100000, 5), Bytes(300000, 'z'), RepoText(20000)}));
  ASSERT_FALSE(r.record.empty());
  Bytes out;
  // The undamaged record must work first, or the failures below would prove nothing.
  ASSERT_TRUE(r.Remakes(r.content, r.record, &out));
  ASSERT_EQ(out, r.frame);
  const size_t block = FirstEntry(r.record, 2);
  const size_t rle = FirstEntry(r.record, 1);
  // The blob's length stands right after the three bytes of the block header and its content
  // begins at `block + 4`. With a literals header of 5 bytes, the length of the Huffman
  // description is at `block + 9`.
  const size_t literals = r.record[block + 3];  // length of the literals header
  ASSERT_EQ(r.record[block + 4] & 3, 2) << "Huffman-coded literals";
  const size_t table = block + 4 + literals;  // length of the Huffman description
  // Below 128 the length takes a single byte, so the edits can use `rec[table]` as the whole
  // number.
  ASSERT_LT(r.record[table], 128);

  struct Case {
    const char* name;
    std::function<void(Bytes&, Bytes&)> edit;
  };
  // The largest frame header has 18 bytes, hence 19. Setting the third header byte to 0x11 gives a
  // block size of at least 0x110000 >> 3 = 139264, above 131072. The edits of `c[0]` are sure to
  // hit a literal, since nothing comes before the first byte that a match could copy.
  const Case cases[] = {
      {"version 2", [](Bytes& rec, Bytes&) { rec[1] = 2; }},
      {"header length 0", [](Bytes& rec, Bytes&) { rec[2] = 0; }},
      {"header length 19", [](Bytes& rec, Bytes&) { rec[2] = 19; }},
      {"record cut short", [](Bytes& rec, Bytes&) { rec.erase(rec.end() - 5, rec.end()); }},
      {"record with a byte more", [](Bytes& rec, Bytes&) { rec.push_back(0); }},
      {"block of type 3", [&](Bytes& rec, Bytes&) { rec[block] |= 6; }},
      {"block larger than 128 KiB", [&](Bytes& rec, Bytes&) { rec[block + 2] = 0x11; }},
      {"literals header with a stray byte",
       [&](Bytes& rec, Bytes&) {
         // The length grows together with the inserted byte, so the record still parses and only
         // the literals header is wrong.
         ++rec[block + 3];
         rec.insert(rec.begin() + static_cast<ptrdiff_t>(table), 0);
       }},
      {"Huffman description with a stray byte",
       [&](Bytes& rec, Bytes&) {
         // The end is taken before the length is raised, as it depends on the old value.
         const size_t end = table + 1 + rec[table];
         ++rec[table];
         rec.insert(rec.begin() + static_cast<ptrdiff_t>(end), 0);
       }},
      {"treeless literals before any table",
       [&](Bytes& rec, Bytes&) {
         // Turns type 2 into type 3, which uses the table of an earlier block, and this is the
         // first compressed block. The description is removed and its length set to 0 afterwards,
         // because the erase still needs the old length.
         rec[block + 4] |= 3;
         rec.erase(rec.begin() + static_cast<ptrdiff_t>(table + 1),
                   rec.begin() + static_cast<ptrdiff_t>(table + 1 + rec[table]));
         rec[table] = 0;
       }},
      {"sequences section damaged", [&](Bytes& rec, Bytes&) { rec[table + 1 + rec[table] + 3] ^= 0x5A; }},
      {"literal above the table's last symbol", [](Bytes&, Bytes& c) { c[0] = 0xFF; }},
      {"literal of weight zero", [](Bytes&, Bytes& c) { c[0] = 0x01; }},
      {"content a byte short", [](Bytes&, Bytes& c) { c.pop_back(); }},
      {"content a byte long", [](Bytes&, Bytes& c) { c.push_back('z'); }},
      {"RLE block over unequal bytes", [&](Bytes& rec, Bytes&) { rec[rle + 3] = 'y'; }},
      {"checksum missing", [](Bytes& rec, Bytes&) { rec.erase(rec.end() - 4, rec.end()); }},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case, so that one edit never hides behind another.
    Bytes record = r.record, content = r.content;
    c.edit(record, content);
    EXPECT_FALSE(r.Remakes(content, record, &out)) << c.name;
  }
  // The record and content are whole here; only the expected size is wrong, and below it the
  // cancel flag is already set.
  EXPECT_FALSE(RebuildStream(r.content, r.record.data(), r.record.size(), r.frame.size() - 1, &out, nullptr));
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(RebuildStream(r.content, r.record.data(), r.record.size(), r.frame.size(), &out, &cancel));
}

TEST(ZstdFrames, AHeaderWithoutContentSizeIsAccepted) {
  ScratchDir dir;
  dir.Write("in", Skewed(40000, 7));
  // Through a pipe the program cannot know the size of its input, so the header leaves it out.
  dir.Run({"zstd"}, "cat in | zstd -q -5 > in.zst");
  const Bytes frame = dir.Read("in.zst");
  ZSTD_frameHeader header;
  ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  EXPECT_EQ(header.frameContentSize, ZSTD_CONTENTSIZE_UNKNOWN);
  std::vector<DeflateStream> found;
  EXPECT_EQ(ZstdFrameAt(frame.data(), frame.size(), 0, 1024, &found, nullptr), frame.size());
}

// Random damage to records and contents: every rebuild ends, without a fault under the
// sanitizers; one that succeeds wrote exactly the expected number of bytes.
TEST(ZstdFrames, MutatedRecordsNeverFault) {
  const Recorded r("-12 --no-check", Joined({Skewed(140000, 6), RepoText(10000)}));
  ASSERT_FALSE(r.record.empty());
  // The fixed seed gives the same damage in each run, so a failing round can be repeated.
  std::mt19937 rng(25);
  Bytes out;
  for (int round = 0; round < 200; ++round) {
    Bytes record = r.record, content = r.content;
    // Edits to the record begin at byte 2: the kind and version stay, and the damage reaches the
    // parsing behind them.
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0:
          // XOR with 1 to 255 is sure to change the byte, while the plain overwrite in the next
          // case may hit the same value.
          record[2 + rng() % (record.size() - 2)] ^= static_cast<uint8_t>(1 + rng() % 255);
          break;
        case 1:
          record[2 + rng() % (record.size() - 2)] = static_cast<uint8_t>(rng());
          break;
        case 2:
          record.resize(2 + rng() % (record.size() - 2));
          break;
        default:
          content[rng() % content.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
    }
    // Damage may go unnoticed, for example a changed content byte inside a raw block, which is
    // simply copied. The output may then differ from the frame, so only its size is checked.
    if (r.Remakes(content, record, &out)) {
      EXPECT_EQ(out.size(), r.frame.size());
    }
  }
}

}  // namespace
}  // namespace vorn
