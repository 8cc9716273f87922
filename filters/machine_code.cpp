#include "filters/machine_code.h"

#include <immintrin.h>

#include <array>
#include <cstring>

namespace vorn {
namespace {

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint32_t Load32Be(const uint8_t* p) { return __builtin_bswap32(Load32(p)); }
void Store32Be(uint8_t* p, uint32_t v) { Store32(p, __builtin_bswap32(v)); }

// One-byte x86 opcodes whose ModRM operand can be RIP-relative.
constexpr std::array<bool, 256> MakeRipOpcodes() {
  std::array<bool, 256> flags{};
  const uint8_t opcodes[] = {0x01, 0x03, 0x09, 0x0B, 0x13, 0x1B, 0x21, 0x23, 0x29, 0x2B, 0x31,
                             0x33, 0x38, 0x39, 0x3A, 0x3B, 0x63, 0x80, 0x81, 0x83, 0x84, 0x85,
                             0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8D, 0xC6, 0xC7, 0xF6, 0xF7, 0xFF};
  for (uint8_t op : opcodes) flags[op] = true;
  return flags;
}
constexpr std::array<bool, 256> kRipOpcodes = MakeRipOpcodes();

// A 32-bit displacement whose top byte is 00 or FF: a value within ±16 MiB.
bool NearDisplacement(const uint8_t* d) { return d[3] == 0x00 || d[3] == 0xFF; }

// Moves the displacement at `d` by `shift` and keeps it a sign-extended 25-bit value, so that
// its top byte stays 00 or FF and the inverse finds it again.
void MoveDisplacement(uint8_t* d, uint32_t shift) {
  uint32_t v = Load32(d) + shift;
  Store32(d, static_cast<uint32_t>(static_cast<int32_t>(v << 7) >> 7));
}

bool IsCallOrJump(uint8_t b) { return b == 0xE8 || b == 0xE9; }

// Bit k set when position e + k may start an operand: an E8 or E9 byte or, with `rip`, a byte
// followed by a ModRM of the form mod 00, r/m 101. Reads 33 bytes from e.
uint32_t BranchCandidates(const uint8_t* p, bool rip) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i m = _mm256_cmpeq_epi8(_mm256_and_si256(a, _mm256_set1_epi8(static_cast<char>(0xFE))),
                                _mm256_set1_epi8(static_cast<char>(0xE8)));
  if (rip) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    m = _mm256_or_si256(m, _mm256_cmpeq_epi8(_mm256_and_si256(b, _mm256_set1_epi8(static_cast<char>(0xC7))),
                                             _mm256_set1_epi8(0x05)));
  }
  return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

}  // namespace

size_t X86Branches(uint8_t* data, size_t length, uint32_t position, bool forward, bool final, bool rip) {
  size_t e = 0;
  while (e + 6 <= length) {
    // Positions that cannot start an operand advance by one: skip runs of them 32 at a time.
    if (e + 38 <= length) {
      const uint32_t mask = BranchCandidates(data + e, rip);
      if (mask == 0) {
        e += 32;
        continue;
      }
      e += static_cast<size_t>(__builtin_ctz(mask));
    }
    const uint8_t op = data[e];
    if (IsCallOrJump(op)) {
      if (NearDisplacement(data + e + 1)) {
        uint32_t next = position + static_cast<uint32_t>(e) + 5;
        MoveDisplacement(data + e + 1, forward ? next : 0u - next);
      }
      e += 5;
    } else if (rip && kRipOpcodes[op] && (data[e + 1] & 0xC7) == 0x05) {
      if (NearDisplacement(data + e + 2)) {
        uint32_t next = position + static_cast<uint32_t>(e) + 6;
        MoveDisplacement(data + e + 2, forward ? next : 0u - next);
      }
      e += 6;
    } else {
      ++e;
    }
  }
  if (!final) return e;
  if (e + 5 <= length && IsCallOrJump(data[e]) && NearDisplacement(data + e + 1)) {
    uint32_t next = position + static_cast<uint32_t>(e) + 5;
    MoveDisplacement(data + e + 1, forward ? next : 0u - next);
  }
  return length;
}

namespace {

// One arm64 word at stream position p: BL and ADRP within ±2^17 pages.
uint32_t Arm64Word(uint32_t w, uint32_t p, bool forward) {
  if ((w & 0xFC000000u) == 0x94000000u) {
    uint32_t pc = p >> 2;
    return 0x94000000u | ((forward ? w + pc : w - pc) & 0x03FFFFFFu);
  }
  if ((w & 0x9F000000u) == 0x90000000u) {
    if ((((w >> 3) + 0x00020000u) & 0x001C0000u) != 0) return w;
    uint32_t s = ((w >> 29) & 3) | ((w >> 3) & 0x001FFFFCu);
    uint32_t pc = p >> 12;
    uint32_t d = forward ? s + pc : s - pc;
    return (w & 0x9000001Fu) | (d << 29) | ((d & 0x0003FFFCu) << 3) | ((0u - (d & 0x00020000u)) & 0x00E00000u);
  }
  return w;
}

// True when none of the eight words at `p` is a BL or an ADRP: such blocks are skipped whole.
bool NoArm64Candidate(const uint8_t* p) {
  __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i bl = _mm256_cmpeq_epi32(_mm256_and_si256(w, _mm256_set1_epi32(static_cast<int>(0xFC000000u))),
                                  _mm256_set1_epi32(static_cast<int>(0x94000000u)));
  __m256i adrp = _mm256_cmpeq_epi32(_mm256_and_si256(w, _mm256_set1_epi32(static_cast<int>(0x9F000000u))),
                                    _mm256_set1_epi32(static_cast<int>(0x90000000u)));
  return _mm256_testz_si256(_mm256_or_si256(bl, adrp), _mm256_or_si256(bl, adrp)) != 0;
}

}  // namespace

