// The context-mixing engine's row in the codec table.
#include "cm/qelcm_codec.h"

AVELOR_LINK_ANCHOR(avelor_cm_codecs)

namespace vorn {
namespace {

// Every context-mixing block names its own model set and level, so a codec of any set decodes
// it; DecodeMemory reads the record's first two bytes.
const CodecRegistration kQelcm({kCodecQelcm, MakeQelcmCodec, [] { return MakeQelcmCodec("qelcm-max"); }, 2});

}  // namespace
}  // namespace vorn
