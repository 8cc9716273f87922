// The deflate finder on files made by the real tools (zip, Python's zipfile and zlib, gzip,
// pigz, tar, git, ImageMagick, qpdf), on hand-made edge cases, and on damaged copies.
#include "filters/deflate/find_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filters/deflate/inflate.h"
#include "filters/deflate/tar_members.h"
#include "filters/deflate/zlib_match.h"
#include "tests/support/test_data.h"
#include "tests/support/tool_fixtures.h"
#include "tests/support/zlib_stream.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::MakePdf;
using fixtures::ScratchDir;

// Text with some noise: content that deflate shrinks but not to nothing.
Bytes Sample(size_t n, uint32_t seed) {
  // Seven eighths words with one eighth of random bytes put in the middle: for n = 60000, 52500
  // and 7500 bytes. The seed fixes both parts, so two calls with the same arguments can stand for
  // the same content.
  Bytes v = testdata::Words(n - n / 8, seed);
  const Bytes noise = testdata::Random(n / 8, seed);
  v.insert(v.begin() + static_cast<ptrdiff_t>(v.size() / 2), noise.begin(), noise.end());
  return v;
}

std::vector<DeflateStream> Find(const Bytes& file, uint64_t min_size = 1024, bool png = true) {
  std::vector<DeflateStream> out;
  const bool found = FindDeflateStreams(file.data(), file.size(), min_size, &out, png, nullptr);
  // The return value and the list must agree on each call, so every test that goes through this
  // helper also checks that rule.
  EXPECT_EQ(found, !out.empty());
  return out;
}

// The stream's compressed bytes as they lie in the file.
Bytes Packed(const Bytes& file, const DeflateStream& s) {
  // A stream split over several places in the file has pieces, given as position and length;
  // joined in order they form the compressed bytes. Without pieces the stream is one contiguous
  // range.
  if (!s.pieces.empty()) {
    Bytes joined;
    for (auto [at, n] : s.pieces) joined.insert(joined.end(), file.begin() + at, file.begin() + at + n);
    return joined;
  }
  return Bytes(file.begin() + s.offset, file.begin() + s.offset + s.length);
}

// Every reported stream decompresses from where it says it lies into exactly its content.
void CheckStreams(const Bytes& file, const std::vector<DeflateStream>& streams) {
  for (const DeflateStream& s : streams) {
    const Bytes packed = Packed(file, s);
    ASSERT_EQ(packed.size(), s.length);
    // Only a split stream carries its own joined copy in `packed`, which must equal the bytes
    // collected from the file.
    if (!s.pieces.empty()) {
      EXPECT_EQ(packed, s.packed);
    }
    Bytes content;
    uint64_t used = 0;
    ASSERT_TRUE(Inflate(packed.data(), packed.size(), s.zlib, 0, &content, &used, 1ull << 30, nullptr));
    // The reported length must end exactly where the deflate data ends, with no bytes of the
    // container counted in.
    EXPECT_EQ(used, s.length);
    // The prefix, such as a git object header, is part of the inflated content, and `data` holds
    // it too: the comparison below covers the whole content, not just what follows the prefix.
    ASSERT_GE(content.size(), s.prefix);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), s.data.begin(), s.data.end())) << s.label;
  }
}

bool Matches(const Bytes& file, const DeflateStream& s, DeflateParams* found = nullptr) {
  // The search starts from default settings, not from what the test knows about the stream.
  // `found` is written even when nothing matches, so callers look at it only after the result was
  // true.
  const Bytes packed = Packed(file, s);
  DeflateParams params;
  const bool ok = MatchParams(s.data.data(), s.data.size(), packed.data(), packed.size(), s.zlib, DeflateParams{},
                              &params, s.windowBits);
  if (found) *found = params;
  return ok;
}

