// Follows x86 or x86-64 machine code one byte at a time: before each byte it knows which part
// of an instruction the byte belongs to, how many displacement or immediate bytes remain, the
// opcode and its map, the REX prefix, and the last two complete instructions. It never rejects
// input: on bytes that are not code it drifts and falls back into step when whatever it took
// for an instruction ends. Its state is a function of the bytes seen and the mode alone, and it
// is a small value that the models copy freely.
#pragma once

#include <cstdint>

#include "exe/cm_tables.h"

namespace qelbin {

struct X86Tracker {
  enum State : uint8_t { kOpcode = 0, kEscape = 1, kEscape3 = 2, kModrmDue = 3, kSibDue = 4, kDisp = 5, kImm = 6 };

  uint8_t state = kOpcode;
  uint8_t remaining = 0;  // in states 5 and 6: bytes still to come, the next one included
  uint8_t opcode = 0;     // final opcode byte of the current (or last) instruction
  uint8_t map = 0;        // 0 one-byte, 1 0F, 2 0F 38, 3 0F 3A
  uint8_t modrm = 0;      // the last ModRM byte seen, kept across instructions
  uint8_t rex = 0;        // REX prefix of the current instruction (64-bit mode only)
  uint8_t opsize = 0;     // 1 after a 66 prefix in the current instruction
  uint8_t imm_size = 0;   // immediate bytes behind ModRM, SIB and displacement
  uint8_t mod = 0;        // ModRM >> 6 of the current instruction
  uint16_t prev_op = 0;   // last complete instruction: opcode | map << 8
  uint16_t prev_op2 = 0;  // the one before
  uint8_t x64 = 0;        // 1 for x86-64 code; set by the owner, never changed here

  inline void update(uint8_t x);
  inline void begin_op(uint8_t x, int m);

 private:
  void end_instruction() {
    prev_op2 = prev_op;
    prev_op = uint16_t(opcode | map << 8);
    rex = 0;
    opsize = 0;
    map = 0;
    state = kOpcode;
  }
  void after_displacement() {
    if (imm_size > 0) {
      remaining = imm_size;
      state = kImm;
    } else {
      end_instruction();
    }
  }
  // The displacement that the ModRM or SIB byte asks for, then what follows it.
  void displacement(bool mod0_four) {
    const uint8_t size = mod == 0 ? (mod0_four ? 4 : 0) : mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (size > 0) {
      remaining = size;
      state = kDisp;
    } else {
      after_displacement();
    }
  }
};

inline void X86Tracker::begin_op(uint8_t x, int m) {
  opcode = x;
  const uint8_t f = m == 0 ? g_x86[x] : m == 1 ? g_x86[256 + x] : m == 2 ? 1 : 5;
  uint8_t size = 0;
  if (f & kX86Imm2) size = uint8_t(2 + ((f & kX86Imm1) ? 1 : 0));
  else if (f & kX86Imm1) size = 1;
  if (f & kX86ImmOperand) size = opsize ? 2 : 4;
  if (f & kX86Rel4) size = 4;
  if (f & kX86ImmWide) size = (rex & 8) ? 8 : opsize ? 2 : 4;
  if (f & kX86Offset) size = x64 ? 8 : 4;
  imm_size = size;
  if (f & kX86Modrm) {
    state = kModrmDue;
  } else if (imm_size > 0) {
    remaining = imm_size;
    state = kImm;
  } else {
    end_instruction();
  }
}

inline void X86Tracker::update(uint8_t x) {
  switch (state) {
    case kOpcode:
      if (g_x86[x] & kX86Prefix) {
        if (x >= 0x40 && x <= 0x4F) {
          if (x64) rex = x;
          else begin_op(x, 0);
        } else if (x == 0x66) {
          opsize = 1;
        }
      } else if (x == 0x0F) {
        map = 1;
        state = kEscape;
      } else {
        begin_op(x, 0);
      }
      break;
    case kEscape:
      if (x == 0x38 || x == 0x3A) {
        map = x == 0x38 ? 2 : 3;
        state = kEscape3;
      } else {
        begin_op(x, 1);
      }
      break;
    case kEscape3:
      begin_op(x, map);
      break;
    case kModrmDue:
      modrm = x;
      mod = x >> 6;
      if (map == 0 && (opcode == 0xF6 || opcode == 0xF7) && (x & 0x30) == 0)
        imm_size = opcode == 0xF6 ? 1 : opsize ? 2 : 4;
      if (mod != 3 && (x & 7) == 4) state = kSibDue;
      else displacement((x & 7) == 5);
      break;
    case kSibDue:
      displacement((x & 7) == 5);
      break;
    case kDisp:
      if (--remaining == 0) after_displacement();
      break;
    default:
      if (--remaining == 0) end_instruction();
      break;
  }
}

}  // namespace qelbin
