// Keeps what libjxl prints about inputs it refuses off the standard error. libjxl writes such
// messages with the C library's checked printing functions; this program defines them in front
// of the C library's own and drops what a thread writes to stderr while it holds a QuietLibrary.
// Everything else, and every other thread, prints as before.
#pragma once

namespace vorn::jpeg {

class QuietLibrary {
 public:
  QuietLibrary();
  ~QuietLibrary();
  QuietLibrary(const QuietLibrary&) = delete;
  QuietLibrary& operator=(const QuietLibrary&) = delete;
};

}  // namespace vorn::jpeg
