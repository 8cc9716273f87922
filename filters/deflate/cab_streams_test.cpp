// CAB cabinets from gcab and an installer package from wixl: every MSZIP folder becomes a
// verified stream with the cabinet's files as members; a cabinet with one damaged block, or
// only stored folders, gives no stream; compound-file sectors map back onto the file.
#include "filters/deflate/cab_streams.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <random>
#include <cstring>
#include <string>

#include "filters/deflate/find_rebuild.h"
#include "filters/deflate/rebuild_stream.h"
#include "filters/deflate/records.h"
#include "tests/support/test_data.h"
#include "tests/support/tool_fixtures.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;
using fixtures::ScratchDir;

Bytes Text(size_t n) {
  Bytes v = testdata::Words(n, 3);
  const Bytes gpl = testdata::ReadFile("/usr/share/common-licenses/GPL-3");
  v.insert(v.end(), gpl.begin(), gpl.end());
  return v;
}

// The file's bytes under each piece, joined, equal the stream's packed bytes, and its record
// remakes them from the content.
void ExpectRemade(const Bytes& file, const DeflateStream& s) {
  Bytes joined;
  for (const auto& [offset, length] : s.pieces) joined.insert(joined.end(), file.begin() + offset, file.begin() + offset + length);
  EXPECT_EQ(joined, s.packed);
  EXPECT_EQ(s.length, s.packed.size());
  Bytes remade;
  ASSERT_TRUE(RebuildStream(s.data, s.record.data(), s.record.size(), s.length, &remade, nullptr));
  EXPECT_EQ(remade, s.packed);
}

struct Cabinet {
  ScratchDir dir;
  Bytes a = Text(90000), b = testdata::ReadFile("/bin/ls", 50000);
  Cabinet() {
    dir.Write("a.txt", a);
    dir.Write("b.bin", b);
  }
};

TEST(CabStreams, GcabFoldersAreRemadeWithTheirFilesAsMembers) {
  Cabinet cab;
  cab.dir.Run({"gcab"}, "gcab -c -z t.cab a.txt b.bin");
  const Bytes file = cab.dir.Read("t.cab");
  std::vector<DeflateStream> found;
  ASSERT_TRUE(FindRebuildStreams(file.data(), file.size(), 1024, &found, nullptr));
  ASSERT_EQ(found.size(), 1u);
  const DeflateStream& s = found[0];
  EXPECT_EQ(s.label, "cab folder");
  EXPECT_EQ(s.byRecord, 1);
  EXPECT_EQ(s.record[0], 1);
  EXPECT_GT(s.pieces.size(), 3u);  // one per 32 KiB data block
  Bytes content = cab.a;
  content.insert(content.end(), cab.b.begin(), cab.b.end());
  EXPECT_EQ(s.data, content);
  ASSERT_EQ(s.members.size(), 2u);
  EXPECT_EQ(s.members[0].name, "a.txt");
  EXPECT_EQ(s.members[1].offset, cab.a.size());
  EXPECT_LT(s.record.size(), s.packed.size() / 50);
  ExpectRemade(file, s);
  // The same cabinet inside other bytes is found at its offset.
  Bytes wrapped(777, 'x');
  wrapped.insert(wrapped.end(), file.begin(), file.end());
  wrapped.insert(wrapped.end(), 100, 'y');
  ASSERT_TRUE(FindRebuildStreams(wrapped.data(), wrapped.size(), 1024, &found, nullptr));
  ASSERT_EQ(found.size(), 1u);
  ExpectRemade(wrapped, found[0]);
  // A cabinet whose content would pass the caller's limit is refused.
  EXPECT_TRUE(FindRebuildStreams(file.data(), file.size(), 1024, &found, nullptr, content.size()));
  EXPECT_FALSE(FindRebuildStreams(file.data(), file.size(), 1024, &found, nullptr, content.size() - 1));
  EXPECT_TRUE(found.empty());
}

