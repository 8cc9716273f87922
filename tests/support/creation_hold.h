// Holds a started program inside the first creation of a file in a folder of a given name prefix,
// until the program ends. A test that must stop a program while it writes into such a folder (the
// staging folder of an extraction) cannot otherwise be sure to catch it there: the whole run may
// end before the test looks.
//
// The child installs, between fork and exec, a seccomp filter that hands every open with O_CREAT
// to this process (SECCOMP_RET_USER_NOTIF), and sends the filter's listener back over a socket
// pair. A thread here lets each such open go on as if nothing had asked, except the first whose
// path has a folder named with the prefix on its way: that one stays unanswered, so the program's
// thread waits inside the open, the folder in place, until the program dies (which cancels the
// wait) or this hold is destroyed (which lets the open fail).
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace vorn::testing {

class CreationHold {
 public:
  explicit CreationHold(std::string folder_prefix) : prefix_(std::move(folder_prefix)) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_) != 0) sockets_[0] = sockets_[1] = -1;
  }

  ~CreationHold() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      (void)!write(stop_, &one, sizeof one);
      thread_.join();
    }
    // Closing the listener lets a creation still held fail, so that a program left running goes on.
    for (int fd : {sockets_[0], sockets_[1], listener_, ended_, stop_})
      if (fd >= 0) close(fd);
  }

  CreationHold(const CreationHold&) = delete;
  CreationHold& operator=(const CreationHold&) = delete;

  // In the child, between fork and exec: installs the filter and sends its listener to the parent.
  // Only system calls here, as after a fork in a process that may have threads.
  bool Arm() {
#if defined(__x86_64__)
    constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
    constexpr uint32_t kOpen = __NR_open;
#elif defined(__aarch64__)
    constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
    constexpr uint32_t kOpen = 0xffffffff;  // only openat here
#else
#error "the filter knows the system calls of x86-64 and AArch64 only"
#endif
    constexpr uint32_t kFlagsOfOpenat = offsetof(seccomp_data, args[2]);  // the low half, little-endian
    constexpr uint32_t kFlagsOfOpen = offsetof(seccomp_data, args[1]);
    sock_filter code[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 8),
        /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
        /* 4 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsOfOpenat),
        /* 5 */ BPF_STMT(BPF_JMP | BPF_JA, 2),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kOpen, 0, 3),
        /* 7 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsOfOpen),
        /* 8 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1),
        /* 9 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        /* 10 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    const int listener =
        static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    if (listener < 0) return false;
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof listener);
    const bool sent = sendmsg(sockets_[1], &message, 0) == 1;
    close(listener);
    return sent;
  }

  // In the parent, after the fork: takes the listener the child sent and starts answering. False
  // when none came (the child could not install the filter).
  bool Serve(pid_t pid) {
    close(sockets_[1]);
    sockets_[1] = -1;
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = recvmsg(sockets_[0], &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    const cmsghdr* header = got == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (!header || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) return false;
    std::memcpy(&listener_, CMSG_DATA(header), sizeof listener_);
    ended_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (ended_ < 0 || stop_ < 0) return false;
    thread_ = std::thread([this] { Answer(); });
    return true;
  }

  // Waits until a creation is held (true) or the program has ended without one (false).
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_ || over_; });
    return held_;
  }

 private:
  void Answer() {
    for (;;) {
      pollfd events[3] = {{listener_, POLLIN, 0}, {ended_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(events, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (events[1].revents || events[2].revents) break;
      if (events[0].revents & POLLIN) {
        Take();
        continue;
      }
      if (events[0].revents) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    over_ = true;
    changed_.notify_all();
  }

  // Receives one notification and lets the open go on, unless it is the one to hold.
  void Take() {
    seccomp_notif request;
    std::memset(&request, 0, sizeof request);
    if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return;  // its caller is gone
    bool hold = false;
    if (!held_) {
      const uint64_t path = request.data.nr == __NR_openat ? request.data.args[1] : request.data.args[0];
      // The path was read from a thread still waiting in this very call only if the id is valid.
      hold = Inside(Read(static_cast<pid_t>(request.pid), path)) &&
             ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &request.id) == 0;
    }
    if (hold) {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = true;
      changed_.notify_all();
      return;
    }
    seccomp_notif_resp response;
    std::memset(&response, 0, sizeof response);
    response.id = request.id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &response);  // fails only when the caller is gone
  }

  // The string at `address` in the thread `tid`, read a page at most at a time so that a string
  // near the end of its mapping reads whole.
  static std::string Read(pid_t tid, uint64_t address) {
    std::string text;
    while (text.size() < 4096) {
      char page[4096];
      const size_t n = sizeof page - address % sizeof page;
      iovec local{page, n};
      iovec remote{reinterpret_cast<void*>(address), n};
      const ssize_t got = process_vm_readv(tid, &local, 1, &remote, 1, 0);
      if (got <= 0) return std::string();
      const size_t end = strnlen(page, static_cast<size_t>(got));
      text.append(page, end);
      if (end < static_cast<size_t>(got)) return text;
      address += static_cast<uint64_t>(got);
    }
    return std::string();
  }

  // Whether the path lies below a folder whose name begins with the prefix.
  bool Inside(const std::string& path) const {
    for (size_t at = path.find(prefix_); at != std::string::npos; at = path.find(prefix_, at + 1))
      if ((at == 0 || path[at - 1] == '/') && path.find('/', at) != std::string::npos) return true;
    return false;
  }

  const std::string prefix_;
  int sockets_[2] = {-1, -1};  // [1] goes with the child
  int listener_ = -1;
  int ended_ = -1;  // the child's pidfd
  int stop_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;  // written under the mutex, by the answering thread only
  bool over_ = false;
};

}  // namespace vorn::testing
