// The instruction decoder, the prologue simulation, code building and the
// padding skipper on hand-made code, and the decoder's lengths against objdump
// on real code.
#include "filters/x64_unwind/prologue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "filters/x64_unwind/pe_image.h"
#include "filters/x64_unwind/unwind_codes.h"
#include "filters/x64_unwind/unwind_passes.h"
#include "filters/x64_unwind/x64_length.h"

namespace vorn::unwind {
namespace {

using Bytes = std::vector<uint8_t>;

Prologue Simulated(const Bytes &code) {
  Prologue p;
  Simulate(code.data(), code.size(), &p);
  return p;
}

Bytes Predict(const Bytes &code, bool frame, bool frameInfo = false, int mode = 0) {
  Prologue p = Simulated(code);
  Bytes out;
  EXPECT_TRUE(PredictRecord(p, frame && p.frameSet, frameInfo, mode, 0x01, &out));
  return out;
}

TEST(X64Length, FifteenPrefixesAreOneInstruction) {
  Bytes code(15, 0x66);
  code.push_back(0x90);
  Insn insn;
  ASSERT_TRUE(Decode(code.data(), 0, static_cast<int>(code.size()), &insn));
  EXPECT_EQ(insn.length, 15);
  EXPECT_EQ(insn.opcode, 0x66);
  EXPECT_TRUE(insn.opsize);
  // A sixteenth prefix byte is not taken: the instruction stays the same.
  code.insert(code.begin(), 0x66);
  ASSERT_TRUE(Decode(code.data(), 0, static_cast<int>(code.size()), &insn));
  EXPECT_EQ(insn.length, 15);
  // Prefixes in front of a long instruction make it longer than 15 bytes.
  Bytes longer(6, 0x2E);
  longer.insert(longer.end(), {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_FALSE(Decode(longer.data(), 0, static_cast<int>(longer.size()), &insn));
}

TEST(X64Length, Forms) {
  struct Case {
    Bytes bytes;
    int length;  // 0: does not decode
  };
  const Case cases[] = {
      {{0x48, 0x89, 0x5C, 0x24, 0x08}, 5},         // mov [rsp+8], rbx
      {{0x48, 0x8B, 0x05, 1, 2, 3, 4}, 7},         // mov rax, [rip+x]
      {{0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10},  // mov rax, imm64
      {{0x66, 0xB8, 1, 2}, 4},                     // mov ax, imm16
      {{0xF6, 0xC1, 0x01}, 3},                     // test cl, 1
      {{0xF7, 0xC1, 1, 2, 3, 4}, 6},               // test ecx, imm32
      {{0xF7, 0xD9}, 2},                           // neg ecx
      {{0x0F, 0x84, 1, 2, 3, 4}, 6},               // je rel32
      {{0x0F, 0x1F, 0x84, 0x00, 0, 0, 0, 0}, 8},   // nop dword [rax+rax]
      {{0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 6},   // palignr xmm0, xmm1, 8
      {{0xC5, 0xF8, 0x77}, 3},                     // vzeroupper
      {{0xC4, 0xE3, 0x79, 0x04, 0xC1, 0x01}, 6},   // vpermilps xmm0, xmm1, 1
      {{0x62, 0xF1, 0x7C, 0x48, 0x28, 0xC1}, 6},   // vmovaps zmm0, zmm1
      {{0xC8, 1, 2, 3}, 4},                        // enter
      {{0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, 9},         // mov eax, [moffs64]
      {{0x67, 0xA1, 1, 2, 3, 4}, 6},               // mov eax, [moffs32]
      {{0x06}, 0},                                 // invalid in 64-bit mode
      {{0x48, 0x81, 0xEC, 1, 2, 3}, 0},            // cut short
      {{0x41, 0xC5, 0xF8}, 0},                     // C5 after REX is an opcode, invalid
  };
  for (const Case &c : cases) {
    Insn insn;
    const bool ok = Decode(c.bytes.data(), 0, static_cast<int>(c.bytes.size()), &insn);
    EXPECT_EQ(ok ? insn.length : 0, c.length) << testing::PrintToString(c.bytes);
  }
}

TEST(X64Prologue, FramePushAndAllocation) {
  const Bytes code = {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20};
  Prologue p = Simulated(code);
  ASSERT_EQ(p.ops.size(), 3u);
  EXPECT_EQ(p.ops[0].kind, kPush);
  EXPECT_EQ(p.ops[0].offset, 1u);
  EXPECT_EQ(p.ops[0].reg, 5);
  EXPECT_EQ(p.ops[1].kind, kFrame);
  EXPECT_EQ(p.ops[1].offset, 4u);
  EXPECT_EQ(p.ops[1].value, 0);
  EXPECT_EQ(p.frameDepth, 8);
  EXPECT_EQ(p.ops[2].kind, kAlloc);
  EXPECT_EQ(p.ops[2].offset, 8u);
  EXPECT_EQ(p.ops[2].value, 32);
  EXPECT_EQ(p.finalDepth, 40);

  EXPECT_EQ(Predict(code, true), (Bytes{0x01, 0x08, 0x03, 0x05, 0x08, 0x32, 0x04, 0x03, 0x01, 0x50, 0x00, 0x00}));
  // Without the frame flag the set-frame code is left out.
  EXPECT_EQ(Predict(code, false), (Bytes{0x01, 0x08, 0x02, 0x00, 0x08, 0x32, 0x01, 0x50}));
}

TEST(X64Prologue, SaveMovedToTheEndOfTheAllocation) {
  const Bytes code = {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x83, 0xEC, 0x20};
  EXPECT_EQ(Predict(code, false), (Bytes{0x01, 0x0A, 0x04, 0x00, 0x0A, 0x34, 0x06, 0x00, 0x0A, 0x32, 0x06, 0x70}));
  // Mode 2 keeps the prolog size and writes every offset as 0.
  EXPECT_EQ(Predict(code, false, false, 2),
            (Bytes{0x01, 0x0A, 0x04, 0x00, 0x00, 0x34, 0x06, 0x00, 0x00, 0x32, 0x00, 0x70}));
}

TEST(X64Prologue, NoOperations) {
  EXPECT_TRUE(Simulated({0xC3}).ops.empty());
  EXPECT_EQ(Predict({0xC3}, false), (Bytes{0x01, 0x00, 0x00, 0x00}));
}

TEST(X64Prologue, StackProbe) {
  // mov eax, 0x2000; call probe; sub rsp, rax
  const Bytes probe = {0xB8, 0x00, 0x20, 0x00, 0x00, 0xE8, 0, 0, 0, 0, 0x48, 0x2B, 0xE0, 0xC3};
  Prologue p = Simulated(probe);
  ASSERT_EQ(p.ops.size(), 1u);
  EXPECT_EQ(p.ops[0].kind, kAlloc);
  EXPECT_EQ(p.ops[0].value, 0x2000);
  EXPECT_EQ(p.ops[0].offset, 13u);
  // Without the mov the sub writes rsp and ends the simulation.
  EXPECT_TRUE(Simulated({0x48, 0x2B, 0xE0, 0x53}).ops.empty());
}

TEST(X64Prologue, SavesThatAreNotRecorded) {
  // push rbx; mov [rsp+16], rbx: already saved.
  EXPECT_EQ(Simulated({0x53, 0x48, 0x89, 0x5C, 0x24, 0x10}).ops.size(), 1u);
  // mov rsi, rcx; mov [rsp+8], rsi: written before.
  EXPECT_TRUE(Simulated({0x48, 0x89, 0xCE, 0x48, 0x89, 0x74, 0x24, 0x08}).ops.empty());
  // movaps [rsp+16], xmm5 is no save; movaps [rsp+16], xmm6 is.
  EXPECT_TRUE(Simulated({0x0F, 0x29, 0x6C, 0x24, 0x10}).ops.empty());
  Prologue p = Simulated({0x0F, 0x29, 0x74, 0x24, 0x10});
  ASSERT_EQ(p.ops.size(), 1u);
  EXPECT_EQ(p.ops[0].kind, kSaveXmm);
  EXPECT_EQ(p.ops[0].reg, 6);
}

TEST(X64Codes, Allocations) {
  struct Case {
    int64_t bytes;
    uint8_t op, info, extra;
    uint16_t slot0, slot1;
  };
  const Case cases[] = {
      {8, kAllocSmall, 0, 0, 0, 0},          {128, kAllocSmall, 15, 0, 0, 0},   {136, kAllocLarge, 0, 1, 17, 0},
      {524280, kAllocLarge, 0, 1, 65535, 0}, {524288, kAllocLarge, 1, 2, 0, 8}, {12, kAllocLarge, 1, 2, 12, 0},
  };
  for (const Case &c : cases) {
    Prologue p;
    p.ops.push_back(Op{7, kAlloc, 0, c.bytes});
    std::vector<Code> codes;
    int reg = 0, offset = 0;
    EXPECT_EQ(BuildCodes(p, false, false, 0, &codes, &reg, &offset), 7u);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].op, c.op) << c.bytes;
    EXPECT_EQ(codes[0].info, c.info) << c.bytes;
    EXPECT_EQ(codes[0].extra, c.extra) << c.bytes;
    EXPECT_EQ(codes[0].slot[0], c.slot0) << c.bytes;
    EXPECT_EQ(codes[0].slot[1], c.slot1) << c.bytes;
  }
}

// One code section at RVA 0x1000 holding `code`.
struct CodeImage {
  explicit CodeImage(const Bytes &code) : bytes(0x400 + code.size(), 0) {
    std::copy(code.begin(), code.end(), bytes.begin() + 0x400);
    pe.fileSize = bytes.size();
    pe.headersEnd = 0x200;
    pe.sections.push_back(
        Section{0x1000, static_cast<uint32_t>(code.size()), 0x400, static_cast<uint32_t>(code.size()), 0x60000020});
  }
  Bytes bytes;
  Pe pe;
};

TEST(X64Padding, SkipPad) {
  CodeImage a({0xCC, 0xCC, 0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x90, 0x48});
  EXPECT_EQ(SkipPad(a.bytes.data(), a.pe, 0x1000), 0x1009u);
  CodeImage b({0x41, 0x90});
  EXPECT_EQ(SkipPad(b.bytes.data(), b.pe, 0x1000), 0x1000u);
  // Padding up to the end of the section; outside every section the address
  // stays.
  CodeImage c({0xCC, 0xCC, 0xCC});
  EXPECT_EQ(SkipPad(c.bytes.data(), c.pe, 0x1000), 0x1003u);
  EXPECT_EQ(SkipPad(c.bytes.data(), c.pe, 0x5000), 0x5000u);
}

TEST(X64ExceptionData, CompressedIntegers) {
  struct Case {
    Bytes bytes;
    size_t length;
    uint32_t value;
  };
  const Case cases[] = {
      {{0x08}, 1, 4},
      {{0x05, 0x01}, 2, 0x41},
      {{0x0B, 0x00, 0x01}, 3, 0x2001},
      {{0x17, 0x00, 0x00, 0x01}, 4, 0x100001},
      {{0x0F, 0x78, 0x56, 0x34, 0x12}, 5, 0x12345678},
      {{0x0F, 0x78, 0x56}, 0, 0},
      {{0x01}, 0, 0},
  };
  for (const Case &c : cases) {
    uint32_t v = 0;
    EXPECT_EQ(ReadUns(c.bytes.data(), c.bytes.size(), &v), c.length);
    if (c.length) {
      EXPECT_EQ(v, c.value);
    }
  }
}

}  // namespace
}  // namespace vorn::unwind

namespace vorn::unwind {
namespace {

struct Listed {
  Bytes bytes;                                     // all instruction bytes in listing order
  std::vector<std::pair<int, std::string>> insns;  // start position and mnemonic line
};

// The instructions of a code section as objdump lists them; an instruction
// longer than a listing line continues on lines without a mnemonic.
Listed ObjdumpListing(const std::string &path) {
  Listed out;
  const std::string command = "objdump -d -w -M intel '" + path + "' 2>/dev/null";
  FILE *f = popen(command.c_str(), "r");
  if (!f) return out;
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    std::string s(line);
    const size_t colon = s.find(":\t");
    if (colon == std::string::npos || s[0] != ' ') continue;
    const size_t tab = s.find('\t', colon + 2);
    std::istringstream hex(s.substr(colon + 2, tab == std::string::npos ? std::string::npos : tab - colon - 2));
    std::string text = tab == std::string::npos ? "" : s.substr(tab + 1);
    out.insns.emplace_back(static_cast<int>(out.bytes.size()), text);
    std::string byte;
    while (hex >> byte) out.bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  }
  pclose(f);
  return out;
}

TEST(X64Length, AgreesWithObjdumpOnRealCode) {
  for (const char *name : {"libgcc_s_seh-1.dll", "libquadmath-0.dll", "libgomp-1.dll"}) {
    const std::string path = std::string("/usr/lib/gcc/x86_64-w64-mingw32/12-win32/") + name;
    Listed listed = ObjdumpListing(path);
    ASSERT_GT(listed.insns.size(), 10000u) << "no listing of " << path << " (package g++-mingw-w64-x86-64-win32)";
    const int end = static_cast<int>(listed.bytes.size());
    size_t checked = 0;
    std::map<std::string, int> differ;
    for (size_t i = 0; i < listed.insns.size(); ++i) {
      const std::string &text = listed.insns[i].second;
      if (text.find("(bad)") != std::string::npos || text.rfind("rex", 0) == 0 || text.rfind(".byte", 0) == 0 ||
          text.empty())
        continue;
      const int start = listed.insns[i].first;
      const int next = i + 1 < listed.insns.size() ? listed.insns[i + 1].first : end;
      Insn insn;
      const int length = Decode(listed.bytes.data(), start, end, &insn) ? insn.length : 0;
      ++checked;
      if (length != next - start) ++differ[text.substr(0, text.find(' '))];
    }
    EXPECT_GT(checked, 10000u);
    EXPECT_TRUE(differ.empty()) << name << ": " << testing::PrintToString(differ);
  }
}

}  // namespace
}  // namespace vorn::unwind
