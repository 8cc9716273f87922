// Image regions found by the headers of uncompressed bitmaps and TIFF files: where the pixels
// lie, how the samples are read, what is left raw, and that the programs found code and decode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mathcodec/discover/header_images.h"
#include "mathcodec/discover/region_program.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/regions/region_kind0.h"
#include "tests/support/mathcodec/test_util.h"

using namespace mc;

namespace {

using Bytes = std::vector<unsigned char>;

// Writes into bytes that must already exist, since it does not grow the buffer, and drops anything
// above 16 bits. 0x0102 becomes 02 01, or 01 02 when big is set.
void put16(Bytes& b, size_t at, uint32_t v, bool big) {
  b[at + (big ? 1 : 0)] = static_cast<unsigned char>(v);
  b[at + (big ? 0 : 1)] = static_cast<unsigned char>(v >> 8);
}
// Both the halves and the bytes within them must swap: with big set, 0x01020304 puts 01 02 at the
// start and 03 04 two bytes later.
void put32(Bytes& b, size_t at, uint32_t v, bool big) {
  put16(b, at + (big ? 2 : 0), v & 0xFFFF, big);
  put16(b, at + (big ? 0 : 2), v >> 16, big);
}

// Smooth samples with a little noise, as a photograph's rows are.
Bytes pixels(size_t n, int sample_size, bool big, uint64_t seed) {
  mctest::Rng rng{seed};
  Bytes b(n);
  // Stops at the last whole sample, so leftover bytes stay zero.
  for (size_t i = 0; i + sample_size <= n; i += sample_size) {
    // The value is at most 199 + 4 = 203 and fits one byte; the shift moves it to the top byte of
    // a wider sample, leaving the low byte of a 16-bit one zero.
    const uint32_t v = static_cast<uint32_t>((i / 7) % 200 + rng.below(5)) << (8 * (sample_size - 1));
    for (int k = 0; k < sample_size; ++k)
      b[i + k] = static_cast<unsigned char>(v >> (8 * (big ? sample_size - 1 - k : k)));
  }
  return b;
}

// A generated file together with the answer the finder should give for it.
struct Image {
  Bytes file;
  uint64_t pixels_at = 0, pixels_size = 0, width = 0;  // width in samples
  int sample_size = 1;
  bool big = false;
};

Image bmp(uint32_t width, uint32_t height, uint32_t bpp) {
  Image im;
  // Rows are padded to a multiple of four bytes: 61 pixels of 24 bits are 1464 bits, and (1464 +
  // 31) / 32 * 4 gives 184 bytes for 183 bytes of pixels.
  const uint32_t stride = (width * bpp + 31) / 32 * 4;
  // A 14-byte file header and a 40-byte info header. Fields not written below stay zero, among
  // them the compression field, where zero means uncompressed.
  im.file.assign(54, 0);
  im.file[0] = 'B';
  im.file[1] = 'M';
  put32(im.file, 10, 54, false);
  put32(im.file, 14, 40, false);
  put32(im.file, 18, width, false);
  put32(im.file, 22, height, false);
  put16(im.file, 28, bpp, false);
  const Bytes px = pixels(stride * height, 1, false, 7);
  im.file.insert(im.file.end(), px.begin(), px.end());
  // The total size is known only once the pixels have been appended.
  put32(im.file, 2, static_cast<uint32_t>(im.file.size()), false);
  im.pixels_at = 54;
  im.pixels_size = px.size();
  // A sample is one byte here, so the expected width is the whole stride, padding included.
  im.width = stride;
  return im;
}

struct TiffShape {
  bool big = false;
  uint32_t bits = 8;
  uint32_t samples = 4;
  uint32_t strips = 1;
  bool ifd_first = false;   // the directory before the pixels, else after them
  uint32_t compression = 1;
  uint32_t gap = 0;         // bytes between the first and the second strip
};

// A TIFF of 48 x 48 pixels with the shape's samples and strips.
Image tiff(const TiffShape& s) {
  Image im;
  im.big = s.big;
  im.sample_size = static_cast<int>(s.bits / 8);
  const uint32_t width = 48, height = 48;
  const uint32_t row = width * s.samples * (s.bits / 8);
  // Rounded up, so the last strip may be shorter: five strips of 48 rows are four of 10 and one of
  // 8.
  const uint32_t rows_per_strip = (height + s.strips - 1) / s.strips;
  const uint32_t fields = 10;
  // A two-byte field count, 12 bytes per field and a four-byte offset of the next directory, which
  // stays zero because there is none. The count must match the number of field() calls below.
  const uint32_t ifd_size = 2 + 12 * fields + 4;
  const uint32_t arrays = 8 * s.strips + 2 * s.samples;  // strip offsets, counts, bits per sample
  const uint32_t data_size = row * height + s.gap;
  // The file is header, directory, arrays, pixels or header, pixels, directory, arrays; the total
  // size is the same. For five strips of RGB with the directory first, the pixels start at 8 + 126
  // + 46 = 180.
  const uint32_t ifd = s.ifd_first ? 8 : 8 + data_size;
  const uint32_t data = s.ifd_first ? 8 + ifd_size + arrays : 8;
  const uint32_t array_at = s.ifd_first ? 8 + ifd_size : ifd + ifd_size;
  im.file.assign(8 + data_size + ifd_size + arrays, 0);
  Bytes& f = im.file;
  f[0] = f[1] = s.big ? 'M' : 'I';
  put16(f, 2, 42, s.big);
  put32(f, 4, ifd, s.big);
  // The gap is filled with the same kind of samples, so only the strip offsets reveal it.
  const Bytes px = pixels(data_size, im.sample_size, s.big, 11);
  std::memcpy(f.data() + data, px.data(), px.size());
  const uint32_t offsets_at = array_at, counts_at = array_at + 4 * s.strips, bits_at = array_at + 8 * s.strips;
  std::vector<uint32_t> strip_size;
  for (uint32_t k = 0, left = height; k < s.strips; ++k, left -= rows_per_strip)
    strip_size.push_back(std::min(left, rows_per_strip) * row);
  for (uint32_t k = 0, at = data; k < s.strips; ++k) {
    put32(f, offsets_at + 4 * k, at, s.big);
    put32(f, counts_at + 4 * k, strip_size[k], s.big);
    at += strip_size[k] + (k == 0 ? s.gap : 0);
  }
  for (uint32_t k = 0; k < s.samples; ++k) put16(f, bits_at + 2 * k, s.bits, s.big);
  put16(f, ifd, fields, s.big);
  uint32_t e = ifd + 2;
  auto field = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    put16(f, e, tag, s.big);
    put16(f, e + 2, type, s.big);
    put32(f, e + 4, count, s.big);
    // A single 16-bit value sits in the first two of the four value bytes. Writing it as 32 bits
    // would put it in the last two in a big-endian file.
    if (type == 3 && count == 1)
      put16(f, e + 8, value, s.big);
    else
      put32(f, e + 8, value, s.big);
    e += 12;
  };
  // TIFF wants the fields in ascending order of tag, so a new one has to go in its sorted place.
  field(256, 3, 1, width);
  field(257, 3, 1, height);
  // Two 16-bit entries still fit the four value bytes and are packed there; as both halves are
  // equal, the packing works in either byte order. Three or more need the array.
  field(258, 3, s.samples, s.samples > 2 ? bits_at : s.bits | (s.samples == 2 ? s.bits << 16 : 0));
  field(259, 3, 1, s.compression);
  field(262, 3, 1, 2);
  // With one strip the value is the offset itself, not the place of an array.
  field(273, 4, s.strips, s.strips == 1 ? data : offsets_at);
  field(277, 3, 1, s.samples);
  field(278, 3, 1, rows_per_strip);
  field(279, 4, s.strips, s.strips == 1 ? strip_size[0] : counts_at);
  field(284, 3, 1, 1);
  im.pixels_at = data;
  im.pixels_size = row * height + s.gap;
  im.width = width * s.samples;
  return im;
}

