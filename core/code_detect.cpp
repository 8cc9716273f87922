/*
 * Names the processor or runtime an executable image is built for, and judges bare code bytes by
 * how densely branch instructions occur in them. DetectCode goes by the magic bytes and hands the
 * sample to the PE, ELF or Mach-O reader. The first two may fetch bytes past the sample through
 * ReadMore; Mach-O needs just the header. The ARM branch counters serve both ElfArmCode and
 * DetectArmCode. Offsets taken from headers are held in 64 bits, so sums of 32-bit fields cannot
 * wrap before they are checked against the length.
 */
#include "core/code_detect.h"

#include <algorithm>
#include <vector>

namespace vorn {
namespace {

uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
// The top byte is cast first because shifting a promoted int of 0x80 or more by 24 would reach the
// sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// An ARM BL with a short offset.
bool ArmBranch(uint32_t w) {
  uint32_t high = (w >> 16) & 0xFF;
  // A high offset byte of 0x00 or 0xFF keeps targets within 65536 words, 256 KiB, either way;
  // random data seldom passes. A zero offset is what an unresolved call often holds, so it does
  // not count.
  return (w & 0xFF000000) == 0xEB000000 && (w & 0x00FFFFFF) != 0 && (high == 0x00 || high == 0xFF);
}

uint64_t ArmBranches(const uint8_t* data, size_t len) {
  uint64_t n = 0;
  for (size_t i = 0; i + 4 <= len; i += 4) n += ArmBranch(Le32(data + i));
  return n;
}

// Thumb BL instruction pairs.
uint64_t ThumbBranches(const uint8_t* data, size_t len) {
  uint64_t n = 0;
  // Thumb code is aligned to two bytes, so pairs are tried at every even position; i marks the end
  // of the four bytes.
  for (size_t i = 4; i <= len; i += 2) {
    const uint8_t* b = data + i - 4;
    if (b[3] < 0xF8 || (b[0] == 0x00 && b[1] == 0xF0 && b[2] == 0x00 && b[3] == 0xF8)) continue;
    // The first halfword carries the upper offset bits in 4 KiB units: below 0x40 is under 256 KiB
    // forward, 0xF7C0 and up is the same reach backward.
    n += (b[1] == 0xF0 && b[0] < 0x40) || (b[1] == 0xF7 && b[0] >= 0xC0);
  }
  return n;
}

uint8_t PeMachineKind(uint32_t machine) {
  switch (machine) {
    case 0x014C: return kCodeX86;
    case 0x01C0: return kCodeArm;
    case 0x01C2: case 0x01C4: return kCodeArmThumb;
    case 0x5032: case 0x5064: case 0x5128: return kCodeRiscV;
    case 0x8664: return kCodeX64;
    case 0xA641: case 0xA64E: case 0xAA64: return kCodeArm64;
    default: return kCodeOther;
  }
}

uint8_t DetectPe(const uint8_t* d, size_t len, const ReadMore& read) {
  if (len < 64) return kCodeUnknown;
  uint64_t e = Le32(d + 60);
  // The signature and COFF header take 24 bytes and must lie in the sample; `read` is not tried
  // for them.
  if (e > len || len - e < 24) return kCodeUnknown;
  const uint8_t* s = d + e;
  if ((s[0] == 'N' && s[1] == 'E') || (s[0] == 'L' && (s[1] == 'E' || s[1] == 'X'))) return kCodeOther;
  if (!(s[0] == 'P' && s[1] == 'E' && s[2] == 0 && s[3] == 0)) return kCodeOther;
  const uint8_t kind = PeMachineKind(Le16(s + 4));

  const uint64_t o = e + 24;
  if (o + 2 > len) return kind;
  uint64_t dir;
  switch (Le16(d + o)) {
    // Offset of the data directories in the optional header: 96 for PE32, 112 for PE32+. The
    // directory count sits in the four bytes before them.
    case 0x10B: dir = 96; break;
    case 0x20B: dir = 112; break;
    default: return kind;
  }
  const uint64_t optional_size = Le16(s + 20);
  // Entry 14, the CLR header, starts at 14 * 8 = 112 and ends at 120, so at least 15 entries must
  // be declared.
  if (optional_size < dir + 120 || o + dir + 120 > len || Le32(d + o + dir - 4) < 15) return kind;
  const uint32_t rva = Le32(d + o + dir + 112);
  if (rva == 0 || Le32(d + o + dir + 116) < 72) return kind;
  const uint32_t sections = Le16(s + 6);
  if (sections == 0) return kCodeDotNet;

  uint64_t at = 0;
  bool found = false;
  for (uint64_t k = 0, h = o + optional_size; k < sections && h + 40 <= len; ++k, h += 40) {
    uint32_t virtual_size = Le32(d + h + 8), address = Le32(d + h + 12);
    uint32_t raw_size = Le32(d + h + 16), pointer = Le32(d + h + 20);
    // Maps the address to a file offset: with a section at 0x2000 stored at 0x200, rva 0x2008
    // becomes 0x208. The first comparison keeps the unsigned subtraction from wrapping.
    if (address <= rva && rva - address < std::max(virtual_size, raw_size)) {
      at = static_cast<uint64_t>(rva - address) + pointer;
      found = true;
      break;
    }
  }
  if (!found) return kCodeDotNet;
  uint8_t clr[72];
  if (at + 72 <= len) {
    std::copy(d + at, d + at + 72, clr);
  } else if (!read || !read(at, clr, 72)) {
    return kCodeDotNet;
  }
  // Bit 0 of the flags means IL only, and the field at 64 locates precompiled native code. With
  // native code present the machine kind describes the bytes better.
  if ((Le32(clr + 16) & 1) && Le32(clr + 64) == 0) return kCodeDotNet;
  return kind;
}

// 32-bit ARM ELF images: ARM or Thumb code from the branches of their first executable segment.
uint8_t ElfArmCode(const uint8_t* d, size_t len, const ReadMore& read) {
  // An odd entry address means the program starts in Thumb state, which settles it without
  // counting.
  if (len < 52 || d[4] != 1 || (Le32(d + 24) & 1)) return kCodeArmThumb;
  uint64_t table = Le32(d + 28), entry_size = Le16(d + 42), count = Le16(d + 44);
  bool found = false;
  uint64_t offset = 0, size = 0;
  if (entry_size >= 32) {
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t h = table + k * entry_size;
      if (h + 32 > len) break;
      // Type 1 is a loadable segment and flag bit 0 marks it executable.
      if (Le32(d + h) == 1 && (Le32(d + h + 24) & 1)) {
        offset = Le32(d + h + 4);
        size = Le32(d + h + 16);
        found = true;
        break;
      }
    }
  }
  uint64_t arm = 0, thumb = 0;
  if (!found || size < 64) {
    arm = ArmBranches(d, len);
    thumb = ThumbBranches(d, len);
  } else {
    std::vector<uint8_t> window;
    // Samples up to 4 KiB at 1/8, 2/8, 3/8 and 4/8 of the segment: for 80000 bytes at offset 0,
    // from 10000, 20000, 30000 and 40000. Starts are rounded down to whole ARM words. A window
    // that cannot be read is skipped.
    for (uint64_t k = 1; k <= 4; ++k) {
      uint64_t start = (offset + size * k / 8) & ~uint64_t{3};
      uint64_t n = std::min<uint64_t>(4096, offset + size - start);
      const uint8_t* bytes = nullptr;
      if (start + n <= len) {
        bytes = d + start;
      } else if (read) {
        window.resize(n);
        if (read(start, window.data(), n)) bytes = window.data();
      }
      if (!bytes) continue;
      arm += ArmBranches(bytes, n);
      thumb += ThumbBranches(bytes, n);
    }
  }
  // ARM must win clearly: 10 ARM against 5 Thumb branches still gives Thumb, as does finding none.
  return arm >= 8 && arm > 2 * thumb ? kCodeArm : kCodeArmThumb;
}

uint8_t DetectElf(const uint8_t* d, size_t len, const ReadMore& read) {
  if (len < 20) return kCodeUnknown;
  bool big = d[5] == 2;
  uint32_t type = Le16(d + 16), machine = Le16(d + 18);
  if (big) {
    type = ((type & 0xFF) << 8) | (type >> 8);
    machine = ((machine & 0xFF) << 8) | (machine >> 8);
  }
  if (machine == 3) return kCodeX86;
  if (machine == 62) return kCodeX64;
  // Tested after x86 and x64, so their relocatable objects (type 1) keep their kind while those of
  // other machines become kCodeOther.
  if (big || type == 1) return kCodeOther;
  if (machine == 243) return kCodeRiscV;
  if (machine == 183) return kCodeArm64;
  if (machine == 40) return ElfArmCode(d, len, read);
  return kCodeOther;
}

uint8_t DetectMachO(const uint8_t* d, size_t len) {
  if (len < 16) return kCodeUnknown;
  uint32_t cpu = Le32(d + 4);
  if (cpu == 7) return kCodeX86;
  if (cpu == 0x01000007) return kCodeX64;
  if (Le32(d + 12) == 1) return kCodeOther;
  if (cpu == 0x0200000C || cpu == 0x0100000C) return kCodeArm64;
  if (cpu == 12) return kCodeArmThumb;
  return kCodeOther;
}

}  // namespace

