#include "filters/jpeg/quiet_library.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <exception>
#include <system_error>
#include <thread>

namespace vorn::jpeg {
namespace {

// Gives the calling thread a table of file descriptors of its own with descriptor 2 on
// /dev/null; the rest of the process keeps its table. When the table cannot be had, nothing
// is changed for anyone and the thread prints as before.
void MuteThisThread() {
  if (unshare(CLONE_FILES) != 0) return;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  if (null != 2) {
    dup2(null, 2);
    close(null);
  }
}

}  // namespace

bool Quietly(const std::function<bool()>& work) {
  bool result = false;
  std::exception_ptr failure;
  try {
    std::thread quiet([&] {
      try {
        MuteThisThread();
        result = work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    quiet.join();
  } catch (const std::system_error&) {
    return work();  // no thread to be had
  }
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace vorn::jpeg
