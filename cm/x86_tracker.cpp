/*
 * Measures x86 instructions byte by byte, using flag tables to tell which parts follow an opcode.
 * update acts on the current state: begin_op turns an opcode's flags into an immediate size and a
 * next state, and the ModRM and SIB bytes decide on a displacement. When the displacement is over
 * or absent, immediate_phase either counts the immediate or calls finish, which records the opcode
 * and waits for the next instruction. left must be at least 1 whenever a counting state is
 * entered, because it is decremented before it is tested.
 */
#include "cm/x86_tracker.h"

#include <initializer_list>

namespace qelstreams {
namespace {

X86Tracker::Tables build_tables() {
  X86Tracker::Tables t{};
  uint8_t* one = t.one;
  // The first 64 opcodes repeat in rows of eight: four forms with ModRM, one with a byte immediate
  // and one with an operand-sized immediate. The last two of each row keep 0 unless set below.
  for (int row = 0; row < 0x40; row += 8) {
    for (int i = 0; i < 4; ++i) one[row + i] = 0x01;
    one[row + 4] = 0x04;
    one[row + 5] = 0x08;
  }
  for (int b : {0x26, 0x2E, 0x36, 0x3E}) one[b] = 0x02;
  for (int b = 0x40; b <= 0x4F; ++b) one[b] = 0x02;
  one[0x62] = one[0x63] = 0x01;
  for (int b = 0x64; b <= 0x67; ++b) one[b] = 0x02;
  one[0x68] = 0x08;
  one[0x69] = 0x09;
  one[0x6A] = 0x04;
  one[0x6B] = 0x05;
  for (int b = 0x70; b <= 0x7F; ++b) one[b] = 0x04;
  one[0x80] = 0x05;
  one[0x81] = 0x09;
  one[0x82] = one[0x83] = 0x05;
  for (int b = 0x84; b <= 0x8F; ++b) one[b] = 0x01;
  for (int b = 0xA0; b <= 0xA3; ++b) one[b] = 0x80;
  one[0xA8] = 0x04;
  one[0xA9] = 0x08;
  for (int b = 0xB0; b <= 0xB7; ++b) one[b] = 0x04;
  for (int b = 0xB8; b <= 0xBF; ++b) one[b] = 0x40;
  one[0xC0] = one[0xC1] = 0x05;
  one[0xC2] = 0x20;
  one[0xC6] = 0x05;
  one[0xC7] = 0x09;
  one[0xC8] = 0x24;
  one[0xCA] = 0x20;
  one[0xCD] = 0x04;
  for (int b = 0xD0; b <= 0xD3; ++b) one[b] = 0x01;
  one[0xD4] = one[0xD5] = 0x04;
  for (int b = 0xD8; b <= 0xDF; ++b) one[b] = 0x01;
  for (int b = 0xE0; b <= 0xE7; ++b) one[b] = 0x04;
  one[0xE8] = one[0xE9] = 0x10;
  one[0xEB] = 0x04;
  for (int b : {0xF0, 0xF2, 0xF3}) one[b] = 0x02;
  for (int b : {0xF6, 0xF7, 0xFE, 0xFF}) one[b] = 0x01;

  uint8_t* two = t.two;
  // ModRM is the default in the 0x0F map, so this fill has to come before the exceptions.
  for (int b = 0; b < 256; ++b) two[b] = 0x01;
  // Both ends are included, and v replaces the default instead of adding to it; entries that keep
  // ModRM beside an immediate therefore need 0x05.
  auto set = [two](int lo, int hi, uint8_t v) {
    for (int b = lo; b <= hi; ++b) two[b] = v;
  };
  set(0x05, 0x09, 0x00);
  set(0x0B, 0x0B, 0x00);
  set(0x0E, 0x0E, 0x00);
  set(0x30, 0x37, 0x00);
  set(0x77, 0x77, 0x00);
  set(0xA0, 0xA2, 0x00);
  set(0xA8, 0xAA, 0x00);
  set(0xC8, 0xCF, 0x00);
  set(0x70, 0x73, 0x05);
  set(0xA4, 0xA4, 0x05);
  set(0xAC, 0xAC, 0x05);
  set(0xBA, 0xBA, 0x05);
  set(0xC2, 0xC2, 0x05);
  set(0xC4, 0xC6, 0x05);
  set(0x80, 0x8F, 0x10);
  return t;
}

}  // namespace

const X86Tracker::Tables& X86Tracker::tables() {
  static const Tables kTables = build_tables();  // one-time, thread-safe initialisation
  return kTables;
}

void X86Tracker::update(uint8_t b) {
  switch (state) {
    case kOpcode:
      // A prefix leaves the state at kOpcode, so any number of them may come before the opcode.
      if (tables().one[b] & kPrefix) {
        if (b >= 0x40 && b <= 0x4F) {
          rex = b;
        } else if (b == 0x66) {
          opsize = 1;
        }
      } else if (b == 0x0F) {
        map = 1;
        state = kEscape;
      } else {
        begin_op(b, 0);
      }
      break;
    case kEscape:
      if (b == 0x38 || b == 0x3A) {
        map = b == 0x38 ? 2 : 3;
        state = kEscape3;
      } else {
        begin_op(b, 1);
      }
      break;
    case kEscape3:
      begin_op(b, map);
      break;
    case kModrmDue: {
      modrm = b;
      mod = b >> 6;
      const uint8_t rm = b & 7;
      // The table cannot show this immediate because it depends on the ModRM byte. The mask 0x30
      // covers the upper two bits of the three-bit reg field, so only /0 and /1 pass: 0xC8 does,
      // 0xD0 does not.
      if (map == 0 && (opcode == 0xF6 || opcode == 0xF7) && (b & 0x30) == 0)
        imm = opcode == 0xF6 ? 1 : opsize ? 2 : 4;
      // This test comes before the displacement tests because the SIB byte stands in front of the
      // displacement; mod is kept for use there.
      if (mod != 3 && rm == 4) {
        state = kSibDue;
      } else if (mod == 0 && rm == 5) {
        displacement(4);
      } else if (mod == 1) {
        displacement(1);
      } else if (mod == 2) {
        displacement(4);
      } else {
        immediate_phase();
      }
      break;
    }
    case kSibDue: {
      const uint8_t base = b & 7;
      // With mod 0, base 5 means a 32-bit displacement without a base register, as in 0x8B 0x04
      // 0x25 and four more bytes.
      if (mod == 0 && base == 5) {
        displacement(4);
      } else if (mod == 1) {
        displacement(1);
      } else if (mod == 2) {
        displacement(4);
      } else {
        immediate_phase();
      }
      break;
    }
    case kDisp:
      if (--left == 0) immediate_phase();
      break;
    default:
      if (--left == 0) finish();
      break;
  }
}

void X86Tracker::begin_op(uint8_t b, uint8_t m) {
  opcode = b;
  // Maps 2 and 3 have no table; their opcodes are all taken to have a ModRM byte, and map 3 adds
  // one immediate byte.
  uint8_t flags = m == 0 ? tables().one[b] : m == 1 ? tables().two[b] : uint8_t(kModrm);
  if (m == 3) flags |= kImm1;
  imm = uint8_t(((flags & kImm1) ? 1 : 0) | ((flags & kImm2) ? 2 : 0));
  // Later lines override earlier ones. kImm4 stays at 4 bytes even after 0x66, and for kImmWide
  // the REX bit 8 wins over 0x66 and gives 8.
  if (flags & kImmOperand) imm = opsize ? 2 : 4;
  if (flags & kImm4) imm = 4;
  if (flags & kImmWide) imm = (rex & 8) ? 8 : opsize ? 2 : 4;
  if (flags & kAddress8) {
    imm = 8;
    if (flags & kModrm) {
      state = kModrmDue;
    } else {
      // The 8-byte address is counted as if it were an immediate, whatever the prefixes say.
      left = 8;
      state = kImm;
    }
  } else if (flags & kModrm) {
    state = kModrmDue;
  } else if (imm != 0) {
    left = imm;
    state = kImm;
  } else {
    finish();
  }
}

void X86Tracker::displacement(uint8_t n) {
  left = n;
  state = kDisp;
}

void X86Tracker::immediate_phase() {
  if (imm != 0) {
    left = imm;
    state = kImm;
  } else {
    finish();
  }
}

void X86Tracker::finish() {
  // last_op has to be copied before it is overwritten, and map is cleared only after it has gone
  // into the new last_op.
  prev_op = last_op;
  last_op = uint16_t(opcode | map << 8);
  state = kOpcode;
  rex = 0;
  opsize = 0;
  map = 0;
}

}  // namespace qelstreams
