// Factories of the engines that are not part of this build yet: the executables and
// mathcodec codecs. The names are checked against their families'
// grammars, but with no engine linked in every factory answers null, so the names are
// reported as unknown codecs and the ids have no decoder.
#include "core/codec.h"
#include "core/engine_names.h"

namespace vorn {

std::unique_ptr<Codec> MakeQelbinCodec(const std::string& name) {
  int level = 0;
  if (!ParseQelbinName(name, &level)) return nullptr;
  return nullptr;
}

std::unique_ptr<Codec> MakeMathcodecCodec(const std::string& name) {
  char options = 0;
  if (!ParseMathcodecName(name, &options)) return nullptr;
  return nullptr;
}

}  // namespace vorn
