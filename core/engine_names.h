// Name grammars of the engine codec families.
#pragma once

#include <string>

namespace vorn {

// "qelcm-bal", "qelcm-max", "qelcm-super", each optionally followed by one or two digits that
// form a level 0 to 11. Gives the model set (14, 15, 16) and the level (default 6, 6, 8).
bool ParseQelcmName(const std::string& name, int* model_set, int* level);
// "qelbin-" and one of m, f, b: levels 2, 0, 1.
bool ParseQelbinName(const std::string& name, int* level);
// "mathcodec", or "mathcodec-" and one of b, i, x. Gives the option letter, 0 for none.
bool ParseMathcodecName(const std::string& name, char* options);

}  // namespace vorn