TEST(FindDeflate, ZipFromPythonMatchesItsLevel) {
  ScratchDir dir;
  dir.Write("a.txt", Sample(60000, 1));
  dir.Write("b.txt", Sample(20000, 2));
  dir.Write("tiny.txt", Sample(300, 3));
  dir.Run({"python3"},
          "python3 -c \"import zipfile\n"
          "with zipfile.ZipFile('t.zip', 'w') as z:\n"
          "  z.write('a.txt', 'docs/a.txt', zipfile.ZIP_DEFLATED, 9)\n"
          "  z.write('b.txt', 'b.txt', zipfile.ZIP_DEFLATED, 1)\n"
          "  z.write('tiny.txt', 'tiny.txt', zipfile.ZIP_DEFLATED, 6)\n"
          "  z.write('a.txt', 'stored.txt', zipfile.ZIP_STORED)\"");
  const Bytes zip = dir.Read("t.zip");
  const std::vector<DeflateStream> streams = Find(zip);
  ASSERT_EQ(streams.size(), 2u);  // the tiny one is below the minimum, the stored one is no stream
  EXPECT_EQ(streams[0].label, "docs/a.txt");
  EXPECT_EQ(streams[1].label, "b.txt");
  EXPECT_EQ(streams[0].data, dir.Read("a.txt"));
  CheckStreams(zip, streams);
  DeflateParams p;
  ASSERT_TRUE(Matches(zip, streams[0], &p));
  EXPECT_EQ(p.level, 9);
  // Level 9 written by zlib matches on the third candidate from the default hint.
  ASSERT_TRUE(Matches(zip, streams[1], &p));
  EXPECT_EQ(p.level, 1);
  // With no minimum the 300-byte entry is reported as well, while the stored entry still is not.
  EXPECT_EQ(Find(zip, 0).size(), 3u);
}

TEST(FindDeflate, ZipFromInfoZip) {
  ScratchDir dir;
  dir.Write("one.txt", Sample(50000, 4));
  dir.Write("sub/two.txt", Sample(40000, 5));
  dir.Run({"zip"}, "zip -q -9 -r t.zip one.txt sub");
  const Bytes zip = dir.Read("t.zip");
  const std::vector<DeflateStream> streams = Find(zip);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].label, "one.txt");
  EXPECT_EQ(streams[1].label, "sub/two.txt");
  CheckStreams(zip, streams);
}

TEST(FindDeflate, ZipWalkStopsAtAnEncryptedOrOversizedEntry) {
  ScratchDir dir;
  dir.Write("a.txt", Sample(30000, 6));
  dir.Run({"python3"},
          "python3 -c \"import zipfile\n"
          "with zipfile.ZipFile('t.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
          "  z.write('a.txt', 'first.txt')\n"
          "  z.write('a.txt', 'second.txt')\"");
  const Bytes zip = dir.Read("t.zip");
  ASSERT_EQ(Find(zip).size(), 2u);
  // A local header has 30 fixed bytes followed by the name, here the 10 characters of
  // "second.txt", and then the data. Stepping back 40 bytes from the stream therefore lands on the
  // header's signature.
  const size_t second = Find(zip)[1].offset - 30 - 10;  // the second local header
  for (const char* what : {"encrypted", "declares more than 1 GiB"}) {
    Bytes bad = zip;
    if (std::string(what) == "encrypted") {
      // Bit 0 of the flags at offset 6 marks an encrypted entry.
      bad[second + 6] |= 1;
    } else {
      // The uncompressed size is a little-endian field at offsets 22 to 25. A top byte of 0x40
      // alone means 1 GiB, and the nonzero low byte takes it past that. The entry before it must
      // still be reported.
      bad[second + 22] = 0x01;
      bad[second + 25] = 0x40;  // 0x40000001 bytes
    }
    const std::vector<DeflateStream> streams = Find(bad);
    ASSERT_EQ(streams.size(), 1u) << what;
    EXPECT_EQ(streams[0].label, "first.txt");
  }
}

