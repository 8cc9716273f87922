// The x64 unwind-data filter (id 14 with the x64 filter): rewrites a whole
// 64-bit Windows executable in place, keeping its length. The function table
// becomes three varint streams, unwind records that the code predicts become
// short placeholders, the pointers of the C++ exception data become relative,
// and the optional header carries a mark. An image is left transformed only
// when decoding it again gives back every byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// Counts of the calling thread's latest UnwindEncodeChecked call.
struct UnwindStats {
  int32_t entries = 0;      // function-table records
  int32_t unwindInfos = 0;  // distinct readable unwind records
  int32_t predicted = 0;    // replaced by the predicted placeholder
  int32_t chained = 0;      // replaced by the chain placeholder
  int32_t kept = 0;         // left as they are
  int32_t handlers = 0;     // exception-handler records rewritten
  int32_t handlerMaps = 0;  // exception-data structures visited
  int32_t mode = -1;        // chosen code-building mode
  uint8_t applied = 0;      // 1 when the image was left transformed
};

// Looks at the start of a file (at most its first 4096 bytes): 1 when the
// filter applies, 0 when it does not, -1 when the PE header lies beyond
// `length` or the image already carries the filter's mark (such a file must
// never enter a filter-14 stream).
int UnwindCandidate(const uint8_t *data, size_t length);

// The unwind step of filter 14 on one whole file in place: the candidate test
// and, when it answers 1, the checked rewrite (1 when the file is now
// transformed, 0 when unchanged). Otherwise the candidate's answer, with the
// file untouched.
int UnwindStepFile(uint8_t *data, size_t length);

// True when the image was transformed and verified; false when it is byte for
// byte unchanged.
bool UnwindEncodeChecked(uint8_t *data, size_t length);

// Undoes the unwind step in place when the image carries the mark. True when
// there was nothing to undo or the undo succeeded; false for a marked image
// that does not decode (the buffer may then be partly rewritten).
bool UnwindDecode(uint8_t *data, size_t length);

// The whole filter 14 on one file: the unwind step, then the x64 filter from
// position 0; and its inverse (false when the unwind undo fails).
size_t X64PeEncodeFile(uint8_t *data, size_t length);
bool X64PeDecodeFile(uint8_t *data, size_t length);

UnwindStats LastUnwindStats();

}  // namespace vorn
