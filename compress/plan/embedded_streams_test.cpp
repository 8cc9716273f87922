// The embedded-stream phase inside whole compressions: files made by the real tools are cut
// into skeletons and parts and extracted byte for byte; names found inside files stay labels;
// a remake that does not give back a file's bytes never writes it.
#include "compress/plan/embedded_streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "compress/compress.h"
#include "compress/names.h"
#include "core/extract/decompress.h"
#include "core/fs/names.h"
#include "core/memory_io.h"
#include "filters/deflate/zlib_match.h"
#include "tests/support/plan_test_reader.h"
#include "tests/support/scoped_switches.h"
#include "tests/support/test_data.h"
#include "tests/support/tool_fixtures.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::ScratchDir;
using plantest::Files;

Bytes Sample(size_t n, uint32_t seed) {
  Bytes v = testdata::Words(n - n / 10, seed);
  const Bytes noise = testdata::Random(n / 10, seed);
  v.insert(v.begin() + static_cast<ptrdiff_t>(v.size() / 3), noise.begin(), noise.end());
  return v;
}

// ImageMagick's PNGs use zlib's filtered strategy unless told otherwise; zlib settings remake
// only default-strategy streams.
#define kZlibDefaultPng "-define png:compression-strategy=0 -define png:compression-level=6"

// A folder of the files users keep: documents and packages from zip and Python, gzip files from
// gzip, pigz and Python, a tarball, git objects, a PDF and a PNG.
struct Fixture {
  ScratchDir dir;
  Files files;

  Fixture() {
    dir.Write("a.txt", Sample(40000, 1));
    dir.Write("b.xml", Sample(25000, 2));
    dir.Write("c.txt", Sample(12000, 3));
    dir.Write("repo/readme.md", Sample(30000, 4));
    dir.Run({"python3", "zip", "gzip", "pigz", "tar", "git", "/usr/bin/convert"},
            "python3 -c \"import zipfile, gzip\n"
            "def z(name, level, members):\n"
            "  with zipfile.ZipFile(name, 'w') as f:\n"
            "    for arc, src, method in members: f.write(src, arc, method, level)\n"
            "z('report.docx', 9, [('[Content_Types].xml', 'c.txt', zipfile.ZIP_DEFLATED),"
            " ('word/document.xml', 'b.xml', zipfile.ZIP_DEFLATED), ('word/media/a.txt', 'a.txt', zipfile.ZIP_DEFLATED)])\n"
            "z('notes.odt', 6, [('mimetype', 'c.txt', zipfile.ZIP_STORED), ('content.xml', 'b.xml', zipfile.ZIP_DEFLATED),"
            " ('styles.xml', 'a.txt', zipfile.ZIP_DEFLATED)])\n"
            "z('evil.zip', 6, [('../../etc/passwd', 'a.txt', zipfile.ZIP_DEFLATED), ('/abs/path.txt', 'b.xml', zipfile.ZIP_DEFLATED),"
            " ('C:\\\\\\\\win\\\\\\\\x.txt', 'c.txt', zipfile.ZIP_DEFLATED), ('n' * 300 + '/' + 'm' * 4000, 'c.txt', zipfile.ZIP_DEFLATED)])\n"
            "open('py.txt.gz', 'wb').write(gzip.compress(open('a.txt', 'rb').read(), 9))\"\n"
            "zip -q -r lib.jar a.txt b.xml\n"
            "cp b.xml b2.xml && pigz -9 -p 1 -n b2.xml\n"
            "tar cf bundle.tar a.txt c.txt && gzip -9 -c bundle.tar > bundle.tgz && rm bundle.tar\n"
            "cd repo && git init -q && git add . && git -c user.name=t -c user.email=t@t commit -q -m one && "
            "git gc -q && cp .git/objects/pack/*.pack ../objects.pack && cd ..\n"
            "/usr/bin/convert -size 160x160 plasma:fractal -seed 2 " kZlibDefaultPng " image.png");
    fixtures::MakePdf(dir, "picture.pdf");
    for (const char* name : {"report.docx", "notes.odt", "evil.zip", "py.txt.gz", "lib.jar", "b2.xml.gz",
                             "bundle.tgz", "objects.pack", "picture.pdf", "image.png", "a.txt"})
      files.Add(name, dir.Read(name));
  }
};

Settings WithCodec(const std::string& codec, int threads) {
  Settings s;
  s.codec = codec;
  s.resources.threads = threads;
  return s;
}

