/*
 * Works out how long one x86-64 instruction is and where its parts lie, then answers questions
 * about its operands from that result. Lookup tables filled at start-up say which opcodes carry
 * ModRM and which carry an immediate; Decode walks prefixes, opcode, ModRM, SIB, displacement and
 * immediate in that order and records them in an Insn. MemBase and WrittenReg expect an Insn that
 * Decode has accepted. MemBase also needs the same buffer again, because the recorded positions
 * count from its start.
 */
#include "filters/x64_unwind/x64_length.h"

#include <initializer_list>

namespace vorn::unwind {
namespace {

// Immediate kinds of one-byte opcodes.
enum : uint8_t {
  kImm8 = 1,
  kImm16 = 2,
  kImm16And8 = 3,
  kImmOperand = 4,
  kImmAddress = 5,
  kImmFull = 6,
  kRel8 = 7,
  kRel32 = 8,
  kInvalid = 9,
  // F6 and F7 have an immediate only for some values of the ModRM reg field, so Decode settles
  // these two kinds after it has read ModRM.
  kImmF6 = 10,
  kImmF7 = 11,
};

// Four 256-entry tables: one-byte opcodes with ModRM, immediate kinds of
// one-byte opcodes, two-byte opcodes without ModRM, two-byte opcodes with an
// 8-bit immediate.
struct Tables {
  // Zero is the default, so only exceptions are listed: no ModRM and no immediate for one-byte
  // opcodes. The third table is the other way round: there 1 means no ModRM, since most two-byte
  // opcodes have one.
  uint8_t t[4][256] = {};

  void Range(int table, int from, int to, uint8_t value) {
    for (int i = from; i <= to; ++i) t[table][i] = value;
  }
  void List(int table, std::initializer_list<int> ops, uint8_t value) {
    for (int op : ops) t[table][op] = value;
  }

  Tables() {
    // The arithmetic groups start at 00, 08 and so on up to 38. Their first four opcodes take
    // ModRM; the fifth and sixth work on the accumulator and appear among the immediate kinds
    // below.
    for (int base = 0x00; base <= 0x38; base += 8) Range(0, base, base + 3, 1);
    List(0, {0x63, 0x69, 0x6B, 0x80, 0x81, 0xC0, 0xC1, 0xC6, 0xC7, 0xF6, 0xF7, 0xFE, 0xFF}, 1);
    Range(0, 0x83, 0x8F, 1);
    Range(0, 0xD0, 0xD3, 1);
    Range(0, 0xD8, 0xDF, 1);

    List(1, {0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x34, 0x3C, 0x6A, 0x6B, 0x80, 0x83, 0xA8, 0xC0, 0xC1, 0xC6, 0xCD},
         kImm8);
    Range(1, 0xB0, 0xB7, kImm8);
    Range(1, 0xE4, 0xE7, kImm8);
    List(1, {0xC2, 0xCA}, kImm16);
    List(1, {0xC8}, kImm16And8);
    List(1, {0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0x35, 0x3D, 0x68, 0x69, 0x81, 0xA9, 0xC7}, kImmOperand);
    Range(1, 0xA0, 0xA3, kImmAddress);
    Range(1, 0xB8, 0xBF, kImmFull);
    Range(1, 0x70, 0x7F, kRel8);
    Range(1, 0xE0, 0xE3, kRel8);
    List(1, {0xEB}, kRel8);
    List(1, {0xE8, 0xE9}, kRel32);
    // Not valid in 64-bit mode. C4 and C5 are normally taken as VEX prefixes before this table is
    // consulted, so they are looked up here only after a REX prefix.
    List(1, {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F,
             0x60, 0x61, 0x82, 0x9A, 0xC4, 0xC5, 0xCE, 0xD4, 0xD5, 0xD6, 0xEA},
         kInvalid);
    List(1, {0xF6}, kImmF6);
    List(1, {0xF7}, kImmF7);

    Range(2, 0x05, 0x09, 1);
    List(2, {0x0B, 0x0E, 0x37, 0x77}, 1);
    Range(2, 0x30, 0x35, 1);
    Range(2, 0x80, 0x8F, 1);
    Range(2, 0xA0, 0xA2, 1);
    Range(2, 0xA8, 0xAA, 1);
    Range(2, 0xC8, 0xCF, 1);

    List(3, {0x0F, 0xA4, 0xAC, 0xBA, 0xC2}, 1);
    Range(3, 0x70, 0x73, 1);
    Range(3, 0xC4, 0xC6, 1);
  }
};

// Filled by a constructor at start-up, so Decode must not be called from the static initialisers
// of another source file. It is constant afterwards, so calls can share it.
const Tables kTables;

bool IsLegacyPrefix(uint8_t b) {
  switch (b) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
    case 0xF0:
    case 0xF2:
    case 0x66:
    case 0x67:
    case 0xF3:
      return true;
    default:
      return false;
  }
}

}  // namespace