TEST(FindDeflate, GzipMembersAndChains) {
  ScratchDir dir;
  dir.Write("notes.txt", Sample(70000, 7));
  dir.Write("more.txt", Sample(30000, 8));
  // The -k keeps the inputs, as notes.txt is read again below to compare it with the stream's
  // content.
  dir.Run({"gzip", "pigz"}, "gzip -9 -k notes.txt && pigz -6 -k -p 1 more.txt");
  const Bytes gz = dir.Read("notes.txt.gz");
  std::vector<DeflateStream> streams = Find(gz);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].label, "notes.txt");
  EXPECT_EQ(streams[0].data, dir.Read("notes.txt"));
  CheckStreams(gz, streams);

  const Bytes pigz = dir.Read("more.txt.gz");
  Bytes chain = gz;
  chain.insert(chain.end(), pigz.begin(), pigz.end());
  streams = Find(chain);
  // Both members are reported, each with the name from its own header, although two different
  // tools wrote them.
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1].label, "more.txt");
  CheckStreams(chain, streams);

  // One garbage byte after the first member ends the chain there.
  Bytes garbage = gz;
  garbage.push_back('x');
  garbage.insert(garbage.end(), pigz.begin(), pigz.end());
  EXPECT_EQ(Find(garbage).size(), 1u);

  // A wrong CRC-32 in any member, or a wrong length, gives nothing at all.
  for (size_t at : {gz.size() - 8, chain.size() - 8, chain.size() - 1}) {
    // A gzip member ends with its CRC-32 and its length, 4 bytes each. The three positions are the
    // first member's CRC-32, the second member's CRC-32 and the last byte of the second's length.
    // Unlike the garbage byte above, damage in the second member also discards the good first one.
    Bytes bad = chain;
    bad[at] ^= 1;
    EXPECT_TRUE(Find(bad).empty()) << at;
  }
  // A member below the minimum is not reported but the chain goes on.
  dir.Write("small.txt", Sample(500, 9));
  dir.Run({"gzip"}, "gzip -n small.txt");
  Bytes mixed = dir.Read("small.txt.gz");
  mixed.insert(mixed.end(), gz.begin(), gz.end());
  streams = Find(mixed);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].label, "notes.txt");
  EXPECT_EQ(Find(dir.Read("small.txt.gz"), 0)[0].label, kGzipStreamName);  // -n stores no name
}

TEST(FindDeflate, PythonZlibLevelNineMatchesOnTheThirdCandidate) {
  const Bytes content = Sample(80000, 10);
  // Negative window bits ask zlib for raw deflate without header or trailer, which is why `false`
  // is passed for the wrapper and 15 for the window below.
  Bytes packed = testing::ZlibDeflate(content, 9, -15);
  DeflateParams p;
  ASSERT_TRUE(MatchParams(content.data(), content.size(), packed.data(), packed.size(), false, DeflateParams{}, &p, 15));
  EXPECT_EQ(p.level, 9);
  EXPECT_EQ(p.mem_level, 8);
  // One byte of garbage after the stream never matches.
  packed.push_back(0);
  EXPECT_FALSE(MatchParams(content.data(), content.size(), packed.data(), packed.size(), false, DeflateParams{}, &p, 15));

  // The same stream written by Python's zlib (the tool a user's scripts call).
  ScratchDir dir;
  dir.Write("c.bin", content);
  dir.Run({"python3"},
          "python3 -c \"import zlib\n"
          "c = zlib.compressobj(9, zlib.DEFLATED, -15, 8)\n"
          "open('p.bin','wb').write(c.compress(open('c.bin','rb').read()) + c.flush())\"");
  // Takes the garbage byte off again, so that the helper's stream can be compared byte for byte
  // with Python's.
  packed.pop_back();
  EXPECT_EQ(dir.Read("p.bin"), packed);
}

// Settings are skipped when the stream's first block rules them out (its symbol count, its
// farthest match, its far 3-byte matches): the settings that wrote a stream must never be.
TEST(FindDeflate, EverySettingMatchesTheStreamItWrote) {
  // Enough literals for two blocks at memLevel 9, and with a 512-byte window many matches at
  // its far end.
  Bytes content = testdata::Random(34000, 12);
  // Random bytes give hardly any matches, so 34000 of them exceed the 32768 symbols zlib can
  // buffer for a block at memLevel 9. The words after them supply the matches.
  const Bytes words = testdata::Words(8000, 12);
  content.insert(content.end(), words.begin(), words.end());
  const struct {
    uint8_t zlib, window;
  } wrappers[] = {{0, 9}, {0, 15}, {1, 15}};
  // Three wrappers, two memory levels and nine levels make 54 settings, each of which writes the
  // same content and must be found again.
  for (const auto& w : wrappers)
    for (uint8_t mem_level : {8, 9})
      for (uint8_t level = 1; level <= 9; ++level) {
        const DeflateParams made{level, mem_level, w.window, w.zlib};
        Bytes packed;
        ASSERT_TRUE(Redeflate(content.data(), content.size(), made, [&](const uint8_t* p, size_t n) {
          packed.insert(packed.end(), p, p + n);
          return true;
        }));
        DeflateParams found;
        ASSERT_TRUE(MatchParams(content.data(), content.size(), packed.data(), packed.size(), w.zlib != 0, made,
                                &found, w.window));
        // Since `made` was also the hint, getting back another setting is a failure even if it
        // happens to produce the same bytes.
        EXPECT_EQ(found.level, level) << int(mem_level) << " " << int(w.window) << " " << int(w.zlib);
        EXPECT_EQ(found.mem_level, mem_level) << int(level) << " " << int(w.window) << " " << int(w.zlib);
      }
}