Settings AtTier(const std::string& tier, int threads) {
  Settings s;
  s.tier = FindTier(tier);
  s.resources.threads = threads;
  return s;
}

testing::AssertionResult RoundTrip(Files& f, const Settings& settings, ArchiveInfo* info,
                                   const StreamRemake* remake = nullptr, std::string* extract_error = nullptr) {
  MemoryArchive archive;
  plantest::CountingReader reader(&f.bytes);
  std::string error;
  if (!Compress(f.entries, reader, settings, archive, info, &error))
    return testing::AssertionFailure() << "compress: " << error;
  MemoryCollector collector(1ull << 30);
  const bool ok = remake ? DecompressWith(BuiltFilters(), *remake, archive, Resources{.threads = 2}, collector, nullptr, &error,
                                          nullptr, nullptr)
                         : Decompress(archive, Resources{.threads = 2}, collector, nullptr, &error, nullptr, nullptr);
  if (extract_error) {
    *extract_error = error;
    for (size_t i = 0; i < f.entries.size() && i < collector.files().size(); ++i)
      if (!collector.files()[i].empty() && collector.files()[i] != f.bytes[i])
        return testing::AssertionFailure() << f.entries[i].name << " written wrong";
    return testing::AssertionSuccess();
  }
  if (!ok) return testing::AssertionFailure() << "extract: " << error;
  for (size_t i = 0; i < f.entries.size(); ++i) {
    const Bytes none;
    const Bytes& got = i < collector.files().size() ? collector.files()[i] : none;
    if (got != f.bytes[i]) return testing::AssertionFailure() << f.entries[i].name << " differs";
  }
  return testing::AssertionSuccess();
}

const Recipe* RecipeOf(const ArchiveInfo& info, const std::string& name) {
  for (const Recipe& r : info.recipes)
    if (info.entries[r.target].name == name) return &r;
  return nullptr;
}

// What a recipe's by-record segments hold: their number, continuations, and the parts of the
// last one with those among them that duplicate other files.
struct RecordSegments {
  size_t records = 0, continuations = 0, joined = 0, duplicates = 0;
};

RecordSegments CountRecordSegments(const ArchiveInfo& info, const Recipe& r) {
  RecordSegments c;
  for (const RecipeSegment& s : r.segments) {
    c.continuations += s.continuation;
    if (!s.by_record) continue;
    ++c.records;
    c.joined = s.parts.size();
    c.duplicates = 0;
    for (uint32_t p : s.parts) c.duplicates += info.entries[p].IsDuplicate();
  }
  return c;
}

// With the switch's variable set, the files round-trip with no file cut into parts.
void ExpectWholeUnder(const char* variable, Files& f) {
  ArchiveInfo info;
  const ScopedSwitches on({std::string(variable) + "=1"});
  const testing::AssertionResult result = RoundTrip(f, WithCodec("zstd-1", 2), &info);
  ASSERT_TRUE(result) << variable;
  EXPECT_TRUE(info.recipes.empty()) << variable;
}

TEST(EmbeddedStreams, ToolMadeFilesAreStoredAsPartsAndComeBackExactly) {
  Fixture fx;
  for (int threads : {1, 4}) {
    ArchiveInfo info;
    ASSERT_TRUE(RoundTrip(fx.files, WithCodec("zstd-3", threads), &info));
    // zlib-written streams are matched: Python's zip and gzip, pigz, git, ImageMagick's PDF and PNG.
    for (const char* name : {"report.docx", "notes.odt", "evil.zip", "py.txt.gz", "b2.xml.gz", "objects.pack",
                             "picture.pdf", "image.png"}) {
      const Recipe* r = RecipeOf(info, name);
      ASSERT_NE(r, nullptr) << name;
      size_t streams = 0;
      for (const RecipeSegment& s : r->segments) streams += s.stream;
      EXPECT_GE(streams, 1u) << name;
    }
    const Recipe* docx = RecipeOf(info, "report.docx");
    for (const RecipeSegment& s : docx->segments)
      if (s.stream) {
        EXPECT_EQ(s.params.level, 9);
      }
    // Parts and skeletons are hidden entries with names that stay inside the tree.
    size_t parts = 0;
    for (const Entry& e : info.entries) {
      if (!e.part) continue;
      ++parts;
      EXPECT_TRUE(SafeArchiveName(e.name)) << e.name;
    }
    EXPECT_GE(parts, 2 * info.recipes.size());
    bool passwd = false, gz_name = false;
    for (const Entry& e : info.entries) {
      passwd |= e.part && e.name == "etc/passwd";
      gz_name |= e.part && e.name == "py.txt";
    }
    EXPECT_TRUE(passwd);
    EXPECT_TRUE(gz_name);
    // a.txt equals a member of report.docx: the part becomes its duplicate.
    bool duplicate_part = false;
    for (const Entry& e : info.entries) duplicate_part |= e.part && e.duplicate_of == 10;
    EXPECT_TRUE(duplicate_part);
  }
}