const char* CodeKindName(uint8_t kind) {
  // Indexed by CodeKind, so the order must follow the enum.
  static const char* const kNames[] = {"unknown", "x86", "x64", ".NET", "ARM64", "ARM-Thumb", "ARM", "RISC-V", "other"};
  return kind <= 8 ? kNames[kind] : "?";
}

uint8_t DetectCode(const uint8_t* d, size_t len, const ReadMore& read) {
  if (len < 2) return kCodeUnknown;
  if (d[0] == 'M' && d[1] == 'Z') return DetectPe(d, len, read);
  if (len < 4) return kCodeUnknown;
  if (d[0] == 0x7F && d[1] == 'E' && d[2] == 'L' && d[3] == 'F') return DetectElf(d, len, read);
  if ((d[0] == 0xCE || d[0] == 0xCF) && d[1] == 0xFA && d[2] == 0xED && d[3] == 0xFE) return DetectMachO(d, len);
  if (d[0] == 0xFE && d[1] == 0xED && d[2] == 0xFA && (d[3] == 0xCE || d[3] == 0xCF)) return kCodeOther;
  return kCodeUnknown;
}

bool LooksLikeX86Code(const uint8_t* data, size_t len) {
  if (len < 5) return false;
  uint64_t count = 0;
  for (size_t i = 0; i + 4 < len; ++i)
    count += (data[i] == 0xE8 || data[i] == 0xE9) && (data[i + 4] == 0x00 || data[i + 4] == 0xFF);
  // Cross-multiplied to avoid a rounding division: 4096 bytes need 8 hits, as 7 << 20 falls short
  // of 4096 * 2000.
  return (count << 20) >= static_cast<uint64_t>(len) * 2000;
}

