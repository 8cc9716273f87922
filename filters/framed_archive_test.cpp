// The worksheet (12) and JPEG (13) filters in archives: their streams record every file's frame,
// the stream reader delivers the frames the probes recorded (transforming again, with the check,
// what they did not keep), and extraction gives every file back byte for byte.
#include <gtest/gtest.h>

#include "compress/compress.h"
#include "compress/stream_sources.h"
#include "core/memory_io.h"
#include "filters/filter_stream.h"
#include "filters/jpeg/jpeg_filter.h"
#include "filters/worksheet/worksheet_filter.h"
#include "tests/support/pack.h"
#include "tests/support/tool_fixtures.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::Packed;

// A worksheet part as spreadsheet programs write it: numbered rows, cell references, shared
// string indexes, numbers and formulas.
Bytes Worksheet(int rows, uint32_t seed) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    const std::string row = std::to_string(r);
    xml += "<row r=\"" + row + "\" spans=\"1:4\">";
    seed = seed * 1103515245 + 12345;
    xml += "<c r=\"A" + row + "\" t=\"s\"><v>" + std::to_string((seed >> 16) % 40) + "</v></c>";
    xml += "<c r=\"B" + row + "\"><v>" + std::to_string(1000 + r * 3) + "</v></c>";
    xml += "<c r=\"C" + row + "\" s=\"2\"><v>" + std::to_string((seed >> 8) % 997) + ".25</v></c>";
    xml += "<c r=\"D" + row + "\"><f>B" + row + "*C" + row + "</f><v>" + std::to_string(r * 7) + "</v></c></row>";
  }
  xml += "</sheetData></worksheet>";
  return Bytes(xml.begin(), xml.end());
}

Packed Pack(const std::vector<std::string>& names, const std::vector<Bytes>& files) {
  Settings s;
  s.tier = FindTier("fast");
  s.resources.threads = 2;
  return testing::Pack(files, s, [&](size_t i) { return names[i]; });
}

// The stream that holds file `file`.
const StreamReport* StreamOf(const ArchiveInfo& info, uint32_t file) {
  for (const StreamReport& s : info.streams)
    for (uint32_t f : s.files)
      if (f == file) return &s;
  return nullptr;
}

class FramedArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fixtures::ScratchDir;
    std::string ppm = "P6\n96 64\n255\n";
    for (int k = 0; k < 96 * 64 * 3; ++k) ppm.push_back(static_cast<char>((k * 7 + (k / 288) * 13) % 251));
    dir_->Write("p.ppm", Bytes(ppm.begin(), ppm.end()));
    dir_->Run({"cjpeg"}, "cjpeg -quality 90 p.ppm > a.jpg && cjpeg -progressive -grayscale p.ppm > b.jpg && "
                         "cjpeg -arithmetic p.ppm > c.jpg");
  }
  static void TearDownTestSuite() { delete dir_; }
  static inline fixtures::ScratchDir* dir_ = nullptr;
};

TEST_F(FramedArchive, WorksheetsAndJpegsComeBack) {
  Bytes odd = Worksheet(20, 3);
  odd.insert(odd.begin() + 60, 0x01);  // cannot be coded: stored behind its byte 0
  const std::vector<std::string> names = {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                                          "xl/worksheets/sheet3.xml", "photos/a.jpg", "photos/b.jpeg",
                                          "photos/c.jpg", "xl/worksheets/sheet4.xml"};
  const std::vector<Bytes> files = {Worksheet(300, 1), odd, Worksheet(2, 2), dir_->Read("a.jpg"),
                                    dir_->Read("b.jpg"), dir_->Read("c.jpg"), {}};
  Packed p = Pack(names, files);
  ASSERT_TRUE(p.ok) << p.error;
  ArchiveInfo read;
  std::string error;
  ASSERT_TRUE(testing::Unpacks(p.archive, files, &read, &error)) << error;
  // Files 0 and 2 are coded worksheets, 3 and 4 recompressed JPEGs; 1 and 5 sit behind their byte
  // 0 wherever they went. The written report has the frame bytes, the read one the lengths.
  const uint8_t filter_of[] = {kFilterXlsx, 0, kFilterXlsx, kFilterJpeg, kFilterJpeg};
  for (const ArchiveInfo* info : {&p.info, &read}) {
    for (uint32_t f = 0; f < 5; ++f) {
      const StreamReport* s = StreamOf(*info, f);
      ASSERT_TRUE(s) << names[f];
      if (filter_of[f] != 0) {
        EXPECT_EQ(s->filter, filter_of[f]) << names[f];
      }
      if (s->filter != kFilterXlsx && s->filter != kFilterJpeg) continue;
      uint64_t framed = 0;
      for (uint64_t size : s->filtered_sizes) framed += size;
      EXPECT_EQ(s->raw_size, framed);
      if (info != &p.info) continue;
      for (size_t j = 0; j < s->files.size(); ++j) {
        if (s->files[j] == f) {
          EXPECT_EQ(s->file_flags.at(j), filter_of[f] != 0 ? 1 : 0) << names[f];
        }
      }
    }
    const StreamReport* c = StreamOf(*info, 5);
    ASSERT_TRUE(c);
    if (c->filter == kFilterJpeg && info == &p.info) {
      for (size_t j = 0; j < c->files.size(); ++j) {
        if (c->files[j] == 5) {
          EXPECT_EQ(c->file_flags.at(j), 0);
        }
      }
    }
  }
}