TEST(FindDeflate, TarInsideGzipListsItsMembers) {
  ScratchDir dir;
  dir.Write("t/a.txt", Sample(5000, 11));
  dir.Write("t/deep/b.txt", Sample(3000, 12));
  dir.Write("t/" + std::string(120, 'n') + ".txt", Sample(2000, 13));  // a GNU long name
  dir.Run({"tar", "gzip"}, "tar --format=gnu -cf x.tar t && gzip -k x.tar");
  const std::vector<DeflateStream> streams = Find(dir.Read("x.tar.gz"));
  ASSERT_EQ(streams.size(), 1u);
  std::vector<std::string> names;
  for (const ContentMember& m : streams[0].members) {
    names.push_back(m.name);
    // A member is a range within the inflated tar, so its end may at most touch the end of the
    // content.
    ASSERT_LE(m.offset + m.length, streams[0].data.size());
  }
  // The order in which tar visits a directory is not fixed, so the names are sorted before they
  // are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"t/a.txt", "t/deep/b.txt", "t/" + std::string(120, 'n') + ".txt"}));

  Bytes tar = dir.Read("x.tar");
  EXPECT_EQ(FindTarMembers(tar).size(), 3u);
  tar.resize(tar.size() - 10240 + 1024 - 1);  // without a whole pair of zero end blocks
  // A tar cut off before its end gives an empty list, not the members that were read up to the
  // cut.
  EXPECT_TRUE(FindTarMembers(Bytes(tar.begin(), tar.end() - 1024)).empty());
}

TEST(FindDeflate, TarWithMoreThan16384FilesGivesNoMembers) {
  Bytes tar;
  auto add = [&](int i) {
    // A minimal ustar header: name at offset 0, mode at 100, size at 124 in octal, checksum at
    // 148, type at 156 and the magic at 257. Everything not set stays zero.
    Bytes h(512, 0);
    const std::string name = "f" + std::to_string(i);
    std::copy(name.begin(), name.end(), h.begin());
    std::memcpy(&h[100], "0000644", 7);
    std::memcpy(&h[124], "00000000001", 11);
    h[156] = '0';
    std::memcpy(&h[257], "ustar", 5);
    // The checksum is defined with its own field read as eight spaces. They must be in place
    // before the sum is taken, and all other fields must be final by then.
    std::memset(&h[148], ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : h) sum += b;
    // Six octal digits and the terminating zero fill seven bytes, and the eighth keeps its space,
    // which is the usual layout of this field.
    snprintf(reinterpret_cast<char*>(&h[148]), 8, "%06o", sum);
    tar.insert(tar.end(), h.begin(), h.end());
    // The size field says 1 byte, but tar data fills whole 512-byte blocks, so the next header
    // starts one full block later.
    tar.insert(tar.end(), 512, 'x');
  };
  for (int i = 0; i < 16384; ++i) add(i);
  tar.insert(tar.end(), 1024, 0);
  EXPECT_EQ(FindTarMembers(tar).size(), 16384u);
  // Removes the two zero end blocks, so that one more file can follow before the archive is closed
  // again.
  tar.resize(tar.size() - 1024);
  // Numbering starts at 0, so this is file number 16385, the first one over the maximum.
  add(16384);
  tar.insert(tar.end(), 1024, 0);
  // Past the maximum the list is dropped as a whole instead of being cut to the first 16384 names.
  EXPECT_TRUE(FindTarMembers(tar).empty());
}

