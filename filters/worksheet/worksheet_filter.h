// The worksheet filter (id 12): the XML worksheet parts of spreadsheet workbooks with markup and
// values coded apart. The markup stays as a skeleton in which every text and attribute value is
// the marker byte 01; the values move, in document order, into columns keyed by element and
// attribute name (cell values also by their spreadsheet column letters), where repeats and runs
// of integers become short tokens.
//
// Encoded form: the skeleton, 03, one line per column with its value count in decimal ("%zu\n"),
// 03, then the values of column 0, column 1 and so on, each followed by 03. A value token is
// empty (the empty string), "=" (the column's previous value again), "+n" or "~n" (the previous
// value, an integer, plus or minus n), "!" and the value (a value that starts with one of
// "!+=~"), or the value itself.
//
// File frame, what the archive holds for each file: 01 and the encoded form, or 00 and the file
// unchanged when it cannot be coded or its coding does not decode back to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/filter_table.h"

namespace vorn {

// A worksheet part's name: "worksheets/" (ASCII case ignored, "\" read as "/") whose first
// occurrence starts the name or follows a "/", no "/" after it, and a name ending ".xml".
bool XlsxSheetName(const std::string& name);

// Content test: the bytes hold "worksheet" and "spreadsheetml".
bool LooksLikeXlsxSheet(const uint8_t* data, size_t length);

// The bare transform into the encoded form; false when the input cannot be coded. The same input
// always gives the same bytes.
bool XlsxEncode(const uint8_t* data, size_t length, std::vector<uint8_t>* out);

// The inverse of XlsxEncode into `out` (emptied first); false for a malformed encoded form or one
// that would write more than `limit` bytes, which it stops at as soon as it gets there.
bool XlsxDecode(const uint8_t* data, size_t length, uint64_t limit, std::vector<uint8_t>* out);

// The framed transform of one file, checked: 01 and the encoded form when it decodes back to
// exactly the input, else 00 and the input.
void XlsxFilterFile(const uint8_t* data, size_t length, std::vector<uint8_t>* out);

// The inverse of XlsxFilterFile: true only when exactly `size` bytes come out into `out`.
bool XlsxUnfilterFile(const uint8_t* data, size_t length, uint64_t size, std::vector<uint8_t>* out);

// The worksheet filter's row for the filter table.
FilterRow WorksheetFilterRow();

}  // namespace vorn