// `limit` is an exclusive index into `bytes`, like `p`. The result is reset first and `length` is
// set last, so after a failure `length` is 0 while other fields may already be filled.
bool Decode(const uint8_t *bytes, int p, int limit, Insn *insn) {
  *insn = Insn{};
  if (p >= limit) return false;
  int q = p;
  int addressSize = 8;
  // At most 14 prefixes are taken, because an instruction has no more than 15 bytes and at least
  // one must be the opcode.
  for (int taken = 0; taken < 14 && q < limit && IsLegacyPrefix(bytes[q]); ++taken, ++q) {
    const uint8_t b = bytes[q];
    if (b == 0x66) insn->opsize = 1;
    if (b == 0x67) addressSize = 4;
    if (b == 0xF3) insn->repeat = 1;
    insn->legacy = 1;
  }
  if (q >= limit) return false;

  bool hasModrm = false;
  int rel = 0;  // bytes of a relative offset
  int immKind = 0;
  // A REX prefix counts only directly before the opcode, hence after the legacy prefixes. Even a
  // plain 40 leaves `rex` nonzero, so `rex == 0` reliably means that there was none.
  if (bytes[q] >= 0x40 && bytes[q] <= 0x4F) {
    insn->rex = bytes[q++];
    if (q >= limit) return false;
  }
  const bool vex = insn->rex == 0 && (bytes[q] == 0xC5 || bytes[q] == 0xC4 || bytes[q] == 0x62);
  if (vex) {
    const uint8_t kind = bytes[q];
    const int prefixBytes = kind == 0xC5 ? 2 : kind == 0xC4 ? 3 : 4;
    // Reaching `limit` exactly is also refused, since the opcode byte follows the prefix.
    if (q + prefixBytes >= limit) return false;
    const uint8_t b1 = bytes[q + 1];
    if (kind == 0xC5) {
      insn->map = 1;
      // VEX stores the register extension bits inverted, so a clear bit becomes a set REX bit.
      // With C5 F8 the top bit is set and `rex` is 40; with C5 78 it is clear and `rex` is 44.
      insn->rex = static_cast<uint8_t>(0x40 + ((b1 & 0x80) ? 0 : 4));
    } else {
      const uint8_t b2 = bytes[q + 2];
      insn->map = static_cast<uint8_t>(kind == 0xC4 ? (b1 & 0x1F) : (b1 & 0x07));
      // W is stored as it is, while R, X and B are inverted. For C4 with b1 = C2, only the 20 bit
      // of the three is clear, which gives map 2 and the REX.B bit.
      insn->rex = static_cast<uint8_t>(0x40 + ((b2 & 0x80) ? 8 : 0) + ((b1 & 0x80) ? 0 : 4) + ((b1 & 0x40) ? 0 : 2) +
                                       ((b1 & 0x20) ? 0 : 1));
    }
    q += prefixBytes;
    insn->opcode = bytes[q++];
    insn->vex = 1;
    const uint8_t op = insn->opcode;
    if (insn->map == 1) {
      insn->immSize = (op >= 0x70 && op <= 0x73) || op == 0xC2 || (op >= 0xC4 && op <= 0xC6) ? 1 : 0;
      hasModrm = op != 0x77;
    } else {
      insn->immSize = insn->map == 3 ? 1 : 0;
      hasModrm = true;
    }
  } else {
    insn->opcode = bytes[q++];
    if (insn->opcode == 0x0F) {
      if (q >= limit) return false;
      const uint8_t op = bytes[q++];
      if (op == 0x38 || op == 0x3A) {
        if (q >= limit) return false;
        insn->map = op == 0x38 ? 2 : 3;
        insn->opcode = bytes[q++];
        hasModrm = true;
        insn->immSize = op == 0x3A ? 1 : 0;
      } else {
        insn->map = 1;
        insn->opcode = op;
        if (op >= 0x80 && op <= 0x8F) {
          // Near conditional jumps. Their offset goes into `rel` rather than `immSize`, yet still
          // counts towards the length.
          rel = 4;
        } else {
          insn->immSize = kTables.t[3][op];
          hasModrm = kTables.t[2][op] == 0;
        }
      }
    } else {
      const uint8_t op = insn->opcode;
      hasModrm = kTables.t[0][op] != 0;
      immKind = kTables.t[1][op];
      // REX.W overrides the 66 prefix. Most operand-sized immediates stay at 4 bytes even with W;
      // only the B8 to BF moves grow to 8. So 48 B8 has length 10, 66 B8 has length 4 and B8 alone
      // has length 5.
      const bool wide = (insn->rex & 8) != 0;
      const uint8_t operandImm = insn->opsize && !wide ? 2 : 4;
      switch (immKind) {
        case kImm8:
          insn->immSize = 1;
          break;
        case kImm16:
          insn->immSize = 2;
          break;
        case kImm16And8:
          insn->immSize = 3;
          break;
        case kImmOperand:
          insn->immSize = operandImm;
          break;
        case kImmAddress:
          // The A0 to A3 moves hold a full address, whose size follows the 67 prefix and not the
          // operand size.
          insn->immSize = static_cast<uint8_t>(addressSize);
          break;
        case kImmFull:
          insn->immSize = wide ? 8 : insn->opsize ? 2 : 4;
          break;
        case kRel8:
          rel = 1;
          break;
        case kRel32:
          rel = 4;
          break;
        case kInvalid:
          return false;
        default:
          break;
      }
    }
  }

  if (hasModrm) {
    if (q >= limit) return false;
    insn->modrmPos = q;
    insn->modrm = bytes[q++];
    const int mod = insn->modrm >> 6;
    const int rm = insn->modrm & 7;
    if (mod != 3) {
      // An rm of 4 announces a SIB byte. Within it, base 5 with mod 0 stands for a 4-byte
      // displacement and no base register.
      if (rm == 4) {
        if (q >= limit) return false;
        const int base = bytes[q++] & 7;
        insn->dispSize = mod == 0 && base == 5 ? 4 : mod == 1 ? 1 : mod == 2 ? 4 : 0;
      } else if (rm == 5 && mod == 0) {
        insn->dispSize = 4;
        insn->rip = 1;
      } else {
        insn->dispSize = mod == 1 ? 1 : mod == 2 ? 4 : 0;
      }
    }
    if (immKind == kImmF6 || immKind == kImmF7) {
      // Reg values 0 and 1 are TEST, the only members of the group with an immediate. The mask 30
      // covers the upper two reg bits, which are clear for just those two values.
      const bool test = (insn->modrm & 0x30) == 0;
      const uint8_t operandImm = insn->opsize && !(insn->rex & 8) ? 2 : 4;
      insn->immSize = test ? (immKind == kImmF6 ? 1 : operandImm) : 0;
    }
  }
  if (insn->dispSize) insn->dispPos = q;
  q += insn->dispSize;
  insn->immPos = q;
  const int end = q + rel + insn->immSize;
  // Displacement and immediate bytes have only been counted, not read, so this check is what makes
  // it valid to read them later through `dispPos` and `immPos`. For 48 8B 44 24 08 at 0, the
  // displacement is at 4 and the length is 5.
  if (end > limit || end - p > 15) return false;
  insn->length = end - p;
  return true;
}

