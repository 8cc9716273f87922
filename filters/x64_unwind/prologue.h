// Simulation of a function's start: the stack operations its prologue performs,
// as the unwind codes describe them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::unwind {

constexpr uint32_t kCalleeSaved = 0xF0E8;   // rbx, rbp, rsi, rdi, r12 to r15
constexpr uint32_t kCallClobbered = 0xF07;  // rax, rcx, rdx, r8 to r11

enum OpKind : uint8_t { kPush = 0, kAlloc = 1, kFrame = 2, kSave = 3, kSaveXmm = 4 };

struct Op {
  uint32_t offset = 0;  // code offset just after the instruction
  uint8_t kind = kPush;
  uint8_t reg = 0;
  int64_t value = 0;  // bytes allocated, frame offset or save position
};

struct Prologue {
  std::vector<Op> ops;
  uint8_t frameSet = 0;
  int32_t frameReg = 0;
  int32_t frameOffset = 0;
  int64_t frameDepth = 0;    // stack depth when the frame was set
  int64_t finalDepth = 0;    // bytes below the entry stack pointer at the end
  uint32_t cookieEnd = 0;    // end of the security-cookie store
  uint32_t minusTwoEnd = 0;  // last end of a minus-two state store
  uint32_t fillEnd = 0;      // end of the repeated-store fill
  uint32_t funcletEnd = 0;   // end of the funclet frame load
};

// Simulates the function start in `code` (callers pass at most 270 bytes) into
// `prologue`.
void Simulate(const uint8_t *code, size_t length, Prologue *prologue);

}  // namespace vorn::unwind
