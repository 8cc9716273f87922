// BLAKE2sp: eight BLAKE2s-256 leaves over the input's 64-byte blocks taken in turn, and a root
// hashing the leaves' digests. RAR5 stores it as a file's hash; the eight leaves run side by side
// in vector lanes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::rar5 {

class Blake2sp {
 public:
  static constexpr size_t kDigestSize = 32;

  Blake2sp();
  void Update(const uint8_t* data, size_t size);
  // The digest of everything given; the object is spent afterwards.
  void Final(uint8_t out[kDigestSize]);

 private:
  static constexpr size_t kBlock = 64, kStripe = 8 * kBlock;
  // A leaf's last block takes the final flag, so a stripe is hashed only once every leaf has a
  // byte after it: up to this many bytes stay buffered.
  static constexpr size_t kHeld = kStripe + 7 * kBlock;

  void Stripes(const uint8_t* data, size_t count);

  uint32_t h_[8][8];  // [word][leaf]
  uint64_t hashed_ = 0;  // bytes per leaf in the stripes hashed so far
  uint8_t buffer_[2 * kStripe];
  size_t buffered_ = 0;
};

}  // namespace vorn::rar5