TEST(FindDeflate, GitLooseObjectsAndPacks) {
  ScratchDir dir;
  dir.Write("repo/readme.txt", Sample(40000, 14));
  dir.Write("repo/src/main.c", Sample(20000, 15));
  dir.Run({"git"},
          "cd repo && git init -q && git add . && "
          "git -c user.name=t -c user.email=t@t commit -q -m one");
  const std::string blob_id = [&] {
    dir.Run({"git"}, "cd repo && git hash-object readme.txt > ../id");
    // The buffer returned by Read lives until the end of this statement, long enough for the
    // string to copy the 40 hex digits. The line break after them is left out.
    std::string id(reinterpret_cast<const char*>(dir.Read("id").data()), 40);
    return id;
  }();
  // Git stores a loose object in a directory named by the first two hex digits of its id, under
  // the remaining 38 as file name.
  const Bytes loose = dir.Read("repo/.git/objects/" + blob_id.substr(0, 2) + "/" + blob_id.substr(2));
  std::vector<DeflateStream> streams = Find(loose);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].offset, 2u);
  // The 2-byte zlib header and the 4-byte Adler-32 are left out, 6 bytes in all, so a loose object
  // is reported as raw deflate data.
  EXPECT_EQ(streams[0].length, loose.size() - 6);
  // The text "blob 40000" and its terminating zero make a prefix of 11 bytes.
  EXPECT_EQ(streams[0].prefix, std::string("blob 40000").size() + 1);
  CheckStreams(loose, streams);
  EXPECT_TRUE(Matches(loose, streams[0]));

  dir.Run({"git"}, "cd repo && git gc -q && cp .git/objects/pack/*.pack ../all.pack");
  const Bytes pack = dir.Read("all.pack");
  streams = Find(pack);
  ASSERT_EQ(streams.size(), 2u);  // the two blobs; the tree and the commit are small
  // In a pack the stream is reported together with its zlib wrapper, unlike the loose object
  // above, whose range starts after the header.
  for (const DeflateStream& s : streams) EXPECT_EQ(s.zlib, 1);
  CheckStreams(pack, streams);
  EXPECT_TRUE(Matches(pack, streams[0]));
}

// A loose object made by hand: zlib-wrapped "blob 12\0" and 12 bytes.
Bytes LooseObject(const std::string& header, const Bytes& body) {
  // The header is not derived from the body, so a test can declare a wrong length or type and
  // still get a valid zlib stream around it.
  Bytes plain(header.begin(), header.end());
  plain.push_back(0);
  plain.insert(plain.end(), body.begin(), body.end());
  Bytes out(compressBound(plain.size()));
  // On entry `n` is the room available, on return the number of bytes written. With compressBound
  // as the room, compress2 cannot run out of space.
  uLongf n = out.size();
  EXPECT_EQ(compress2(out.data(), &n, plain.data(), plain.size(), 1), Z_OK);
  out.resize(n);
  return out;
}

TEST(FindDeflate, LooseObjectHeaderRules) {
  const Bytes body(12, 'q');
  std::vector<DeflateStream> streams = Find(LooseObject("blob 12", body), 0);
  ASSERT_EQ(streams.size(), 1u);
  // Seven characters of "blob 12" and the zero byte.
  EXPECT_EQ(streams[0].prefix, 8u);
  // The declared length must equal the number of bytes after the header exactly: one too many and
  // one too few are both refused, as are an unknown type and a missing number.
  EXPECT_TRUE(Find(LooseObject("blob 13", body), 0).empty());
  EXPECT_TRUE(Find(LooseObject("blob 11", body), 0).empty());
  EXPECT_TRUE(Find(LooseObject("blobs 12", body), 0).empty());
  EXPECT_TRUE(Find(LooseObject("blob ", body), 0).empty());
  // This number is larger than a 64-bit integer can hold; it must be refused and not wrap to some
  // smaller length.
  EXPECT_TRUE(Find(LooseObject("blob 99999999999999999999999", body), 0).empty());
  // Header and body together inflate to 20 bytes, so being refused at a minimum of 13 shows that
  // the minimum is held against the 12-byte body alone.
  EXPECT_TRUE(Find(LooseObject("blob 12", body), 13).empty());  // below the minimum
}

