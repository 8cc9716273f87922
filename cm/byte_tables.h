// Byte tables of the model drivers: the text symbol order and the byte classes.
#pragma once

#include <cstdint>

namespace qelbytes {

// Fills order[symbol] = byte for the text shapes (binary shapes use the identity).
void text_order(uint8_t* order);
// 0 high bytes, 1 lower-case, 2 digits and upper-case, 3 line ends, 4 blanks,
// 5 closing punctuation, 6 other printable, 7 other control bytes.
uint8_t text_class(uint8_t byte);
// 0..15 by byte ranges, for the binary shapes.
uint8_t binary_class(uint8_t byte);

}  // namespace qelbytes
