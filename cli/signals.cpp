/*
 * SIGINT, SIGHUP and SIGTERM are blocked for the whole process and taken by one detached thread
 * through sigwait. The cleanup therefore runs as ordinary code that may lock a mutex, which a
 * signal handler must not do. The terminal settings to restore are shared with that thread under
 * terminal_mutex.
 */
#include "cli/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/fs/temporaries.h"

namespace vorn::cli {
namespace {

std::mutex terminal_mutex;
int terminal_fd = -1;
termios terminal_saved;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  return set;
}

[[noreturn]] void WaitAndStop(sigset_t set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  {
    std::lock_guard<std::mutex> lock(terminal_mutex);
    // A negative descriptor means that no settings are registered.
    if (terminal_fd >= 0) {
      tcsetattr(terminal_fd, TCSAFLUSH, &terminal_saved);
      (void)!write(terminal_fd, "\n", 1);
    }
  }
  RemoveTemporaries();
  // _exit runs no static destructors while other threads are still working; SIGINT, number 2,
  // gives 130.
  _exit(128 + signal);
}

}  // namespace

void StopCleanlyOnSignals() {
  const sigset_t set = StopSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  // With no memory left for the thread the signals keep their default action.
  try {
    std::thread(WaitAndStop, set).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  } catch (const std::bad_alloc&) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void RestoreTerminalOnStop(int fd, const termios* saved) {
  std::lock_guard<std::mutex> lock(terminal_mutex);
  terminal_fd = saved ? fd : -1;
  if (saved) terminal_saved = *saved;
}

}  // namespace vorn::cli