Bytes ZlibStream(const Bytes& content) {
  Bytes out(compressBound(content.size()));
  uLongf n = out.size();
  EXPECT_EQ(compress2(out.data(), &n, content.data(), content.size(), 6), Z_OK);
  out.resize(n);
  return out;
}

TEST(FindDeflate, PdfStreamKeywordRules) {
  const Bytes content = Sample(4000, 16);
  const Bytes z = ZlibStream(content);
  // Puts `before` between the stream's dictionary and its compressed bytes. Only the keyword and
  // its line break vary; the length in the dictionary is right in every case.
  auto pdf = [&](const std::string& before) {
    std::string head = "%PDF-1.4\n1 0 obj\n<< /Length " + std::to_string(z.size()) + " >>\n" + before;
    Bytes f(head.begin(), head.end());
    f.insert(f.end(), z.begin(), z.end());
    const std::string tail = "\nendstream\nendobj\n%%EOF\n";
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
  };
  for (const char* keyword : {"stream\r\n", "stream\n", "stream\r"}) {
    const Bytes f = pdf(keyword);
    const std::vector<DeflateStream> streams = Find(f);
    ASSERT_EQ(streams.size(), 1u) << keyword;
    EXPECT_EQ(streams[0].label, kPdfStreamName);
    EXPECT_EQ(streams[0].data, content);
    CheckStreams(f, streams);
  }
  // In both refused files the dictionary and the data are the same as above, so only the text
  // before the data can be the cause.
  EXPECT_TRUE(Find(pdf("stream \n")).empty());    // a space instead of a line break
  EXPECT_TRUE(Find(pdf("endstream\n")).empty());  // "end" right before it
}

// The content of one file stays within the caller's limit: the streams that would pass it are
// not reported, and a claimed size beyond it is refused before anything is inflated.
TEST(FindDeflate, ContentStaysWithinTheLimit) {
  const Bytes first = Sample(4000, 17), second = Sample(6000, 18);
  std::string pdf = "%PDF-1.4\n";
  for (const Bytes* content : {&first, &second}) {
    const Bytes z = ZlibStream(*content);
    pdf += "1 0 obj\n<< /Length " + std::to_string(z.size()) + " >>\nstream\n";
    pdf.append(z.begin(), z.end());
    pdf += "\nendstream\nendobj\n";
  }
  const Bytes file(pdf.begin(), pdf.end());
  const Bytes object = LooseObject("blob 5000", Sample(5000, 19));  // 5010 bytes of content
  // The two PDF streams hold 4000 and 6000 bytes. A limit of 10000 takes both, 9999 only the
  // first, and 3999 neither. For the git object the 10-byte header counts against the limit too,
  // so 5010 is just enough and 5009 is not.
  const struct {
    const Bytes* file;
    uint64_t limit;
    size_t streams;
  } cases[] = {
      {&file, 10000, 2}, {&file, 9999, 1}, {&file, 4000, 1}, {&file, 3999, 0},
      {&object, 5010, 1}, {&object, 5009, 0}, {&file, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<DeflateStream> out;
    EXPECT_EQ(FindDeflateStreams(c.file->data(), c.file->size(), 1024, &out, true, nullptr, c.limit), c.streams != 0);
    EXPECT_EQ(out.size(), c.streams) << c.limit;
  }
}

TEST(FindDeflate, PdfFromTheTools) {
  ScratchDir dir;
  MakePdf(dir, "doc.pdf");
  // Generating object streams makes qpdf pack objects into compressed streams, which gives a
  // second file layout for the same document.
  dir.Run({"qpdf"}, "qpdf --object-streams=generate doc.pdf out.pdf");
  for (const char* name : {"doc.pdf", "out.pdf"}) {
    const Bytes f = dir.Read(name);
    // The lower minimum of 100 bytes lets the short streams of a small document count.
    const std::vector<DeflateStream> streams = Find(f, 100);
    ASSERT_FALSE(streams.empty()) << name;
    CheckStreams(f, streams);
  }
}

Bytes Chunk(const char* type, const Bytes& data) {
  Bytes c;
  // Length, type and CRC take 4 bytes each around the data.
  c.reserve(12 + data.size());
  for (int i = 3; i >= 0; --i) c.push_back(static_cast<uint8_t>(data.size() >> (8 * i)));
  for (int i = 0; i < 4; ++i) c.push_back(static_cast<uint8_t>(type[i]));
  c.insert(c.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length field, and like the length it is
  // stored with the high byte first.
  const uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type), 4), data.data(), static_cast<uInt>(data.size()));
  for (int i = 3; i >= 0; --i) c.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return c;
}