// The regions' kinds, joined: "raw+image+raw".
std::string kinds(const m2::Prog& prog) {
  std::string s;
  for (const m2::Region& r : prog) s += (s.empty() ? "" : "+") + std::string(r.kind == 2 ? "image" : r.kind ? "record" : "raw");
  return s;
}

// The header finder's program, or one raw region.
m2::Prog found(const Bytes& file) {
  m2::Prog prog;
  if (!m2::header_image(file.data(), file.size(), &prog)) prog = m2::raw_prog(file.size());
  return prog;
}

m2::Prog header_program(const unsigned char* data, uint64_t n) {
  m2::Prog prog;
  if (!m2::header_image(data, n, &prog)) prog = m2::raw_prog(n);
  return prog;
}

// Encoded with the header finder's program in place of the planner's.
testing::AssertionResult RoundTrips(const Bytes& file) {
  std::vector<unsigned char> packed;
  vorn::mathcodec::EncodeReport report;
  // The discover hook is global, so it is cleared right after encoding and before any return;
  // otherwise a failure would leave it set for later tests.
  m2::set_discover(header_program);
  const bool ok = vorn::mathcodec::Encode(file.data(), file.size(), {}, &packed, &report, nullptr);
  m2::set_discover(nullptr);
  if (!ok)
    return testing::AssertionFailure() << "refused: " << report.kinds << " " << report.error;
  Bytes back(file.size());
  if (!vorn::mathcodec::Decode(packed.data(), packed.size(), back.data(), back.size()))
    return testing::AssertionFailure() << "does not decode";
  if (back != file) return testing::AssertionFailure() << "decodes to other bytes";
  return testing::AssertionSuccess() << packed.size();
}

