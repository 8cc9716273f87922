// The JPEG filter's row in the filter table: streams of JPEG images take it.
#include "core/model.h"
#include "filters/filter_stream.h"
#include "filters/jpeg/jpeg_filter.h"

namespace vorn {

constexpr uint64_t kJpegLimit = 256ull << 20;  // larger files are stored behind their byte 0

FilterRow JpegFilterRow() {
  return FilterRow{
      .id = kFilterJpeg,
      .name = "jpeg",
      .resized = true,
      .limit = kJpegLimit,
      .forward =
          [](std::vector<uint8_t>* file) {
            // The swap happens whatever the result, so the file leaves here in framed form even
            // when false is returned.
            std::vector<uint8_t> framed;
            JpegFilterFile(file->data(), file->size(), &framed);
            file->swap(framed);
            // Reads the first framed byte, so JpegFilterFile must produce at least one byte, even
            // for an empty file. Only the value 1 reports the filter as applied.
            return (*file)[0] == 1;
          },
      .inverse =
          [](std::vector<uint8_t>* data, uint64_t size) {
            // Rebuilt in a separate vector and swapped in only on success, so a failed inverse
            // does not put partial output in place of `data`.
            std::vector<uint8_t> file;
            if (!JpegUnfilterFile(data->data(), data->size(), size, &file)) return false;
            data->swap(file);
            return true;
          },
      .claims = [](uint8_t file_class, uint8_t kind) { return file_class == kClassCompressed && kind == 1; },
      .detector = {.named = JpegName,
                   .file_class = kClassCompressed,
                   .head = 4,
                   .detect = [](const std::string&, const uint8_t* head, size_t n) { return LooksLikeJpeg(head, n) ? 1 : 0; }}};
}

}  // namespace vorn
