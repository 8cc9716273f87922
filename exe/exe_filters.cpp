/*
 * Maps a filter type to one in-place transform and runs it over a whole buffer, in either
 * direction. The four public functions only fix the direction and the start position; one switch
 * serves both ways, so a type cannot reach different transforms when encoding and decoding.
 * Undoing a buffer takes the same type, buffer bounds and position it was encoded with.
 */
#include "exe/exe_filters.h"

#include "filters/data_filters.h"
#include "filters/filter_stream.h"
#include "filters/machine_code.h"

namespace qelbin {
namespace {

void Run(uint8_t type, uint8_t* data, size_t len, uint64_t position, bool forward) {
  const uint32_t pc = static_cast<uint32_t>(position);
  switch (type) {
    case 1: vorn::X86Branches(data, len, pc, forward, true, false); break;
    case 2: vorn::X86Branches(data, len, pc, forward, true, true); break;
    case 4: vorn::Arm64Branches(data, len, pc, forward, true); break;
    case 5: vorn::ArmThumbBranches(data, len, pc, forward, true); break;
    case 6: vorn::ArmBranches(data, len, pc, forward, true); break;
    case 7: vorn::WavBlocks(data, len, forward, true); break;
    case 8: {
      // The bitmap filter reads its pixel size from a header at the buffer's start.
      vorn::FilterStream state;
      state.id = vorn::kFilterBmp;
      state.forward = forward ? 1 : 0;
      vorn::BmpPixels(state, data, len, true);
      break;
    }
    case 9: vorn::FloatBlocks(data, len, forward, true); break;
    case 10: vorn::Utf16Blocks(data, len, forward, true); break;
    case 11: vorn::RiscvBranches(data, len, pc, forward, true); break;
    // Types 0 and 3 and those above 11 end here, and the caller gets no sign that nothing was
    // done.
    default: break;
  }
}

}  // namespace

void filter_x86_encode_at(uint8_t type, uint8_t* data, size_t len, uint64_t position) {
  Run(type, data, len, position, true);
}

void filter_x86_decode_at(uint8_t type, uint8_t* data, size_t len, uint64_t position) {
  Run(type, data, len, position, false);
}

void filter_x86_encode(uint8_t type, uint8_t* data, size_t len) { Run(type, data, len, 0, true); }
void filter_x86_decode(uint8_t type, uint8_t* data, size_t len) { Run(type, data, len, 0, false); }

}  // namespace qelbin
