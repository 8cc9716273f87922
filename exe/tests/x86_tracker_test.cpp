// The instruction tracker of the executables codec's models and its opcode flags: instruction
// shapes walked byte by byte in 32-bit and 64-bit mode, and the flag table's values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/x86_tracker.h"
#include "exe/cm_tables.h"
#include "exe/x86_tracker.h"

namespace qelbin {
namespace {

// One instruction stream and what the tracker must report for it. The states are numbered as in
// X86Tracker::State: 0 opcode, 1 and 2 escapes, 3 ModRM due, 4 SIB due, 5 displacement, 6
// immediate.
struct Case {
  const char* name;
  bool x64;
  std::vector<uint8_t> bytes;
  // Each entry names the part the next byte belongs to, so a completed instruction shows as 0.
  std::vector<int> states;  // the tracker's state after each byte
  int remaining;            // after the last byte
  // Opcode | map << 8, written only when an instruction completes. A row that stops inside its
  // first instruction therefore expects 0 here.
  uint16_t prev_op;
  uint16_t prev_op2;
};

TEST(X86Tracker, InstructionShapes) {
  // The rows pair shapes that differ in one rule. F6 C0 takes an immediate because C0 & 0x30 is 0,
  // while F6 D0 takes none. For 0F 3A 0F C1 08 the states run 1, 2, 3, 6, 0, and map 3 with opcode
  // 0F gives 0x030F. In 64-bit mode 66 A1 still wants eight offset bytes, so seven leave one
  // remaining.
  const Case kCases[] = {
      {"inc eax in 32-bit mode", false, {0x40}, {0}, 0, 0x0040, 0},
      {"REX in 64-bit mode", true, {0x40}, {0}, 0, 0, 0},
      {"prefix run then add eax, imm16", true, {0xF3, 0x66, 0xF0, 0x05, 1, 2}, {0, 0, 0, 6, 6, 0}, 0, 0x0005, 0},
      {"mov rax, imm64", true, {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 6, 6, 6, 6, 6, 6, 6, 6, 0}, 0, 0x00B8, 0},
      {"mov eax, imm32", true, {0xB8, 1, 2, 3, 4}, {6, 6, 6, 6, 0}, 0, 0x00B8, 0},
      {"mov ax, imm16", true, {0x66, 0xB8, 1, 2}, {0, 6, 6, 0}, 0, 0x00B8, 0},
      {"REX.W ignored in 32-bit mode", false, {0x48, 0xB8, 1, 2, 3, 4}, {0, 6, 6, 6, 6, 0}, 0, 0x00B8, 0x0048},
      {"moffs in 64-bit mode", true, {0x66, 0xA1, 1, 2, 3, 4, 5, 6, 7}, {0, 6, 6, 6, 6, 6, 6, 6, 6}, 1, 0, 0},
      {"moffs in 32-bit mode", false, {0xA3, 1, 2, 3, 4}, {6, 6, 6, 6, 0}, 0, 0x00A3, 0},
      {"0F 3A with ModRM and imm8", true, {0x0F, 0x3A, 0x0F, 0xC1, 0x08}, {1, 2, 3, 6, 0}, 0, 0x030F, 0},
      {"0F 38 with ModRM", true, {0x0F, 0x38, 0x00, 0xC1}, {1, 2, 3, 0}, 0, 0x0200, 0},
      {"test r/m8, imm8", true, {0xF6, 0xC0, 0x11}, {3, 6, 0}, 0, 0x00F6, 0},
      {"not r/m8", true, {0xF6, 0xD0}, {3, 0}, 0, 0x00F6, 0},
      {"test r/m16, imm16", true, {0x66, 0xF7, 0xC8, 1, 2}, {0, 3, 6, 6, 0}, 0, 0x00F7, 0},
      {"test r/m32, imm32", true, {0xF7, 0x00, 1, 2, 3, 4}, {3, 6, 6, 6, 6, 0}, 0, 0x00F7, 0},
      {"SIB with base 5", true, {0x8B, 0x04, 0x25, 1, 2, 3, 4}, {3, 4, 5, 5, 5, 5, 0}, 0, 0x008B, 0},
      {"SIB without displacement", true, {0x8B, 0x04, 0x24}, {3, 4, 0}, 0, 0x008B, 0},
      {"SIB with disp8", true, {0x8B, 0x44, 0x24, 8}, {3, 4, 5, 0}, 0, 0x008B, 0},
      {"RIP-relative", true, {0x48, 0x8B, 0x05, 1, 2, 3, 4}, {0, 3, 5, 5, 5, 5, 0}, 0, 0x008B, 0},
      {"register operands", true, {0x8B, 0xC5}, {3, 0}, 0, 0x008B, 0},
      {"disp32 then imm32", true, {0x81, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}, {3, 5, 5, 5, 5, 6, 6, 6, 6, 0}, 0, 0x0081, 0},
      {"call rel32", true, {0xE8, 1, 2, 3, 4}, {6, 6, 6, 6, 0}, 0, 0x00E8, 0},
      {"call rel32 ignores 66", true, {0x66, 0xE8, 1, 2, 3}, {0, 6, 6, 6, 6}, 1, 0, 0},
      {"jnz rel32", true, {0x0F, 0x85, 1, 2, 3, 4}, {1, 6, 6, 6, 6, 0}, 0, 0x0185, 0},
      {"enter", true, {0xC8, 1, 2, 3}, {6, 6, 6, 0}, 0, 0x00C8, 0},
      {"ret imm16", true, {0xC2, 1, 2}, {6, 6, 0}, 0, 0x00C2, 0},
      {"two instructions", true, {0x8B, 0xC5, 0x90}, {3, 0, 0}, 0, 0x0090, 0x008B},
  };
  for (const Case& c : kCases) {
    X86Tracker t;
    // The mode must be set before the first byte: 40 to 4F are REX prefixes in 64-bit mode but
    // whole instructions in 32-bit mode. A fresh tracker for each row keeps the previous opcodes
    // from carrying over.
    t.x64 = c.x64;
    std::vector<int> states;
    for (uint8_t b : c.bytes) {
      t.update(b);
      states.push_back(t.state);
    }
    EXPECT_EQ(states, c.states) << c.name;
    EXPECT_EQ(t.remaining, c.remaining) << c.name;
    EXPECT_EQ(t.prev_op, c.prev_op) << c.name;
    EXPECT_EQ(t.prev_op2, c.prev_op2) << c.name;
  }
}

TEST(X86Tracker, PrefixesAndKeptFields) {
  X86Tracker t;
  t.x64 = 1;
  // Prefixes keep the tracker in the opcode state. Of these three, only 66 sets a field, and the
  // F0 after it must not clear that field.
  for (uint8_t b : {0xF3, 0x66, 0xF0}) t.update(b);
  EXPECT_EQ(t.state, 0);
  EXPECT_EQ(t.opsize, 1);
  // Assigning a default tracker also resets the mode to 32-bit, so x64 has to be set again.
  t = X86Tracker{};
  t.x64 = 1;
  t.update(0x48);
  EXPECT_EQ(t.rex, 0x48);
  t.update(0x8B);
  t.update(0xC5);  // the instruction ends: REX and 66 are cleared, ModRM is kept
  EXPECT_EQ(t.rex, 0);
  EXPECT_EQ(t.modrm, 0xC5);
  EXPECT_EQ(t.mod, 3);
  // 90 has no ModRM byte, so the value from the instruction before survives.
  t.update(0x90);
  EXPECT_EQ(t.modrm, 0xC5);
  EXPECT_EQ(t.x64, 1);
  // Random bytes never leave the states or run an immediate count past 8.
  uint32_t x = 1;
  // The walk goes on from the tracker's current state, and its fixed seed makes a failure
  // repeatable. Bits 16 to 23 are used because the lowest bits of such a generator repeat after
  // short cycles.
  for (int i = 0; i < 100000; ++i) {
    x = x * 1103515245 + 12345;
    t.update(uint8_t(x >> 16));
    ASSERT_LE(t.state, 6);
    // Eight is the longest run, from a wide immediate or a 64-bit offset. A countdown that passed
    // zero would wrap to 255 and fail here.
    ASSERT_LE(t.remaining, 8);
  }
}

// Indexes below 256 are one-byte opcodes, and 256 + x is the opcode x behind 0F. Flags combine: C8
// has 0x24, whose two immediate flags begin_op adds to 2 + 1 = 3 bytes, as the enter row expects.
TEST(X86Tables, FlagValues) {
  const struct {
    int index;
    uint8_t value;
  } kSpots[] = {
      {0x0F, 0x00},        {0x66, 0x02},        {0xC7, 0x09},        {0xE8, 0x10},        {0xB8, 0x40},
      {0xA1, 0x80},        {0xC8, 0x24},        {0x6B, 0x05},        {0x3C, 0x04},        {0x3D, 0x08},
      {0x62, 0x01},        {0xFF, 0x01},        {0x9A, 0x00},        {0xF1, 0x00},        {256 + 0x85, 0x10},
      {256 + 0x3A, 0x01},  {256 + 0xBA, 0x05},  {256 + 0xC9, 0x00},  {256 + 0x38, 0x01},  {256 + 0x05, 0x00},
      {256 + 0xAF, 0x01},  {256 + 0x70, 0x05},  {256 + 0xFF, 0x01},  {256 + 0x77, 0x00},
  };
  for (const auto& s : kSpots) EXPECT_EQ(g_x86[s.index], s.value) << std::hex << s.index;
  // The context-mixing engine's tracker describes the same opcodes; the two tables must agree.
  const auto& other = qelstreams::X86Tracker::tables();
  // Changing an opcode's flags in one table alone fails here, so both must be edited together. The
  // index prints in hex, so 185 means 0F 85.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(g_x86[i], other.one[i]) << std::hex << i;
    EXPECT_EQ(g_x86[256 + i], other.two[i]) << std::hex << 256 + i;
  }
}

TEST(X86Tables, CurveAndLogistic) {
  for (int i = 0; i < 65536; ++i) {
    ASSERT_GE(g_curve.squash[i], 1);
    ASSERT_LE(g_curve.squash[i], 4095);
  }
  EXPECT_EQ(g_curve.squash[0], 2048);
  // Compares neighbours from entries 1 and 2 up to 4094 and 4095; entry 0 is not covered. Because
  // the table never falls over that range, the two end checks below bound every entry between them
  // to 32..65504.
  for (int r = -2046; r <= 2047; ++r) ASSERT_LE(g_log.squash[r + 2047], g_log.squash[r + 2048]) << r;
  EXPECT_GE(g_log.squash[1], 32);
  EXPECT_LE(g_log.squash[4095], 65504);
}

}  // namespace
}  // namespace qelbin
