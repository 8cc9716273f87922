// Filter 14 in archives: 64-bit Windows DLLs get the x64 filter with unwind data and come back
// byte for byte; a stream with an image that already carries the filter's mark keeps the plain
// x64 filter, also when filter 14 is forced.
#include <gtest/gtest.h>

#include "compress/compress.h"
#include "compress/stream_sources.h"
#include "core/extract/decompress.h"
#include "core/memory_io.h"
#include "filters/filter_stream.h"
#include "filters/x64_unwind/filter_unwind.h"
#include "tests/support/test_data.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Dll(const char* name) {
  Bytes b = testdata::ReadFile(std::string("/usr/lib/gcc/x86_64-w64-mingw32/12-win32/") + name);
  EXPECT_FALSE(b.empty()) << name << " is missing (package gcc-mingw-w64-x86-64-win32-runtime)";
  return b;
}

// Packs the files as lib/aN.dll, extracts the archive against them, and answers the filter of
// the stream that holds file 0.
int PackAndUnpack(const std::vector<Bytes>& files, int filter) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < files.size(); ++i) {
    Entry e;
    e.name = "lib/a" + std::to_string(i) + ".dll";
    e.size = files[i].size();
    entries.push_back(e);
  }
  MemoryReader reader(&files);
  Settings s;
  s.tier = FindTier("fast");
  s.resources.threads = 2;
  s.filter = filter;
  MemoryArchive archive;
  ArchiveInfo info;
  std::string error;
  if (!Compress(entries, reader, s, archive, &info, &error)) {
    ADD_FAILURE() << error;
    return -1;
  }
  MemoryReader original(&files);
  CompareWriter compare(&original);
  ArchiveInfo read;
  EXPECT_TRUE(Decompress(archive, Resources{.threads = 2}, compare, &read, &error, nullptr, nullptr)) << error;
  int found = -1;
  for (const StreamReport& stream : read.streams)
    for (uint32_t f : stream.files)
      if (f == 0) found = stream.filter;
  return found;
}

TEST(UnwindArchive, DllsAreFilteredAndRestored) {
  const std::vector<Bytes> files = {Dll("libssp-0.dll"), Dll("libatomic-1.dll"), Dll("libgcc_s_seh-1.dll")};
  EXPECT_EQ(PackAndUnpack(files, -1), kFilterX64Unwind);
  EXPECT_EQ(PackAndUnpack(files, kFilterX64Unwind), kFilterX64Unwind);
}

TEST(UnwindArchive, MarkedImagesKeepThePlainX64Filter) {
  Bytes marked = Dll("libssp-0.dll");
  ASSERT_TRUE(UnwindEncodeChecked(marked.data(), marked.size()));  // a file that carries the mark
  const std::vector<Bytes> files = {marked, Dll("libatomic-1.dll")};
  EXPECT_EQ(PackAndUnpack(files, -1), kFilterX64);
  EXPECT_EQ(PackAndUnpack(files, kFilterX64Unwind), kFilterX64);
}

TEST(UnwindArchive, StreamSourceFiltersEachFileFromPositionZero) {
  const std::vector<Bytes> files = {Dll("libssp-0.dll"), Bytes(100, 0xE8), Dll("libatomic-1.dll")};
  std::vector<Entry> entries;
  StreamReport stream;
  stream.filter = kFilterX64Unwind;
  Bytes expected;
  for (size_t i = 0; i < files.size(); ++i) {
    Entry e;
    e.name = "f" + std::to_string(i);
    e.size = files[i].size();
    entries.push_back(e);
    stream.files.push_back(static_cast<uint32_t>(i));
    Bytes filtered = files[i];
    X64PeEncodeFile(filtered.data(), filtered.size());
    expected.insert(expected.end(), filtered.begin(), filtered.end());
  }
  MemoryReader reader(&files);
  StreamInput input(reader, entries, stream, false);
  Bytes got;
  uint8_t piece[7000];
  for (size_t n; (n = input.Read(piece, sizeof piece)) > 0;) got.insert(got.end(), piece, piece + n);
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(input.failed(), kNoFailedEntry);
}

}  // namespace
}  // namespace vorn
