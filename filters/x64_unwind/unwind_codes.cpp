/*
 * Turns the operations of a simulated prologue into the unwind record that should describe it.
 * PredictRecord runs BuildCodes, which maps operations to codes and sorts them into stored order,
 * then SerializeCodes, which writes the header and code array. The work lists are thread-local, so
 * their capacity is reused between calls on a thread.
 */
#include "filters/x64_unwind/unwind_codes.h"

#include <algorithm>

namespace vorn::unwind {
namespace {

// A code with its sort keys; deferred marks a register save, whose offset is settled once the
// other codes are known.
struct Rec {
  Code code;
  uint8_t deferred = 0;
  int32_t sequence = 0;
};

// Splits the low 32 bits of v over two slots, low half first.
void SetWide(Code *c, int64_t v) {
  c->extra = 2;
  c->slot[0] = static_cast<uint16_t>(v);
  c->slot[1] = static_cast<uint16_t>(static_cast<uint64_t>(v) >> 16);
}

}  // namespace

uint32_t BuildCodes(const Prologue &p, bool frame, bool frameInfo, int mode, std::vector<Code> *codes, int *frameReg,
                    int *scaledOffset) {
  thread_local std::vector<Rec> recs;
  codes->clear();
  *frameReg = 0;
  *scaledOffset = 0;
  // No operations give an empty code list and size 0, which still serialises to a four-byte
  // header.
  if (p.ops.empty()) return 0;
  const bool withFrame = frame && p.frameSet;
  const int64_t n = withFrame ? p.frameDepth : p.finalDepth;
  recs.clear();
  uint32_t h = 0;
  int32_t sequence = 0;
  for (const Op &op : p.ops) {
    Rec r;
    r.code.offset = op.offset;
    switch (op.kind) {
      case kPush:
        if (kCalleeSaved & (1u << op.reg)) {
          r.code.op = kPushNonvol;
          r.code.info = op.reg;
        } else {
          // A push of another register only moves the stack, so it becomes an 8-byte allocation
          // (info 0).
          r.code.op = kAllocSmall;
        }
        break;
      case kAlloc: {
        const int64_t v = op.value;
        if (v >= 1 && v <= 128 && v % 8 == 0) {
          r.code.op = kAllocSmall;
          // 32 bytes give info 3.
          r.code.info = static_cast<uint8_t>(v / 8 - 1);
        } else if (v % 8 != 0 || v >= 0x7FFF9) {
          // One slot holds at most 65535 units of 8, so 0x7FFF8 is the largest size that fits.
          r.code.op = kAllocLarge;
          r.code.info = 1;
          SetWide(&r.code, v);
        } else {
          r.code.op = kAllocLarge;
          r.code.extra = 1;
          r.code.slot[0] = static_cast<uint16_t>(v / 8);
        }
        break;
      }
      case kFrame:
        if (!withFrame) continue;
        r.code.op = kSetFpreg;
        r.code.info = static_cast<uint8_t>(frameInfo ? op.value / 16 : 0);
        break;
      case kSave:
      case kSaveXmm: {
        const bool xmm = op.kind == kSaveXmm;
        const int64_t scale = xmm ? 16 : 8;
        // With n 40 and value 8, b is 48 and the slot holds 6.
        const int64_t b = n + op.value;
        r.code.info = op.reg;
        r.deferred = 1;
        if (b >= 0 && b % scale == 0 && b / scale <= 65535) {
          r.code.op = xmm ? kSaveXmm128 : kSaveNonvol;
          r.code.extra = 1;
          r.code.slot[0] = static_cast<uint16_t>(b / scale);
        } else {
          r.code.op = xmm ? kSaveXmm128Far : kSaveNonvolFar;
          SetWide(&r.code, b);
        }
        break;
      }
      default:
        continue;
    }
    if (!r.deferred) h = std::max(h, r.code.offset);
    r.sequence = sequence++;
    recs.push_back(r);
  }
  if (recs.empty()) return 0;
  // Saves move up to the last non-save offset: one at 5 with h 10 is stored at 10.
  for (Rec &r : recs)
    if (r.deferred) r.code.offset = std::max(r.code.offset, h);
  // Descending offset, saves first on a tie, then the later operation; the unique sequence keeps
  // the result deterministic.
  std::sort(recs.begin(), recs.end(), [](const Rec &a, const Rec &b) {
    if (a.code.offset != b.code.offset) return a.code.offset > b.code.offset;
    if (a.deferred != b.deferred) return a.deferred > b.deferred;
    return a.sequence > b.sequence;
  });
  // The sort put the largest offset first; mode 2 clears offsets only after this is read.
  uint32_t size = recs.front().code.offset;
  if (mode == 1) {
    size = std::max(size, p.funcletEnd);
  } else {
    size = std::max({size, p.cookieEnd, p.minusTwoEnd, p.fillEnd});
  }
  for (Rec &r : recs) {
    if (mode == 2) r.code.offset = 0;
    codes->push_back(r.code);
  }
  if (withFrame) {
    *frameReg = p.frameReg;
    *scaledOffset = p.frameOffset / 16;
  }
  return size;
}

bool SerializeCodes(uint8_t first, uint32_t prologSize, const std::vector<Code> &codes, int frameReg, int scaledOffset,
                    std::vector<uint8_t> *out) {
  out->clear();
  uint32_t slots = 0;
  for (const Code &c : codes) {
    slots += 1 + c.extra;
    if (c.offset > 255) return false;
  }
  if (prologSize > 255 || slots > 255) return false;
  out->push_back(first);
  out->push_back(static_cast<uint8_t>(prologSize));
  out->push_back(static_cast<uint8_t>(slots));
  out->push_back(static_cast<uint8_t>(scaledOffset * 16 + frameReg));
  for (const Code &c : codes) {
    out->push_back(static_cast<uint8_t>(c.offset));
    out->push_back(static_cast<uint8_t>(c.info * 16 + c.op));
    for (int i = 0; i < c.extra; ++i) {
      out->push_back(static_cast<uint8_t>(c.slot[i]));
      out->push_back(static_cast<uint8_t>(c.slot[i] >> 8));
    }
  }
  // Padding to an even slot count is not included in the count byte: 3 slots make a 12-byte
  // record, as RecordSize expects.
  if (slots & 1) {
    out->push_back(0);
    out->push_back(0);
  }
  return true;
}

bool PredictRecord(const Prologue &prologue, bool frame, bool frameInfo, int mode, uint8_t first,
                   std::vector<uint8_t> *out) {
  thread_local std::vector<Code> codes;
  int frameReg = 0;
  int scaledOffset = 0;
  const uint32_t size = BuildCodes(prologue, frame, frameInfo, mode, &codes, &frameReg, &scaledOffset);
  return SerializeCodes(first, size, codes, frameReg, scaledOffset, out);
}

}  // namespace vorn::unwind
