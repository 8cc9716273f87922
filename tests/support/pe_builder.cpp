/*
 * Lays out a PE image in memory from the inside out. Build first grows the single section in its
 * own buffer: a gap for the CLI header, the method bodies, the metadata and the native code. Once
 * those places are known it fills the gap, writes the file headers and appends the section.
 * TinyBody, FatBodyWithSection and NativeCode only make byte strings for a caller to put in the
 * spec. Integers are little-endian; the positions returned are file offsets, while the addresses
 * written into the image are RVAs.
 */
#include "tests/support/pe_builder.h"

#include <cstring>
#include <string>

namespace qelbin::testpe {
namespace {

using Bytes = std::vector<uint8_t>;

// Offset k in the section is RVA 0x2000 + k and file byte 0x200 + k. A first method body at offset
// 72 thus has RVA 0x2048 and file offset 0x248.
constexpr uint32_t kSectionRva = 0x2000;
constexpr uint32_t kSectionRaw = 0x200;

// Overwrites in place, so the buffer must already reach past the last byte written; the Append
// functions grow it instead.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
void Append16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Append32(Bytes& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
void Align(Bytes& b, size_t to) {
  while (b.size() % to) b.push_back(0);
}

}  // namespace

// The size sits in the upper six bits of the header byte, above the tiny-format tag 2, hence the
// limit of 63. A size of 3 gives 0x0E, 0x00, 0x00, 0x2A.
Bytes TinyBody(size_t code) {
  Bytes b = {static_cast<uint8_t>(code << 2 | 2)};
  for (size_t k = 0; k < code; ++k) b.push_back(static_cast<uint8_t>(k + 1 == code ? 0x2A : 0x00));
  return b;
}

Bytes FatBodyWithSection(size_t code) {
  Bytes b(12, 0);
  b[0] = 0x1B;  // fat, MoreSects, InitLocals
  b[1] = 0x30;  // header of 3 words
  Put16(b, 2, 8);
  Put32(b, 4, static_cast<uint32_t>(code));
  for (size_t k = 0; k < code; ++k) b.push_back(static_cast<uint8_t>(0x20 + k % 7));
  // An extra section has to start on a four-byte boundary. Ten bytes of code end at 22, so two
  // bytes of padding put the section at 24 and the body is 40 bytes long; the code size in the
  // header stays 10.
  Align(b, 4);
  // A small exception-handling section of one clause: kind 1, size 16.
  const uint8_t section[16] = {0x01, 16, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), section, section + 16);
  return b;
}

Bytes NativeCode(size_t n) {
  Bytes b;
  uint32_t x = 12345;
  // The longest instruction has 7 bytes, so stopping 12 short of n keeps the loop from passing it,
  // and the resize below only adds padding. With n of 12 or less the result is 0xCC throughout.
  while (b.size() + 12 < n) {
    x = x * 1103515245 + 12345;
    switch ((x >> 16) % 4) {
      case 0: b.insert(b.end(), {0xE8, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 20), 0, 0}); break;
      case 1: b.insert(b.end(), {0x48, 0x8B, 0x05, static_cast<uint8_t>(x >> 9), 0x10, 0, 0}); break;
      case 2: b.insert(b.end(), {0x48, 0x89, 0xC8}); break;
      default: b.insert(b.end(), {0xC3, 0x90}); break;
    }
  }
  b.resize(n, 0xCC);
  return b;
}

