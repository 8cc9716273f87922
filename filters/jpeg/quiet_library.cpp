#include "filters/jpeg/quiet_library.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

namespace vorn::jpeg {
namespace {

thread_local int quiet_depth = 0;

using CheckedPrint = int (*)(FILE*, int, const char*, va_list);

// The next definition of the checked print after this program's: the C library's (or a
// sanitizer's in front of it).
CheckedPrint NextCheckedPrint() {
  static const CheckedPrint next = reinterpret_cast<CheckedPrint>(dlsym(RTLD_NEXT, "__vfprintf_chk"));
  return next;
}

}  // namespace

QuietLibrary::QuietLibrary() { ++quiet_depth; }
QuietLibrary::~QuietLibrary() { --quiet_depth; }

}  // namespace vorn::jpeg

extern "C" {

int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args) {
  if (vorn::jpeg::quiet_depth > 0 && stream == stderr) return 0;
  const vorn::jpeg::CheckedPrint next = vorn::jpeg::NextCheckedPrint();
  return next ? next(stream, flag, format, args) : vfprintf(stream, format, args);
}

int __fprintf_chk(FILE* stream, int flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = __vfprintf_chk(stream, flag, format, args);
  va_end(args);
  return n;
}

}  // extern "C"
