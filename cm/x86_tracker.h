// Follows a byte stream as if it were x86 or x86-64 machine code: for every
// byte it knows whether a prefix, an opcode, ModRM, SIB, a displacement or an
// immediate is due. It never decodes operands and never fails; every byte
// moves it one step. Its fields feed the opcode streams of the wide contexts.
#pragma once

#include <cstdint>

namespace qelstreams {

struct X86Tracker {
  enum Flag : uint8_t {
    kModrm = 0x01,
    kPrefix = 0x02,
    kImm1 = 0x04,
    kImmOperand = 0x08,
    kImm4 = 0x10,
    kImm2 = 0x20,
    kImmWide = 0x40,
    kAddress8 = 0x80,
  };
  enum State : uint8_t { kOpcode = 0, kEscape = 1, kEscape3 = 2, kModrmDue = 3, kSibDue = 4, kDisp = 5, kImm = 6 };

  // Flag bytes per opcode: the one-byte map and the 0x0F map. Built once per
  // process, read-only afterwards.
  struct Tables {
    uint8_t one[256];
    uint8_t two[256];
  };
  static const Tables& tables();

  void update(uint8_t b);
  // Starts an instruction at its opcode byte b in map m.
  void begin_op(uint8_t b, uint8_t m);

  uint8_t state = 0;
  uint8_t left = 0;    // displacement or immediate bytes still to come
  uint8_t opcode = 0;
  uint8_t map = 0;     // 0 one-byte, 1 0x0F, 2 0x0F 0x38, 3 0x0F 0x3A
  uint8_t rex = 0;
  uint8_t opsize = 0;  // 0x66 seen in this instruction
  uint8_t imm = 0;     // immediate bytes behind ModRM, SIB and displacement
  uint8_t mod = 0;
  uint8_t modrm = 0;
  uint16_t last_op = 0;  // opcode | map << 8 of the last finished instruction
  uint16_t prev_op = 0;

 private:
  void displacement(uint8_t n);
  void immediate_phase();
  void finish();
};

}  // namespace qelstreams
