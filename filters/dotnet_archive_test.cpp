// The .NET filter (id 3) in archives: .NET assemblies get it when every file of their stream
// comes back from the checked filter, extraction undoes it byte for byte, and a file that does
// not come back keeps its stream unfiltered. The stream of assemblies settled by its probe is
// encoded early, into the same archive as without early encodes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "exe/dotnet_wrapper.h"
#include "filters/filter_stream.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scoped_switches.h"
#include "tests/support/pack.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::Packed;
using testing::Unpacks;

Packed Pack(const std::vector<Bytes>& files, const char* tier, int threads = 2) {
  Settings s;
  s.tier = FindTier(tier);
  s.resources.threads = threads;
  return testing::Pack(files, s, [](size_t i) { return "lib/a" + std::to_string(i) + ".dll"; });
}

qelbin::testpe::ImageSpec Spec(uint16_t machine, bool marked) {
  qelbin::testpe::ImageSpec spec;
  spec.machine = machine;
  spec.pe32_plus = machine == 0x8664;
  for (size_t k = 0; k < 40; ++k) spec.methods.push_back({0, 0, qelbin::testpe::TinyBody(3 + 4 * (k % 9))});
  spec.method_lists = {1, 4, 9, 20, 33};
  spec.marked = marked;
  if (machine == 0x8664) spec.native = qelbin::testpe::NativeCode(20000);
  return spec;
}

// Whether the stream holding file 0 records filter `id`, in the written and in the read report.
void ExpectFilter(const Packed& p, const ArchiveInfo& read, uint8_t id) {
  for (const ArchiveInfo* info : {&p.info, &read}) {
    bool found = false;
    for (const StreamReport& s : info->streams)
      for (uint32_t f : s.files)
        if (f == 0) {
          EXPECT_EQ(s.filter, id);
          found = true;
        }
    EXPECT_TRUE(found);
  }
}

TEST(DotnetArchive, AssembliesAreFilteredAndRestored) {
  const std::vector<Bytes> files = {qelbin::testpe::Build(Spec(0x14C, false)).bytes,
                                    qelbin::testpe::Build(Spec(0x8664, false)).bytes};
  Packed p = Pack(files, "fast");
  ASSERT_TRUE(p.ok) << p.error;
  ArchiveInfo read;
  std::string error;
  EXPECT_TRUE(Unpacks(p.archive, files, &read, &error)) << error;
  ExpectFilter(p, read, kFilterDotnet);
}

TEST(DotnetArchive, AFileThatDoesNotComeBackKeepsTheStreamUnfiltered) {
  const Bytes marked = qelbin::testpe::Build(Spec(0x14C, true)).bytes;
  Bytes copy = marked;
  EXPECT_FALSE(DotnetEncodeChecked(copy.data(), copy.size()));
  EXPECT_EQ(copy, marked);
  EXPECT_TRUE(DotnetEncodeChecked(nullptr, 0));

  const std::vector<Bytes> files = {marked, qelbin::testpe::Build(Spec(0x14C, false)).bytes};
  Packed p = Pack(files, "fast");
  ASSERT_TRUE(p.ok) << p.error;
  ArchiveInfo read;
  std::string error;
  EXPECT_TRUE(Unpacks(p.archive, files, &read, &error)) << error;
  ExpectFilter(p, read, kFilterNone);
}

TEST(DotnetArchive, EarlyEncodeGivesTheSameArchive) {
  const std::vector<Bytes> files = {qelbin::testpe::Build(Spec(0x14C, false)).bytes,
                                    qelbin::testpe::Build(Spec(0x8664, false)).bytes};
  for (const char* tier : {"fast", "balanced"}) {
    Packed p[2];
    for (int run = 0; run < 2; ++run) {
      ScopedSwitches switches;
      if (run == 1) switches.Add("VORN_NO_SPECULATION=1");
      p[run] = Pack(files, tier, 4);
      ASSERT_TRUE(p[run].ok) << tier << ": " << p[run].error;
    }
    // The assemblies are the only stream: the block that began early is theirs.
    EXPECT_EQ(p[0].info.early_blocks, 1u) << tier;
    EXPECT_EQ(p[1].info.early_blocks, 0u) << tier;
    EXPECT_EQ(p[0].archive.bytes(), p[1].archive.bytes()) << tier;
    ArchiveInfo read;
    std::string error;
    EXPECT_TRUE(Unpacks(p[0].archive, files, &read, &error)) << tier << ": " << error;
    ExpectFilter(p[0], read, kFilterDotnet);
  }
}

}  // namespace
}  // namespace vorn
