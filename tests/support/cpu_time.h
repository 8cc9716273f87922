// CPU time of the whole process, for bounds that must not depend on how busy the machine is:
// a damaged input that makes a decoder spin shows up here, a loaded machine does not.
#pragma once

#include <ctime>

namespace vorn::testsupport {

inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace vorn::testsupport
