// Images found by their file headers: the pixels of an uncompressed bitmap or of the strips of an
// uncompressed TIFF become an image region (8- or 16-bit samples, any number of channels), the
// headers and the rest of the file raw. The predictor is the one whose residuals cost least on a
// sample of rows.
#include "mathcodec/discover/header_images.h"

#include <algorithm>
#include <array>
#include <vector>

#include "mathcodec/discover/region_program.h"
#include "mathcodec/engine/dmath.h"
#include "mathcodec/regions/image_predict.h"

namespace m2 {
namespace {

constexpr uint64_t kSample = 1 << 16;  // samples examined to choose the predictor

// Order-0 cost of a histogram, in bits.
double cost_bits(const uint32_t* counts, size_t bins, uint64_t total) {
  double bits = 0;
  for (size_t i = 0; i < bins; ++i)
    if (counts[i]) bits -= counts[i] * dmath::log2(static_cast<double>(counts[i]) / static_cast<double>(total));
  return bits;
}

Region raw_region(uint64_t length) {
  Region r;
  r.length = length;
  r.kind = 0;
  r.params = mk_raw();
  return r;
}

void push(Prog& prog, Region r) {
  if (r.length > 0) prog.push_back(std::move(r));
}

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// An image region over `length` bytes of samples, `width` samples to a row, with the predictor
// that leaves the cheapest residuals on a sample of rows.
Region image_region(const unsigned char* pixels, uint64_t length, uint64_t width, int32_t sample_size, bool big) {
  Frame f;
  f.tag = 2;
  f.width = width;
  f.sample_size = sample_size;
  f.sample_order = big && sample_size > 1 ? 1 : 0;
  Slot sample;
  sample.size = sample_size;
  sample.order = f.sample_order;
  const uint64_t samples = length / static_cast<uint64_t>(sample_size);
  const uint64_t look = std::min<uint64_t>(samples, std::max<uint64_t>(kSample, 8 * width));
  mcvec<long long> in(look), out(look);
  read_slot(pixels, static_cast<uint64_t>(sample_size), look, sample, in);
  // Residuals of 8-bit samples fit 512 bins exactly; wider ones share the last bin past 2^17.
  const uint64_t bins = sample_size == 1 ? 512 : uint64_t{1} << 17;
  std::vector<uint32_t> counts(bins);
  double best = 0;
  for (int p = 0; p <= 4; ++p) {
    img_fwd(p, in.data(), out.data(), look, width);
    std::fill(counts.begin(), counts.end(), 0);
    for (uint64_t i = 0; i < look; ++i) {
      const uint64_t z = (static_cast<uint64_t>(out.data()[i]) << 1) ^ static_cast<uint64_t>(out.data()[i] >> 63);
      ++counts[std::min(z, bins - 1)];
    }
    const double bits = cost_bits(counts.data(), counts.size(), look);
    if (p == 0 || bits < best) {
      best = bits;
      f.predictor = p;
    }
  }
  Region r;
  r.length = length;
  r.kind = 2;
  r.params = make_f0(f);
  return r;
}

// An uncompressed bitmap: its headers raw, its pixel rows an image region.
bool bitmap(const unsigned char* data, uint64_t n, Prog* prog) {
  if (n < 54 || data[0] != 'B' || data[1] != 'M') return false;
  const uint64_t offset = le32(data + 10);
  const int64_t width = static_cast<int32_t>(le32(data + 18));
  const uint32_t bpp = data[28] | data[29] << 8;
  const uint32_t compression = le32(data + 30);
  if ((compression != 0 && compression != 3) || (bpp != 8 && bpp != 24 && bpp != 32) || width <= 0 ||
      offset < 54 || offset >= n)
    return false;
  const uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
  const uint64_t pixels = n - offset;
  if (pixels < 2 * stride) return false;
  push(*prog, raw_region(offset));
  prog->push_back(image_region(data + offset, pixels, stride, 1, false));
  return true;
}

// The fields of a TIFF image file directory, read with the file's byte order.
class TiffReader {
 public:
  TiffReader(const unsigned char* data, uint64_t n) : data_(data), n_(n), big_(n >= 2 && data[0] == 'M') {}
  bool big() const { return big_; }
  bool fits(uint64_t at, uint64_t size) const { return at <= n_ && size <= n_ - at; }
  uint32_t u16(uint64_t at) const {
    return big_ ? data_[at] << 8 | data_[at + 1] : data_[at] | data_[at + 1] << 8;
  }
  uint32_t u32(uint64_t at) const {
    return big_ ? u16(at) << 16 | u16(at + 2) : u16(at) | u16(at + 2) << 16;
  }
  // Value i of a SHORT (3) or LONG (4) field whose entry lies at `entry`; false when the field
  // has another type, fewer values or values outside the file.
  bool value(uint64_t entry, uint64_t i, uint64_t* v) const {
    const uint32_t type = u16(entry + 2);
    const uint64_t count = u32(entry + 4);
    if ((type != 3 && type != 4) || i >= count) return false;
    const uint64_t size = type == 3 ? 2 : 4;
    uint64_t at = entry + 8;
    if (count * size > 4) at = u32(entry + 8);
    if (!fits(at, (i + 1) * size)) return false;
    *v = type == 3 ? u16(at + i * size) : u32(at + i * size);
    return true;
  }
  uint64_t count(uint64_t entry) const { return u32(entry + 4); }

