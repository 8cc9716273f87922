/*
 * Gives the time stamp, the flushed progress line and the processor and memory figures taken from
 * getrusage.
 */
#include "cli/progress.h"

#include <sys/resource.h>

#include <cstdio>
#include <ctime>

namespace vorn::cli {

std::string TimeStamp() {
  time_t now = time(nullptr);
  tm local{};
  char stamp[16] = "";
  // The stamp takes 11 characters and a terminator, so it fits in 16; if localtime_r fails, it
  // stays empty.
  if (localtime_r(&now, &local)) strftime(stamp, sizeof stamp, "[%H:%M:%S] ", &local);
  return stamp;
}

void Stamped(const std::string& text) {
  printf("%s%s\n", TimeStamp().c_str(), text.c_str());
  fflush(stdout);
}

double CpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double PeakMemoryMB() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<double>(usage.ru_maxrss) / 1000.0;
}

}  // namespace vorn::cli
