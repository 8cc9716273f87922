// CAB cabinets from gcab and an installer package from wixl: every MSZIP folder becomes a
// verified stream with the cabinet's files as members; a cabinet with one damaged block, or
// only stored folders, gives no stream; compound-file sectors map back onto the file.
#include "filters/deflate/cab_streams.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "filters/deflate/find_rebuild.h"
#include "filters/deflate/rebuild_stream.h"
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

}  // namespace
}  // namespace vorn