TEST_F(FramedArchive, NothingTransformedMeansNoFilter) {
  const std::vector<Bytes> files = {dir_->Read("c.jpg"), {0xFF, 0xD8, 0xFF, 0x00, 0x01}};
  Packed p = Pack({"a.jpg", "b.jpg"}, files);
  ASSERT_TRUE(p.ok) << p.error;
  const StreamReport* s = StreamOf(p.info, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->filter, kFilterNone);
  EXPECT_TRUE(s->filtered_sizes.empty() && s->file_flags.empty() && s->file_data.empty());
  std::string error;
  EXPECT_TRUE(testing::Unpacks(p.archive, files, nullptr, &error)) << error;
}

// The stream reader's frames: kept ones as they are, the others made again; a recorded length
// that no longer matches what the file gives stops the stream at that file.
TEST_F(FramedArchive, StreamReaderDeliversTheRecordedFrames) {
  const std::vector<Bytes> files = {Worksheet(40, 5), Bytes{'<', 'a', 0x03, '>'}, Worksheet(9, 6), Bytes{}};
  std::vector<Entry> entries(files.size());
  StreamReport stream;
  stream.filter = kFilterXlsx;
  Bytes expected;
  for (uint32_t k = 0; k < files.size(); ++k) {
    entries[k].name = "f" + std::to_string(k);
    entries[k].size = files[k].size();
    stream.files.push_back(k);
    Bytes framed;
    XlsxFilterFile(files[k].data(), files[k].size(), &framed);
    stream.filtered_sizes.push_back(framed.size());
    stream.file_flags.push_back(framed[0]);
    stream.file_data.push_back(k == 0 ? std::make_shared<Bytes>(framed) : nullptr);
    expected.insert(expected.end(), framed.begin(), framed.end());
  }
  ASSERT_EQ(stream.file_flags, (std::vector<uint8_t>{1, 0, 1, 1}));  // an empty file codes too
  MemoryReader reader(&files);
  for (size_t piece : {size_t(1), size_t(7), size_t(1) << 20}) {
    StreamInput input(reader, entries, stream, false);
    Bytes got(expected.size() + 10);
    size_t n = 0;
    while (size_t k = input.Read(got.data() + n, std::min(piece, got.size() - n))) n += k;
    got.resize(n);
    EXPECT_EQ(got, expected) << piece;
    EXPECT_EQ(input.failed(), kNoFailedEntry);
  }
  for (uint32_t changed : {0u, 1u, 2u, 3u}) {
    StreamReport wrong = stream;
    wrong.filtered_sizes[changed] += 1;
    StreamInput input(reader, entries, wrong, true);
    Bytes sink(expected.size() + 10);
    size_t n = 0;
    while (size_t k = input.Read(sink.data() + n, sink.size() - n)) n += k;
    EXPECT_LT(n, expected.size());
    EXPECT_EQ(input.failed(), changed);
    EXPECT_EQ(input.FailureText(), "cannot read f" + std::to_string(changed));
  }
}

}  // namespace
}  // namespace vorn
