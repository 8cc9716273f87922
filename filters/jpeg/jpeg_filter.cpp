/*
 * Converts one JPEG at a time to a framed, recompressed form and back. On the way in, the result
 * is decoded again and compared with the input before the frame writer sees it; a null pointer
 * there selects the stored form. On the way out, the frame reader is lent the JPEG decoder as a
 * callback.
 */
#include "filters/jpeg/jpeg_filter.h"

#include <algorithm>

#include "filters/jpeg/jxl_coder.h"
#include "filters/whole_file_frame.h"

namespace vorn {

bool JpegName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  if (ext.empty() || ext.find_first_of("/\\") != std::string::npos) return false;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "jfif";
}

bool LooksLikeJpeg(const uint8_t* data, size_t length) {
  return length >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool JpegEncode(const uint8_t* data, size_t length, std::vector<uint8_t>* out) {
  out->clear();
  return LooksLikeJpeg(data, length) && jpeg::EncodeJxl(data, length, out);
}

void JpegFilterFile(const uint8_t* data, size_t length, std::vector<uint8_t>* out) {
  std::vector<uint8_t> encoded, rebuilt;
  // The order matters: decoding is skipped when encoding failed or gained nothing, and the size
  // test keeps std::equal from reading past the end of data.
  const bool keep =
      JpegEncode(data, length, &encoded) && encoded.size() < length &&
      jpeg::DecodeJxl(encoded.data(), encoded.size(), length, &rebuilt) && rebuilt.size() == length &&
      std::equal(rebuilt.begin(), rebuilt.end(), data);
  WriteWholeFileFrame(data, length, keep ? &encoded : nullptr, out);
}

bool JpegUnfilterFile(const uint8_t* data, size_t length, uint64_t size, std::vector<uint8_t>* out) {
  return ReadWholeFileFrame(data, length, size,
                            [](const uint8_t* p, size_t n, uint64_t limit, std::vector<uint8_t>* o) {
                              return jpeg::DecodeJxl(p, n, limit, o);
                            },
                            out);
}

}  // namespace vorn
