// Keeps what libjxl prints about inputs it refuses off the standard error. The library has no
// message callback: it prints to the C library's stderr. Its calls run on a thread of their own
// whose table of file descriptors is its own as well, with descriptor 2 on /dev/null; every
// other thread, and the rest of the program, keeps the standard error as it was.
#pragma once

#include <functional>

namespace vorn::jpeg {

// Runs `work` that way and returns what it returned; an exception it throws is thrown again
// here. When no such thread can be had, `work` runs on the calling thread, unmuted.
bool Quietly(const std::function<bool()>& work);

}  // namespace vorn::jpeg
