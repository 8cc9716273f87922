// Time-stamped progress lines and the process's resource figures.
#pragma once

#include <string>

namespace vorn::cli {

// The local-time stamp "[%H:%M:%S] " of this moment.
std::string TimeStamp();
// Prints the stamp and the text as one line on standard output and flushes it.
void Stamped(const std::string& text);
// User plus system processor time of the process in seconds; 0 when unknown.
double CpuSeconds();
// Peak resident memory in MB (kilobytes / 1000); 0 when unknown.
double PeakMemoryMB();

}  // namespace vorn::cli
