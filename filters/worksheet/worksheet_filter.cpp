#include "filters/worksheet/worksheet_filter.h"

#include <algorithm>
#include <string_view>

#include "filters/worksheet/worksheet_markup.h"

namespace vorn {

bool XlsxSheetName(const std::string& name) {
  std::string s = name;
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  static constexpr std::string_view kFolder = "worksheets/";
  const size_t at = s.find(kFolder);
  if (at == std::string::npos || (at != 0 && s[at - 1] != '/')) return false;
  return s.find('/', at + kFolder.size()) == std::string::npos && s.ends_with(".xml");
}

bool LooksLikeXlsxSheet(const uint8_t* data, size_t length) {
  const std::string_view s = worksheet::View(data, length);
  return s.find("worksheet") != std::string_view::npos && s.find("spreadsheetml") != std::string_view::npos;
}

void XlsxFilterFile(const uint8_t* data, size_t length, std::vector<uint8_t>* out) {
  std::vector<uint8_t> encoded, decoded;
  if (XlsxEncode(data, length, &encoded) && XlsxDecode(encoded.data(), encoded.size(), length, &decoded) &&
      decoded.size() == length && std::equal(decoded.begin(), decoded.end(), data)) {
    out->clear();
    out->reserve(encoded.size() + 1);
    out->push_back(1);
    out->insert(out->end(), encoded.begin(), encoded.end());
    return;
  }
  out->assign(1, 0);
  out->insert(out->end(), data, data + length);
}

bool XlsxUnfilterFile(const uint8_t* data, size_t length, uint64_t size, std::vector<uint8_t>* out) {
  out->clear();
  if (length == 0) return false;
  if (data[0] == 1) return XlsxDecode(data + 1, length - 1, size, out) && out->size() == size;
  if (data[0] != 0 || length - 1 != size) return false;
  out->assign(data + 1, data + length);
  return true;
}

}  // namespace vorn