Image Build(const ImageSpec& spec) {
  Image image;
  // The section's content, addressed from the section's start.
  Bytes s;
  image.cli = kSectionRaw;
  // Reserves the CLI header, which can be filled in only after the metadata has its place and
  // size.
  s.resize(72, 0);

  std::vector<uint32_t> rvas;
  for (const Method& m : spec.methods) {
    if (m.body.empty()) {
      // Keeps rvas in step with the methods, so that MethodDef row r can take rvas[r].
      rvas.push_back(0);
      continue;
    }
    Align(s, 4);
    rvas.push_back(kSectionRva + static_cast<uint32_t>(s.size()));
    s.insert(s.end(), m.body.begin(), m.body.end());
  }
  Align(s, 4);

  // Tables stream.
  Bytes tables = {0, 0, 0, 0, 2, 0, 0, 1};
  // Bit k declares table k. The row counts follow in ascending table number, so the one for 0x2D
  // has to come last.
  uint64_t valid = 1ull << 0x00 | 1ull << 0x02 | 1ull << 0x06;
  if (spec.table_above_2c) valid |= 1ull << 0x2D;
  for (int k = 0; k < 8; ++k) tables.push_back(static_cast<uint8_t>(valid >> (8 * k)));
  for (int k = 0; k < 8; ++k) tables.push_back(0);
  Append32(tables, 1);
  Append32(tables, static_cast<uint32_t>(spec.method_lists.size()));
  Append32(tables, static_cast<uint32_t>(spec.methods.size()));
  if (spec.table_above_2c) Append32(tables, 1);
  const size_t module_at = tables.size();
  for (int k = 0; k < 5; ++k) Append16(tables, k == 1 ? 1 : 0);  // Module: Generation, Name, Mvid, EncId, EncBaseId
  const size_t typedef_at = tables.size();
  for (size_t r = 0; r < spec.method_lists.size(); ++r) {
    Append32(tables, 0x00100001);  // Flags
    Append16(tables, 1);           // TypeName
    Append16(tables, 0);           // TypeNamespace
    Append16(tables, 0);           // Extends
    Append16(tables, 1);           // FieldList
    Append16(tables, spec.method_lists[r]);
  }
  const size_t methoddef_at = tables.size();
  for (size_t r = 0; r < spec.methods.size(); ++r) {
    Append32(tables, rvas[r]);
    Append16(tables, spec.methods[r].impl_flags);
    Append16(tables, spec.methods[r].flags);
    Append16(tables, 1);                              // Name
    Append16(tables, 1);                              // Signature
    Append16(tables, static_cast<uint32_t>(r + 1));   // ParamList
  }
  (void)module_at;
  Align(tables, 4);
  const Bytes strings = {0, 'A', 0, 0};

  // Metadata root and stream headers.
  Bytes md = {'B', 'S', 'J', 'B', 1, 0, 1, 0, 0, 0, 0, 0};
  const std::string version = "v4.0.30319";
  Append32(md, 12);
  for (size_t k = 0; k < 12; ++k) md.push_back(k < version.size() ? static_cast<uint8_t>(version[k]) : 0);
  Append16(md, 0);
  Append16(md, 2);
  // The stream headers still to come take 12 bytes (the tables name padded to 4) and 20 (the
  // strings name padded to 12). md has 32 bytes here, so the tables start at 64, counted from the
  // metadata root.
  const size_t headers = md.size() + 12 + 20;
  Append32(md, static_cast<uint32_t>(headers));
  Append32(md, static_cast<uint32_t>(tables.size()));
  md.insert(md.end(), {'#', spec.tables_stream_uncompressed ? uint8_t('-') : uint8_t('~'), 0, 0});
  Append32(md, static_cast<uint32_t>(headers + tables.size()));
  Append32(md, static_cast<uint32_t>(strings.size()));
  for (char c : std::string("#Strings\0\0\0\0", 12)) md.push_back(static_cast<uint8_t>(c));
  const size_t md_start = s.size();
  // md holds just the root and stream headers here, so its size is where the tables will start.
  // Appending the tables first would shift both offsets.
  image.typedef_rows = kSectionRaw + md_start + md.size() + typedef_at;
  image.methoddef_rows = kSectionRaw + md_start + md.size() + methoddef_at;
  image.methoddef_row_size = 14;
  md.insert(md.end(), tables.begin(), tables.end());
  md.insert(md.end(), strings.begin(), strings.end());
  s.insert(s.end(), md.begin(), md.end());
  Align(s, 16);
  image.native = kSectionRaw + s.size();
  s.insert(s.end(), spec.native.begin(), spec.native.end());
  Align(s, 0x200);

  // CLI header.
  Put32(s, 0, 72);
  Put16(s, 4, 2);
  Put16(s, 6, 5);
  Put32(s, 8, kSectionRva + static_cast<uint32_t>(md_start));
  Put32(s, 12, static_cast<uint32_t>(md.size()));
  Put32(s, 16, 1u | (spec.marked ? 0x80000000u : 0));

  // DOS, PE and section headers.
  Bytes& b = image.bytes;
  b.assign(kSectionRaw, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, 0x80);
  std::memcpy(&b[0x80], "PE\0\0", 4);
  Put16(b, 0x84, spec.machine);
  Put16(b, 0x86, 1);
  // The fixed part of 112 or 96 bytes plus 16 directories of 8 bytes each.
  const uint32_t opt_size = spec.pe32_plus ? 0xF0 : 0xE0;
  Put16(b, 0x94, opt_size);
  Put16(b, 0x96, 0x2022);
  const size_t opt = 0x98;
  Put16(b, opt, spec.pe32_plus ? 0x20B : 0x10B);
  const size_t dirs = opt + (spec.pe32_plus ? 112 : 96);
  Put32(b, dirs - 4, 16);
  // Without the directory entry the section still holds the CLI header and metadata, but no PE
  // header points to them.
  if (spec.cli_directory) {
    Put32(b, dirs + 14 * 8, kSectionRva);
    Put32(b, dirs + 14 * 8 + 4, 72);
  }
  // At most 0x188, so the 40-byte section header ends by 0x1B0, within the 0x200 bytes set aside
  // for headers.
  const size_t sec = opt + opt_size;
  std::memcpy(&b[sec], ".text", 5);
  Put32(b, sec + 8, static_cast<uint32_t>(s.size()));
  Put32(b, sec + 12, kSectionRva);
  Put32(b, sec + 16, static_cast<uint32_t>(s.size()));
  Put32(b, sec + 20, kSectionRaw);
  b.insert(b.end(), s.begin(), s.end());
  return image;
}

}  // namespace qelbin::testpe
