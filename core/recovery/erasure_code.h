// The Reed-Solomon erasure code of the recovery record, over GF(2^16) with the additive FFT in
// the Lin-Chung-Han polynomial basis, O(n log n) per group.
//
// A group of n data blocks and r recovery blocks (1 <= r <= n <= 16,384) is one codeword of a
// code of length N, a power of two at least m + n, where m is the smallest power of two not
// below r: the evaluations of one polynomial of degree below N - m at the field elements
// 0 .. N - 1. Elements 0 .. m - 1 carry the recovery blocks (the first r of them are kept), the
// elements m .. m + n - 1 the data blocks, and the rest are zero. Any r lost blocks of the group
// can be restored from the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn::recovery {

constexpr size_t kMaxGroupBlocks = 16384;

// How many blocks of room Encode needs: n rounded up to a multiple of m.
size_t EncodeRoom(size_t n, size_t r);

// `blocks` holds the n data blocks of `size` bytes (a multiple of 64) one after another,
// followed by zeroed blocks up to EncodeRoom(n, r). Encode uses it as its work space: on return
// its first r blocks are the recovery blocks.
void Encode(uint8_t* blocks, size_t n, size_t r, size_t size);

// Work space that Decode keeps between calls, so that the groups after the first reuse it.
class DecodeSpace {
 public:
  uint8_t* Get(size_t bytes);

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], Free> bytes_;
  size_t size_ = 0;
};

// Restores the data blocks whose `data_ok` is false in `data` (n blocks) from the intact data
// blocks and the recovery blocks whose `recovery_ok` is true (`recovery`, r blocks). False when
// more data blocks are lost than recovery blocks survive.
bool Decode(uint8_t* data, const std::vector<bool>& data_ok, const uint8_t* recovery,
            const std::vector<bool>& recovery_ok, size_t size, DecodeSpace* space);

}  // namespace vorn::recovery