 private:
  const unsigned char* data_;
  uint64_t n_;
  bool big_;
};

// An uncompressed TIFF whose first image has interleaved 8- or 16-bit samples in strips that
// follow one another: the strips an image region, the rest of the file raw.
bool tiff(const unsigned char* data, uint64_t n, Prog* prog) {
  if (n < 8 || !((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                 (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42)))
    return false;
  const TiffReader t(data, n);
  const uint64_t ifd = t.u32(4);
  if (!t.fits(ifd, 2)) return false;
  const uint64_t fields = t.u16(ifd);
  if (!t.fits(ifd + 2, fields * 12)) return false;
  uint64_t width = 0, samples = 1, bits = 0, compression = 1, planar = 1, predictor = 1;
  uint64_t offsets = 0, counts = 0;  // entries of the strip fields
  for (uint64_t k = 0; k < fields; ++k) {
    const uint64_t e = ifd + 2 + 12 * k;
    uint64_t v = 0;
    switch (t.u16(e)) {
      case 256:
        if (!t.value(e, 0, &width)) return false;
        break;
      case 258:  // every sample as wide as the first
        if (!t.value(e, 0, &bits)) return false;
        for (uint64_t i = 1; i < t.count(e); ++i)
          if (!t.value(e, i, &v) || v != bits) return false;
        break;
      case 259:
        if (!t.value(e, 0, &compression)) return false;
        break;
      case 273:
        offsets = e;
        break;
      case 277:
        if (!t.value(e, 0, &samples)) return false;
        break;
      case 279:
        counts = e;
        break;
      case 284:
        if (!t.value(e, 0, &planar)) return false;
        break;
      case 317:
        if (!t.value(e, 0, &predictor)) return false;
        break;
    }
  }
  if (compression != 1 || planar != 1 || predictor != 1 || (bits != 8 && bits != 16) || width == 0 ||
      width > n || samples == 0 || samples > 16 || !offsets || !counts || t.count(offsets) != t.count(counts))
    return false;
  uint64_t start = 0, end = 0;
  for (uint64_t i = 0; i < t.count(offsets); ++i) {
    uint64_t at = 0, size = 0;
    if (!t.value(offsets, i, &at) || !t.value(counts, i, &size)) return false;
    if (i == 0) start = end = at;
    if (at != end || !t.fits(at, size)) return false;
    end = at + size;
  }
  const int32_t sample_size = static_cast<int32_t>(bits / 8);
  const uint64_t row = width * samples;
  if (end - start < 2 * row * static_cast<uint64_t>(sample_size)) return false;
  push(*prog, raw_region(start));
  prog->push_back(image_region(data + start, end - start, row, sample_size, t.big()));
  push(*prog, raw_region(n - end));
  return true;
}

}  // namespace

bool header_image(const unsigned char* data, uint64_t n, Prog* prog) {
  prog->clear();
  if (bitmap(data, n, prog) || tiff(data, n, prog)) return true;
  prog->clear();
  return false;
}

}  // namespace m2
