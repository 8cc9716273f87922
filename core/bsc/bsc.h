// Block-sorting coder: LZP, Burrows-Wheeler transform (of each part of a block whose
// statistics differ) and a run/rank entropy coder.
//
// A block is a 28-byte header followed by its payload. The header records the sizes,
// the entropy coder, a CRC-32C of the raw data and a CRC-32C of the header itself, so a
// decoder of any coder reads blocks of all three.
#pragma once

#include <cstdint>

namespace vorn::bsc {

constexpr int kHeaderSize = 28;

// Entropy coders.
constexpr int kCoderStatic = 1;    // "e1"
constexpr int kCoderAdaptive = 2;  // "e2", the strongest
constexpr int kCoderFast = 3;      // "e0"

// Errors (all negative).
constexpr int kErrBadParameter = -1;
constexpr int kErrNoMemory = -2;
constexpr int kErrDataCorrupt = -3;
constexpr int kErrBadSize = -4;
constexpr int kErrChecksum = -5;

// Largest raw block Compress accepts.
constexpr int kMaxBlock = 0x7fffffff - kHeaderSize;

// One-time set-up; safe to call any number of times from any thread.
void Init();

// Codes n bytes of `in` into `out`, which must have room for n + kHeaderSize bytes.
// lzpHashSize is the LZP table size in bits (10..28, 0 turns LZP off), lzpMinLen the
// shortest match LZP replaces (16..255). Returns the block size or a negative error.
int Compress(const uint8_t* in, uint8_t* out, int n, int lzpHashSize, int lzpMinLen, int coder);

// Reads and checks the header of the block at `block` (size bytes available).
int BlockInfo(const uint8_t* block, int size, int* packedSize, int* rawSize);

// Decodes the block at `in` into `out`. Fails unless the block fits in inSize and its raw
// size fits in outSize, and unless the decoded bytes match the recorded checksum.
int Decompress(const uint8_t* in, int inSize, uint8_t* out, int outSize);

}  // namespace vorn::bsc