TEST(FindDeflate, PngOneChunkAndSplitChunks) {
  ScratchDir dir;
  dir.Run({"/usr/bin/convert"}, "/usr/bin/convert -size 256x256 plasma:fractal -seed 3 img.png");
  const Bytes png = dir.Read("img.png");
  EXPECT_TRUE(Find(png, 1024, false).empty());  // the PNG search is off
  std::vector<DeflateStream> streams = Find(png);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].label, kPngDataName);
  CheckStreams(png, streams);

  // The same image with all its image data in one chunk, then cut into 8 KiB chunks.
  Bytes idat;
  // Skips the 8-byte PNG signature, which goes to `head` unchanged.
  size_t at = 8;
  Bytes head(png.begin(), png.begin() + 8), tail;
  while (at + 12 <= png.size()) {
    const size_t n = (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    if (type == "IDAT") {
      // Only the payload of image data chunks is collected, while the other chunks are copied
      // whole with their 12 bytes of framing. Those before the first IDAT go to `head` and those
      // after it to `tail`, so the image can be put together again around new IDAT chunks.
      idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + n);
    } else if (idat.empty()) {
      head.insert(head.end(), png.begin() + at, png.begin() + at + 12 + n);
    } else {
      tail.insert(tail.end(), png.begin() + at, png.begin() + at + 12 + n);
    }
    at += 12 + n;
  }
  // More than three times 8192 bytes guarantees at least four chunks in the split file below.
  ASSERT_GT(idat.size(), 3 * 8192u);
  Bytes one = head;
  const Bytes whole = Chunk("IDAT", idat);
  one.insert(one.end(), whole.begin(), whole.end());
  one.insert(one.end(), tail.begin(), tail.end());
  streams = Find(one);
  ASSERT_EQ(streams.size(), 1u);
  // Image data in a single chunk is contiguous in the file, so offset and length describe it
  // without pieces or a joined copy.
  EXPECT_TRUE(streams[0].pieces.empty());
  EXPECT_TRUE(streams[0].packed.empty());
  // Past `head` come 8 bytes of chunk length and type, then the 2-byte zlib header, and there the
  // deflate data starts.
  EXPECT_EQ(streams[0].offset, head.size() + 8 + 2);

  Bytes split = head;
  for (size_t i = 0; i < idat.size(); i += 8192) {
    // The last chunk takes whatever is left, which may be less than 8 KiB.
    const Bytes c = Chunk("IDAT", Bytes(idat.begin() + i, idat.begin() + std::min(idat.size(), i + 8192)));
    split.insert(split.end(), c.begin(), c.end());
  }
  split.insert(split.end(), tail.begin(), tail.end());
  streams = Find(split);
  ASSERT_EQ(streams.size(), 1u);
  // Rounds up to whole chunks after dropping the checksum, because a last chunk that holds nothing
  // else gives no piece. With 24578 bytes there are four chunks, but (24574 + 8191) / 8192 = 3
  // pieces.
  EXPECT_EQ(streams[0].pieces.size(), (idat.size() - 4 + 8191) / 8192);  // the Adler-32 stays out
  EXPECT_EQ(streams[0].offset, head.size() + 8 + 2);
  EXPECT_EQ(streams[0].length, streams[0].packed.size());
  CheckStreams(split, streams);
}

