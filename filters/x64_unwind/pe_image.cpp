/*
 * Checks that a buffer holds a 64-bit x86 PE image, notes where its headers, exception directory
 * and sections lie, and maps RVAs to file offsets. Parse fills the section list and sizes on which
 * the address lookups rely. Separately, the journal copies regions before they change, so that
 * Undo can restore them.
 */
#include "filters/x64_unwind/pe_image.h"

#include <algorithm>
#include <cstring>

namespace vorn::unwind {

bool Pe::Parse(const uint8_t *data, size_t length) {
  sections.clear();
  fileSize = length;
  if (length < 64 || data[0] != 'M' || data[1] != 'Z') return false;
  const uint64_t l = Get32(data + 60);
  // 24 bytes of signature and file header plus an optional header of 240 bytes make 264, so the
  // fixed-offset reads below stay inside the buffer.
  if (l > length || length - l < 264) return false;
  const uint8_t *nt = data + l;
  if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0 || Get16(nt + 4) != 0x8664) return false;
  const uint32_t optionalSize = Get16(nt + 20);
  if (optionalSize < 144 || Get16(nt + 24) != 0x20B) return false;
  optionalHeaderOffset = static_cast<uint32_t>(l + 24);
  const uint8_t *opt = data + optionalHeaderOffset;
  const uint32_t directories = Get32(opt + 108);
  // The exception directory is entry 3, at 112 + 3 * 8 = 136, so four entries must exist; counts
  // above 16 are taken as 16.
  if (directories < 4 || optionalSize < std::min<uint32_t>(directories, 16) * 8 + 112) return false;
  exceptionRva = Get32(opt + 136);
  exceptionSize = Get32(opt + 140);
  const uint32_t count = Get16(nt + 6);
  const uint64_t end = static_cast<uint64_t>(optionalHeaderOffset) + optionalSize + 40ull * count;
  if (count == 0 || end > length) return false;
  headersEnd = static_cast<uint32_t>(end);
  sections.resize(count);
  const uint8_t *table = opt + optionalSize;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *h = table + 40 * i;
    sections[i] = Section{Get32(h + 12), Get32(h + 8), Get32(h + 20), Get32(h + 16), Get32(h + 36)};
  }
  return true;
}

const Section *Pe::Find(uint64_t rva) const {
  for (const Section &s : sections)
    if (s.va <= rva && rva < static_cast<uint64_t>(s.va) + std::max(s.vsize, s.rsize)) return &s;
  return nullptr;
}

bool Pe::Translate(uint64_t rva, uint64_t n, uint64_t *offset) const {
  if (const Section *s = Find(rva)) {
    const uint64_t into = rva - s->va;
    // An address past the raw data but within the virtual size has no file bytes and fails here,
    // without trying the header case.
    if (into + n > s->rsize || s->raw + into + n > fileSize) return false;
    *offset = s->raw + into;
    return true;
  }
  // Outside every section only the headers remain, where RVA and file offset are equal.
  if (rva + n > headersEnd || rva + n > fileSize) return false;
  *offset = rva;
  return true;
}

uint64_t Pe::Available(uint64_t rva) const {
  const Section *s = Find(rva);
  if (!s) return 0;
  const uint64_t into = rva - s->va;
  const uint64_t at = s->raw + into;
  if (into >= s->rsize || at >= fileSize) return 0;
  return std::min<uint64_t>(s->rsize - into, fileSize - at);
}

void Save(Journal *journal, const uint8_t *data, uint64_t offset, uint64_t length) {
  if (!journal) return;
  journal->offsets.push_back(offset);
  journal->lengths.push_back(length);
  journal->starts.push_back(journal->bytes.size());
  journal->bytes.insert(journal->bytes.end(), data + offset, data + offset + length);
}

void Journal::Undo(uint8_t *data) {
  // Going backwards leaves overlapping regions with their oldest content: a byte saved as 1 and
  // later as 2 becomes 2, then 1.
  for (size_t i = offsets.size(); i-- > 0;)
    std::memcpy(data + offsets[i], bytes.data() + starts[i], static_cast<size_t>(lengths[i]));
  Clear();
}

}  // namespace vorn::unwind
