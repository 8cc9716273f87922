// Name rules of the compression planning.
#pragma once

#include <string>

namespace vorn {

// The text after the last '.' of the name, with A-Z lower-cased; empty when there is no dot
// after the last '/'. A hidden file's name after its dot counts as its extension.
std::string Extension(const std::string& name);

}  // namespace vorn
