/*
 * Rebuilds the bytes a packed payload stands for: it checks the four-byte magic, reads the covered
 * length that sizes the output, and runs the block decoder on the whole payload behind a two-byte
 * prefix.
 */
#include "mathcodec/discover/trial_decode.h"

#include <cstring>
#include <string>
#include <vector>

#include "mathcodec/engine/mathcodec.h"

namespace m2 {

mcvec<unsigned char> trial_decode(const unsigned char* payload, size_t size) {
  if (size < 4 || std::memcmp(payload, "MC2\0", 4) != 0) fail("not an MC2 file");
  Rd rd{payload + 4, payload + size};
  const uint64_t covered = rd.uv();
  // A block without external blocks: version 1, none, then the payload.
  std::vector<unsigned char> block = {1, 0};
  block.insert(block.end(), payload, payload + size);
  mcvec<unsigned char> out(static_cast<size_t>(covered));
  std::string error;
  // The seven characters of a leading "check: " are cut from the decoder's message.
  if (!vorn::mathcodec::detail::DecodeChecked(block.data(), block.size(), out.data(), out.size(), nullptr, &error))
    fail(error.rfind("check: ", 0) == 0 ? error.substr(7) : error);
  return out;
}

}  // namespace m2
