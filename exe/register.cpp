// This engine's rows in the core's tables: the executables codec and the .NET filter's undo.
#include "core/codec.h"
#include "core/extract/filter_undo.h"
#include "exe/dotnet_wrapper.h"
#include "exe/qelbin_codec.h"

AVELOR_LINK_ANCHOR(avelor_exe_table)

namespace vorn {
namespace {

// The shared decoder reads a block of any level.
const CodecRegistration kQelbin({kCodecQelbin, MakeQelbinCodec, [] { return MakeQelbinCodec("qelbin-b"); }});

FilterUndo DotnetUndo() {
  FilterUndo undo;
  undo.dotnet = DotnetDecode;
  return undo;
}

const FilterUndoRegistration kDotnet(DotnetUndo());

}  // namespace
}  // namespace vorn