TEST(FindDeflate, InflateIsNotSizedByAClaimAndKeepsItsBounds) {
  const Bytes content = Sample(5000, 17);
  const Bytes z = ZlibStream(content);
  Bytes out;
  uint64_t used = 0;
  // A file that claims 1 GiB for a small stream: the output is not sized by the claim.
  ASSERT_TRUE(Inflate(z.data(), z.size(), true, 1ull << 30, &out, &used, 1ull << 30, nullptr));
  EXPECT_EQ(out, content);
  EXPECT_LT(out.capacity(), 1u << 20);
  EXPECT_EQ(used, z.size());
  // Whatever the hint, the same bytes come out, and a hint that overshot leaves no room held.
  for (uint64_t hint : {uint64_t{0}, uint64_t{1}, uint64_t{4999}, uint64_t{5000}, uint64_t{5001}, uint64_t{1} << 20}) {
    ASSERT_TRUE(Inflate(z.data(), z.size(), true, hint, &out, &used, 1ull << 30, nullptr)) << hint;
    EXPECT_EQ(out, content) << hint;
    // For 5000 bytes of content the bound is 75536, so the room reserved for the hint of 1 MiB has
    // to be given back.
    EXPECT_LE(out.capacity(), 2 * content.size() + 65536) << hint;
  }
  EXPECT_FALSE(Inflate(z.data(), z.size(), true, 0, &out, &used, 4999, nullptr));  // more than the limit
  EXPECT_FALSE(Inflate(z.data(), z.size(), true, 10, &out, &used, 5, nullptr));    // hint above the limit
  EXPECT_FALSE(Inflate(z.data(), z.size(), true, 0, &out, &used, 0, nullptr));
  // A limit above 1 GiB is refused outright, even though this content would fit easily.
  EXPECT_FALSE(Inflate(z.data(), z.size(), true, 0, &out, &used, (1ull << 30) + 1, nullptr));
  EXPECT_FALSE(Inflate(z.data(), z.size() - 1, true, 0, &out, &used, 1ull << 30, nullptr));  // cut short
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(Inflate(z.data(), z.size(), true, 0, &out, &used, 1ull << 30, &cancel));
  // The earlier successful calls had filled `out`, so a failed call must not leave their content
  // in it.
  EXPECT_TRUE(out.empty());
}

// Damaged copies of real containers: the finder reports fewer streams or none, never crashes.
TEST(FindDeflate, MutatedContainersAreHandledSafely) {
  ScratchDir dir;
  dir.Write("a.txt", Sample(6000, 18));
  dir.Write("b.txt", Sample(3000, 19));
  dir.Run({"zip", "gzip", "/usr/bin/convert", "tar"},
          "zip -q t.zip a.txt b.txt && tar cf t.tar a.txt b.txt && gzip -k t.tar && "
          "/usr/bin/convert -size 64x64 gradient: t.png");
  MakePdf(dir, "t.pdf");
  std::vector<Bytes> seeds = {dir.Read("t.zip"), dir.Read("t.tar.gz"), dir.Read("t.pdf"), dir.Read("t.png"),
                              LooseObject("blob 3000", dir.Read("b.txt"))};
  // A fixed seed makes each run damage the files in the same way, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int i = 0; i < 1500; ++i) {
    Bytes f = seeds[i % seeds.size()];
    // The bound is drawn again at each pass, so a file gets one to four edits, and four are rarer
    // than one.
    for (int e = 0; e < 1 + static_cast<int>(rng() % 4); ++e) {
      const size_t at = rng() % f.size();
      if (rng() % 8 == 0) {
        // Cuts the file after the chosen byte. At least one byte remains, so the next `rng() %
        // f.size()` never divides by zero.
        f.resize(at + 1);
      } else {
        // The mask lies between 1 and 255 and is never 0, so the byte is certain to change.
        f[at] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
    }
    std::vector<DeflateStream> streams;
    // A minimum of 0 lets even tiny streams be reported and checked. The result is ignored, since
    // damage may leave some streams or none; what is reported must still inflate to its stated
    // content.
    FindDeflateStreams(f.data(), f.size(), 0, &streams, true, nullptr);
    CheckStreams(f, streams);
    for (const DeflateStream& s : streams)
      for (const ContentMember& m : s.members) EXPECT_LE(m.offset + m.length, s.data.size());
  }
}

}  // namespace
}  // namespace vorn