TEST(HeaderImages, ImagePixelsOfBitmapsAndTiffsBecomeImageRegions) {
  struct Case {
    const char* what;
    Image image;
  };
  const Case cases[] = {
      {"bitmap, 24 bits", bmp(61, 40, 24)},
      {"bitmap, 8 bits", bmp(128, 64, 8)},
      {"tiff, little-endian RGBA, one strip after the header", tiff({})},
      {"tiff, big-endian RGB, strips after the directory", tiff({true, 8, 3, 5, true})},
      {"tiff, big-endian 16-bit grey", tiff({true, 16, 1, 3})},
      {"tiff, little-endian 16-bit grey and alpha", tiff({false, 16, 2, 2, true})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Image& im = c.image;
    const m2::Prog prog = found(im.file);
    // Bitmaps and TIFFs with the directory first end with their pixels, so no raw region follows.
    const bool tail = im.pixels_at + im.pixels_size < im.file.size();
    ASSERT_EQ(kinds(prog), tail ? "raw+image+raw" : "raw+image");
    EXPECT_EQ(prog[0].length, im.pixels_at);
    EXPECT_EQ(prog[1].length, im.pixels_size);
    // The cast relies on the region being an image, which the assertion on the kinds has already
    // established.
    const m2::Frame& f = static_cast<const m2::F0&>(*prog[1].params).frame;
    EXPECT_EQ(f.width, im.width);
    EXPECT_EQ(f.sample_size, im.sample_size);
    // Byte order matters only for samples of several bytes, so big-endian files with 8-bit samples
    // expect zero as well.
    EXPECT_EQ(f.sample_order != 0, im.big && im.sample_size > 1);
    EXPECT_TRUE(RoundTrips(im.file));
  }
}

TEST(HeaderImages, TiffsWithoutPlainContiguousPixelsStayRaw) {
  struct Case {
    const char* what;
    Bytes file;
  };
  TiffShape packbits;
  // Only the tag changes and the pixels stay plain, so the refusal has to come from the header.
  packbits.compression = 5;
  TiffShape gap;
  gap.strips = 3;
  gap.gap = 100;
  Bytes far = tiff({}).file;
  put32(far, 4, static_cast<uint32_t>(far.size()), false);  // the directory past the end
  Bytes cut = tiff({}).file;
  // The 30 bytes are 16 of arrays, the four-byte next offset and 10 of the last 12-byte field.
  cut.resize(cut.size() - 30);  // the directory's last fields cut off
  const Case cases[] = {
      {"compressed strips", tiff(packbits).file},
      {"a gap between strips", tiff(gap).file},
      {"a directory past the end", far},
      {"a directory cut short", cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kinds(found(c.file)), "raw");
  }
}

// Damaged headers never read outside the file: every program found covers the file and codes.
TEST(HeaderImages, DamagedTiffHeadersAreReadWithinTheFile) {
  // With the directory first, header, directory and arrays take 8 + 126 + 38 = 172 bytes, so
  // damage aimed at the first 200 bytes covers them all.
  const Bytes base = tiff({true, 8, 3, 4, true}).file;
  // A fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  mctest::Rng rng{3};
  for (int round = 0; round < 300; ++round) {
    Bytes f = base;
    for (int k = 0; k < 4; ++k) {
      // Mostly the header and the directory, where the damage changes what is found.
      const size_t at = rng.below(4) ? rng.below(200) : rng.below(f.size());
      f[at] = static_cast<unsigned char>(rng.next());
    }
    const m2::Prog prog = found(f);
    uint64_t covered = 0;
    for (const m2::Region& r : prog) covered += r.length;
    ASSERT_EQ(covered, f.size());
    // Encoding is tried in at most 10 of the 300 rounds, and only where an image was still found.
    if (round % 30 == 0 && kinds(prog) != "raw") {
      EXPECT_TRUE(RoundTrips(f));
    }
  }
}

}  // namespace