bool MemBase(const uint8_t *bytes, const Insn &insn, int *base, int64_t *displacement) {
  // The -1 test has to come first, as Mod() means nothing without a ModRM byte.
  if (insn.modrm < 0 || insn.Mod() == 3 || insn.rip) return false;
  int reg = insn.modrm & 7;
  if (reg == 4) {
    const uint8_t sib = bytes[insn.modrmPos + 1];
    // Index 4 means no index register, but only while REX.X is clear; with it set the index is
    // r12.
    if (((sib >> 3) & 7) != 4 || (insn.rex & 2)) return false;
    if (insn.Mod() == 0 && (sib & 7) == 5) return false;
    reg = sib & 7;
  }
  *base = reg + ((insn.rex & 1) ? 8 : 0);
  // Displacements are signed: a byte of F8 gives -8, and the 4-byte form is widened from 32 bits
  // in the same way.
  if (insn.dispSize == 1) {
    *displacement = static_cast<int8_t>(bytes[insn.dispPos]);
  } else if (insn.dispSize == 4) {
    const uint32_t v =
        static_cast<uint32_t>(bytes[insn.dispPos]) | static_cast<uint32_t>(bytes[insn.dispPos + 1]) << 8 |
        static_cast<uint32_t>(bytes[insn.dispPos + 2]) << 16 | static_cast<uint32_t>(bytes[insn.dispPos + 3]) << 24;
    *displacement = static_cast<int32_t>(v);
  } else {
    *displacement = 0;
  }
  return true;
}

