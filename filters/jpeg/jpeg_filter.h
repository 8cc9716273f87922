// The JPEG filter (id 13): JPEG files recompressed losslessly, rebuilt byte for byte on
// extraction.
//
// File frame, what the archive holds for each file: 01 and the recompressed form, or 00 and the
// file unchanged (not a JPEG the coder takes, no smaller, or not rebuilt exactly).
//
// The recompressed form is this project's own choice of coder: a JPEG XL codestream in its
// container with the JPEG reconstruction box (libjxl's lossless JPEG transcoding, effort 7), from
// which libjxl writes the original JPEG bytes again. Its decoding is bounded: the rebuilt file
// may not pass the size recorded for it, and an image of more than 32 pixels per byte of that
// size (at least 4 Mpixels) is refused before any pixel is decoded. The same bound holds when a
// file is filtered, so every file that takes frame 01 also decodes on extraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/filter_table.h"

namespace vorn {

// Name test: the text after the last "." (no "/" or "\" in it), ASCII case ignored, is jpg, jpe,
// jpeg or jfif.
bool JpegName(const std::string& name);

// Content test: at least 4 bytes, beginning FF D8 FF.
bool LooksLikeJpeg(const uint8_t* data, size_t length);

// The bare transform into the recompressed form, without frame, size comparison or check; false
// when the content test fails or the coder refuses the file. The same input always gives the
// same bytes.
bool JpegEncode(const uint8_t* data, size_t length, std::vector<uint8_t>* out);

// The framed transform of one file, checked: 01 and the recompressed form when it is strictly
// smaller and rebuilds exactly the input, else 00 and the input.
void JpegFilterFile(const uint8_t* data, size_t length, std::vector<uint8_t>* out);

// The inverse of JpegFilterFile: true only when exactly `size` bytes come out into `out`.
bool JpegUnfilterFile(const uint8_t* data, size_t length, uint64_t size, std::vector<uint8_t>* out);

// The JPEG filter's row for the filter table.
FilterRow JpegFilterRow();

}  // namespace vorn
