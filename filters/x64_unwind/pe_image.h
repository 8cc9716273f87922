// What the unwind-data filter reads of a 64-bit PE image: its headers, sections
// and exception directory, address translation from RVAs to file offsets, and
// the undo journal of its changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::unwind {

struct Section {
  uint32_t va = 0;
  uint32_t vsize = 0;
  uint32_t raw = 0;    // PointerToRawData
  uint32_t rsize = 0;  // SizeOfRawData
  uint32_t characteristics = 0;
};

struct Entry {
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t unwind = 0;
};

inline uint32_t Get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The mark in Win32VersionValue: "UW", the code-building mode, 1.
constexpr uint32_t kMarkMask = 0xFF00FFFF;
constexpr uint32_t kMark = 0x01005755;
constexpr size_t kVersionValueOffset = 52;  // within the optional header

struct Pe {
  uint64_t fileSize = 0;
  uint32_t optionalHeaderOffset = 0;
  uint32_t headersEnd = 0;
  uint32_t exceptionRva = 0;
  uint32_t exceptionSize = 0;
  std::vector<Section> sections;

  // Reads the headers of a PE32+ image for x86-64; false when the image is not
  // one.
  bool Parse(const uint8_t *data, size_t length);
  // File offset of `n` bytes at `rva`; false when they are not all in the file.
  bool Translate(uint64_t rva, uint64_t n, uint64_t *offset) const;
  // Bytes of section raw data available from `rva` on; 0 outside every
  // section's raw data.
  uint64_t Available(uint64_t rva) const;
  // The first section whose virtual range holds `rva`, or null.
  const Section *Find(uint64_t rva) const;

  uint32_t VersionValue(const uint8_t *data) const { return Get32(data + optionalHeaderOffset + kVersionValueOffset); }
};

inline bool Marked(uint32_t versionValue) { return (versionValue & kMarkMask) == kMark; }

// An undo log of in-place changes: each region is saved before it is
// overwritten.
struct Journal {
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> lengths;
  std::vector<uint64_t> starts;
  std::vector<uint8_t> bytes;

  void Clear() {
    offsets.clear();
    lengths.clear();
    starts.clear();
    bytes.clear();
  }
  // Copies the saved regions back, last saved first, and forgets them.
  void Undo(uint8_t *data);
};

// Saves `length` bytes at `offset` into `journal` when there is one.
void Save(Journal *journal, const uint8_t *data, uint64_t offset, uint64_t length);

}  // namespace vorn::unwind
