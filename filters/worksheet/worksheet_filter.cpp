/*
 * Joins the encoder, the decoder and the frame, and tells worksheets by name and content.
 * Filtering decodes its own result before keeping it, so a file that would not come back byte for
 * byte is stored as it is.
 */
#include "filters/worksheet/worksheet_filter.h"

#include <algorithm>
#include <string_view>

#include "filters/worksheet/worksheet_markup.h"
#include "filters/whole_file_frame.h"

namespace vorn {

bool XlsxSheetName(const std::string& name) {
  std::string s = name;
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  static constexpr std::string_view kFolder = "worksheets/";
  const size_t at = s.find(kFolder);
  // Only the first match is tried, so myworksheets/worksheets/a.xml fails on the y before it.
  if (at == std::string::npos || (at != 0 && s[at - 1] != '/')) return false;
  return s.find('/', at + kFolder.size()) == std::string::npos && s.ends_with(".xml");
}

bool LooksLikeXlsxSheet(const uint8_t* data, size_t length) {
  const std::string_view s = worksheet::View(data, length);
  return s.find("worksheet") != std::string_view::npos && s.find("spreadsheetml") != std::string_view::npos;
}

void XlsxFilterFile(const uint8_t* data, size_t length, std::vector<uint8_t>* out) {
  std::vector<uint8_t> encoded, decoded;
  // The order matters: decoded must have the input's length before std::equal, which reads as many
  // bytes of data as decoded holds.
  const bool keep =
      XlsxEncode(data, length, &encoded) && XlsxDecode(encoded.data(), encoded.size(), length, &decoded) &&
      decoded.size() == length && std::equal(decoded.begin(), decoded.end(), data);
  WriteWholeFileFrame(data, length, keep ? &encoded : nullptr, out);
}

bool XlsxUnfilterFile(const uint8_t* data, size_t length, uint64_t size, std::vector<uint8_t>* out) {
  return ReadWholeFileFrame(data, length, size,
                            [](const uint8_t* p, size_t n, uint64_t limit, std::vector<uint8_t>* o) {
                              return XlsxDecode(p, n, limit, o);
                            },
                            out);
}

}  // namespace vorn
