// The layout of an encrypted archive (a header, chunks of AES-256-GCM sealed plain bytes, a
// trailer that repeats the header) and the sealing and opening of one chunk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/crypto/archive_keys.h"

namespace vorn::crypto {

constexpr size_t kHeaderSize = 37;
constexpr size_t kTrailerSize = 46;
constexpr size_t kTagSize = 16;
constexpr size_t kChunkOverhead = 4 + kTagSize;  // seal counter before, tag after
constexpr uint8_t kLayerMark = 0xEE;
constexpr uint8_t kLayoutVersion = 1;
constexpr uint8_t kKeyMethod = 1;
constexpr uint8_t kPasswordFlag = 1;
constexpr int kWriterChunkExponent = 20;
constexpr int kMinChunkExponent = 12;
constexpr int kMaxChunkExponent = 26;
// A crafted header could otherwise make opening run for hours.
constexpr uint32_t kMaxIterations = 10000000;

// Header fields.
constexpr size_t kIterationsAt = 8;
constexpr size_t kExponentAt = 12;
constexpr size_t kSaltAt = 13;
constexpr size_t kCheckAt = 29;

inline uint64_t ChunkPlace(uint64_t k, uint64_t chunk_size) { return kHeaderSize + k * (chunk_size + kChunkOverhead); }

// Seals `plain` as chunk `k` with seal counter `counter` into `out` (n + 20 bytes).
bool SealChunk(ArchiveKeys& keys, const uint8_t* header, uint64_t k, uint32_t counter, bool last,
               const uint8_t* plain, size_t n, uint8_t* out);
// Opens the sealed chunk `k` (`sealed`, n + 20 bytes) into `plain` (n bytes); false when its
// tag does not match.
bool OpenChunk(ArchiveKeys& keys, const uint8_t* header, uint64_t k, bool last, const uint8_t* sealed, size_t n,
               uint8_t* plain);

// Builds the 46-byte trailer for a header.
void MakeTrailer(const uint8_t* header, uint8_t* trailer);

}  // namespace vorn::crypto
