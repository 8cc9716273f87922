// Unwind codes predicted from a simulated prologue, and their serialised
// record: the header and code array of an x64 unwind-information record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/x64_unwind/prologue.h"

namespace vorn::unwind {

enum UnwindOp : uint8_t {
  kPushNonvol = 0,
  kAllocLarge = 1,
  kAllocSmall = 2,
  kSetFpreg = 3,
  kSaveNonvol = 4,
  kSaveNonvolFar = 5,
  kSaveXmm128 = 8,
  kSaveXmm128Far = 9,
};

struct Code {
  uint32_t offset = 0;
  uint8_t op = 0;
  uint8_t info = 0;
  uint8_t extra = 0;  // extra slots: 0, 1 or 2
  uint16_t slot[2] = {};
};

// The codes of `prologue` in stored order, with the frame register and scaled
// frame offset; answers the prolog size. `mode` 0 counts the cookie, minus-two
// and fill stores into the prolog, 1 the funclet frame load, 2 is 0 with every
// code offset written as 0.
uint32_t BuildCodes(const Prologue &prologue, bool frame, bool frameInfo, int mode, std::vector<Code> *codes,
                    int *frameReg, int *scaledOffset);

// Serialises a prediction with `first` as its flags byte; false when the prolog
// size, the slot count or a code offset exceeds 255.
bool SerializeCodes(uint8_t first, uint32_t prologSize, const std::vector<Code> &codes, int frameReg, int scaledOffset,
                    std::vector<uint8_t> *out);

// Predicts the record of a function from its simulated prologue and serialises
// it.
bool PredictRecord(const Prologue &prologue, bool frame, bool frameInfo, int mode, uint8_t first,
                   std::vector<uint8_t> *out);

}  // namespace vorn::unwind
