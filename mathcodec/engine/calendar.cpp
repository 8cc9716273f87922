/*
 * Converts between dates and day numbers by counting years from 1 March, which makes the leap day
 * the last day of its year and lets one formula give the month starts. Both directions use the
 * same 400-year era and the same offset of 305, so a change to one must be mirrored in the other.
 */
#include "mathcodec/engine/calendar.h"

namespace tv {

namespace {

// Floor division for a positive divisor.
__int128 floor_div(__int128 a, int64_t b) {
  __int128 q = a / b;
  // C++ division truncates toward zero: -1 / 146097 gives 0 with a remainder, and the step down
  // makes it era -1.
  if (a % b != 0 && a < 0) --q;
  return q;
}

bool leap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool valid_date(int32_t year, int32_t month, int32_t day, int64_t& day_number) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const int32_t len = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day > len) return false;
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t mp = month >= 3 ? month - 3 : month + 9;
  const int64_t era = y / 400;  // y >= 0 here
  const int64_t yoe = y - 400 * era;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  // 0001-01-01 falls in the March-based year 0 with mp 10, so doy is 306 and 306 - 305 gives day
  // 1.
  day_number = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 305;
  return true;
}

CivilDate civil_from_days(int64_t day_number) {
  // Shift so that day 0 of the count is 0000-03-01, the start of a 400-year era.
  const __int128 z = static_cast<__int128>(day_number) + 305;
  const __int128 era = floor_div(z, 146097);
  const int64_t doe = static_cast<int64_t>(z - era * 146097);               // 0 .. 146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0 .. 399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              // 0 .. 365
  const int64_t mp = (5 * doy + 2) / 153;                                   // 0 .. 11
  const int32_t day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  const int32_t month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  const __int128 year = era * 400 + yoe + (month <= 2 ? 1 : 0);
  return {static_cast<int64_t>(year), month, day};
}

}  // namespace tv
