// Fuzz target: one block for one decoder. Byte 0 names the codec id, bytes 1 to 3 the raw size
// (little-endian, at most 16 MiB), the rest is the packed block. Blocks of codecs without a size
// limit are also decoded as a stream.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "core/codec.h"
#include "core/memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const vorn::Codec* decoder = vorn::DecoderFor(data[0]);
  if (!decoder) return 0;
  const size_t raw = data[1] | (data[2] << 8) | (static_cast<size_t>(data[3]) << 16);
  const uint8_t* packed = data + 4;
  const size_t packed_size = size - 4;
  std::vector<uint8_t> out(raw);
  try {
    decoder->Decode(packed, packed_size, out.data(), raw, nullptr);
    if (decoder->MaxBlock() == vorn::kUnlimitedBlock) {
      vorn::MemorySource source(packed, packed_size);
      std::vector<uint8_t> streamed;
      vorn::VectorSink sink(&streamed);
      decoder->DecodeStream(&source, packed_size, &sink, raw, nullptr);
    }
  } catch (const std::bad_alloc&) {
    // A decoder may refuse a block whose memory estimate cannot be met; that is a clean outcome.
  }
  return 0;
}
