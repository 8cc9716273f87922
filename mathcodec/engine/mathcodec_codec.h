// The mathcodec as a codec of the archive: four names with their encoder options, memory and
// thread estimates, and the debug lines.
#pragma once

#include <memory>
#include <string>

#include "core/codec.h"

namespace vorn {
// "mathcodec", or "mathcodec-" and one of b, i, x. Gives the option letter, 0 for none.
bool ParseMathcodecName(const std::string& name, char* options);
// "mathcodec", "mathcodec-b", "mathcodec-i", "mathcodec-x"; null for any other name.
std::unique_ptr<Codec> MakeMathcodecCodec(const std::string& name);
}  // namespace vorn
