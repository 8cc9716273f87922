// Files stored as parts come back in a process that never compressed anything: the re-creation
// operations of the filters are in place in every program that links them.
#include <gtest/gtest.h>

#include "core/extract/decompress.h"
#include "core/fs/file_archive.h"
#include "core/memory_io.h"
#include "tests/support/remade_fixture.h"

namespace vorn {
namespace {

using fixtures::kRemadeFiles;
using fixtures::RemadeFile;

TEST(RemadeFiles, ExtractAndTestWithoutHavingCompressed) {
  const fixtures::RemadeArchive made;
  for (const bool test : {false, true}) {
    FileArchiveSource source(made.archive(), false);
    MemoryCollector collector(1ull << 30);
    NullWriter null;
    EntryWriter& writer = test ? static_cast<EntryWriter&>(null) : collector;
    ArchiveInfo info;
    std::string error;
    ASSERT_TRUE(Decompress(source, Resources{.threads = 2}, writer, &info, &error, nullptr, nullptr))
        << (test ? "test: " : "extract: ") << error;
    for (const RemadeFile& f : kRemadeFiles) EXPECT_TRUE(fixtures::RemadeAs(info, f)) << f.name;
    if (test) continue;
    size_t compared = 0;
    for (size_t i = 0; i < info.entries.size(); ++i) {
      const Entry& e = info.entries[i];
      if (e.part || e.directory) continue;
      ASSERT_LT(i, collector.files().size()) << e.name;
      EXPECT_TRUE(collector.files()[i] == made.dir.Read(e.name)) << e.name;
      ++compared;
    }
    EXPECT_EQ(compared, 7u);  // a.txt.gz, b.xml, c.txt, d.txt, report.docx, t.cab and t.tar.zst
  }
}

}  // namespace
}  // namespace vorn