TEST(EmbeddedStreams, PresetsRoundTripAndDecideOnPng) {
  Files f;
  ScratchDir dir;
  dir.Write("a.txt", Sample(20000, 7));
  dir.Run({"python3", "/usr/bin/convert"},
          "python3 -c \"import zipfile, gzip\n"
          "with zipfile.ZipFile('d.docx', 'w', zipfile.ZIP_DEFLATED) as z: z.write('a.txt', 'word/document.xml')\n"
          "open('a.txt.gz', 'wb').write(gzip.compress(open('a.txt', 'rb').read()))\"\n"
          "/usr/bin/convert -size 48x48 plasma:fractal -seed 1 " kZlibDefaultPng " i.png");
  for (const char* name : {"d.docx", "a.txt.gz", "i.png"}) f.Add(name, dir.Read(name));
  for (const char* tier : {"fast", "max"}) {  // max searches PNG files, fast does not
    ArchiveInfo info;
    ASSERT_TRUE(RoundTrip(f, AtTier(tier, 2), &info)) << tier;
    const bool png = FindTier(tier)->png;
    EXPECT_EQ(RecipeOf(info, "i.png") != nullptr, png) << tier;
    EXPECT_NE(RecipeOf(info, "d.docx"), nullptr) << tier;
  }
}

// Streams no zlib setting reproduces (libdeflate's at levels 12 and 6) come back through the
// re-creation engine's difference data; with the engine switched off they stay plain.
TEST(EmbeddedStreams, StreamsZlibCannotRemakeComeBackThroughTheEngine) {
  Files f;
  ScratchDir dir;
  dir.Write("a.txt", Sample(60000, 5));
  dir.Write("b.txt", Sample(30000, 6));
  dir.Run({"libdeflate-gzip"}, "libdeflate-gzip -12 a.txt && libdeflate-gzip -6 b.txt");
  for (const char* name : {"a.txt.gz", "b.txt.gz"}) f.Add(name, dir.Read(name));
  ArchiveInfo info;
  ASSERT_TRUE(RoundTrip(f, WithCodec("zstd-3", 2), &info));
  for (const char* name : {"a.txt.gz", "b.txt.gz"}) {
    const Recipe* r = RecipeOf(info, name);
    ASSERT_NE(r, nullptr) << name;
    size_t engine = 0;
    for (const RecipeSegment& s : r->segments) engine += s.preflate;
    EXPECT_EQ(engine, 1u) << name;
  }
  const ScopedSwitches no_preflate({"VORN_NO_PREFLATE=1"});
  const testing::AssertionResult result = RoundTrip(f, WithCodec("zstd-1", 2), &info);
  ASSERT_TRUE(result);
  EXPECT_TRUE(info.recipes.empty());
}

// A CAB cabinet's MSZIP folder becomes a part remade from its record, its files listed as
// members; VORN_NO_STREAM_REBUILD leaves the cabinet whole.
TEST(EmbeddedStreams, CabinetFoldersRoundTrip) {
  Files f;
  ScratchDir dir;
  dir.Write("a.txt", Sample(70000, 8));
  dir.Write("b.txt", Sample(20000, 9));
  dir.Run({"gcab"}, "gcab -c -z t.cab a.txt b.txt");
  f.Add("t.cab", dir.Read("t.cab"));
  ArchiveInfo info;
  ASSERT_TRUE(RoundTrip(f, WithCodec("zstd-3", 2), &info));
  const Recipe* r = RecipeOf(info, "t.cab");
  ASSERT_NE(r, nullptr);
  const RecordSegments c = CountRecordSegments(info, *r);
  EXPECT_EQ(c.records, 1u);
  EXPECT_GE(c.continuations, 2u);
  ExpectWholeUnder("VORN_NO_STREAM_REBUILD", f);
}

