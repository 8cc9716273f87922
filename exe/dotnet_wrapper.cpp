/*
 * Runs the .NET filter in place, decodes a copy of the result, and copies the saved original back
 * if the two differ.
 */
#include "exe/dotnet_wrapper.h"

#include <cstring>
#include <vector>

#include "exe/dotnet_filter.h"

namespace vorn {

bool DotnetEncodeChecked(uint8_t* data, size_t length) {
  // Returns before `data` is touched, so it may be null here.
  if (length == 0) return true;
  const std::vector<uint8_t> original(data, data + length);
  qelbin::filter_dotnet_encode(data, length);
  std::vector<uint8_t> check(data, data + length);
  qelbin::filter_dotnet_decode(check.data(), length);
  if (check == original) return true;
  std::memcpy(data, original.data(), length);
  return false;
}

void DotnetDecode(uint8_t* data, size_t length) { qelbin::filter_dotnet_decode(data, length); }

}  // namespace vorn
