// The worksheet filter's row in the filter table: text streams of worksheet parts take it.
#include "core/model.h"
#include "filters/filter_stream.h"
#include "filters/worksheet/worksheet_filter.h"

namespace vorn {

// Builds the row that ties the worksheet filter into the filter table. Forward swaps the plain
// file for its framed form and inverse swaps it back, while detector picks files by their name and
// first bytes.
constexpr uint64_t kWorksheetLimit = 256ull << 20;  // larger files are stored behind their byte 0

FilterRow WorksheetFilterRow() {
  return FilterRow{
      .id = kFilterXlsx,
      .name = "xlsx",
      .resized = true,
      .limit = kWorksheetLimit,
      .forward =
          [](std::vector<uint8_t>* file) {
            std::vector<uint8_t> framed;
            XlsxFilterFile(file->data(), file->size(), &framed);
            file->swap(framed);
            // The file holds the frame even when this is false; it then starts with byte 0.
            return (*file)[0] == 1;
          },
      .inverse =
          [](std::vector<uint8_t>* data, uint64_t size) {
            std::vector<uint8_t> file;
            if (!XlsxUnfilterFile(data->data(), data->size(), size, &file)) return false;
            data->swap(file);
            return true;
          },
      .claims = [](uint8_t file_class, uint8_t kind) { return file_class == kClassText && kind == 1; },
      .detector = {.named = XlsxSheetName,
                   .file_class = kClassText,
                   .head = 512,
                   .detect = [](const std::string& name, const uint8_t* head, size_t n) {
                     // The 1 returned here is the kind that claims asks for.
                     return XlsxSheetName(name) && LooksLikeXlsxSheet(head, n) ? 1 : 0;
                   }}};
}

}  // namespace vorn
