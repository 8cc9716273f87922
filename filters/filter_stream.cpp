#include "filters/filter_stream.h"

#include "filters/data_filters.h"
#include "filters/machine_code.h"

namespace vorn {

const char* FilterName(uint8_t id) {
  static const char* const kNames[] = {"none", "x86",   "x64",   ".NET",  "arm64", "armt", "arm",       "wav",
                                       "bmp",  "float", "utf16", "riscv", "xlsx",  "jpeg", "x64+unwind"};
  return id < sizeof kNames / sizeof kNames[0] ? kNames[id] : "unknown";
}

bool IsStreamingFilter(uint8_t id) { return id >= kFilterX86 && id <= kFilterRiscv && id != kFilterDotnet; }

size_t FilterStream::Process(uint8_t* data, size_t length, bool final) {
  const uint32_t at = static_cast<uint32_t>(position);
  const bool fwd = forward != 0;
  size_t done = length;
  switch (id) {
    case kFilterX86: done = X86Branches(data, length, at, fwd, final, false); break;
    case kFilterX64: done = X86Branches(data, length, at, fwd, final, true); break;
    case kFilterArm64: done = Arm64Branches(data, length, at, fwd, final); break;
    case kFilterArmThumb: done = ArmThumbBranches(data, length, at, fwd, final); break;
    case kFilterArm: done = ArmBranches(data, length, at, fwd, final); break;
    case kFilterWav: done = WavBlocks(data, length, fwd, final); break;
    case kFilterBmp: done = BmpPixels(*this, data, length, final); break;
    case kFilterFloat: done = FloatBlocks(data, length, fwd, final); break;
    case kFilterUtf16: done = Utf16Blocks(data, length, fwd, final); break;
    case kFilterRiscv: done = RiscvBranches(data, length, at, fwd, final); break;
    default: break;
  }
  position += done;
  return done;
}

namespace {

size_t OnePass(uint8_t id, bool forward, uint8_t* data, size_t length) {
  FilterStream stream;
  stream.id = id;
  stream.forward = forward ? 1 : 0;
  return stream.Process(data, length, true);
}

}  // namespace

size_t FilterEncode(uint8_t id, uint8_t* data, size_t length) { return OnePass(id, true, data, length); }
size_t FilterDecode(uint8_t id, uint8_t* data, size_t length) { return OnePass(id, false, data, length); }

void X86Encode(uint8_t* data, size_t length) { OnePass(kFilterX86, true, data, length); }
void X86Decode(uint8_t* data, size_t length) { OnePass(kFilterX86, false, data, length); }

}  // namespace vorn
