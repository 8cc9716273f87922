// The store and order-1 back ends: a block kept as it is, and a block coded bit by bit with an
// adaptive binary arithmetic coder whose context is the previous byte. Neither reads the options
// or calls the hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exe/qbin.h"

namespace qelbin {

void store_compress(const uint8_t* data, size_t len, const QelCodecOptions& options, std::vector<uint8_t>& out);
// Throws "qelbin: store payload size mismatch" unless len == out_len.
void store_decompress(const uint8_t* data, size_t len, uint8_t* out, size_t out_len, const QelHooks* hooks);

// The payload is the coder's 32-bit words; the block length is not stored. An empty block gives
// one word of 0. The payload carries no check of its own: damage decodes to wrong bytes of the
// right length, which the archive's block checksum catches.
void qelbin_o1_compress(const uint8_t* data, size_t len, const QelCodecOptions& options, std::vector<uint8_t>& out);
void qelbin_o1_decompress(const uint8_t* data, size_t len, uint8_t* out, size_t out_len, const QelHooks* hooks);

}  // namespace qelbin
