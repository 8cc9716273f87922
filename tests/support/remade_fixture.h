// A folder of files whose compressed streams are stored as parts and remade on extraction, one
// of every kind of remake (zlib settings, the re-creation engine, a CAB folder, a zstd frame),
// and the archive the vorn program makes of it. The program compresses in a process of its own,
// so that a test extracts in a process that never compressed anything. The test program is
// built with VORN_BINARY, the program's path.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/model.h"
#include "tests/support/run_vorn.h"
#include "tests/support/test_data.h"
#include "tests/support/tool_fixtures.h"

namespace vorn::fixtures {

// How a file comes back from its parts.
enum class RemadeKind { kZlib, kEngine, kRecord };

struct RemadeFile {
  const char* name;  // in the archive, under src/
  RemadeKind kind;
};

inline constexpr RemadeFile kRemadeFiles[] = {
    {"src/report.docx", RemadeKind::kZlib},    // Python's zipfile: zlib settings
    {"src/a.txt.gz", RemadeKind::kEngine},     // libdeflate at level 12: the re-creation engine
    {"src/t.cab", RemadeKind::kRecord},        // an MSZIP cabinet
    {"src/t.tar.zst", RemadeKind::kRecord},    // a tarball zstd packed fast
};

// dir/src holds the files, dir/x.qel the archive vorn made of src (the fast zstd codec).
struct RemadeArchive {
  ScratchDir dir;

  RemadeArchive() {
    dir.Write("src/a.txt", testdata::Words(60000, 11));
    dir.Write("src/b.xml", testdata::Words(30000, 12));
    // The tarball holds source code: zstd's fast levels leave much of its repetition to the
    // codec of the content, so that its frame is worth remaking.
    const char* repo = std::getenv("AVELOR_TEST_DATA");
    dir.Write("src/c.txt", testdata::ReadFile(std::string(repo ? repo : "") + "/compress/compress.cpp"));
    dir.Write("src/d.txt", testdata::ReadFile(std::string(repo ? repo : "") + "/compress/plan/embedded_streams.cpp"));
    dir.Run({"python3", "libdeflate-gzip", "gcab", "tar", "zstd"},
            "cd src && python3 -c \"import zipfile\n"
            "with zipfile.ZipFile('report.docx', 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "  z.write('b.xml', 'word/document.xml')\"\n"
            "libdeflate-gzip -12 a.txt && gcab -c -z t.cab b.xml c.txt && "
            "tar cf t.tar c.txt d.txt && zstd -q --rm --fast=3 --zstd=wlog=10 t.tar -o t.tar.zst");
    const int code = testing::RunVorn(dir.path(), "c -codec=zstd-1 -T2 src x.qel");
    EXPECT_EQ(code, 0) << "vorn c failed";
  }

  std::string archive() const { return (dir / "x.qel").string(); }
};

// Whether the archive's recipe of `file` remakes it the way its kind says.
inline bool RemadeAs(const ArchiveInfo& info, const RemadeFile& file) {
  for (const Recipe& r : info.recipes) {
    if (info.entries[r.target].name != file.name) continue;
    for (const RecipeSegment& s : r.segments) {
      if (file.kind == RemadeKind::kRecord && s.by_record) return true;
      if (file.kind == RemadeKind::kEngine && s.preflate) return true;
      if (file.kind == RemadeKind::kZlib && s.stream && !s.preflate && !s.by_record) return true;
    }
  }
  return false;
}

}  // namespace vorn::fixtures