// A tarball that zstd compressed fast in a small window becomes a part remade from its zstd
// record, split into the tar's members, of which the one that duplicates a plain file is stored
// once; a frame whose record and content would not pack smaller than the frame stays whole, and
// so does every frame under VORN_NO_STREAM_REBUILD.
TEST(EmbeddedStreams, ZstdFramesRoundTrip) {
  Files f;
  ScratchDir dir;
  const std::string repo = std::getenv("AVELOR_TEST_DATA") ? std::getenv("AVELOR_TEST_DATA") : "";
  dir.Write("a.txt", testdata::ReadFile(repo + "/compress/plan/embedded_streams.cpp"));
  dir.Write("b.txt", testdata::ReadFile(repo + "/compress/compress.cpp"));
  dir.Write("c.txt", testdata::Skewed(60000, 3));
  dir.Run({"tar", "zstd"}, "tar cf t.tar a.txt b.txt && zstd -q --fast=3 --zstd=wlog=10 t.tar -o t.tar.zst && "
                           "zstd -q -19 c.txt -o c.txt.zst");
  f.Add("a.txt", dir.Read("a.txt"));
  f.Add("t.tar.zst", dir.Read("t.tar.zst"));
  f.Add("c.txt.zst", dir.Read("c.txt.zst"));
  ArchiveInfo info;
  ASSERT_TRUE(RoundTrip(f, WithCodec("zstd-3", 2), &info));
  EXPECT_EQ(RecipeOf(info, "c.txt.zst"), nullptr);
  const Recipe* r = RecipeOf(info, "t.tar.zst");
  ASSERT_NE(r, nullptr);
  const RecordSegments c = CountRecordSegments(info, *r);
  EXPECT_EQ(c.records, 1u);
  EXPECT_GE(c.joined, 3u);  // headers, a.txt, b.txt and the end
  EXPECT_EQ(c.duplicates, 1u);
  ExpectWholeUnder("VORN_NO_STREAM_REBUILD", f);
}

// A tarball of a program that zstd packed at its fastest level: the content's codec packs the
// program so much better than zstd that the record and the packed content come to less than the
// frame, which is kept apart, and the archive comes out smaller than the frame.
TEST(EmbeddedStreams, ZstdFramesOfProgramsPay) {
  Files f;
  ScratchDir dir;
  dir.Run({"tar", "zstd"}, "tar cf bin.tar -C / bin/ls && zstd -q -1 bin.tar -o bin.tar.zst");
  f.Add("bin.tar.zst", dir.Read("bin.tar.zst"));
  ArchiveInfo info;
  ASSERT_TRUE(RoundTrip(f, WithCodec("bsc-e2", 2), &info));
  const Recipe* r = RecipeOf(info, "bin.tar.zst");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(CountRecordSegments(info, *r).records, 1u);
  uint64_t packed = 0;
  for (const BlockReport& b : info.blocks) packed += b.packed_size;
  EXPECT_LT(packed, f.bytes[0].size());
}

TEST(EmbeddedStreams, SwitchedOffByTheEnvironment) {
  Files f;
  ScratchDir dir;
  dir.Write("a.txt", Sample(20000, 7));
  dir.Run({"gzip"}, "gzip a.txt");
  f.Add("a.txt.gz", dir.Read("a.txt.gz"));
  ArchiveInfo info;
  ASSERT_TRUE(RoundTrip(f, WithCodec("zstd-1", 2), &info));
  EXPECT_EQ(info.recipes.size(), 1u);
  const ScopedSwitches no_deflate({"VORN_NO_DEFLATE=1"});
  const testing::AssertionResult result = RoundTrip(f, WithCodec("zstd-1", 2), &info);
  ASSERT_TRUE(result);
  EXPECT_TRUE(info.recipes.empty());
}

// A remake that gives other bytes than the file had, or none, fails the file and writes
// nothing wrong; the other files still come back.
TEST(EmbeddedStreams, AFailedRemakeNeverWritesTheFile) {
  Files f;
  ScratchDir dir;
  dir.Write("a.txt", Sample(20000, 8));
  dir.Run({"python3"},
          "python3 -c \"import zipfile\n"
          "with zipfile.ZipFile('d.zip', 'w', zipfile.ZIP_DEFLATED) as z: z.write('a.txt', 'x.txt')\"");
  f.Add("d.zip", dir.Read("d.zip"));
  f.Add("plain.txt", Sample(5000, 9));
  StreamRemake flipped;
  flipped.redeflate = [](const uint8_t* content, size_t n, const DeflateParams& params,
                         const std::function<bool(const uint8_t*, size_t)>& consumer) {
    return Redeflate(content, n, params, [&](const uint8_t* p, size_t k) {
      Bytes copy(p, p + k);
      copy[k / 2] ^= 0x40;
      return consumer(copy.data(), k);
    });
  };
  const StreamRemake none;
  struct Case {
    const StreamRemake* remake;
    const char* message;
  } cases[] = {{&flipped, "d.zip made again from its parts does not match its checksum"},
               {&none, "cannot make d.zip again from its parts"}};
  for (const Case& c : cases) {
    ArchiveInfo info;
    std::string error;
    ASSERT_TRUE(RoundTrip(f, WithCodec("store", 1), &info, c.remake, &error));
    EXPECT_EQ(error, c.message);
  }
}

