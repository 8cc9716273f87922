// Inference of a column's value format from a sample of its cell texts: a fixed sequence of
// shape tests (dates and times, integers, fixed decimals, decimals and floats, hexadecimal),
// checked by round trips, with the token format as the answer of last resort.
#pragma once

#include <cstdint>
#include <string_view>

#include "mathcodec/columns/value_format.h"
#include "mathcodec/engine/engine_base.h"

namespace m2 {

using Cells = mcvec<std::string_view>;

// The format for the cells; `width` is the common cell width of a fixed layout, else 0.
tv::Fmt infer_fmt(const Cells& samples, int width);
// Whether at least 98 % of the first 4000 cells print back exactly under the format.
bool fmt_mostly(const tv::Fmt& fmt, const Cells& samples);
// Exactly 'DDDD-DD-DD DD:DD'.
bool is_dt_spm(std::string_view s);
// The cells that do not print back exactly under the format.
uint64_t misses(const tv::Fmt& fmt, const Cells& cells);
// infer_fmt, falling back to tokens when too many cells of the whole sample do not print back.
tv::Fmt fit_slot_fmt(const Cells& samples, int width);

namespace dtx {
// The format of a tagged record's slot: also a numeric format with exceptions when most cells
// are plain numbers.
tv::Fmt fields_fmt(const Cells& samples);
}  // namespace dtx

}  // namespace m2