uint8_t DetectArmCode(const uint8_t* data, size_t len) {
  if (len < 64) return kCodeUnknown;
  uint64_t d = 0, p = 0, a = 0;
  for (size_t i = 0; i + 4 <= len; i += 4) {
    uint32_t w = Le32(data + i);
    uint32_t imm = w & 0x03FFFFFF;
    // BL with a nonzero offset within 4 MiB either way.
    d += (w & 0xFC000000) == 0x94000000 && imm != 0 && ((imm >> 20) == 0 || (imm >> 20) == 63);
    uint32_t page = (w >> 20) & 0xF;
    bool immediate = ((w >> 5) & 0x7FFFF) != 0 || ((w >> 29) & 3) != 0;
    // ADRP, which forms page addresses, with a nonzero distance whose top bits are all equal, so
    // within 512 MiB.
    p += (w & 0x9F000000) == 0x90000000 && immediate && (page == 0 || page == 0xF);
    a += ArmBranch(w);
  }
  uint64_t t = ThumbBranches(data, len);
  uint64_t n = len;
  // ARM64 needs both signs, 1500 BL and 500 ADRP per MiB, and is tested first. Thumb must also
  // have twice the ARM count, or the ARM test decides.
  if ((d << 20) >= n * 1500 && (p << 20) >= n * 500) return kCodeArm64;
  if ((t << 20) >= n * 1500 && t >= 2 * a) return kCodeArmThumb;
  if ((a << 20) >= n * 1500) return kCodeArm;
  return kCodeUnknown;
}

}  // namespace vorn