TEST(CabStreams, DamagedOrStoredCabinetsGiveNoStream) {
  Cabinet cab;
  cab.dir.Run({"gcab"}, "gcab -c -z t.cab a.txt b.bin && gcab -c s.cab a.txt");
  const Bytes stored = cab.dir.Read("s.cab");
  std::vector<DeflateStream> found;
  EXPECT_TRUE(CabAt(stored.data(), stored.size(), 0, 1024, &found, nullptr));  // accepted, nothing to remake
  EXPECT_TRUE(found.empty());
  Bytes damaged = cab.dir.Read("t.cab");
  ASSERT_TRUE(FindRebuildStreams(damaged.data(), damaged.size(), 1024, &found, nullptr));
  const auto [offset, length] = found[0].pieces[2];
  for (size_t i = 0; i < 64; ++i) damaged[offset + length / 2 + i] ^= 0x5A;
  EXPECT_FALSE(CabAt(damaged.data(), damaged.size(), 0, 1024, &found, nullptr));
  EXPECT_FALSE(FindRebuildStreams(damaged.data(), damaged.size(), 1024, &found, nullptr));
  EXPECT_TRUE(found.empty());
  // Cut short: the header's size no longer fits.
  Bytes cut(damaged.begin(), damaged.begin() + 5000);
  EXPECT_FALSE(CabAt(cut.data(), cut.size(), 0, 1024, &found, nullptr));
  const std::atomic<bool> cancel{true};
  const Bytes file = cab.dir.Read("t.cab");
  EXPECT_FALSE(FindRebuildStreams(file.data(), file.size(), 1024, &found, &cancel));
}

TEST(CabStreams, InstallerPackageCabinetIsRemadeFromTheCompoundFile) {
  Cabinet cab;
  cab.dir.Write("p.wxs", [] {
    const std::string x =
        "<?xml version='1.0' encoding='utf-8'?>\n"
        "<Wix xmlns='http://schemas.microsoft.com/wix/2006/wi'><Product Id='*' Name='Demo' Version='1.0.0' "
        "Manufacturer='Avelor' UpgradeCode='12345678-1234-1234-1234-123456789012' Language='1033'>"
        "<Package InstallerVersion='200' Compressed='yes'/><Media Id='1' Cabinet='demo.cab' EmbedCab='yes'/>"
        "<Directory Id='TARGETDIR' Name='SourceDir'><Directory Id='ProgramFilesFolder'>"
        "<Directory Id='INSTALLDIR' Name='Demo'><Component Id='Main' Guid='12345678-1234-1234-1234-123456789013'>"
        "<File Id='a' Name='a.txt' Source='a.txt'/><File Id='b' Name='b.bin' Source='b.bin'/></Component>"
        "</Directory></Directory></Directory><Feature Id='All' Level='1'><ComponentRef Id='Main'/></Feature>"
        "</Product></Wix>\n";
    return Bytes(x.begin(), x.end());
  }());
  cab.dir.Run({"wixl"}, "wixl -o p.msi p.wxs");
  const Bytes file = cab.dir.Read("p.msi");
  std::vector<DeflateStream> found;
  ASSERT_TRUE(FindRebuildStreams(file.data(), file.size(), 1024, &found, nullptr));
  ASSERT_EQ(found.size(), 1u);
  const DeflateStream& s = found[0];
  EXPECT_EQ(s.record[0], 3);  // compound record around the MSZIP record
  EXPECT_EQ(s.data.size(), cab.a.size() + cab.b.size());
  for (size_t i = 1; i < s.pieces.size(); ++i) EXPECT_GE(s.pieces[i].first, s.pieces[i - 1].first + s.pieces[i - 1].second);
  ExpectRemade(file, s);
}

// MSZIP and compound records come from the archive: damaged ones give clean failures.
TEST(CabStreams, DamagedRecordsFailCleanly) {
  Cabinet cab;
  cab.dir.Run({"gcab"}, "gcab -c -z t.cab a.txt");
  const Bytes file = cab.dir.Read("t.cab");
  std::vector<DeflateStream> found;
  ASSERT_TRUE(FindRebuildStreams(file.data(), file.size(), 1024, &found, nullptr));
  const DeflateStream& s = found.at(0);
  std::mt19937 rng(11);
  Bytes remade;
  for (int i = 0; i < 200; ++i) {
    Bytes bad = s.record;
    bad[2 + rng() % (bad.size() - 2)] ^= static_cast<uint8_t>(1 + rng() % 255);
    if (RebuildStream(s.data, bad.data(), bad.size(), s.length, &remade, nullptr)) {
      EXPECT_EQ(remade.size(), s.length);
    }
  }
  for (size_t cut : {size_t{2}, size_t{3}, s.record.size() / 2, s.record.size() - 1})
    EXPECT_FALSE(RebuildStream(s.data, s.record.data(), cut, s.length, &remade, nullptr)) << cut;
}

