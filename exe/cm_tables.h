// The constant tables of the context-mixing back end, built once before main and read-only
// afterwards: the logistic tables whose squash turns a mixer output into a probability, the
// probability curve whose stretch feeds the match model and whose squash gives the whole-byte
// decision, and the opcode flags of the x86 instruction tracker.
#pragma once

#include <cstdint>

#include "cm/curve.h"
#include "cm/logistic.h"

namespace qelbin {

extern const qeltab::Logistic& g_log;
extern const qelcurve::Curve& g_curve;

// Opcode flags: entries 0..255 for one-byte opcodes, 256..511 for the opcodes after 0F.
enum X86Flag : uint8_t {
  kX86Modrm = 0x01,       // a ModRM byte follows
  kX86Prefix = 0x02,      // the byte is a prefix
  kX86Imm1 = 0x04,        // one immediate byte (or an 8-bit relative target)
  kX86ImmOperand = 0x08,  // an immediate of operand size: 2 after 66, else 4
  kX86Rel4 = 0x10,        // a 4-byte relative target
  kX86Imm2 = 0x20,        // a 2-byte immediate
  kX86ImmWide = 0x40,     // 8 bytes with REX.W, else 2 after 66, else 4
  kX86Offset = 0x80,      // a memory offset of address size: 8 in 64-bit mode, else 4
};
extern const uint8_t (&g_x86)[512];

}  // namespace qelbin
