/*
 * Drives X86Tracker one byte at a time and checks its fields between bytes. Known instructions pin
 * the length rules, single flag entries pin the opcode tables, and a long pseudo-random sequence
 * checks that state, left and map stay in range. Since the tracker has no notion of an instruction
 * beyond its bytes, a wrong length shows up as an early or late change of last_op.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cm/x86_tracker.h"

namespace {

using qelstreams::X86Tracker;

// Takes in all the fields of the tracker, so comparing two snapshots shows any change; a field
// added to X86Tracker has to be added here as well.
std::vector<int> fields(const X86Tracker& t) {
  return {t.state, t.left, t.opcode, t.map, t.rex, t.opsize, t.imm, t.mod, t.modrm, t.last_op, t.prev_op};
}

struct Instruction {
  const char* name;
  std::vector<uint8_t> bytes;
  uint16_t op;  // opcode | map << 8
};

// Every instruction must leave the tracker busy after each byte but its last,
// and finished (state 0, last_op updated) after its last byte.
TEST(CmX86Tracker, InstructionLengths) {
  // The op column follows from finish: 0x0F 0x3A selects map 3, so opcode 0x0F there gives 0x030F.
  // For enter the flags ask for one and two immediate bytes, which makes three after the opcode.
  const Instruction cases[] = {
      {"mov rax, [rip+d32]", {0x48, 0x8B, 0x05, 1, 2, 3, 4}, 0x008B},
      {"mov rax, imm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 0x00B8},
      {"mov eax, imm32", {0xB8, 1, 2, 3, 4}, 0x00B8},
      {"mov ax, imm16", {0x66, 0xB8, 1, 2}, 0x00B8},
      {"test al-form /0, imm8", {0xF6, 0xC0, 7}, 0x00F6},
      {"test /1, imm8", {0xF6, 0xC8, 7}, 0x00F6},
      {"not /2, no immediate", {0xF6, 0xD0}, 0x00F6},
      {"test /0, imm32", {0xF7, 0xC0, 1, 2, 3, 4}, 0x00F7},
      {"test /0, imm16", {0x66, 0xF7, 0xC0, 1, 2}, 0x00F7},
      {"neg /3", {0xF7, 0xD8}, 0x00F7},
      {"0f 3a always one immediate", {0x0F, 0x3A, 0x0F, 0xC1, 9}, 0x030F},
      {"0f 38 never an immediate", {0x0F, 0x38, 0x00, 0xC1}, 0x0200},
      {"mov al, [moffs64]", {0xA0, 1, 2, 3, 4, 5, 6, 7, 8}, 0x00A0},
      {"mov [moffs64], ax", {0x66, 0xA3, 1, 2, 3, 4, 5, 6, 7, 8}, 0x00A3},
      {"jne rel32", {0x0F, 0x85, 1, 2, 3, 4}, 0x0185},
      {"enter", {0xC8, 1, 2, 3}, 0x00C8},
      {"ret imm16", {0xC2, 1, 2}, 0x00C2},
      {"retf imm16", {0xCA, 1, 2}, 0x00CA},
      {"nop", {0x90}, 0x0090},
      {"call rel32", {0xE8, 1, 2, 3, 4}, 0x00E8},
      {"mov eax, [rsp]", {0x8B, 0x04, 0x24}, 0x008B},
      {"mov eax, [rsp+d8]", {0x8B, 0x44, 0x24, 0x08}, 0x008B},
      {"mov eax, [d32+index]", {0x8B, 0x04, 0x25, 1, 2, 3, 4}, 0x008B},
      {"mov eax, [rsp+d32]", {0x8B, 0x84, 0x24, 1, 2, 3, 4}, 0x008B},
      {"mov [rbp+d8], imm32", {0xC7, 0x45, 0xF8, 1, 2, 3, 4}, 0x00C7},
      {"add r/m, imm8", {0x83, 0xC0, 5}, 0x0083},
      {"add eax, imm32", {0x05, 1, 2, 3, 4}, 0x0005},
      {"lock cmpxchg", {0xF0, 0x0F, 0xB1, 0x0A}, 0x01B1},
      {"rep movsb", {0xF3, 0xA4}, 0x00A4},
      {"shld with imm8", {0x0F, 0xA4, 0xC0, 3}, 0x01A4},
      {"syscall", {0x0F, 0x05}, 0x0105},
  };
  // One tracker runs through all the cases without a reset, so anything left over from one
  // instruction can spoil the length of the next.
  X86Tracker t;
  uint16_t before = 0;
  for (const Instruction& c : cases) {
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      t.update(c.bytes[i]);
      if (i + 1 < c.bytes.size()) {
        // A prefix keeps state 0 without finishing anything.
        EXPECT_EQ(t.last_op, before) << c.name << " byte " << i;
      }
    }
    EXPECT_EQ(t.state, 0) << c.name;
    EXPECT_EQ(t.last_op, c.op) << c.name;
    // before still holds the opcode of the previous case, which finish must have moved into
    // prev_op.
    EXPECT_EQ(t.prev_op, before) << c.name;
    EXPECT_EQ(t.rex, 0) << c.name;
    // An operand-size mark that survived would cut the next 4-byte immediate to 2 bytes.
    EXPECT_EQ(t.opsize, 0) << c.name;
    EXPECT_EQ(t.map, 0) << c.name;
    before = c.op;
  }
}

TEST(CmX86Tracker, StatesOfOneInstruction) {
  const uint8_t bytes[] = {0x48, 0x8B, 0x05, 0x10, 0x20, 0x30, 0x40};
  // The REX prefix keeps state 0, the opcode makes ModRM due, and 0x05 (mod 0, rm 5) asks for four
  // displacement bytes. left then counts 4, 3, 2, 1, and the last byte ends the instruction.
  const uint8_t states[] = {0, 3, 5, 5, 5, 5, 0};
  const uint8_t left[] = {0, 0, 4, 3, 2, 1, 0};
  X86Tracker t;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    t.update(bytes[i]);
    EXPECT_EQ(t.state, states[i]) << i;
    EXPECT_EQ(t.left, left[i]) << i;
  }
  EXPECT_EQ(t.rex, 0);
  // finish clears rex, opsize and map only; modrm, mod and opcode keep the values of the finished
  // instruction.
  EXPECT_EQ(t.modrm, 0x05);
  EXPECT_EQ(t.mod, 0);
  EXPECT_EQ(t.opcode, 0x8B);
  // While the REX prefix is pending it is held.
  t.update(0x48);
  EXPECT_EQ(t.rex, 0x48);
}

TEST(CmX86Tracker, OtherPrefixesChangeNothing) {
  // 0x66 and 0x40 to 0x4F are left out because the tracker records those.
  for (uint8_t p : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x67, 0xF0, 0xF2, 0xF3}) {
    X86Tracker t;
    // REX and 0x66 come first so that a later prefix that cleared either of them would be noticed.
    t.update(0x48);
    t.update(0x66);
    const auto before = fields(t);
    t.update(p);
    EXPECT_EQ(fields(t), before) << int(p);
  }
}

TEST(CmX86Tracker, Tables) {
  const auto& t = X86Tracker::tables();
  // one and two are combined flag bits for the one-byte and the 0x0F map. In 0x69, for example,
  // 0x09 is ModRM plus an operand-sized immediate. The escape byte 0x0F has no flags in one
  // because update tests for it separately.
  struct Entry {
    int op;
    uint8_t one, two;
  } const entries[] = {
      {0x00, 0x01, 0x01}, {0x04, 0x04, 0x01}, {0x05, 0x08, 0x00}, {0x06, 0x00, 0x00}, {0x0B, 0x01, 0x00},
      {0x0E, 0x00, 0x00}, {0x0F, 0x00, 0x01}, {0x26, 0x02, 0x01}, {0x30, 0x01, 0x00}, {0x37, 0x00, 0x00},
      {0x38, 0x01, 0x01}, {0x3D, 0x08, 0x01}, {0x3E, 0x02, 0x01}, {0x40, 0x02, 0x01}, {0x69, 0x09, 0x01},
      {0x6B, 0x05, 0x01}, {0x70, 0x04, 0x05}, {0x77, 0x04, 0x00}, {0x80, 0x05, 0x10}, {0x8F, 0x01, 0x10},
      {0xA0, 0x80, 0x00}, {0xA3, 0x80, 0x01}, {0xA4, 0x00, 0x05}, {0xA9, 0x08, 0x00}, {0xB8, 0x40, 0x01},
      {0xBA, 0x40, 0x05}, {0xC2, 0x20, 0x05}, {0xC3, 0x00, 0x01}, {0xC5, 0x00, 0x05}, {0xC8, 0x24, 0x00},
      {0xCD, 0x04, 0x00}, {0xD5, 0x04, 0x01}, {0xE9, 0x10, 0x01}, {0xEA, 0x00, 0x01}, {0xF1, 0x00, 0x01},
      {0xF3, 0x02, 0x01}, {0xFF, 0x01, 0x01},
  };
  for (const Entry& e : entries) {
    EXPECT_EQ(t.one[e.op], e.one) << e.op;
    EXPECT_EQ(t.two[e.op], e.two) << e.op;
  }
}

// Any byte sequence moves the tracker without leaving its states.
TEST(CmX86Tracker, ArbitraryBytes) {
  X86Tracker t;
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    // Unsigned overflow wraps by definition, so the sequence is the same on each run. The byte is
    // taken from bits 16 to 23 because the low bits of such a generator repeat after short
    // periods.
    x = x * 1103515245 + 12345;
    t.update(uint8_t(x >> 16));
    // 6 is kImm, the highest state. The longest count is 8, for a 64-bit immediate or address, and
    // map 3 is the 0x0F 0x3A map.
    ASSERT_LE(t.state, 6);
    ASSERT_LE(t.left, 8);
    ASSERT_LE(t.map, 3);
  }
}

}  // namespace