TEST(CabStreams, InflateMszipNeedsTheWholeInputAndExactSize) {
  Bytes input{0x00, 0x00, 0x80, 0xFF, 0x7F};
  input.resize(32773, 0);
  const Bytes block{0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
  input.insert(input.end(), block.begin(), block.end());
  Bytes out;
  EXPECT_TRUE(InflateMszip(input, 3, &out));
  EXPECT_EQ(out.size(), 32771u);
  EXPECT_FALSE(InflateMszip(input, 2, &out));
  EXPECT_EQ(out.size(), 32770u);
  input.push_back(0);
  EXPECT_FALSE(InflateMszip(input, 3, &out));
}

void Put16(Bytes& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(Bytes& v, size_t at, uint32_t x) {
  Put16(v, at, x & 0xFFFF);
  Put16(v, at + 2, x >> 16);
}

// One block of MSZIP data: raw deflate behind the history before it, ended by a final block or,
// when `open_ended`, only by a sync flush.
Bytes MszipBlock(const Bytes& content, size_t at, size_t n, bool open_ended) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const size_t history = std::min<size_t>(at, 32768);
  if (history) deflateSetDictionary(&z, content.data() + at - history, static_cast<uInt>(history));
  Bytes out(n + 1024);
  z.next_in = const_cast<uint8_t*>(content.data() + at);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, open_ended ? Z_SYNC_FLUSH : Z_FINISH), open_ended ? Z_OK : Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

struct CabFile {
  const char* name;
  uint32_t offset, size;
  uint16_t folder;
};

// A cabinet of one MSZIP folder holding `content` in blocks of 32 KiB, with the given file table.
Bytes MakeCabinet(const Bytes& content, const std::vector<CabFile>& files, bool open_ended) {
  Bytes cab(44, 0);
  for (const CabFile& f : files) {
    Bytes e(16, 0);
    Put32(e, 0, f.size);
    Put32(e, 4, f.offset);
    Put16(e, 8, f.folder);
    e.insert(e.end(), f.name, f.name + std::strlen(f.name) + 1);
    cab.insert(cab.end(), e.begin(), e.end());
  }
  const size_t data_at = cab.size();
  uint16_t blocks = 0;
  for (size_t at = 0; at < content.size(); at += 32768, ++blocks) {
    const size_t n = std::min<size_t>(32768, content.size() - at);
    const Bytes deflated = MszipBlock(content, at, n, open_ended);
    Bytes h(8, 0);
    Put16(h, 4, static_cast<uint32_t>(deflated.size() + 2));
    Put16(h, 6, static_cast<uint32_t>(n));
    h.push_back('C');
    h.push_back('K');
    cab.insert(cab.end(), h.begin(), h.end());
    cab.insert(cab.end(), deflated.begin(), deflated.end());
  }
  std::memcpy(cab.data(), "MSCF", 4);
  Put32(cab, 8, static_cast<uint32_t>(cab.size()));
  Put32(cab, 16, 44);  // the file table follows the one folder entry
  cab[24] = 3;
  cab[25] = 1;
  Put16(cab, 26, 1);
  Put16(cab, 28, static_cast<uint32_t>(files.size()));
  Put32(cab, 36, static_cast<uint32_t>(data_at));
  Put16(cab, 40, blocks);
  Put16(cab, 42, 1);  // MSZIP
  return cab;
}

// Per data block of an MSZIP record, its tail flag.
std::vector<uint64_t> Tails(const Bytes& record) {
  Reader r(record.data() + 2, record.size() - 2);
  std::vector<uint64_t> tails(r.Get());
  for (uint64_t& tail : tails) {
    r.Get();
    r.Get();
    tail = r.Get();
    r.ReadBlob(1 << 20);
  }
  EXPECT_TRUE(r.ok && r.left == 0);
  return tails;
}

// Blocks closed by a final block or only by a sync flush (remade with the empty final block the
// record's tail adds); files continued from a previous cabinet (folder 0xFFFD) leave every
// folder without members.
TEST(CabStreams, OpenEndedBlocksAndContinuedFiles) {
  const Bytes content = Text(40000);
  const uint32_t half = static_cast<uint32_t>(content.size() / 2);
  const std::vector<CabFile> own{{"a.txt", 0, half, 0}, {"b.txt", half, static_cast<uint32_t>(content.size()) - half, 0}};
  std::vector<CabFile> continued = own;
  continued[0].folder = 0xFFFD;
  const struct {
    bool open_ended;
    std::vector<CabFile> files;
    size_t members;
  } cases[] = {{false, own, 2}, {true, own, 2}, {false, continued, 0}};
  for (const auto& c : cases) {
    const Bytes cab = MakeCabinet(content, c.files, c.open_ended);
    std::vector<DeflateStream> found;
    ASSERT_TRUE(CabAt(cab.data(), cab.size(), 0, 1024, &found, nullptr)) << c.open_ended;
    ASSERT_EQ(found.size(), 1u);
    const DeflateStream& s = found[0];
    EXPECT_EQ(s.data, content);
    EXPECT_EQ(Tails(s.record), std::vector<uint64_t>(3, c.open_ended ? 1 : 0));
    EXPECT_EQ(s.members.size(), c.members) << c.open_ended;
    ExpectRemade(cab, s);
  }
}

// A compound file holding `stream` in sectors of 1 << shift bytes laid out in reverse order:
// sector 0 the FAT, 1 the directory, then the stream's last sector first.
Bytes Compound(const Bytes& stream, uint16_t major, uint16_t shift) {
  const size_t size = size_t{1} << shift, count = (stream.size() + size - 1) / size;
  Bytes file((3 + count) * size, 0);
  const uint8_t signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(file.data(), signature, 8);
  Put16(file, 24, 0x3E);
  Put16(file, 26, major);
  Put16(file, 28, 0xFFFE);
  Put16(file, 30, shift);
  Put16(file, 32, 6);
  Put32(file, 44, 1);  // one FAT sector
  Put32(file, 48, 1);  // the directory
  Put32(file, 56, 4096);
  Put32(file, 60, 0xFFFFFFFE);
  Put32(file, 68, 0xFFFFFFFE);
  for (size_t i = 0; i < 109; ++i) Put32(file, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
  auto sector = [&](size_t i) { return (i + 1) * size; };
  auto stream_sector = [&](size_t j) { return 2 + (count - 1 - j); };
  for (size_t i = 0; i < size / 4; ++i) Put32(file, sector(0) + 4 * i, 0xFFFFFFFF);
  Put32(file, sector(0), 0xFFFFFFFD);
  Put32(file, sector(0) + 4, 0xFFFFFFFE);
  for (size_t j = 0; j < count; ++j)
    Put32(file, sector(0) + 4 * stream_sector(j), j + 1 < count ? static_cast<uint32_t>(stream_sector(j + 1)) : 0xFFFFFFFE);
  file[sector(1) + 66] = 5;  // the root entry
  file[sector(1) + 128 + 66] = 2;
  Put32(file, sector(1) + 128 + 116, static_cast<uint32_t>(stream_sector(0)));
  Put32(file, sector(1) + 128 + 120, static_cast<uint32_t>(stream.size()));
  for (size_t j = 0; j < count; ++j) {
    const size_t n = std::min(size, stream.size() - j * size);
    std::memcpy(file.data() + sector(stream_sector(j)), stream.data() + j * size, n);
  }
  return file;
}

// A cabinet in sectors laid out backwards is remade from runs in file order, whose positions in
// the folder's bytes the compound record lists in that order; only the sector sizes of the two
// format versions (512 bytes in version 3, 4096 in version 4) are searched.
TEST(CabStreams, CompoundFilesInReverseSectorsAndTheirVersions) {
  const Bytes content = Text(40000);
  const Bytes cab = MakeCabinet(content, {{"a.txt", 0, static_cast<uint32_t>(content.size()), 0}}, false);
  const struct {
    uint16_t major, shift;
    bool searched;
  } cases[] = {{3, 9, true}, {4, 12, true}, {3, 12, false}, {4, 9, false}};
  for (const auto& c : cases) {
    const Bytes file = Compound(cab, c.major, c.shift);
    std::vector<DeflateStream> found;
    EXPECT_EQ(FindRebuildStreams(file.data(), file.size(), 1024, &found, nullptr), c.searched) << c.major << "/" << c.shift;
    if (!c.searched) continue;
    ASSERT_EQ(found.size(), 1u);
    const DeflateStream& s = found[0];
    EXPECT_EQ(s.data, content);
    ASSERT_EQ(s.record[0], kCompoundRecord);
    for (size_t i = 1; i < s.pieces.size(); ++i) EXPECT_GE(s.pieces[i].first, s.pieces[i - 1].first + s.pieces[i - 1].second);
    Reader r(s.record.data() + 2, s.record.size() - 2);
    r.ReadBlob(1 << 20);
    ASSERT_EQ(r.Get(), s.pieces.size());
    std::vector<uint64_t> positions;
    for (const auto& [offset, length] : s.pieces) {
      positions.push_back(r.Get());
      EXPECT_EQ(r.Get(), length);
    }
    EXPECT_TRUE(r.ok && r.left == 0);
    EXPECT_GT(positions.front(), positions.back());  // the file starts with the folder's last sector
    ExpectRemade(file, s);
  }
}

}  // namespace
}  // namespace vorn
