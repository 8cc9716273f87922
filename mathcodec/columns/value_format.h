// The value format of a slot: how one column of 64-bit values is written as text. A slot of a
// text program begins with it; the value parsers and printers read nothing else of a slot.
#pragma once

#include <cstdint>

namespace tv {

// The widest fixed-width text a slot can declare.
constexpr uint64_t kMaxSlotWidth = 64;

struct Fmt {
  int32_t kind = 0;      // 0 integer, 1 fixed decimal, 2 token, 3 hex, 4 float, 5 decimal,
                         // 6 date, 7 date and time
  int32_t width = 0;     // 0..64: characters (kinds 0, 1), hex digits (kind 3); 0 = none
  int32_t align = 0;     // 0..3: 0 pads in front, any other value behind
  int32_t zero_pad = 0;  // kind 0: pad with '0' after the sign instead of spaces
  int32_t dec = 0;       // 0..18: decimals of kinds 1 and 5
  int32_t plus = 0;      // kinds 0 and 1: '+' before values that are not negative
  int32_t lead0 = 0;     // kind 1: a '0' before the point when the integer part is 0
  int32_t nz = 0;        // the column carries negative-zero flags
  int32_t bits = 32;     // kind 4: 32 or 64, the width of the stored float
  int32_t min_dec = 0;   // kind 5: decimals kept at least, 0..20
  int32_t exc = 0;       // the column has verbatim exception rows
  int32_t style = 0;     // kind 3: 1 = upper case; kind 6: 1 = MM/DD/YYYY; kind 7: the layout
  int32_t ext = 0;       // 1 when float print modes follow (kind 5 only)
  int32_t n_fpm = 0;     // number of float print modes, 1..64 when ext is 1
  uint8_t fpm_form[64] = {};  // per mode: print form 0..5
  uint8_t fpm_prec[64] = {};  // per mode: significant digits of the general form, 0..17
  uint8_t fpm_fine[64] = {};  // per mode: extra decimal places carried in the fine part, 0..15
  int8_t fpm_ulp[64] = {};    // per mode: units in the last place moved before printing, -4..4
};

}  // namespace tv
