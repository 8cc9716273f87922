// Name rules of the compression planning.
#pragma once

#include <string>

namespace vorn {

// The text after the last '.' of the name, with A-Z lower-cased; empty when there is no dot
// after the last '/'. A hidden file's name after its dot counts as its extension.
std::string Extension(const std::string& name);

// The name's extension is one of gzip's: "gz", "tgz", "gzip" or "svgz".
bool GzipName(const std::string& name);

// The name is a loose git object: a last component of 38 or 62 hexadecimal digits, alone or
// inside a folder whose name is 2 hexadecimal digits.
bool LooseGitObjectName(const std::string& name);

// The name of a part entry made from a label found inside a file (a member's stored name, a
// gzip file name): split at '/' and '\', ':' made '_', empty, "." and ".." components
// dropped. It never leaves the archive's tree; "object" when nothing safe is left.
std::string PartName(const std::string& label);

}  // namespace vorn