int WrittenReg(const Insn &insn) {
  const uint8_t op = insn.opcode;
  const bool modrm = insn.modrm >= 0;
  if (insn.map == 1 && modrm) {
    if (op == 0xAF || op == 0xB6 || op == 0xB7 || op == 0xBE || op == 0xBF || (op >= 0x40 && op <= 0x4F))
      return insn.Reg();
    return -1;
  }
  if (insn.map != 0) return -1;
  if (modrm) {
    if (op == 0x63 || op == 0x69 || op == 0x6B || op == 0x8B || op == 0x8D) return insn.Reg();
    // In the arithmetic groups, low bits 2 and 3 are the forms with the register as destination.
    // 3A and 3B are left out because a compare writes only flags; 38 and 39 are left out below for
    // the same reason.
    if (op <= 0x3F && ((op & 7) == 2 || (op & 7) == 3) && op != 0x3A && op != 0x3B) return insn.Reg();
    // With any other mod the rm operand is memory, so no register is reported for it.
    if (insn.Mod() == 3) {
      switch (op) {
        case 0x80:
        case 0x81:
        case 0x83:
        case 0x87:
        case 0x88:
        case 0x89:
        case 0xC1:
        case 0xC6:
        case 0xC7:
        case 0xD1:
        case 0xD3:
        case 0xF7:
        case 0xFF:
          return insn.Rm();
        default:
          break;
      }
      if (op <= 0x3F && ((op & 7) == 0 || (op & 7) == 1) && op != 0x38 && op != 0x39) return insn.Rm();
    }
  }
  // These opcodes carry the register in their low three bits, extended by REX.B: 41 5C gives 4 + 8
  // = 12, which is r12.
  if ((op >= 0xB0 && op <= 0xBF) || (op >= 0x58 && op <= 0x5F)) return (op & 7) + ((insn.rex & 1) ? 8 : 0);
  return -1;
}

}  // namespace vorn::unwind
