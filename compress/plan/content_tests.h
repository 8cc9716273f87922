// Content tests on a file's first bytes that pick a media kind or a filter: PCM audio and
// bitmaps, arrays of floats and UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

// Media kinds.
enum MediaKind : uint8_t { kMediaOther = 0, kMediaWave = 1, kMediaBitmap = 2 };

// 1 for the extensions wav and wave, 2 for bmp and dib, else 0.
uint8_t MediaKindByExtension(const std::string& name);

// 1 for 16-bit PCM WAVE audio with one or two channels, 2 for an uncompressed 24-bit or 32-bit
// bitmap, else 0.
uint8_t DetectMediaKind(const uint8_t* data, size_t len);

// True when at least half of the whole 4 KiB blocks look like arrays of 32-bit floats: one byte
// lane of exponent-like bytes and two lanes of evenly spread mantissa bytes.
bool LooksLikeFloatData(const uint8_t* data, size_t len);

// True when at least three quarters of up to 16 windows read as UTF-16 text of either byte
// order: nearly every other byte zero and few control characters.
bool LooksLikeUtf16Text(const uint8_t* data, size_t len);

}  // namespace vorn
