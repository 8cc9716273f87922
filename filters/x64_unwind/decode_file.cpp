// The inverse of the unwind-data filter on a marked image, and the padding
// skipper that both directions use to place a function's start after the
// previous one's end.
#include <algorithm>
#include <unordered_map>

#include "core/varint.h"
#include "filters/x64_unwind/prologue.h"
#include "filters/x64_unwind/unwind_codes.h"
#include "filters/x64_unwind/unwind_passes.h"
#include "filters/x64_unwind/x64_length.h"

namespace vorn::unwind {
namespace {

// Part of the stored format: a different window could move the predicted starts of images already
// encoded.
constexpr uint64_t kPadWindow = 4096;
// The encoder has its own constant of this value; both must agree, or Simulate would see different
// code lengths in the two directions.
constexpr uint32_t kMaxCode = 270;
constexpr uint8_t kChainFlag = 4;

}  // namespace

// Answers the address of the first byte at or after `rva` that is not padding, or `rva` itself
// when the address has no bytes in the file. BuildStreams and DecodeFile both call it, so any
// change here changes the differences they exchange.
uint64_t SkipPad(const uint8_t *data, const Pe &pe, uint64_t rva) {
  const Section *s = pe.Find(rva);
  if (!s) return rva;
  const uint64_t into = rva - s->va;
  const uint64_t at = s->raw + into;
  if (into >= s->rsize || at >= pe.fileSize) return rva;
  const uint64_t window = std::min({static_cast<uint64_t>(s->rsize) - into, pe.fileSize - at, kPadWindow});
  uint64_t offset = 0;
  if (window == 0 || !pe.Translate(rva, window, &offset)) return rva;
  const uint8_t *p = data + offset;
  const int limit = static_cast<int>(window);
  int i = 0;
  while (i < limit) {
    const uint8_t b = p[i];
    if (b == 0xCC || b == 0x90) {
      ++i;
      continue;
    }
    if (b > 0x8F) break;
    // Only bytes that can open a multi-byte no-op are worth decoding; any other byte ends the
    // padding.
    if (b != 0x2E && b != 0x40 && b != 0x41 && b != 0x66 && b != 0x0F) break;
    Insn insn;
    if (!Decode(p, i, limit, &insn)) break;
    // With the low REX bit set, opcode 0x90 is an exchange with r8 and so real code, not padding.
    const bool nop = insn.map == 0 && insn.opcode == 0x90 && !(insn.rex & 1);
    const bool longNop = insn.map == 1 && insn.opcode == 0x1F;
    if (!nop && !longNop) break;
    i += insn.length;
  }
  return rva + static_cast<uint64_t>(i);
}

// Reads three columns of varints from the function table, rebuilds entries and records in table
// order, then writes the plain table. A false return can come after records were already
// rewritten, so a caller that must go back needs the journal.
bool DecodeFile(uint8_t *data, const Pe &pe, int mode, Journal *journal) {
  if (pe.exceptionSize < 12) return false;
  const uint64_t count = pe.exceptionSize / 12;
  const uint64_t tableBytes = 12 * count;
  uint64_t table = 0;
  if (!pe.Translate(pe.exceptionRva, tableBytes, &table)) return false;

  // The columns lie one after another: all starts, all lengths, all unwind codes. They are read
  // out in full before the table they occupy is overwritten.
  std::vector<uint64_t> values(3 * count);
  ByteReader reader(data + table, static_cast<size_t>(tableBytes));
  for (uint64_t &v : values)
    if (!reader.Varint(&v)) return false;
  const uint64_t *starts = values.data();
  const uint64_t *lengths = starts + count;
  const uint64_t *unwinds = lengths + count;

  std::vector<Entry> entries(count);
  std::unordered_map<uint32_t, uint8_t> flags;  // unwind address -> flag bits of its record
  Prologue prologue;
  std::vector<uint8_t> record;
  uint32_t expected = 0;
  bool expectedSet = false;
  int64_t last = -1;
  for (uint64_t j = 0; j < count; ++j) {
    Entry &e = entries[j];
    const uint64_t previous = j > 0 ? SkipPad(data, pe, entries[j - 1].end) : 0;
    // If the previous function ends at 0x1010 and padding runs to 0x1020, a start of 0x1020 is
    // stored as 0.
    e.begin = static_cast<uint32_t>(static_cast<uint64_t>(UnZigZag(starts[j])) + previous);
    e.end = static_cast<uint32_t>(static_cast<uint64_t>(UnZigZag(lengths[j])) + e.begin);
    const uint64_t c = unwinds[j];
    uint32_t u = 0;
    // The low two bits choose the form: 0 is the first use of a record, as a difference from the
    // expected address; 1 is a distance back to an earlier entry; 2 is a plain address. Code 5
    // therefore means "same record as the entry before".
    switch (c & 3) {
      case 0: {
        u = static_cast<uint32_t>(static_cast<uint64_t>(UnZigZag(c >> 2)) + (expectedSet ? expected : 0));
        uint64_t at = 0;
        if (!pe.Translate(u, 4, &at)) return false;
        const uint64_t avail = pe.Available(u);
        const uint8_t b0 = data[at];
        if (b0 == 0xFF) {
          if (last < 0 || avail < 16) return false;
          Save(journal, data, at, 16);
          // `last` does not yet count entry j, so this is the nearest earlier entry with an
          // unchained record, as in the encoder's FindRecords.
          const Entry &parent = entries[static_cast<size_t>(last)];
          Put32(data + at, 0x21);
          Put32(data + at + 4, parent.begin);
          Put32(data + at + 8, parent.end);
          Put32(data + at + 12, parent.unwind);
        } else if ((b0 & 7) == 0) {
          if (e.end <= e.begin) return false;
          const uint32_t len = std::min(e.end - e.begin, kMaxCode);
          uint64_t code = 0;
          if (!pe.Translate(e.begin, len, &code)) return false;
          Simulate(data + code, len, &prologue);
          const bool frame = data[at + 1] & 1;
          const bool frameInfo = (data[at + 1] >> 1) & 1;
          if (frame && !prologue.frameSet) return false;
          const uint8_t first = static_cast<uint8_t>((b0 & 0xF8) | 1);
          if (!PredictRecord(prologue, frame, frameInfo, mode, first, &record)) return false;
          if (avail < record.size()) return false;
          Save(journal, data, at, record.size());
          std::copy(record.begin(), record.end(), data + at);
        }
        // Measured after the rebuild, since a placeholder no longer holds the slot count.
        const uint64_t size = RecordSize(data + at);
        if (size > avail) return false;
        flags[u] = static_cast<uint8_t>(data[at] >> 3);
        // Records are expected back to back on 4-byte boundaries: one at 0x5000 with 10 bytes puts
        // the next at 0x500C.
        expected = static_cast<uint32_t>((static_cast<uint64_t>(u) + size + 3) & ~3ull);
        expectedSet = true;
        break;
      }
      case 1: {
        const uint64_t d = c >> 2;
        if (d < 1 || d > j) return false;
        u = entries[j - d].unwind;
        break;
      }
      case 2:
        u = static_cast<uint32_t>(c >> 2);
        break;
      default:
        return false;
    }
    e.unwind = u;
    if (!(u & 1)) {
      // An unreadable record counts as chained, so it never becomes a parent.
      uint8_t f = kChainFlag;
      auto it = flags.find(u);
      uint64_t at = 0;
      if (it != flags.end()) {
        f = it->second;
      } else if (pe.Translate(u, 4, &at)) {
        f = static_cast<uint8_t>(data[at] >> 3);
      }
      flags[u] = f;
      if (!(f & kChainFlag)) last = static_cast<int64_t>(j);
    }
  }

  // Needs the rebuilt records, because it skips those whose low three bits are still zero.
  EhPass(data, pe, entries, false, journal, nullptr);

  Save(journal, data, table, tableBytes);
  for (uint64_t j = 0; j < count; ++j) {
    Put32(data + table + 12 * j, entries[j].begin);
    Put32(data + table + 12 * j + 4, entries[j].end);
    Put32(data + table + 12 * j + 8, entries[j].unwind);
  }
  const uint64_t version = pe.optionalHeaderOffset + kVersionValueOffset;
  Save(journal, data, version, 4);
  Put32(data + version, 0);
  return true;
}

}  // namespace vorn::unwind
