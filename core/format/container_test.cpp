// The container's writers and reader: round trips over archive shapes, the reader's message
// for each kind of damage, the fallback to the copy in the end record, and the listing.
#include <gtest/gtest.h>

#include <cstring>

#include "core/codec.h"
#include "core/crc32c.h"
#include "core/format/archive_reader.h"
#include "core/format/container.h"
#include "core/format/table_reader.h"
#include "core/memory_io.h"
#include "core/varint.h"
#include "tests/support/archive_shapes.h"

namespace vorn {
namespace {

using namespace std::string_literals;

using testing::ArchivePlan;
using testing::BuildArchive;
using testing::FromParsed;
using testing::Shapes;

// Expected when the front carries a version number this reader does not know and the copy fails
// its check as well: from the bytes alone, a flipped version byte and a real later format look the
// same.
const char* const kDamagedOrLater = "the archive is damaged (or comes from a later Avelor)";
// Stands for several faults of the end record: a bad offset, a CRC mismatch, impossible lengths
// and block positions outside the archive. Faults that come with a message of their own, such as
// an unknown codec, are expected under that message instead.
const char* const kCopyDamaged = "the copy of the header is damaged";

// Hand-assembled bytes.
struct Bytes {
  // Public, because the builders below compute CRCs over what has been gathered so far and the
  // tests take the finished vector out with `.v`.
  std::vector<uint8_t> v;
  // Like the other appenders it returns the object itself, so one expression starting from a
  // temporary `Bytes()` can spell out a whole table in file order. The temporary lives until the
  // end of the full expression, long enough to be passed on as an argument.
  Bytes& B(uint8_t b) {
    v.push_back(b);
    return *this;
  }
  Bytes& L(uint64_t x) {
    // The shortest form, so the number of bytes depends on the value: 3 takes one byte, 300 takes
    // two. Positions that tests compute by hand rest on this.
    PutVarint(&v, x);
    return *this;
  }
  Bytes& U32(uint32_t x) {
    PutFixed(&v, x, 4);
    return *this;
  }
  // Takes a std::string, so a plain literal ends at its first zero byte. Data that contains zeros
  // has to be written with the `s` suffix, as in "\0\0\0"s, or it arrives empty.
  Bytes& Raw(const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  // The length goes in front as LEB128. To claim a length that the data does not have, call L and
  // Raw separately, as the "name beyond the bytes" case does with L(200) and three letters.
  Bytes& S(const std::string& s) { return L(s.size()).Raw(s); }
  // Copies the bytes without a length prefix. `b` must be another object, because inserting a
  // vector's own range into itself is undefined.
  Bytes& Add(const Bytes& b) {
    v.insert(v.end(), b.v.begin(), b.v.end());
    return *this;
  }
  // Entries: a file (flags, name, mtime 0, size, class 0), a folder, a part.
  Bytes& File(const std::string& name, uint64_t size, uint8_t flags = 0) { return B(flags).S(name).L(0).L(size).B(0); }
  // Flags byte 1, name and mtime 0. An entry of this kind ends there: no size or class byte
  // follows, unlike in File.
  Bytes& Folder(const std::string& name) { return B(1).S(name).L(0); }
  // A store block of stream s holding `data`.
  Bytes& Block(uint64_t s, const std::string& data) {
    // Stored data is its own packed form, so the raw and the packed size are the same number and
    // the CRC of the raw bytes is also that of the bytes that follow. Cases that need sizes in
    // disagreement spell out the head by hand.
    return B(kCodecStore).L(s).L(data.size()).L(data.size()).U32(Crc32c(data.data(), data.size())).Raw(data);
  }
};

// "VORN", version 1, flags 0, tier 1, the tables, their CRC and whatever follows.
std::vector<uint8_t> Front(const Bytes& tables, const Bytes& tail = Bytes().B(kEndByte)) {
  Bytes b;
  b.Raw("VORN").B(1).B(0).B(1).Add(tables);
  // The CRC is taken before the tail is added, over the 7 header bytes and the tables. Since it is
  // right even for broken tables, the message a case gets comes from the tables and not from a
  // checksum mismatch.
  b.U32(Crc32c(b.v.data(), b.v.size()));
  return b.Add(tail).v;
}

// A packed front: the header with flags 2, codec, lengths, payload and CRC.
std::vector<uint8_t> PackedFront(uint8_t codec, uint64_t raw, const std::string& payload, const Bytes& tail) {
  Bytes b;
  // S supplies the payload length and the payload. `raw` is written as given and need not agree
  // with the payload, which lets the cases claim impossible decoded lengths under a correct CRC.
  b.Raw("VORN").B(1).B(2).B(1).B(codec).L(raw).S(payload);
  b.U32(Crc32c(b.v.data(), b.v.size()));
  return b.Add(tail).v;
}

// Turns bytes into a string, both for readable comparisons and to feed a vector back into
// Bytes::Raw. Zero bytes survive, since the string is built from a range.
std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Tables of one file "f" of 3 bytes in one stream.
Bytes OneFile() { return Bytes().L(1).File("f", 3).L(0).L(1).B(0).B(0).L(1).L(0); }

// Reads the front alone. With Parse, a fault at the front could be hidden by the copy or have its
// message replaced, so the tests of front messages go through here.
bool OpenFront(const std::vector<uint8_t>& bytes, std::string* error) {
  MemoryArchive archive(bytes);
  Parsed parsed;
  return ParseFront(archive, &parsed, error);
}

// The full way in: the front first, then the copy in the end record when the front cannot be used.
// Which of the two was read shows in `parsed->from_copy`.
bool Open(const std::vector<uint8_t>& bytes, Parsed* parsed, std::string* error) {
  MemoryArchive archive(bytes);
  return Parse(archive, parsed, error);
}

std::vector<uint8_t> BuildOrDie(const ArchivePlan& shape) {
  std::vector<uint8_t> bytes;
  std::string error;
  // A failed build is recorded as a test failure but does not stop the test: EXPECT_TRUE goes on,
  // and the caller receives whatever `bytes` holds at that point.
  EXPECT_TRUE(BuildArchive(shape, &bytes, &error)) << shape.name << ": " << error;
  return bytes;
}

// Returns a copy, so a test can change the plan without touching what other tests see. The names
// are matched exactly; a shape renamed in the support code shows up here as a failure.
ArchivePlan ShapeNamed(const std::string& name) {
  for (const ArchivePlan& s : Shapes())
    if (s.name == name) return s;
  ADD_FAILURE() << "no shape " << name;
  // An empty plan keeps the caller running after the recorded failure; later failures in the same
  // test may be consequences of it.
  return ArchivePlan();
}

// Recomputes the trailer's CRC after the end record was changed.
void Reseal(std::vector<uint8_t>* archive) {
  // The trailer must be in place with an offset inside the archive, because the extent of the
  // record comes from it. In an archive of 100 bytes with the end record at 60, the CRC covers the
  // 24 bytes 60 to 83 and goes to 92 to 95, just before the four magic bytes.
  size_t size = archive->size();
  uint64_t at = GetFixed(archive->data() + size - kTrailerSize, 8);
  uint32_t crc = Crc32c(archive->data() + at, size - kTrailerSize - at);
  std::memcpy(archive->data() + size - 8, &crc, 4);
}

// Position of the end record, from the trailer.
size_t EndRecordAt(const std::vector<uint8_t>& archive) {
  // Trusts the offset field as it stands, so call it on an intact archive, before the trailer is
  // changed.
  return GetFixed(archive.data() + archive.size() - kTrailerSize, 8);
}

void ExpectSameBlocks(const std::vector<Record>& a, const std::vector<Record>& b) {
  // An ASSERT in a helper returns from the helper and not from the calling test. Here it keeps the
  // loop from indexing past the shorter list.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].codec, b[i].codec);
    EXPECT_EQ(a[i].stream, b[i].stream);
    EXPECT_EQ(a[i].offset, b[i].offset);
    EXPECT_EQ(a[i].raw_size, b[i].raw_size);
    EXPECT_EQ(a[i].crc, b[i].crc);
    EXPECT_EQ(a[i].position, b[i].position);
    EXPECT_EQ(a[i].packed_size, b[i].packed_size);
  }
}

// Reads each shape twice, from the front and from the copy, and rebuilds the archive from either
// reading. Byte equality with the first build shows that both readings keep everything the writer
// needs, and that writing the same content twice gives the same bytes.
TEST(ContainerRoundTrip, WriteReadWriteGivesTheSameBytes) {
  for (const ArchivePlan& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    std::vector<uint8_t> bytes = BuildOrDie(shape);
    MemoryArchive archive(bytes);
    Parsed front, copy;
    std::string error;
    ASSERT_TRUE(ParseFront(archive, &front, &error)) << error;
    ASSERT_TRUE(ParseCopy(archive, &copy, &error)) << error;
    EXPECT_FALSE(front.from_copy);
    EXPECT_TRUE(copy.from_copy);
    EXPECT_EQ(front.tier, shape.tier);
    // Front and copy describe the same blocks by different means: the front's records are met
    // while walking the archive, the copy's are rows of a table that states the positions. Both
    // have to arrive at equal values.
    ExpectSameBlocks(front.blocks, copy.blocks);

    std::vector<uint8_t> again, from_copy;
    ASSERT_TRUE(BuildArchive(FromParsed(front, shape), &again, &error)) << error;
    ASSERT_TRUE(BuildArchive(FromParsed(copy, shape), &from_copy, &error)) << error;
    // Comparing inside EXPECT_TRUE reports a mismatch without printing the contents of two
    // archives.
    EXPECT_TRUE(again == bytes);
    EXPECT_TRUE(from_copy == bytes);

    // The blocks lie where the records say, and every stream is covered exactly.
    for (const Record& r : front.blocks) {
      // Decode gets a bare pointer and a length, so the range has to be known to lie inside the
      // archive before the call below reads it.
      ASSERT_LE(r.position + r.packed_size, bytes.size());
      std::vector<uint8_t> raw(r.raw_size);
      ASSERT_TRUE(DecoderFor(r.codec)->Decode(bytes.data() + r.position, r.packed_size, raw.data(), raw.size(), nullptr));
      // The recorded CRC belongs to the raw bytes, so it can be checked only after decoding.
      EXPECT_EQ(Crc32c(raw.data(), raw.size()), r.crc);
    }
    uint64_t input = 0;
    // Parts count as nothing because they hold content of rebuilt files, whose own sizes are
    // already in the sum. Duplicates do count with their full size, although they lie in no
    // stream.
    for (const Entry& e : shape.entries) input += e.part ? 0 : e.size;
    EXPECT_EQ(front.input_bytes, input);
  }
}

TEST(ContainerRoundTrip, FieldsReadBackAsWritten) {
  Parsed parsed;
  std::string error;
  ASSERT_TRUE(Open(BuildOrDie(ShapeNamed("folders only")), &parsed, &error)) << error;
  ASSERT_EQ(parsed.entries.size(), 4u);
  // An entry may have no permissions; -1 marks that, and lies outside the range an archive can
  // store. The mtime of -1 next to it is an ordinary negative time and must not be taken for a
  // missing one.
  EXPECT_EQ(parsed.entries[1].mode, -1);
  EXPECT_EQ(parsed.entries[1].mtime, -1);
  EXPECT_EQ(parsed.entries[2].mtime, -1234567890123);
  // 07777 is 4095, the largest value accepted: the damage cases show 4096 refused.
  EXPECT_EQ(parsed.entries[3].mode, 07777);
  for (const Entry& e : parsed.entries) EXPECT_EQ(e.class_source, kSourceScan);

  ASSERT_TRUE(Open(BuildOrDie(ShapeNamed("parts with recipes")), &parsed, &error)) << error;
  ASSERT_EQ(parsed.recipes.size(), 2u);
  const std::vector<RecipeSegment>& segs = parsed.recipes[0].segments;
  ASSERT_EQ(segs.size(), 8u);
  EXPECT_EQ(segs[1].params.level, 9);
  EXPECT_EQ(segs[1].params.mem_level, 7);
  EXPECT_EQ(segs[1].params.window_bits, 12);
  EXPECT_EQ(segs[4].params.level, 6);  // segments without parameters get the defaults
  EXPECT_EQ(segs[4].params.window_bits, 15);
  // This segment takes its content from a list of parts. `parts` holds the entry numbers in order,
  // and `part` repeats the first of them, here 8.
  EXPECT_TRUE(segs[6].by_record && segs[6].stream);
  EXPECT_EQ(segs[6].parts, (std::vector<uint32_t>{8, 9}));
  EXPECT_EQ(segs[6].part, 8u);
  // The top bit is set in this value, so a reader that went through a signed or shorter type would
  // give something else.
  EXPECT_EQ(parsed.recipes[0].crc, 0xDEADBEEFu);
  EXPECT_EQ(parsed.entries[3].duplicate_of, 1u);

  ASSERT_TRUE(Open(BuildOrDie(ShapeNamed("filtered streams")), &parsed, &error)) << error;
  // For a filtered stream the raw size is the sum of the filtered sizes, not of the file sizes.
  // Here that is 1001 + 4136 = 5137, the number that the block of this stream has to cover in the
  // writer test further down.
  EXPECT_EQ(parsed.streams[0].raw_size, 1001u + 4136u);
  EXPECT_EQ(parsed.streams[1].raw_size, 7000u);
  EXPECT_EQ(parsed.streams[2].raw_size, 4000u);
}

TEST(ContainerRoundTrip, PaddedPackedSizesReadAsShortest) {
  ArchivePlan shape = ShapeNamed("explicit codec, padded sizes");
  std::vector<uint8_t> padded = BuildOrDie(shape);
  // The only difference between the two builds, so whatever differs between the archives comes
  // from the form of the packed sizes.
  shape.padded = false;
  std::vector<uint8_t> shortest = BuildOrDie(shape);
  Parsed a, b;
  std::string error;
  ASSERT_TRUE(Open(padded, &a, &error)) << error;
  ASSERT_TRUE(Open(shortest, &b, &error)) << error;
  ASSERT_EQ(a.blocks.size(), b.blocks.size());
  ASSERT_GE(a.blocks.size(), 3u);
  for (size_t i = 0; i < a.blocks.size(); ++i) {
    EXPECT_EQ(a.blocks[i].packed_size, b.blocks[i].packed_size);
    EXPECT_EQ(a.blocks[i].crc, b.blocks[i].crc);
    // Padding makes each head longer and the shifts add up along the archive. With packed sizes of
    // 300, which take two bytes in the shortest form and nine when padded, the first block's data
    // would lie 7 bytes later and the second's 14.
    EXPECT_GT(a.blocks[i].position, b.blocks[i].position);
  }
}

// Tables packed by each codec that the writer may use: those with a decoder open from the
// front and from the copy; a codec without one takes the reader's path for an unknown codec.
TEST(ContainerRoundTrip, PackedTablesByEachCodec) {
  for (uint8_t id : {kCodecBsc, kCodecZstd, kCodecLzma, kCodecTables}) {
    SCOPED_TRACE(CodecIdName(id));
    ArchivePlan shape = ShapeNamed("parts with recipes");
    // Sets the codec of the header tables and that of the end record together, so one build goes
    // through both packed paths.
    shape.tables_codec = shape.end_method = id;
    std::vector<uint8_t> bytes;
    std::string error;
    // Which decoders exist can differ between builds of the program. Without one, the writer must
    // refuse and the reader must report a newer version; the three payload bytes are never
    // decoded, so their content does not matter.
    if (!DecoderFor(id)) {
      EXPECT_FALSE(BuildArchive(shape, &bytes, &error));
      std::string message;
      EXPECT_FALSE(OpenFront(PackedFront(id, 3, "abc", Bytes().B(kEndByte)), &message));
      EXPECT_EQ(message, kNewerVersionError);
      continue;
    }
    ASSERT_TRUE(BuildArchive(shape, &bytes, &error)) << error;
    EXPECT_EQ(bytes[5], kPackedTablesFlag);
    // In a packed front the codec byte takes the place where a plain header has its entries table,
    // directly after the 7 header bytes.
    EXPECT_EQ(bytes[kHeaderBytes], id);
    EXPECT_EQ(bytes[EndRecordAt(bytes)], id);
    Parsed front, copy;
    MemoryArchive archive(bytes);
    ASSERT_TRUE(ParseFront(archive, &front, &error)) << error;
    ASSERT_TRUE(ParseCopy(archive, &copy, &error)) << error;
    ExpectSameBlocks(front.blocks, copy.blocks);
    std::vector<uint8_t> again;
    // Rebuilt from the copy, whose header bytes carry flags 2 and the packed CRC. An equal archive
    // shows that these came through along with the tables.
    ASSERT_TRUE(BuildArchive(FromParsed(copy, shape), &again, &error)) << error;
    EXPECT_TRUE(again == bytes);
  }
}

TEST(ContainerRoundTrip, EmptyArchiveLayout) {
  std::vector<uint8_t> bytes = BuildOrDie(ShapeNamed("empty archive"));
  Bytes front;
  front.Raw("VORN").B(1).B(0).B(1).L(0).L(0).L(0);
  // A statement of its own, because the CRC has to be computed over `front.v` after the chain
  // above has filled it. The result is 7 header bytes, three zero counts, 4 CRC bytes and the end
  // byte, 15 in all, so the end record of an empty archive starts at 15.
  front.U32(Crc32c(front.v.data(), front.v.size())).B(kEndByte);
  // Guards the std::equal below, which reads as many bytes of the archive as `front` has without
  // checking that they exist.
  ASSERT_GT(bytes.size(), front.v.size() + kTrailerSize);
  EXPECT_TRUE(std::equal(front.v.begin(), front.v.end(), bytes.begin()));
  EXPECT_EQ(EndRecordAt(bytes), front.v.size());
  EXPECT_EQ(Text(std::vector<uint8_t>(bytes.end() - 4, bytes.end())), "VORT");
}

// A source the system cannot read: the message gives the reason, never "not an archive".
class UnreadableSource : public ArchiveSource {
 public:
  // Well above the trailer size, so the source is not turned down as too short before a read is
  // tried.
  uint64_t Size() const override { return 5000; }
  bool ReadAt(uint64_t, uint8_t*, size_t) override { return false; }
  // The text is put directly behind "cannot read the archive", hence the leading space.
  // FailingSource further down does not override this function, and its message ends without a
  // reason.
  std::string ReadFailure() const override { return " (Input/output error)"; }
};

TEST(Container, ReadErrorsAreNotDamage) {
  UnreadableSource source;
  ArchiveInfo info;
  std::string error;
  EXPECT_FALSE(List(source, &info, &error));
  EXPECT_EQ(error, "cannot read the archive (Input/output error)");
}

struct DamageCase {
  // Printed with a failing expectation, as the cases run in one loop and would otherwise look
  // alike.
  const char* what;
  std::vector<uint8_t> bytes;
  // Compared for equality, so a change of wording in the reader has to be followed here. Messages
  // that quote an entry name contain the name from the case's own bytes.
  std::string message;
};

// The header bytes and the entries table.
std::vector<DamageCase> HeaderAndEntryDamage() {
  // The cases with counts such as 2^62 ask for more than a message: a reader that reserved memory
  // for the claimed count before comparing it with the bytes left would fail on the allocation and
  // not get as far as "truncated".
  const std::string newer = kNewerVersionError, test = kTestVersionError, trunc = kTruncatedError;
  auto entries = [](const Bytes& e) { return Bytes().Add(e).L(0).L(0); };  // no recipes, no streams
  // The flag bits as the cases use them: 1 folder, 2 duplicate (the number of the original
  // follows), 4 part, 8 rebuilt, 16 permissions follow, 32 link with its target. So 33 is a folder
  // that is also a link, and 10 a rebuilt duplicate. "cut link" is assembled without Front on
  // purpose of length: the target claims 9 bytes and has 2, and two table counts, a CRC and an end
  // byte would supply exactly the missing 7.
  return {

      {"empty file", {}, kNotArchiveError},
      {"short magic", Bytes().Raw("VOR").v, kNotArchiveError},
      {"other magic", Bytes().Raw("VORM").B(1).B(0).B(1).v, kNotArchiveError},
      {"no version", Bytes().Raw("VORN").v, trunc},
      {"test version", Bytes().Raw("VORN").B(7).B(0).B(1).v, test},
      {"version 2", Bytes().Raw("VORN").B(2).B(0).B(1).v, newer},
      {"no flags", Bytes().Raw("VORN").B(1).v, trunc},
      {"flags 3", Bytes().Raw("VORN").B(1).B(3).B(1).v, newer},
      {"flags 1", Bytes().Raw("VORN").B(1).B(1).B(1).v, newer},
      {"no tier", Bytes().Raw("VORN").B(1).B(0).v, trunc},
      {"no tables", Bytes().Raw("VORN").B(1).B(0).B(1).v, trunc},
      // Entries.
      {"entry count beyond the bytes", Front(entries(Bytes().L(50).Folder("a"))), trunc},
      {"entry count 2^62", Front(entries(Bytes().L(1ull << 62).Folder("a"))), trunc},
      {"stream count 2^40", Front(Bytes().L(0).L(0).L(1ull << 40)), trunc},
      {"segment count 2^50",
       Front(Bytes().L(2).File("r", 4, 8).File("s", 4, 4).L(1).L(0).L(1).U32(0).L(1ull << 50).B(0).L(4).L(0)), trunc},
      {"joined of 2^40 parts",
       Front(Bytes().L(3).File("r", 8, 8).File("s", 1, 4).File("p", 6, 4).L(1).L(0).L(1).U32(0).L(1).B(5)
                 .L(1ull << 40).L(2).L(1).L(8).L(0)),
       "bad recipe"},
      {"entry flags 64", Front(entries(Bytes().L(1).B(64).S("a").L(0))), newer},
      {"folder link", Front(entries(Bytes().L(1).B(33).S("a").L(0).L(1).Raw("b"))), "bad entry flags"},
      {"part folder", Front(entries(Bytes().L(1).B(5).S("a").L(0))), "bad entry flags"},
      {"rebuilt duplicate", Front(entries(Bytes().L(1).File("a", 1, 10))), "bad entry flags"},
      {"file after part", Front(entries(Bytes().L(2).File("p", 1, 4).File("a", 1))), "bad entry flags"},
      {"dotdot name", Front(entries(Bytes().L(1).Folder("a/../b"))), "unsafe name in archive: a/../b"},
      {"absolute name", Front(entries(Bytes().L(1).Folder("/etc"))), "unsafe name in archive: /etc"},
      {"name beyond the bytes", Front(entries(Bytes().L(1).B(1).L(200).Raw("abc"))), trunc},
      {"permissions 4096", Front(entries(Bytes().L(1).B(17).S("a").L(0).L(4096))), "bad entry permissions"},
      {"empty link", Front(entries(Bytes().L(1).B(32).S("a").L(0).L(0))), "bad link entry"},
      {"link of 4097", Front(entries(Bytes().L(1).B(32).S("a").L(0).S(std::string(4097, 'x')))), "bad link entry"},
      {"cut link", Bytes().Raw("VORN").B(1).B(0).B(1).L(1).B(32).S("a").L(0).L(9).Raw("xy").v, "bad link entry"},
      {"duplicate of later", Front(entries(Bytes().L(2).File("a", 5, 2).L(1).File("b", 5))), "bad duplicate entry"},
      {"duplicate of folder", Front(entries(Bytes().L(2).Folder("d").File("a", 5, 2).L(0))), "bad duplicate entry"},
      {"duplicate of other size", Front(entries(Bytes().L(2).File("a", 5).File("b", 6, 2).L(0))),
       "bad duplicate entry"},
      {"duplicate of empty", Front(entries(Bytes().L(2).File("a", 0).File("b", 0, 2).L(0))), "bad duplicate entry"},
      {"duplicate of duplicate",
       Front(entries(Bytes().L(3).File("a", 5).File("b", 5, 2).L(0).File("c", 5, 2).L(1))), "bad duplicate entry"},
  };
}

// The recipes and streams tables, and the header's CRC.
std::vector<DamageCase> RecipeAndStreamDamage() {
  // A recipe is written as target entry, skeleton entry, U32 CRC and segment count, then the
  // segments. A segment of kind 0 is a length copied from the skeleton. Kind 1 is a part's entry
  // number, a byte with the level in its low four bits, a window byte and a length. The last L(0)
  // of a recipe case is the empty streams table.
  const std::string newer = kNewerVersionError, trunc = kTruncatedError;
  // The other numbers of a case should balance, so that the named fault is the one found. In "part
  // used twice" the two segments give 4 + 4 = 8, the target's size, and in "segment of length 0"
  // the second segment still copies all 4 bytes. For "header crc", the tables of OneFile take 13
  // bytes after the 7 header bytes, so the CRC is at 20 to 23 and v[21] is inside it.
  return {
      // Recipes: entry 0 rebuilt (8 bytes), entry 1 skeleton (4), entry 2 part (6).
      {"recipe count above entries", Front(Bytes().L(1).Folder("a").L(2).L(0).L(0)), trunc},
      {"recipe of a plain file",
       Front(Bytes().L(2).File("a", 4).File("s", 4, 4).L(1).L(0).L(1).U32(0).L(1).B(0).L(4).L(0)), "bad recipe"},
      {"recipe whose skeleton is no part",
       Front(Bytes().L(2).File("r", 4, 8).File("s", 4).L(1).L(0).L(1).U32(0).L(1).B(0).L(4).L(0)), "bad recipe"},
      {"segment kind 6",
       Front(Bytes().L(2).File("r", 4, 8).File("s", 4, 4).L(1).L(0).L(1).U32(0).L(1).B(6).L(4).L(0)), newer},
      {"continuation first",
       Front(Bytes().L(2).File("r", 4, 8).File("s", 4, 4).L(1).L(0).L(1).U32(0).L(1).B(3).L(4).L(0)), "bad recipe"},
      {"deflate level 0",
       Front(Bytes().L(3).File("r", 8, 8).File("s", 0, 4).File("p", 6, 4).L(1).L(0).L(1).U32(0).L(1).B(1).L(2)
                 .B(0x80).B(15).L(8).L(0)),
       "bad recipe"},
      {"deflate window 16",
       Front(Bytes().L(3).File("r", 8, 8).File("s", 0, 4).File("p", 6, 4).L(1).L(0).L(1).U32(0).L(1).B(1).L(2)
                 .B(0x86).B(16).L(8).L(0)),
       "bad recipe"},
      {"joined of one part",
       Front(Bytes().L(3).File("r", 8, 8).File("s", 1, 4).File("p", 6, 4).L(1).L(0).L(1).U32(0).L(1).B(5).L(1)
                 .L(2).L(1).L(8).L(0)),
       "bad recipe"},
      {"part used twice",
       Front(Bytes().L(3).File("r", 8, 8).File("s", 0, 4).File("p", 6, 4).L(1).L(0).L(1).U32(0).L(2).B(1).L(2)
                 .B(0x86).B(15).L(4).B(1).L(2).B(0x86).B(15).L(4).L(0)),
       "bad recipe"},
      {"skeleton as its own part",
       Front(Bytes().L(2).File("r", 8, 8).File("s", 0, 4).L(1).L(0).L(1).U32(0).L(1).B(1).L(1).B(0x86).B(15).L(8)
                 .L(0)),
       "bad recipe"},
      {"record beyond the skeleton",
       Front(Bytes().L(3).File("r", 8, 8).File("s", 2, 4).File("p", 6, 4).L(1).L(0).L(1).U32(0).L(1).B(4).L(2)
                 .L(3).L(8).L(0)),
       "bad recipe"},
      {"segment of length 0",
       Front(Bytes().L(2).File("r", 4, 8).File("s", 4, 4).L(1).L(0).L(1).U32(0).L(2).B(0).L(0).B(0).L(4).L(0)),
       "bad recipe"},
      {"copy beyond the skeleton",
       Front(Bytes().L(2).File("r", 4, 8).File("s", 3, 4).L(1).L(0).L(1).U32(0).L(1).B(0).L(4).L(0)), "bad recipe"},
      {"lengths short of the target",
       Front(Bytes().L(2).File("r", 5, 8).File("s", 4, 4).L(1).L(0).L(1).U32(0).L(1).B(0).L(4).L(0)), "bad recipe"},
      {"skeleton left over",
       Front(Bytes().L(2).File("r", 4, 8).File("s", 5, 4).L(1).L(0).L(1).U32(0).L(1).B(0).L(4).L(0)), "bad recipe"},
      {"rebuilt file without recipe", Front(Bytes().L(1).File("r", 4, 8).L(0).L(0)), "bad recipe"},
      {"part without recipe", Front(Bytes().L(1).File("p", 4, 4).L(0).L(1).B(0).B(0).L(1).L(0)), "bad recipe"},
      // Streams.
      {"filter 15", Front(Bytes().L(1).File("f", 3).L(0).L(1).B(0).B(15).L(1).L(0)), newer},
      {"file count above entries", Front(Bytes().L(1).File("f", 3).L(0).L(1).B(0).B(0).L(2).L(0).L(0)), trunc},
      {"folder in a stream", Front(Bytes().L(1).Folder("d").L(0).L(1).B(0).B(0).L(1).L(0)), "bad stream table"},
      {"empty file in a stream", Front(Bytes().L(1).File("e", 0).L(0).L(1).B(0).B(0).L(1).L(0)), "bad stream table"},
      {"file in two streams",
       Front(Bytes().L(1).File("f", 3).L(0).L(2).B(0).B(0).L(1).L(0).B(0).B(0).L(1).L(0)), "bad stream table"},
      {"file twice in a stream", Front(Bytes().L(2).File("f", 3).File("g", 3).L(0).L(1).B(0).B(0).L(2).L(0).L(0)),
       "bad stream table"},
      {"duplicate in a stream",
       Front(Bytes().L(2).File("f", 3).File("g", 3, 2).L(0).L(0).L(1).B(0).B(0).L(2).L(0).L(1)), "bad stream table"},
      {"filtered size 0", Front(Bytes().L(1).File("f", 3).L(0).L(1).B(0).B(12).L(1).L(0).L(0)), "bad stream table"},
      {"filtered size too large",
       Front(Bytes().L(1).File("f", 3).L(0).L(1).B(0).B(13).L(1).L(0).L(3 * 4 + 4097)), "bad stream table"},
      {"file in no stream", Front(Bytes().L(2).File("f", 3).File("g", 2).L(0).L(1).B(0).B(0).L(1).L(0)),
       "a file is in no stream"},
      {"header crc", [] { auto v = Front(OneFile(), Bytes().Block(0, "abc").B(kEndByte)); v[21] ^= 1; return v; }(),
       kHeaderDamagedError},
  };
}

// Block records and packed tables.
std::vector<DamageCase> BlockAndPackedDamage() {
  // The messages separate three kinds of codec id: an unknown one reads as a newer version, one
  // from a test version has its own text, and the tables codec in a block record is a bad block
  // table, since it is known but not allowed there.
  const std::string newer = kNewerVersionError, test = kTestVersionError, trunc = kTruncatedError;
  // Two limits meet in the packed lengths. Three payload bytes allow 3 * 1024 + 1 MiB decoded
  // bytes, and the case claims one more. With a payload of 5 MiB the same rule would allow more
  // than 5 GiB, so that case is stopped by the 4 GiB cap alone. In "packed crc", 7 header bytes,
  // codec and two one-byte lengths put the payload at 10 to 12, so v[12] is its last byte.
  return {
      // Blocks.
      {"no end byte", Front(OneFile(), Bytes().Block(0, "abc")), trunc},
      {"cut in a block", [] { auto v = Front(OneFile(), Bytes().Block(0, "abc")); v.pop_back(); return v; }(), trunc},
      {"unknown codec", Front(OneFile(), Bytes().B(200).L(0).L(3).L(3).U32(0).Raw("abc").B(kEndByte)), newer},
      {"tables codec block", Front(OneFile(), Bytes().B(kCodecTables).L(0).L(3).L(3).U32(0).Raw("abc").B(kEndByte)),
       "bad block table"},
      {"stream out of range", Front(OneFile(), Bytes().Block(1, "abc").B(kEndByte)), "bad block table"},
      {"raw size beyond the stream", Front(OneFile(), Bytes().Block(0, "abcd").B(kEndByte)), "bad block table"},
      {"blocks short of the stream", Front(OneFile(), Bytes().Block(0, "ab").B(kEndByte)),
       "blocks do not add up to their stream"},
      {"limited codec above 1 GiB",
       Front(Bytes().L(1).File("f", 3ull << 30).L(0).L(1).B(0).B(0).L(1).L(0),
             Bytes().B(kCodecZstd).L(0).L((1ull << 30) + 1).L(1).U32(0).B(0).B(kEndByte)),
       "bad block table"},
      {"stream order",
       Front(Bytes().L(2).File("f", 1).File("g", 1).L(0).L(2).B(0).B(0).L(1).L(0).B(0).B(0).L(1).L(1),
             Bytes().Block(1, "x").Block(0, "y").B(kEndByte)),
       "bad block table"},
      {"two blocks a byte short",
       Front(Bytes().L(1).File("f", 7).L(0).L(1).B(0).B(0).L(1).L(0), Bytes().Block(0, "abc").Block(0, "abc").B(kEndByte)),
       "blocks do not add up to their stream"},
      {"packed size beyond the file", Front(OneFile(), Bytes().B(0).L(0).L(3).L(300).U32(0).Raw("abc")), trunc},
      // Packed tables.
      {"packed with a test codec", PackedFront(3, 3, "abc", Bytes().B(kEndByte)), test},
      {"packed with an unknown codec", PackedFront(99, 3, "abc", Bytes().B(kEndByte)), newer},
      {"packed raw length too large", PackedFront(kCodecStore, 3 * 1024 + (1 << 20) + 1, "abc", Bytes().B(kEndByte)),
       kHeaderDamagedError},
      {"packed raw length above 4 GiB", PackedFront(kCodecStore, 5ull << 30, std::string(5 << 20, 'x'), Bytes()),
       kHeaderDamagedError},
      {"packed tables that do not decode", PackedFront(kCodecZstd, 9, "notzstd", Bytes().B(kEndByte)),
       kHeaderDamagedError},
      {"packed tables with a byte left over", PackedFront(kCodecStore, 4, "\0\0\0\0"s, Bytes().B(kEndByte)),
       kHeaderDamagedError},
      {"packed tables with their own fault", PackedFront(kCodecStore, 3, "\5\0\0"s, Bytes().B(kEndByte)), trunc},
      {"packed length beyond the file",
       [] { Bytes b; b.Raw("VORN").B(1).B(2).B(1).B(0).L(3).L(30).Raw("abc"); return b.v; }(), trunc},
      {"packed crc",
       [] { auto v = PackedFront(kCodecStore, 3, "\0\0\0"s, Bytes().B(kEndByte)); v[12] ^= 1; return v; }(),
       kHeaderDamagedError},
  };
}

TEST(ContainerDamage, FrontMessages) {
  std::vector<DamageCase> cases = HeaderAndEntryDamage();
  // The list holds the functions themselves and each is called inside the loop. A new group of
  // cases has to be added here, or it will not run.
  for (auto more : {RecipeAndStreamDamage, BlockAndPackedDamage}) {
    std::vector<DamageCase> m = more();
    cases.insert(cases.end(), m.begin(), m.end());
  }
  for (const DamageCase& c : cases) {
    // Declared inside the loop, so a case that sets no message compares as empty and cannot pass
    // on the text left by the case before it.
    std::string error;
    EXPECT_FALSE(OpenFront(c.bytes, &error)) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
  }
  // The same tables are accepted once the damage is gone.
  std::string error;
  // The counterpart of the damage cases: if the hand-made front were faulty in itself, many of
  // them would fail for a reason other than the one they name.
  EXPECT_TRUE(OpenFront(Front(OneFile(), Bytes().Block(0, "abc").B(kEndByte)), &error)) << error;
  EXPECT_TRUE(OpenFront(PackedFront(kCodecStore, 3, "\0\0\0"s, Bytes().B(kEndByte)), &error)) << error;
}

// Calls ParseCopy directly on archives whose start is intact, so each message comes from the
// trailer, the end record or its content. Good bytes are taken apart once, and the lambdas below
// put them together again with one fault.
TEST(ContainerDamage, CopyMessages) {
  const std::vector<uint8_t> good = BuildOrDie(ShapeNamed("duplicates"));
  const size_t end_at = EndRecordAt(good);
  // The plain header that the copy carries, and the archive up to its end byte.
  const ArchivePlan shape = ShapeNamed("duplicates");
  std::vector<uint8_t> plain;
  std::string error;
  Settings settings;
  // Gives the plain header on its own, as the end record's content begins with it. Default
  // settings name no codec, so the tier byte is the preset's position, 1.
  ASSERT_TRUE(WriteHeaderTables(&plain, settings, &Tiers()[1], shape.entries, shape.recipes, shape.streams, &error));
  Parsed front;
  ASSERT_TRUE(Open(good, &front, &error));
  // The rows below are variations of a single block, and `front.blocks[0]` is read next.
  ASSERT_EQ(front.blocks.size(), 1u);
  const Record& block = front.blocks[0];
  // Runs up to and including the end byte; the byte after it is the method byte that each
  // hand-made record starts with.
  const std::vector<uint8_t> prefix(good.begin(), good.begin() + end_at);
  // An archive whose end record is `record`, with a trailer that fits it.
  auto with_record = [&](const Bytes& record) {
    std::vector<uint8_t> v = prefix;
    v.insert(v.end(), record.v.begin(), record.v.end());
    // The offset, a zero in the CRC's place and the magic must be there before Reseal runs,
    // because it finds the record through the offset and the archive's size. It then overwrites
    // the zero with the real CRC.
    PutFixed(&v, end_at, 8);
    PutFixed(&v, 0, 4);
    v.insert(v.end(), {'V', 'O', 'R', 'T'});
    Reseal(&v);
    return v;
  };
  // An archive whose end record stores `content`, claiming `length` bytes of it.
  auto with_content = [&](const Bytes& content, uint64_t length = ~0ull) {
    // The default of ~0 means the true size of the content. A case that passes another length gets
    // a record whose claim and data disagree, still under a correct CRC.
    return with_record(Bytes().B(kCodecStore).L(length == ~0ull ? content.v.size() : length).Add(content));
  };
  // The content before coding: the plain header, then `rows`, which has to start with the block
  // count itself. That is how "no block count" can pass nothing at all.
  auto table = [&](const Bytes& rows) { return Bytes().Raw(Text(plain)).Add(rows); };
  // The field order is that of the block table, with the position last. The CRC is the real
  // block's even where other fields are altered.
  auto row = [&](uint8_t codec, uint64_t stream, uint64_t raw, uint64_t packed, uint64_t position) {
    return Bytes().B(codec).L(stream).L(raw).L(packed).U32(block.crc).L(position);
  };
  const Bytes good_row = row(block.codec, 0, block.raw_size, block.packed_size, block.position);
  // With `reseal` the CRC fits the changed byte and the reader gets past it to the codec check.
  // Without it the checksum or the magic is the fault being tested.
  auto edited = [&](size_t at, uint8_t value, bool reseal) {
    std::vector<uint8_t> v = good;
    v[at] = value;
    if (reseal) Reseal(&v);
    return v;
  };
  auto trailer_offset = [&](uint64_t w) {
    std::vector<uint8_t> v = good;
    // Writes the low byte first. The record's CRC is left alone, since an offset of this kind has
    // to be refused before there is a record to check.
    for (int i = 0; i < 8; ++i) v[v.size() - 16 + i] = static_cast<uint8_t>(w >> (8 * i));
    return v;
  };

  // Rows with a packed size of 1 keep the block inside the archive, so that the codec, stream or
  // raw size is what fails. In "overlapping blocks" the first block takes 50 to 59 and the second
  // starts at 55, inside it.
  const DamageCase cases[] = {
      {"shorter than a trailer", Bytes().Raw("VORN").v, "no copy of the header"},
      {"no trailer magic", edited(good.size() - 1, 'X', false), "no copy of the header"},
      {"end record at 0", trailer_offset(0), kCopyDamaged},
      {"end record past the trailer", trailer_offset(good.size() - 16), kCopyDamaged},
      {"end record crc", edited(end_at + 3, good[end_at + 3] ^ 0x40, false), kCopyDamaged},
      {"end record by a test codec", edited(end_at, 6, true), kTestVersionError},
      {"end record by an unknown codec", edited(end_at, 77, true), kNewerVersionError},
      {"content length above 4 GiB", with_content(table(Bytes().L(1).Add(good_row)), 5ull << 30), kCopyDamaged},
      {"content length unlike the stored bytes", with_content(table(Bytes().L(1).Add(good_row)), 20), kCopyDamaged},
      {"content length cut", with_record(Bytes().B(kCodecStore).B(0x80)), kCopyDamaged},
      {"copy of another kind", with_content(Bytes().Raw("VORX")), kNotArchiveError},
      {"no block count", with_content(table(Bytes())), kCopyDamaged},
      {"block count beyond the bytes", with_content(table(Bytes().L(1000).Add(good_row))), kCopyDamaged},
      {"block past the end record",
       with_content(table(Bytes().L(1).Add(row(block.codec, 0, block.raw_size, block.packed_size, end_at)))),
       kCopyDamaged},
      {"packed size of the whole archive",
       with_content(table(Bytes().L(1).Add(row(block.codec, 0, block.raw_size, end_at, 0)))), kCopyDamaged},
      {"overlapping blocks",
       with_content(table(Bytes().L(2).Add(row(block.codec, 0, 100, 10, 50)).Add(row(block.codec, 0, 4970, 10, 55)))),
       kCopyDamaged},
      {"unknown block codec", with_content(table(Bytes().L(1).Add(row(99, 0, block.raw_size, 1, block.position)))),
       kNewerVersionError},
      {"block of a missing stream",
       with_content(table(Bytes().L(1).Add(row(block.codec, 1, block.raw_size, 1, block.position)))),
       "bad block table"},
      {"blocks short of their stream",
       with_content(table(Bytes().L(1).Add(row(block.codec, 0, block.raw_size - 1, 1, block.position)))),
       "blocks do not add up to their stream"},
  };
  for (const DamageCase& c : cases) {
    MemoryArchive archive(c.bytes);
    Parsed parsed;
    std::string message;
    EXPECT_FALSE(ParseCopy(archive, &parsed, &message)) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
  }
  // The hand-made end record itself is good.
  MemoryArchive archive(with_content(table(Bytes().L(1).Add(good_row))));
  Parsed parsed;
  EXPECT_TRUE(ParseCopy(archive, &parsed, &error)) << error;
}

// An archive source whose reads fail from a position on.
class FailingSource : public ArchiveSource {
 public:
  // Keeps a reference to the vector and no copy, so the vector must outlive the source; a
  // temporary must not be passed.
  FailingSource(const std::vector<uint8_t>& bytes, uint64_t from) : bytes_(bytes), from_(from) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t pos, uint8_t* dst, size_t n) override {
    // A read fails when it reaches beyond `from_`, except when it starts in the trailer. With
    // `from_` at the end record, the trailer can still be read and its offset found, and the
    // failure comes at the record itself. The vector must hold at least 16 bytes, or the unsigned
    // subtraction wraps around.
    if (pos + n > from_ && pos < bytes_.size() - kTrailerSize) return false;
    // Reads are expected to stay within Size(); there is no check for one that runs past the end.
    std::memcpy(dst, bytes_.data() + pos, n);
    return true;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  // Bytes before this position can be read; the byte at it is the first that cannot, apart from
  // the trailer.
  uint64_t from_;
};

// The copy at the end is checked on request: an archive whose copy is damaged still opens from
// its front, and the check says what is wrong with the copy.
TEST(ContainerOpen, EndCopyCheck) {
  for (const ArchivePlan& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    const std::vector<uint8_t> good = BuildOrDie(shape);
    const size_t end_at = EndRecordAt(good), trailer = good.size() - 16;
    std::string error;
    MemoryArchive intact(good);
    EXPECT_TRUE(CheckEndCopy(intact, &error)) << error;
    struct Damage {
      // Position in the whole archive of the one byte to change.
      size_t at;
      const char* message;
    } damages[] = {
        {end_at, "the copy of the header is damaged"},
        {end_at + (trailer - end_at) / 2, "the copy of the header is damaged"},
        {trailer + 2, "the copy of the header is damaged"},  // the end record's offset
        {trailer + 9, "the copy of the header is damaged"},  // its CRC
        {trailer + 12, "no copy of the header"},
    };
    for (const Damage& d : damages) {
      SCOPED_TRACE(d.at);
      std::vector<uint8_t> bytes = good;
      // An XOR with a nonzero value changes the byte whatever it was, which a fixed value would
      // not guarantee. The trailer is not resealed: a changed record has to be noticed through its
      // CRC.
      bytes[d.at] ^= 0x40;
      Parsed parsed;
      // Opening succeeds with no hint of the damage, as a good front is enough. That is why
      // CheckEndCopy exists as a separate call.
      ASSERT_TRUE(Open(bytes, &parsed, &error)) << error;
      EXPECT_FALSE(parsed.from_copy);
      MemoryArchive archive(bytes);
      // Makes sure that the text compared below was set by the check and not left by an earlier
      // call.
      error.clear();
      EXPECT_FALSE(CheckEndCopy(archive, &error));
      EXPECT_EQ(error, d.message);
    }
    // A damaged start is read from the copy, which is then sound.
    std::vector<uint8_t> first = good;
    // Breaks the first magic byte, so the front no longer looks like an archive while the end
    // record stays untouched.
    first[0] ^= 0xFF;
    MemoryArchive from_copy(first);
    EXPECT_TRUE(CheckEndCopy(from_copy, &error)) << error;
  }
}

TEST(ContainerOpen, FallsBackToTheCopy) {
  // Between them these shapes have many blocks, recipes and padded sizes, whose positions the copy
  // must give without a walk through the block records.
  for (const char* name : {"many streams and blocks", "parts with recipes", "explicit codec, padded sizes"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> good = BuildOrDie(ShapeNamed(name));
    Parsed expected, parsed;
    std::string error;
    ASSERT_TRUE(Open(good, &expected, &error)) << error;

    std::vector<uint8_t> first = good;
    first[0] ^= 0xFF;
    ASSERT_TRUE(Open(first, &parsed, &error)) << error;
    EXPECT_TRUE(parsed.from_copy);
    EXPECT_EQ(parsed.entries.size(), expected.entries.size());
    for (size_t i = 0; i < parsed.entries.size(); ++i) EXPECT_EQ(parsed.entries[i].name, expected.entries[i].name);
    ExpectSameBlocks(parsed.blocks, expected.blocks);
    EXPECT_EQ(parsed.tier, expected.tier);

    ArchiveInfo info;
    MemoryArchive archive(first);
    // List has to take the same fallback as Parse and report it, so that a listing shows the
    // archive's start was not readable.
    ASSERT_TRUE(List(archive, &info, &error)) << error;
    EXPECT_TRUE(info.from_copy);
  }

  // A damaged header CRC opens from the copy, unless the trailer is gone too.
  std::vector<uint8_t> bytes = BuildOrDie(ShapeNamed("duplicates"));
  std::vector<uint8_t> plain;
  std::string error;
  const ArchivePlan shape = ShapeNamed("duplicates");
  ASSERT_TRUE(WriteHeaderTables(&plain, Settings(), &Tiers()[1], shape.entries, shape.recipes, shape.streams, &error));
  // The front of this shape is the plain header byte for byte, so the length of `plain` locates
  // things in the archive: its last byte is the last byte of the header CRC.
  bytes[plain.size() - 1] ^= 1;
  Parsed parsed;
  ASSERT_TRUE(Open(bytes, &parsed, &error)) << error;
  EXPECT_TRUE(parsed.from_copy);
  // Clears the last letter of the trailer's magic. The copy can no longer be found, and the
  // message is then the one about the front.
  bytes[bytes.size() - 1] = 0;
  EXPECT_FALSE(Open(bytes, &parsed, &error));
  EXPECT_EQ(error, kHeaderDamagedError);
  // `parsed` was filled by the successful open above. A failed open must not leave those entries
  // behind for a caller to use.
  EXPECT_TRUE(parsed.entries.empty());
}

TEST(ContainerOpen, MessagesWhenBothFail) {
  const std::vector<uint8_t> good = BuildOrDie(ShapeNamed("duplicates"));
  const size_t end_at = EndRecordAt(good);
  Parsed parsed;
  std::string error;
  // Goes through Open, so the message is the one chosen after both the front and the copy have
  // failed.
  auto expect = [&](const std::vector<uint8_t>& bytes, const std::string& message, const char* what) {
    EXPECT_FALSE(Open(bytes, &parsed, &error)) << what;
    EXPECT_EQ(error, message) << what;
  };
  // Version 2 at the front, the copy damaged.
  std::vector<uint8_t> v = good;
  // Byte 4 is the version, directly after the four magic bytes.
  v[4] = 2;
  // Inside the end record and not resealed, so the copy fails at its CRC.
  v[end_at + 2] ^= 1;
  expect(v, kDamagedOrLater, "newer front, damaged copy");
  // Version 2 at the front, the copy's codec unknown: the copy's message wins.
  v = good;
  v[4] = 2;
  v[end_at] = 3;
  // Needed to get at the codec byte: without a fitting CRC the copy would count as damaged and
  // give the message of the case above.
  Reseal(&v);
  expect(v, kTestVersionError, "newer front, copy from a test version");
  // No archive at all.
  expect(std::vector<uint8_t>(5000, 'a'), kNotArchiveError, "not an archive");
  // Cut in the middle of a block: the trailer is gone with it.
  Parsed whole;
  ASSERT_TRUE(Open(good, &whole, &error));
  // Ends 10 bytes into the packed data of the first block. The last 16 bytes are now block data
  // and no trailer, so the front's "truncated" is what remains to be reported.
  v.assign(good.begin(), good.begin() + whole.blocks[0].position + 10);
  expect(v, kTruncatedError, "cut in a block");
  // A copy that cannot be read.
  FailingSource failing(good, end_at);
  EXPECT_FALSE(ParseCopy(failing, &parsed, &error));
  EXPECT_EQ(error, "cannot read the archive");
}

TEST(ContainerList, ReportsLevelsStreamsAndBlocks) {
  ArchiveInfo info;
  std::string error;
  auto list = [&](const std::vector<uint8_t>& bytes) {
    MemoryArchive archive(bytes);
    // Cleared between calls, so nothing of an earlier listing can satisfy a later check.
    // `planning` is set afterwards to see whether List leaves the caller's value alone.
    info = ArchiveInfo();
    info.planning = 1.5;
    return List(archive, &info, &error);
  };
  ASSERT_TRUE(list(BuildOrDie(ShapeNamed("many streams and blocks")))) << error;
  EXPECT_EQ(info.level, "max");
  EXPECT_FALSE(info.from_copy);
  EXPECT_EQ(info.planning, 1.5);
  EXPECT_EQ(info.streams.size(), 12u);
  for (const StreamReport& s : info.streams) EXPECT_EQ(s.codec, "zstd");
  // There are 12 streams, so more than 12 blocks means that at least one stream is split.
  ASSERT_GT(info.blocks.size(), 12u);
  uint64_t raw = 0;
  for (const BlockReport& b : info.blocks) {
    EXPECT_EQ(b.codec, "zstd");
    // A listing leaves position and CRC at zero. Its reports therefore cannot serve as input to
    // BuildEndContent, which writes both fields.
    EXPECT_EQ(b.position, 0u);
    EXPECT_EQ(b.crc, 0u);
    raw += b.raw_size;
  }
  // Holds for this shape. With filters the raw sizes count filtered bytes, and duplicates add to
  // the input without being in a block, so the two sums need not agree elsewhere.
  EXPECT_EQ(raw, info.input_bytes);

  ASSERT_TRUE(list(BuildOrDie(ShapeNamed("explicit codec, padded sizes")))) << error;
  EXPECT_EQ(info.level, "explicit codec");

  // Tier bytes beyond the presets still open.
  const ArchivePlan shape = ShapeNamed("duplicates");
  std::vector<uint8_t> plain;
  ASSERT_TRUE(WriteHeaderTables(&plain, Settings(), &Tiers()[1], shape.entries, shape.recipes, shape.streams, &error));
  // The presets end at 3, so 4 is the first position beyond them.
  for (uint8_t tier : {4, 9}) {
    std::vector<uint8_t> bytes = BuildOrDie(shape);
    bytes[6] = tier;
    // The tier byte is covered by the header CRC. Without this step the archive would be read from
    // the copy, which still has the old tier, and the check on `from_copy` below would fail.
    uint32_t crc = Crc32c(bytes.data(), plain.size() - 4);
    std::memcpy(bytes.data() + plain.size() - 4, &crc, 4);
    ASSERT_TRUE(list(bytes)) << error;
    EXPECT_FALSE(info.from_copy);
    EXPECT_EQ(info.level, "a newer tier");
    EXPECT_EQ(info.entries.size(), 5u);
  }
  EXPECT_EQ(LevelName(0), "fast");
  EXPECT_EQ(LevelName(3), "supermax");
}

TEST(ContainerWriter, RefusesWhatTheReaderWouldRefuse) {
  const ArchivePlan base = ShapeNamed("filtered streams");
  std::string error;
  std::vector<uint8_t> out;
  auto tables = [&](const ArchivePlan& s) {
    // Each attempt starts from an empty vector, so that `out` can show whether a refused call left
    // bytes behind.
    out.clear();
    return WriteHeaderTables(&out, Settings(), &Tiers()[0], s.entries, s.recipes, s.streams, &error);
  };
  ASSERT_TRUE(tables(base)) << error;

  ArchivePlan s = base;
  // The first file has 1000 bytes and a filtered size may be at most four times the file size plus
  // 4096, here 8096. This is one more, the same step over the limit as 3 * 4 + 4097 in the
  // reader's case.
  s.streams[0].filtered_sizes[0] = 4 * 1000 + 4097;
  EXPECT_FALSE(tables(s));
  EXPECT_EQ(error, "cannot write the tables: bad stream table");
  // A refusal must leave the output as it was, or a caller could send half a header to its sink.
  EXPECT_TRUE(out.empty());
  s = base;
  // The files of the removed stream are now in none, which is reported for the tables as a whole
  // and not as a fault of one stream.
  s.streams.pop_back();
  EXPECT_FALSE(tables(s));
  EXPECT_EQ(error, "cannot write the tables: a file is in no stream");
  s = base;
  s.entries[0].name = "../x";
  EXPECT_FALSE(tables(s));
  EXPECT_EQ(error, "cannot write the tables: unsafe name in archive: ../x");
  s = base;
  // One filtered size fewer than the stream has files.
  s.streams[0].filtered_sizes.pop_back();
  EXPECT_FALSE(tables(s));
  EXPECT_FALSE(WriteHeaderTables(&out, Settings(), nullptr, s.entries, s.recipes, s.streams, &error));

  // Block heads.
  EXPECT_FALSE(PutBlockHead(&out, kCodecTables, 0, 1, 1, 0, false, &error));
  EXPECT_FALSE(PutBlockHead(&out, 255, 0, 1, 1, 0, false, &error));
  EXPECT_FALSE(PutBlockHead(&out, kCodecZstd, 0, (1ull << 30) + 1, 1, 0, false, &error));
  // 2^63 needs the top bit of the ninth byte, where a LEB128 reader expects the continuation bit,
  // so the padded form cannot hold it.
  EXPECT_FALSE(PutBlockHead(&out, kCodecStore, 0, 1, 1ull << 63, 0, true, &error));
  out.clear();
  // The same raw size that zstd was refused above: the 1 GiB limit applies to codecs with a block
  // limit, and store has none.
  EXPECT_TRUE(PutBlockHead(&out, kCodecStore, 0, (1ull << 30) + 1, (1ull << 30) + 1, 0, false, &error));
  out.clear();
  ASSERT_TRUE(PutBlockHead(&out, kCodecZstd, 3, 300, 0, 0, true, &error));
  // Codec 1, stream 1, raw size 300 in 2, padded packed size 9 and CRC 4 make 17 bytes. The packed
  // size given was 0, so the padding does not depend on the value.
  EXPECT_EQ(out.size(), 1 + 1 + 2 + kPaddedVarintSize + 4);

  // End content: blocks against the streams.
  std::vector<uint8_t> plain;
  ASSERT_TRUE(tables(base));
  plain = out;
  BlockReport b;
  b.codec_id = kCodecStore;
  // 5137, 7000 and 4000 are the raw sizes of the three streams of this shape, so one stored block
  // for each covers them. The blocks lie back to back at 100, 5237 and 12237; no archive is
  // needed, as the positions are checked against each other.
  b.raw_size = b.packed_size = 5137;
  b.position = 100;
  BlockReport b1 = b, b2 = b;
  b1.stream = 1;
  b1.raw_size = b1.packed_size = 7000;
  b1.position = 100 + 5137;
  b2.stream = 2;
  b2.raw_size = b2.packed_size = 4000;
  b2.position = b1.position + 7000;
  std::vector<uint8_t> content;
  EXPECT_TRUE(BuildEndContent(plain, {b, b1, b2}, &content, &error)) << error;
  // Stream 2 is left with none of its 4000 bytes.
  EXPECT_FALSE(BuildEndContent(plain, {b, b1}, &content, &error));
  EXPECT_EQ(error, "cannot write the block table: blocks do not add up to their stream");
  // The sizes are right here, but stream 1 comes before stream 0.
  EXPECT_FALSE(BuildEndContent(plain, {b1, b, b2}, &content, &error));
  EXPECT_EQ(error, "cannot write the block table: bad block table");
  // Puts the third block at 5247, inside the second one, which runs from 5237 to 12236.
  b2.position = b1.position + 10;
  EXPECT_FALSE(BuildEndContent(plain, {b, b1, b2}, &content, &error));

  // End records.
  EXPECT_FALSE(BuildEndRecord(77, 3, {1, 2, 3}, 10, &out, &error));
  EXPECT_FALSE(BuildEndRecord(kCodecStore, 4, {1, 2, 3}, 10, &out, &error));
  // 5 MiB is far more than a reader accepts as the decoded length of three coded bytes, so the
  // claim is refused without decoding.
  EXPECT_FALSE(BuildEndRecord(kCodecZstd, 5ull << 20, {1, 2, 3}, 10, &out, &error));
  // An end record cannot start at 0, since a header and the end byte come before it.
  EXPECT_FALSE(BuildEndRecord(kCodecStore, 3, {1, 2, 3}, 0, &out, &error));
  out.clear();
  ASSERT_TRUE(BuildEndRecord(kCodecStore, 3, {1, 2, 3}, 10, &out, &error));
  // Method byte, a one-byte length and three bytes of data, then the trailer.
  EXPECT_EQ(out.size(), 5 + kTrailerSize);

  // Packing keeps the copy's flags and CRC in step with the packed front.
  std::vector<uint8_t> copy = plain, packed;
  EXPECT_FALSE(PackHeader(&copy, 77, {1}, &packed, &error));
  // The header is still the plain one after a refusal, so the caller can go on and write the plain
  // form.
  EXPECT_TRUE(copy == plain);
  // The tables alone: the 7 header bytes are repeated uncoded in the packed form, and the 4 CRC
  // bytes are replaced by a new CRC.
  std::vector<uint8_t> payload(plain.begin() + kHeaderBytes, plain.end() - 4);
  ASSERT_TRUE(PackHeader(&copy, kCodecStore, payload, &packed, &error)) << error;
  EXPECT_EQ(copy[5], kPackedTablesFlag);
  EXPECT_EQ(packed[5], kPackedTablesFlag);
  // Both end in the same four bytes, the CRC of the packed front, although the copy's other bytes
  // are still the plain tables.
  EXPECT_TRUE(std::equal(copy.end() - 4, copy.end(), packed.end() - 4));
}

TEST(ContainerWriter, PaddedVarint) {
  // The values sit at the edges: 127 and 128 around the first byte's seven bits, 2^56 as the first
  // value that needs the ninth byte, and 2^63 - 1 as the largest allowed. A 1 is written as 0x81,
  // seven times 0x80, and 0x00.
  for (uint64_t v : {0ull, 1ull, 127ull, 128ull, 300ull, 1ull << 56, (1ull << 63) - 1}) {
    std::vector<uint8_t> out;
    PutPaddedVarint(&out, v);
    ASSERT_EQ(out.size(), kPaddedVarintSize);
    ByteReader r(out.data(), out.size());
    uint64_t back = 0;
    ASSERT_TRUE(r.Varint(&back));
    EXPECT_EQ(back, v);
    // The reader has to consume all nine bytes. Had it stopped early, the rest of the padding
    // would be read as the next field.
    EXPECT_EQ(r.Left(), 0u);
  }
}

}  // namespace
}  // namespace vorn
