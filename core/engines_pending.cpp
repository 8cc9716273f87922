// Factories of the engines that are not part of this build yet: the mathcodec codecs. The
// names are checked against their family's grammar, but with no engine linked in the factory
// answers null, so the names are reported as unknown codecs and the id has no decoder.
#include "core/codec.h"
#include "core/engine_names.h"

namespace vorn {

std::unique_ptr<Codec> MakeMathcodecCodec(const std::string& name) {
  char options = 0;
  if (!ParseMathcodecName(name, &options)) return nullptr;
  return nullptr;
}

}  // namespace vorn
