/*
 * Supplies the byte numbering and byte classes that CoreModels copies into its own arrays when it
 * is built. The functions keep no state, and each class function gives a result for all 256 byte
 * values.
 */
#include "cm/byte_tables.h"

#include <cstring>

namespace qelbytes {
namespace {

// Symbols 0..127: control bytes, blanks and line ends, punctuation, then letters
// and digits, so that related bytes share high bits of their symbols.
constexpr uint8_t kLowHalf[128] = {
    16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,
    32,  10,  13,  9,   0,   1,   2,   3,   4,   5,   6,   7,   8,   11,  12,  14,
    46,  44,  59,  58,  33,  63,  39,  34,  40,  41,  45,  36,  37,  38,  35,  64,
    42,  43,  47,  60,  61,  62,  91,  92,  93,  94,  95,  96,  123, 124, 125, 126,
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  81,  82,  83,  84,  85,  86,
    87,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 88,  89,  90,  127, 15,
};

constexpr uint8_t kLast[16] = {0, 15, 63, 79, 95, 127, 131, 135, 139, 143, 191, 207, 231, 233, 254, 255};

}  // namespace

void text_order(uint8_t* order) {
  // The table holds each value below 128 exactly once, so callers can invert the order; symbol 33,
  // for example, is byte 10. The caller provides room for 256 entries.
  std::memcpy(order, kLowHalf, 128);
  for (int s = 128; s < 256; ++s) order[s] = uint8_t(s);
}

uint8_t text_class(uint8_t b) {
  if (b >= 128) return 0;
  if (b >= 'a' && b <= 'z') return 1;
  if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z')) return 2;
  if (b == '\n' || b == '\r') return 3;
  if (b == '\t' || b == ' ') return 4;
  switch (b) {
    case '!': case '"': case '\'': case ')': case ',': case '.':
    case ':': case ';': case '?': case ']': case '}':
      return 5;
    default:
      break;
  }
  // Only printable bytes that no earlier test took get here, such as '(' or '_'.
  if (b >= 33 && b <= 126) return 6;
  return 7;
}

uint8_t binary_class(uint8_t b) {
  // kLast holds inclusive upper ends in rising order. Byte 64 passes 0, 15 and 63 and stops at 79,
  // giving class 3. The final 255 ends the loop for every byte.
  uint8_t c = 0;
  while (kLast[c] < b) ++c;
  return c;
}

}  // namespace qelbytes
