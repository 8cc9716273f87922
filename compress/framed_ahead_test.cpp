// Transforms made ahead are handed over whether they are done, under way or not reached yet.
#include "compress/framed_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/filter_table.h"
#include "core/memory_io.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kWorksheetKind = 1;

// A worksheet part with numbered rows of cells.
Bytes Worksheet(int rows, int seed) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
                    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    const std::string row = std::to_string(r);
    // With seed 14, row 100 holds 1400 % 997 = 403 in column A and 100 % 7 = 2 in column B.
    xml += "<row r=\"" + row + "\"><c r=\"A" + row + "\"><v>" + std::to_string(r * seed % 997) + "</v></c><c r=\"B" +
           row + "\" t=\"s\"><v>" + std::to_string(r % 7) + "</v></c></row>";
  }
  xml += "</sheetData></worksheet>";
  return Bytes(xml.begin(), xml.end());
}

// Tells when the first read of one file has begun.
class WatchedReader : public MemoryReader {
 public:
  WatchedReader(const std::vector<Bytes>* files, size_t watched) : MemoryReader(files), watched_(watched) {}
  bool ReadAt(size_t file, uint64_t pos, uint8_t* dst, uint64_t n) override {
    if (file == watched_) {
      // Signalled before the bytes are read, so the waiter can wake while the transform is still
      // under way.
      reached_.store(1);
      reached_.notify_all();
    }
    return MemoryReader::ReadAt(file, pos, dst, n);
  }
  // Returns at once when the read has already begun, since wait(0) blocks only while the value is
  // 0.
  void WaitUntilReached() { reached_.wait(0); }

 private:
  const size_t watched_;
  std::atomic<int> reached_{0};
};

TEST(FramedAhead, EveryFileIsHandedOverOnceWhateverTheTransformsHaveReached) {
  const FilterRow* row = BuiltFilters().Claiming(kClassText, kWorksheetKind);
  if (!row || !row->forward) GTEST_SKIP() << "no worksheet filter in this build";
  std::vector<Bytes> files;
  std::vector<Entry> entries;
  for (int k = 0; k < 12; ++k) {
    // Row counts grow from 200 to 640, so the last file is the largest.
    files.push_back(Worksheet(200 + 40 * k, k + 3));
    Entry e;
    e.name = "sheet" + std::to_string(k) + ".xml";
    e.size = files.back().size();
    e.file_class = kClassText;
    entries.push_back(e);
  }
  const uint32_t largest = static_cast<uint32_t>(entries.size() - 1);  // made first
  const std::vector<uint8_t> kinds(entries.size(), kWorksheetKind);
  // Taken while the transforms run, the first of them once it is under way, and after Finish.
  for (const bool finish_first : {false, true}) {
    // Declared before `ahead` so that it is destroyed after it: the background reads use it.
    WatchedReader reader(&files, largest);
    FramedAhead ahead(reader, entries, kinds, 2, 1ull << 30, true);
    if (finish_first) ahead.Finish();
    else reader.WaitUntilReached();
    for (uint32_t k = 0; k < entries.size(); ++k) {
      // Goes down in size as the workers do, so Take can meet files that are done, under way or
      // not yet reached.
      const uint32_t i = largest - k;
      std::shared_ptr<std::vector<uint8_t>> framed;
      const FramedAhead::Made made = ahead.Take(i, entries[i].size, row->id, &framed);
      if (i == largest && !finish_first) {
        ASSERT_EQ(made, FramedAhead::Made::kTransformed);
      }
      // kNothing is accepted here: the file may have been left to the caller, even the largest one
      // when Finish came first.
      ASSERT_NE(made, FramedAhead::Made::kUnchanged) << i;
      if (made == FramedAhead::Made::kTransformed) {
        Bytes expected = files[i];
        ASSERT_TRUE(row->forward(&expected));
        EXPECT_EQ(*framed, expected) << i;
      }
      EXPECT_EQ(ahead.Take(i, entries[i].size, row->id, &framed), FramedAhead::Made::kNothing) << i;
    }
  }
}

}  // namespace
}  // namespace vorn
