// A length decoder for x86-64 instructions, with what the prologue simulation
// needs to know about each one: opcode map, prefixes, ModRM, displacement and
// immediate positions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::unwind {

struct Insn {
  int length = 0;
  uint8_t map = 0;  // 0 one-byte, 1 after 0F, 2 after 0F 38, 3 after 0F 3A, or a
                    // VEX/EVEX map
  uint8_t opcode = 0;
  uint8_t rex = 0;     // 40-4F, or the equivalent of a VEX/EVEX prefix, or 0
  uint8_t legacy = 0;  // any legacy prefix
  uint8_t opsize = 0;  // 66
  uint8_t repeat = 0;  // F3
  uint8_t vex = 0;
  int modrm = -1;    // -1 when there is none
  int modrmPos = 0;  // positions counted from the start of the buffer; 0 when absent
  int dispPos = 0;
  int immPos = 0;        // where the relative offset or the immediate starts
  uint8_t dispSize = 0;  // 0, 1 or 4
  uint8_t immSize = 0;   // relative branch offsets not included
  uint8_t rip = 0;

  bool W() const { return map == 0 && (rex & 8); }
  int Reg() const { return ((modrm >> 3) & 7) + ((rex & 4) ? 8 : 0); }
  int Rm() const { return (modrm & 7) + ((rex & 1) ? 8 : 0); }
  int Mod() const { return modrm >> 6; }
};

// Decodes the instruction at `p`, reading no byte at or beyond `limit`.
bool Decode(const uint8_t *bytes, int p, int limit, Insn *insn);
// Base register and displacement of a [base + displacement] memory operand.
bool MemBase(const uint8_t *bytes, const Insn &insn, int *base, int64_t *displacement);
// The general register the instruction writes, or -1.
int WrittenReg(const Insn &insn);

}  // namespace vorn::unwind
