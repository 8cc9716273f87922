/*
 * Runs a streaming filter by id and keeps the stream position between pieces. Process finds the
 * id's row in kStreamingFilters, lets its step rewrite the piece, and advances by the bytes the
 * step finished. The lambdas fit the filter functions to the common step signature; BmpPixels
 * takes the state itself. The whole-buffer functions make a single final Process call on a fresh
 * state, so they start at position 0 and hold nothing back.
 */
#include "filters/filter_stream.h"

#include "filters/data_filters.h"
#include "filters/machine_code.h"

namespace vorn {

namespace {

// The position is cut to 32 bits. Both directions cut it alike, so undoing a stream longer than 4
// GiB still meets the same offsets.
size_t Branches(FilterStream& s, uint8_t* data, size_t length, bool final,
                size_t (*branches)(uint8_t*, size_t, uint32_t, bool, bool)) {
  return branches(data, length, static_cast<uint32_t>(s.position), s.forward != 0, final);
}

// These filters are not told the position, so they depend on held-back bytes to make the next
// piece start at a block boundary.
size_t Blocks(FilterStream& s, uint8_t* data, size_t length, bool final, size_t (*blocks)(uint8_t*, size_t, bool, bool)) {
  return blocks(data, length, s.forward != 0, final);
}

}  // namespace

const StreamingFilter kStreamingFilters[10] = {
    {kFilterX86, "x86",
     [](FilterStream& s, uint8_t* d, size_t n, bool final) {
       return X86Branches(d, n, static_cast<uint32_t>(s.position), s.forward != 0, final, false);
     }},
    {kFilterX64, "x64",
     [](FilterStream& s, uint8_t* d, size_t n, bool final) {
       return X86Branches(d, n, static_cast<uint32_t>(s.position), s.forward != 0, final, true);
     }},
    {kFilterArm64, "arm64", [](FilterStream& s, uint8_t* d, size_t n, bool f) { return Branches(s, d, n, f, Arm64Branches); }},
    {kFilterArmThumb, "armt", [](FilterStream& s, uint8_t* d, size_t n, bool f) { return Branches(s, d, n, f, ArmThumbBranches); }},
    {kFilterArm, "arm", [](FilterStream& s, uint8_t* d, size_t n, bool f) { return Branches(s, d, n, f, ArmBranches); }},
    {kFilterWav, "wav", [](FilterStream& s, uint8_t* d, size_t n, bool f) { return Blocks(s, d, n, f, WavBlocks); }},
    {kFilterBmp, "bmp", BmpPixels},
    {kFilterFloat, "float", [](FilterStream& s, uint8_t* d, size_t n, bool f) { return Blocks(s, d, n, f, FloatBlocks); }},
    {kFilterUtf16, "utf16", [](FilterStream& s, uint8_t* d, size_t n, bool f) { return Blocks(s, d, n, f, Utf16Blocks); }},
    {kFilterRiscv, "riscv", [](FilterStream& s, uint8_t* d, size_t n, bool f) { return Branches(s, d, n, f, RiscvBranches); }},
};

size_t FilterStream::Process(uint8_t* data, size_t length, bool final) {
  // An id without a row keeps this value: the bytes pass unchanged and count as finished.
  size_t done = length;
  for (const StreamingFilter& f : kStreamingFilters)
    if (f.id == id) done = f.step(*this, data, length, final);
  // Advanced after the step, which needs the position of data[0].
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
