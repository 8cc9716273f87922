// Day numbers of the proleptic Gregorian calendar, 0001-01-01 being day 1.
#pragma once

#include <cstdint>

namespace tv {

// True for 1 <= year <= 9999 and a day that exists in that month; then writes its day number.
bool valid_date(int32_t year, int32_t month, int32_t day, int64_t& day_number);

struct CivilDate {
  int64_t year;
  int32_t month;
  int32_t day;
};
// The date of any day number (floored arithmetic, so days before year 1 give years 0 and below).
CivilDate civil_from_days(int64_t day_number);

}  // namespace tv
