// AVELOR_ASSERT: a check of an invariant whose break would otherwise corrupt output silently (a
// probability the coder cannot take, a state index past its table, a budget that went below
// zero). On in debug builds and in the sanitizer build, where a break stops the program with the
// file, line and condition; compiled out of release builds, whose code it leaves unchanged. The
// condition must have no side effects: release builds never evaluate it.
#pragma once

#if defined(AVELOR_ASSERTS)

#include <cstdio>
#include <cstdlib>

namespace vorn {

[[noreturn]] inline void InvariantBroken(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace vorn

#define AVELOR_ASSERT(condition) \
  (__builtin_expect(static_cast<bool>(condition), 1) ? void(0) : ::vorn::InvariantBroken(#condition, __FILE__, __LINE__))

#else

// The condition stays visible to the compiler (names it uses are not unused) but is never
// evaluated.
#define AVELOR_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))

#endif