// A tarball whose members are also plain files: its part is split into members, and those that
// duplicate the plain files are stored as references.
TEST(EmbeddedStreams, TarMembersThatDuplicateFilesAreStoredOnce) {
  Files f;
  ScratchDir dir;
  dir.Write("src/a.txt", Sample(30000, 21));
  dir.Write("src/b.txt", Sample(20000, 22));
  dir.Write("src/unique.txt", Sample(3000, 23));
  dir.Run({"tar", "python3"},
          "tar cf s.tar src && python3 -c \"import gzip\n"
          "open('s.tar.gz', 'wb').write(gzip.compress(open('s.tar', 'rb').read(), 9))\"");
  f.Add("a.txt", dir.Read("src/a.txt"));
  f.Add("b.txt", dir.Read("src/b.txt"));
  f.Add("s.tar.gz", dir.Read("s.tar.gz"));
  for (bool dedup : {true, false}) {
    ScopedSwitches switches;
    if (!dedup) switches.Add("VORN_NO_MEMBER_DEDUP=1");
    ArchiveInfo info;
    const testing::AssertionResult result = RoundTrip(f, WithCodec("zstd-3", 2), &info);
    ASSERT_TRUE(result);
    const Recipe* r = RecipeOf(info, "s.tar.gz");
    ASSERT_NE(r, nullptr);
    size_t joined = 0, duplicates = 0;
    for (const RecipeSegment& s : r->segments) {
      if (!s.by_record) continue;
      joined = s.parts.size();
      for (uint32_t p : s.parts) duplicates += info.entries[p].IsDuplicate();
    }
    if (dedup) {
      EXPECT_GE(joined, 4u);  // headers, a.txt, b.txt, unique.txt and the end
      EXPECT_EQ(duplicates, 2u);
    } else {
      EXPECT_EQ(joined, 0u);
    }
  }
}

TEST(PartNames, HostileLabelsStayInsideTheTree) {
  const struct {
    std::string label, name;
  } cases[] = {
      {"../../etc/passwd", "etc/passwd"},
      {"/etc/shadow", "etc/shadow"},
      {"C:\\dir\\file", "C_/dir/file"},
      {"a/./b//c/..", "a/b/c"},
      {"../..", "object"},
      {"", "object"},
      {std::string("x\0y", 3), "object"},
      {"bell\x07", "bell\x07"},  // a control byte is an ordinary byte of a name
      {std::string(300, 'n'), "object"},
      {std::string(5000, 'n'), "object"},
      {"docs/readme.txt", "docs/readme.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(PartName(c.label), c.name) << c.label.size();
}

TEST(PartNames, ExtensionGzipAndGitNames) {
  EXPECT_EQ(Extension("dir.d/readme"), "");
  EXPECT_EQ(Extension("a/.profile"), "profile");
  EXPECT_EQ(Extension("x.TAR.GZ"), "gz");
  for (const char* yes : {"a.gz", "b.TGZ", "c.gzip", "logo.svgz"}) EXPECT_TRUE(GzipName(yes)) << yes;
  for (const char* no : {"a.gzx", "gz", "a.z"}) EXPECT_FALSE(GzipName(no)) << no;
  const std::string hex38(38, 'a');
  EXPECT_TRUE(LooseGitObjectName("objects/ab/" + hex38));
  EXPECT_TRUE(LooseGitObjectName("ab\\" + hex38));
  EXPECT_TRUE(LooseGitObjectName(hex38));
  EXPECT_TRUE(LooseGitObjectName(std::string(62, 'F')));
  EXPECT_FALSE(LooseGitObjectName("objects/abc/" + hex38));
  EXPECT_FALSE(LooseGitObjectName("objects/ab/" + std::string(37, 'a') + "g"));
  EXPECT_FALSE(LooseGitObjectName("objects/xy/" + hex38));
  EXPECT_FALSE(LooseGitObjectName(std::string(40, 'a')));
}

}  // namespace
}  // namespace vorn
