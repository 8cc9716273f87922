// The mathcodec's row in the codec table.
#include "core/codec.h"
#include "mathcodec/engine/mathcodec_codec.h"

AVELOR_LINK_ANCHOR(avelor_mathcodec_codecs)

namespace vorn {
namespace {

// The shared decoder reads blocks made with any option set; DecodeMemory looks at a block's
// first 32 bytes for its external blocks.
const CodecRegistration kMathcodec({kCodecMathcodec, MakeMathcodecCodec, [] { return MakeMathcodecCodec("mathcodec"); }, 32});

}  // namespace
}  // namespace vorn
