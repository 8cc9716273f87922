// The processor check that runs before main: the system is built for x86-64-v3 (AVX2, FMA,
// BMI1/2, POPCNT, SSE4.2) and must not start on a processor, or under a system, without them.
#pragma once

#include <cstdint>

namespace vorn {

extern const char* const kCpuMessage;

// What the check reads from CPUID and XGETBV.
struct CpuFeatures {
  uint32_t max_leaf = 0;   // CPUID leaf 0, EAX
  uint32_t leaf1_ecx = 0;  // CPUID leaf 1, ECX
  uint64_t xcr0 = 0;       // XGETBV with ECX = 0; read only when the system enables XSAVE
  uint32_t leaf7_ebx = 0;  // CPUID leaf 7 subleaf 0, EBX
};

CpuFeatures ReadCpuFeatures();
bool CpuFeaturesPass(const CpuFeatures& features);
// Writes the message to standard error and ends the process at once with exit code 1.
[[noreturn]] void RefuseCpu();
// Returns only when this processor passes.
void CheckCpu();
// Whether the check ran before main, from the core's start-up hook.
bool CpuCheckedAtStartup();

}  // namespace vorn
