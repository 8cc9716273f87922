/*
 * Builds a fixed set of archive plans, each aimed at a different corner of the container format.
 * Small helpers make entries, streams and recipe segments, and one function per shape wires them
 * together by index into the plan's entries, so the order of an entry list matters. No shape fills
 * contents or stored, so BuildArchive makes up text to the planned sizes.
 */
#include "tests/support/archive_shapes.h"

#include "core/codec.h"
#include "core/format/container.h"
#include "tests/support/test_data.h"

namespace vorn::testing {

namespace {

Entry File(const std::string& name, uint64_t size, uint8_t file_class = kClassText) {
  Entry e;
  e.name = name;
  e.size = size;
  e.mtime = 1700000000123456789;
  e.file_class = file_class;
  return e;
}

Entry Folder(const std::string& name, int32_t mode, int64_t mtime) {
  Entry e;
  e.name = name;
  e.directory = true;
  e.mode = mode;
  e.mtime = mtime;
  return e;
}

Entry Link(const std::string& name, const std::string& target) {
  Entry e;
  e.name = name;
  e.link = target;
  e.mode = 0777;
  return e;
}

StreamReport Stream(std::vector<uint32_t> files, uint8_t file_class = kClassText, uint8_t filter = 0) {
  StreamReport s;
  s.files = std::move(files);
  s.file_class = file_class;
  s.filter = filter;
  return s;
}

// Kind 0 is a plain copy and sets no flag; 1 carries deflate parameters, 2 is preflate, 3
// continues, 4 goes by record and 5 joins several parts. The part field takes the first index
// given, and kind 5 keeps the whole list as well.
RecipeSegment Segment(int kind, uint64_t length, std::vector<uint32_t> parts = {}, uint64_t record = 0) {
  RecipeSegment s;
  s.length = length;
  s.record_size = record;
  s.continuation = kind == 3;
  s.stream = kind == 1 || kind == 2 || kind == 4 || kind == 5;
  s.preflate = kind == 2;
  s.by_record = kind == 4 || kind == 5;
  if (kind == 5) s.parts = parts;
  if (!parts.empty()) s.part = parts[0];
  if (kind == 1) s.params = DeflateParams{9, 7, 12, 0};
  return s;
}

ArchivePlan Empty() {
  ArchivePlan s;
  s.name = "empty archive";
  return s;
}

ArchivePlan FoldersOnly() {
  ArchivePlan s;
  s.name = "folders only";
  s.tier = 0;
  // Covers a mode of -1, times at and below zero, and a mode with all twelve permission bits set.
  // With no streams, the archive has no blocks.
  s.entries = {Folder("a", 0755, 0), Folder("a/b", -1, -1), Folder("a/b/c", 0700, -1234567890123),
               Folder("z", 07777, 1)};
  return s;
}

ArchivePlan Links() {
  ArchivePlan s;
  s.name = "links and empty files";
  s.tier = 3;
  s.codec = "store";
  s.tables_codec = kCodecBsc;
  s.end_method = kCodecBsc;
  // Stream 0 names entry 3, the 300-byte file. The folder, both links and the empty file belong to
  // no stream, and the last link has a target of 4096 characters.
  s.entries = {Folder("d", 0750, 5), Link("d/up", "../f"), File("d/empty", 0), File("f", 300),
               Link("deep", std::string(4096, 'x'))};
  s.streams = {Stream({3})};
  return s;
}

ArchivePlan Duplicates() {
  ArchivePlan s;
  s.name = "duplicates";
  s.codec = "zstd-3";
  s.entries = {File("a", 5000), File("b", 5000), File("c", 70, kClassCode), File("d", 70), File("e", 5000)};
  // Duplicates point at the first entry with their content, and the stream lists just those
  // originals: 5000 + 70 = 5070 bytes stored for five files.
  s.entries[1].duplicate_of = 0;
  s.entries[3].duplicate_of = 2;
  s.entries[4].duplicate_of = 0;
  s.streams = {Stream({0, 2})};
  return s;
}

// A rebuilt file made of every segment kind, a second one made of copies only, and a
// duplicate of the first.
ArchivePlan Parts() {
  ArchivePlan s;
  s.name = "parts with recipes";
  s.codec = "zstd-1";
  s.block_size = 64;
  // Segments of r: copy 10, deflate p1 30, continue 5, copy 4, preflate p2 (6) 20,
  // by record p3 (7) 12, joined p4+p5 (3) 9, copy 2.
  const uint64_t r_size = 10 + 30 + 5 + 4 + 20 + 12 + 9 + 2, skeleton = 10 + 4 + 6 + 7 + 3 + 2;
  // The rebuilt file is 92 bytes and its skeleton 32: the copies give 10 + 4 + 2, the records 6 +
  // 7 + 3, while the deflate and continuation segments add nothing. Changing a segment means
  // changing both sums.
  s.entries = {File("n", 200),      File("r.zip", r_size), File("r2.bin", 33), File("dup.zip", r_size),
               File("r.zip.parts/skeleton", skeleton), File("r.zip.parts/1", 40), File("r.zip.parts/2", 25), File("r.zip.parts/3", 12),
               File("r.zip.parts/4", 5), File("r.zip.parts/5", 6), File("r2.bin.parts/skeleton", 33)};
  s.entries[1].rebuilt = true;
  s.entries[2].rebuilt = true;
  s.entries[3].duplicate_of = 1;
  for (size_t i = 4; i < s.entries.size(); ++i) s.entries[i].part = true;
  Recipe r;
  r.target = 1;
  r.skeleton = 4;
  r.crc = 0xDEADBEEF;
  // The numbers in braces are entry indices, so inserting an entry above would make the segments
  // refer to the wrong parts.
  r.segments = {Segment(0, 10), Segment(1, 30, {5}),       Segment(3, 5),  Segment(0, 4),
                Segment(2, 20, {6}, 6), Segment(4, 12, {7}, 7), Segment(5, 9, {8, 9}, 3), Segment(0, 2)};
  Recipe r2;
  r2.target = 2;
  r2.skeleton = 10;
  r2.crc = 7;
  r2.segments = {Segment(0, 30), Segment(0, 3)};
  s.recipes = {r, r2};
  // Rebuilt files and the duplicate are left out; their skeletons and parts are stored instead.
  // The first stream is 200 + 32 + 33 = 265 bytes, which makes five blocks of at most 64, and the
  // second is 88 bytes in two.
  s.streams = {Stream({0, 4, 10}), Stream({5, 6, 7, 8, 9}, kClassCompressed)};
  return s;
}

ArchivePlan Filtered() {
  ArchivePlan s;
  s.name = "filtered streams";
  s.codec = "lzma-1";
  s.block_size = 3000;
  s.entries = {File("book.xlsx", 1000, kClassBinary), File("sheet.xlsx", 10), File("photo.jpg", 9000, kClassMedia),
               File("x.exe", 4000, kClassExecutable)};
  s.streams = {Stream({0, 1}, kClassBinary, 12), Stream({2}, kClassMedia, 13), Stream({3}, kClassExecutable, 2)};
  // Filters 12 and 13 take their stored length from here: 1001 + 4136 = 5137 bytes and 7000 bytes,
  // so two and three blocks of at most 3000. The third stream has filter 2 and uses its entry's
  // 4000 bytes.
  s.streams[0].filtered_sizes = {1001, 10 * 4 + 4096};
  s.streams[1].filtered_sizes = {7000};
  return s;
}

ArchivePlan Many() {
  ArchivePlan s;
  s.name = "many streams and blocks";
  s.codec = "zstd-3";
  s.block_size = 4096;
  s.tier = 2;
  s.tables_codec = kCodecZstd;
  s.end_method = kCodecZstd;
  s.entries.push_back(Folder("src", 0755, 1600000000000000000));
  for (uint32_t i = 0; i < 60; ++i) {
    // The remainder spreads the sizes between 1 and 20000, and the added 1 keeps a file from being
    // empty: file 1 gets 7920 bytes, file 3 gets 3758.
    Entry e = File("src/file" + std::to_string(i) + ".txt", (i * 7919) % 20000 + 1, static_cast<uint8_t>(i % 6));
    e.mode = i % 3 ? 0644 : -1;
    e.mtime = 1600000000000000000 + i * 1000003;
    s.entries.push_back(e);
  }
  for (uint32_t st = 0; st < 12; ++st) {
    std::vector<uint32_t> files;
    // Deals the files out in steps of twelve, five to a stream; the added 1 skips the folder at
    // index 0, so stream 0 holds entries 1, 13, 25, 37 and 49. As 12 is a multiple of 6, the files
    // share their stream's class. Filters stay within 0 to 11, below the two that need filtered
    // sizes.
    for (uint32_t i = st; i < 60; i += 12) files.push_back(i + 1);
    s.streams.push_back(Stream(files, static_cast<uint8_t>(st % 6), static_cast<uint8_t>(st % 12)));
  }
  return s;
}

ArchivePlan ExplicitPadded() {
  ArchivePlan s;
  s.name = "explicit codec, padded sizes";
  s.tier = kExplicitCodecTier;
  s.codec = "zstd-5";
  s.padded = true;
  s.block_size = 10000;
  s.end_method = kCodecLzma;
  // The first file spans three blocks of 10000, 10000 and 5000 bytes, and the second is a one-byte
  // block.
  s.entries = {File("one", 25000), File("two", 1)};
  s.streams = {Stream({0}), Stream({1})};
  return s;
}

ArchivePlan RealFiles() {
  ArchivePlan s;
  s.name = "real files";
  s.codec = "zstd-3";
  s.block_size = 256 * 1024;
  s.tables_codec = kCodecLzma;
  s.end_method = kCodecZstd;
  s.entries = {Folder("samples", 0755, 1)};
  std::vector<uint32_t> files;
  for (const auto& sample : testdata::Samples()) {
    // The index is taken before the push, when the size of the list is still the new entry's
    // position. A sample passes on its name and size, not its bytes.
    files.push_back(static_cast<uint32_t>(s.entries.size()));
    s.entries.push_back(File("samples/" + sample.name, sample.bytes.size(), kClassBinary));
  }
  s.streams = {Stream(files, kClassBinary)};
  return s;
}

}  // namespace

// Starts from a full copy, so contents and stored bytes also come from the model plan. Where those
// are filled, the parsed entries and streams must be in the same order as the model's.
ArchivePlan FromParsed(const Parsed& parsed, const ArchivePlan& like) {
  ArchivePlan s = like;
  s.tier = parsed.tier;
  s.entries = parsed.entries;
  s.recipes = parsed.recipes;
  s.streams = parsed.streams;
  return s;
}

std::vector<ArchivePlan> Shapes() {
  return {Empty(), FoldersOnly(), Links(), Duplicates(), Parts(), Filtered(), Many(), ExplicitPadded(), RealFiles()};
}

}  // namespace vorn::testing