size_t Arm64Branches(uint8_t* data, size_t length, uint32_t position, bool forward, bool final) {
  size_t i = 0;
  while (i + 32 <= length) {
    if (!NoArm64Candidate(data + i)) {
      for (size_t k = i; k < i + 32; k += 4)
        Store32(data + k, Arm64Word(Load32(data + k), position + static_cast<uint32_t>(k), forward));
    }
    i += 32;
  }
  for (; i + 4 <= length; i += 4)
    Store32(data + i, Arm64Word(Load32(data + i), position + static_cast<uint32_t>(i), forward));
  return final ? length : i;
}

size_t ArmThumbBranches(uint8_t* data, size_t length, uint32_t position, bool forward, bool final) {
  size_t i = 0;
  while (i + 4 <= length) {
    uint8_t* b = data + i;
    if ((b[1] & 0xF8) != 0xF0 || (b[3] & 0xF8) != 0xF8) {
      i += 2;
      continue;
    }
    uint32_t s = ((b[1] & 7u) << 19) | (uint32_t{b[0]} << 11) | ((b[3] & 7u) << 8) | b[2];
    uint32_t next = position + static_cast<uint32_t>(i) + 4;
    uint32_t d = forward ? s + (next >> 1) : ((s << 1) - next) >> 1;
    b[1] = static_cast<uint8_t>(0xF0 | ((d >> 19) & 7));
    b[0] = static_cast<uint8_t>(d >> 11);
    b[3] = static_cast<uint8_t>(0xF8 | ((d >> 8) & 7));
    b[2] = static_cast<uint8_t>(d);
    i += 4;
  }
  return final ? length : i;
}

size_t ArmBranches(uint8_t* data, size_t length, uint32_t position, bool forward, bool final) {
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint8_t* b = data + i;
    if (b[3] != 0xEB) continue;
    uint32_t s = b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16);
    uint32_t next = position + static_cast<uint32_t>(i) + 8;
    uint32_t d = forward ? s + (next >> 2) : ((s << 2) - next) >> 2;
    b[0] = static_cast<uint8_t>(d);
    b[1] = static_cast<uint8_t>(d >> 8);
    b[2] = static_cast<uint8_t>(d >> 16);
  }
  return final ? length : i;
}

size_t RiscvBranches(uint8_t* data, size_t length, uint32_t position, bool forward, bool final) {
  size_t i = 0;
  while (i + 8 <= length) {
    uint8_t* b = data + i;
    const uint32_t p = position + static_cast<uint32_t>(i);
    if (b[0] == 0xEF) {
      // JAL: only with rd = x1 or x5, the calls.
      if ((b[1] & 0x0D) != 0) {
        i += 2;
        continue;
      }
      const uint32_t b1 = b[1], b2 = b[2], b3 = b[3];
      if (forward) {
        uint32_t a = ((b1 & 0xF0) << 8) | ((b2 & 0x0F) << 16) | ((b2 & 0x10) << 7) | ((b2 & 0xE0) >> 4) |
                     ((b3 & 0x7F) << 4) | ((b3 & 0x80) << 13);
        a += p;
        b[1] = static_cast<uint8_t>((b1 & 0x0F) | ((a >> 13) & 0xF0));
        b[2] = static_cast<uint8_t>(a >> 9);
        b[3] = static_cast<uint8_t>(a >> 1);
      } else {
        uint32_t a = ((b1 & 0xF0) << 13) | (b2 << 9) | (b3 << 1);
        a -= p;
        b[1] = static_cast<uint8_t>((b1 & 0x0F) | ((a >> 8) & 0xF0));
        b[2] = static_cast<uint8_t>(((a >> 16) & 0x0F) | ((a >> 7) & 0x10) | ((a << 4) & 0xE0));
        b[3] = static_cast<uint8_t>(((a >> 4) & 0x7F) | ((a >> 13) & 0x80));
      }
      i += 4;
      continue;
    }
    if ((b[0] & 0x7F) != 0x17) {
      i += 2;
      continue;
    }
    // AUIPC.
    const uint32_t inst = Load32(b);
    const uint32_t inst2 = Load32(b + 4);
    if ((inst & 0x0E80) != 0) {
      // rd is neither x0 nor x2: a pair only when the next instruction's rs1 is this rd.
      if ((((inst << 8) ^ (inst2 - 3)) & 0x000F8003u) != 0) {
        i += 6;
        continue;
      }
      if (forward) {
        uint32_t a = (inst & 0xFFFFF000u) + (inst2 >> 20) - ((inst2 >> 19) & 0x1000) + p;
        Store32(b, (inst2 << 12) | 0x117);
        Store32Be(b + 4, a);
      } else {
        Store32(b, (inst2 << 12) | 0x117);
        Store32(b + 4, (inst & 0xFFFFF000u) | (inst2 >> 20));
      }
    } else {
      // rd is x0 or x2: the form the other side's pairs are stored in.
      if (((inst - 0x3117) << 18) >= ((inst >> 27) & 0x1D)) {
        i += 4;
        continue;
      }
      if (forward) {
        Store32(b, ((inst >> 27) << 7) | 0x17 | (inst2 & 0xFFFFF000u));
        Store32(b + 4, (inst >> 12) | (inst2 << 20));
      } else {
        uint32_t a = Load32Be(b + 4) - p;
        Store32(b, ((inst >> 27) << 7) | 0x17 | ((a + 0x800) & 0xFFFFF000u));
        Store32(b + 4, (inst >> 12) | (a << 20));
      }
    }
    i += 8;
  }
  return final ? length : i;
}

}  // namespace vorn
