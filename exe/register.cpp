// This engine's rows in the core's tables: the executables codec and the .NET filter.
#include "core/codec.h"
#include "core/code_detect.h"
#include "core/filter_table.h"
#include "core/model.h"
#include "exe/dotnet_wrapper.h"
#include "filters/filter_stream.h"
#include "exe/qelbin_codec.h"

AVELOR_LINK_ANCHOR(avelor_exe_table)

namespace vorn {
namespace {

// The shared decoder reads a block of any level.
const CodecRegistration kQelbin({kCodecQelbin, MakeQelbinCodec, [] { return MakeQelbinCodec("qelbin-b"); }});

constexpr uint64_t kDotnetLimit = 128ull << 20;  // larger assemblies pass through unchanged

// The .NET filter is given to the assemblies that all take it: the compression tries it on each.
const FilterRegistration kDotnet({{
    .id = kFilterDotnet,
    .name = ".NET",
    .limit = kDotnetLimit,
    .forward = [](std::vector<uint8_t>* file) { return DotnetEncodeChecked(file->data(), file->size()); },
    .inverse =
        [](std::vector<uint8_t>* data, uint64_t) {
          DotnetDecode(data->data(), data->size());
          return true;
        },
    .claims = [](uint8_t file_class, uint8_t kind) {
      return (file_class == kClassExecutable || file_class == kClassBinary) && kind == kCodeDotNet;
    }}});

}  // namespace
}  // namespace vorn
