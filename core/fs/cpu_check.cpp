// Built for the baseline x86-64 instruction set, since it runs before anything knows the
// processor can do more.
#include "core/fs/cpu_check.h"

#include <cpuid.h>
#include <unistd.h>

#include <cstdio>

namespace vorn {

const char* const kCpuMessage =
    "Avelor needs a processor with AVX2 and FMA (x86-64-v3), and this one does not have them.\n"
    "Most PCs made since about 2015 do.";

namespace {

constexpr uint32_t kLeaf1Ecx = 0x18901000;  // FMA, SSE4.2, POPCNT, OSXSAVE, AVX
constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint64_t kSseAvxState = 0x6;      // the system saves SSE and AVX registers
constexpr uint32_t kLeaf7Ebx = 0x128;       // BMI1, AVX2, BMI2

bool checked_at_startup = false;

uint64_t Xgetbv0() {
  uint32_t eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}

}  // namespace

CpuFeatures ReadCpuFeatures() {
  CpuFeatures f;
  uint32_t a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  f.max_leaf = a;
  if (f.max_leaf >= 1) {
    __cpuid(1, a, b, c, d);
    f.leaf1_ecx = c;
  }
  if (f.leaf1_ecx & kOsxsave) f.xcr0 = Xgetbv0();
  if (f.max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.leaf7_ebx = b;
  }
  return f;
}

bool CpuFeaturesPass(const CpuFeatures& f) {
  if (f.max_leaf == 0) return false;
  if ((f.leaf1_ecx & kLeaf1Ecx) != kLeaf1Ecx) return false;
  if ((f.xcr0 & kSseAvxState) != kSseAvxState || f.max_leaf < 7) return false;
  return (f.leaf7_ebx & kLeaf7Ebx) == kLeaf7Ebx;
}

void RefuseCpu() {
  std::fputs(kCpuMessage, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  ::_exit(1);
}

void CheckCpu() {
  if (!CpuFeaturesPass(ReadCpuFeatures())) RefuseCpu();
}

bool CpuCheckedAtStartup() { return checked_at_startup; }

}  // namespace vorn

// The start-up hook. It runs ahead of the ordinary static initialisers, which may already use
// the wider instructions; every program that links the core is made to keep it (see the
// CMakeLists.txt beside this file).
extern "C" __attribute__((constructor(101), used)) void vorn_cpu_check() {
  vorn::CheckCpu();
  vorn::checked_at_startup = true;
}
