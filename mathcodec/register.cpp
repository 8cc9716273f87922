// The mathcodec's row in the codec table.
#include "core/codec.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/engine/mathcodec_codec.h"

AVELOR_LINK_ANCHOR(avelor_mathcodec_codecs)

namespace vorn {
namespace {

// A block whose external blocks need the qelcm decoder takes a whole core.
int HeadThreads(const uint8_t* head, size_t count, uint64_t raw_size, int threads_per_core) {
  return mathcodec::ReadExternal(head, count, raw_size).first ? threads_per_core : 1;
}

// The shared decoder reads blocks made with any option set; DecodeMemory and the thread need
// look at a block's first 32 bytes for its external blocks.
const CodecRegistration kMathcodec({kCodecMathcodec, MakeMathcodecCodec, [] { return MakeMathcodecCodec("mathcodec"); },
                                    32, HeadThreads});

}  // namespace
}  // namespace vorn
