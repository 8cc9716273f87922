/*
 * Walks a function's first instructions and derives the stack operations that its unwind codes
 * would describe. Run decodes one instruction at a time and Step classifies it; the first matching
 * pattern wins, so the order of the tests matters. The state they share is the stack depth below
 * the entry rsp, the registers known to point into the stack, and the registers already written or
 * saved. Simulate resets the result before each run.
 */
#include "filters/x64_unwind/prologue.h"

#include <algorithm>

#include "filters/x64_unwind/x64_length.h"

namespace vorn::unwind {
namespace {

constexpr int kRsp = 4;
constexpr int kRcx = 1;
constexpr int kRdx = 2;
constexpr int kRbp = 5;
constexpr int kMaxInstructions = 32;
constexpr size_t kMaxStart = 255;

// Zero-extends the little-endian immediate; an instruction without one gives 0.
uint64_t Immediate(const uint8_t *code, const Insn &insn) {
  uint64_t v = 0;
  for (int i = 0; i < insn.immSize && i < 8; ++i) v |= static_cast<uint64_t>(code[insn.immPos + i]) << (8 * i);
  return v;
}

int64_t SignedImmediate(const uint8_t *code, const Insn &insn) {
  const uint64_t v = Immediate(code, insn);
  if (insn.immSize == 1) return static_cast<int8_t>(v);
  if (insn.immSize == 2) return static_cast<int16_t>(v);
  if (insn.immSize == 4) return static_cast<int32_t>(v);
  return static_cast<int64_t>(v);
}

class Simulation {
 public:
  Simulation(const uint8_t *code, size_t length, Prologue *out) : code_(code), length_(length), out_(*out) {}

  void Run() {
    // Only the start of an instruction is limited: one starting at 254 is still simulated and may
    // end beyond 255.
    const size_t limit = std::min(length_, kMaxStart);
    int p = 0;
    for (int count = 1;; ++count) {
      if (!Decode(code_, p, static_cast<int>(length_), &insn_)) break;
      q_ = static_cast<uint32_t>(p + insn_.length);
      if (!Step()) break;
      p = static_cast<int>(q_);
      if (q_ >= limit || count >= kMaxInstructions) break;
    }
    out_.finalDepth = depth_;
  }

 private:
  // Pushes and immediate allocations count only while this holds. Register saves and the frame
  // register do not ask for it, so they can still be recorded after a branch, call or return.
  bool Free() const { return !blocked_ && !ended_; }
  bool Recorded() const { return !out_.ops.empty(); }
  static uint32_t Bit(int reg) { return 1u << reg; }
  void Record(OpKind kind, int reg, int64_t value) {
    out_.ops.push_back(Op{q_, kind, static_cast<uint8_t>(reg), value});
  }
  void Write(int reg) {
    written_ |= Bit(reg);
    known_[reg] = false;
  }
  // `depth` is the distance of the register's value below the entry rsp. The register also counts
  // as written, so callers must test written_ before calling this.
  void Know(int reg, int64_t depth) {
    known_[reg] = true;
    regDepth_[reg] = depth;
    written_ |= Bit(reg);
  }
  // A [base + displacement] operand without index or RIP, with a base whose
  // depth is known.
  bool StackOperand(int *base, int64_t *displacement, int64_t *baseDepth) const {
    if (!MemBase(code_, insn_, base, displacement)) return false;
    if (*base == kRsp) {
      *baseDepth = depth_;
      return true;
    }
    if (!known_[*base]) return false;
    *baseDepth = regDepth_[*base];
    return true;
  }

  // One instruction; false ends the simulation.
  bool Step() {
    const Insn &in = insn_;
    const uint8_t op = in.opcode;
    const bool w = in.W();
    const bool map0 = in.map == 0;

    // Pushes.
    if (map0 && op >= 0x50 && op <= 0x57 && !in.legacy && Free()) {
      depth_ += 8;
      const int reg = (op & 7) + ((in.rex & 1) ? 8 : 0);
      Record(kPush, reg, 0);
      // Every push is recorded, but only a callee-saved register that still holds the caller's
      // value becomes saved.
      if ((kCalleeSaved & Bit(reg)) && !(written_ & Bit(reg)) && !(saved_ & Bit(reg))) saved_ |= Bit(reg);
      return true;
    }
    // sub rsp / add rsp with an immediate.
    if (map0 && (op == 0x83 || op == 0x81) && (in.rex & 8) && !(in.rex & 1) && (in.modrm == 0xEC || in.modrm == 0xC4)) {
      int64_t amount = SignedImmediate(code_, in);
      // Adding a negative number allocates too: add rsp, -128 gives -128, negated to an allocation
      // of 128. Adjustments that do not allocate are passed over with depth_ unchanged.
      if (in.modrm == 0xC4) amount = -amount;
      if (Free() && amount > 0) {
        depth_ += amount;
        Record(kAlloc, 0, amount);
        allocated_ = true;
      }
      return true;
    }
    // Stack probe: mov eax, amount; call probe; sub rsp, rax.
    if (map0 && op == 0xB8 && in.rex == 0 && !allocated_) {
      probeAmount_ = static_cast<int64_t>(Immediate(code_, in));
      Write(0);
      probe_ = true;
      return true;
    }
    // With an amount pending, the call is taken for the probe, so it neither blocks later
    // operations nor clobbers registers; rax must keep its role until the sub.
    if (map0 && op == 0xE8 && probe_) return true;
    // Both encodings of sub rsp, rax. Only ended_ is tested, so a conditional branch between the
    // mov and the sub does not lose the allocation.
    if (w && !(in.rex & 4) && !(in.rex & 1) && ((op == 0x2B && in.modrm == 0xE0) || (op == 0x29 && in.modrm == 0xC4)) &&
        probe_ && !ended_) {
      depth_ += probeAmount_;
      Record(kAlloc, 0, probeAmount_);
      allocated_ = true;
      probe_ = false;
      return true;
    }
    // Frame register candidates.
    {
      int reg = -1;
      int64_t offset = 0;
      int base = 0;
      int64_t disp = 0;
      if (w && op == 0x8B && in.Mod() == 3 && (in.modrm & 7) == kRsp && !(in.rex & 1)) {
        reg = in.Reg();
      } else if (w && op == 0x89 && in.Mod() == 3 && ((in.modrm >> 3) & 7) == kRsp && !(in.rex & 4)) {
        reg = in.Rm();
      } else if (w && op == 0x8D && MemBase(code_, in, &base, &disp) && base == kRsp) {
        reg = in.Reg();
        offset = disp;
      }
      if (reg >= 0) {
        // The unwind format stores the frame offset in four bits, in units of 16, hence the limit
        // of 15 * 16 = 240. The register must have been saved first, because setting it destroys
        // the caller's value.
        if ((kCalleeSaved & Bit(reg)) && !out_.frameSet && !(written_ & Bit(reg)) && (saved_ & Bit(reg)) &&
            offset >= 0 && offset <= 240 && offset % 16 == 0) {
          out_.frameSet = 1;
          out_.frameReg = reg;
          out_.frameOffset = static_cast<int32_t>(offset);
          out_.frameDepth = depth_;
          Record(kFrame, reg, offset);
        }
        // Registers that do not qualify as frame register are still tracked. At depth 40, lea rbp,
        // [rsp+32] puts rbp at depth 8, so [rbp+16] later means position 8.
        Know(reg, depth_ - offset);
        return true;
      }
    }
    // lea from a register whose depth is known.
    {
      int base = 0;
      int64_t disp = 0;
      if (w && op == 0x8D && !ended_ && MemBase(code_, in, &base, &disp) && base != kRsp && known_[base]) {
        // With rax at depth 0, lea rbp, [rax-95] puts rbp at depth 95.
        Know(in.Reg(), regDepth_[base] - disp);
        return true;
      }
    }
    // Security cookie: load, mix with the stack pointer, store.
    bool toFill = false;
    // cookieState_ goes from 0 to 1 at the RIP-relative load, to 2 at the xor and to 3 at the
    // store. toFill skips the stack-store tests but lets the instruction reach the register
    // bookkeeping at the end.
    if (w && op == 0x8B && in.rip && Free() && cookieState_ == 0) {
      cookieReg_ = in.Reg();
      cookieState_ = 1;
      toFill = true;
    } else if (w && op == 0x33 && in.Mod() == 3 && cookieState_ == 1 && Free()) {
      const int rm = in.Rm();
      if (in.Reg() == cookieReg_ && (rm == kRsp || known_[rm])) {
        cookieState_ = 2;
        return true;
      }
      cookieState_ = 1;
      toFill = true;
    }
    if (!toFill) {
      int base = 0;
      int64_t disp = 0;
      int64_t baseDepth = 0;
      if (StackOperand(&base, &disp, &baseDepth)) {
        // Relative to the entry rsp, so a slot keeps its number as the stack grows: [rsp+8] at
        // depth 0 and [rsp+48] at depth 40 are both position 8.
        const int64_t position = disp - baseDepth;
        if (w && op == 0xC7) {
          if (((in.modrm >> 3) & 7) == 0 && Free() && in.immSize == 4 && Immediate(code_, in) == 0xFFFFFFFEu) {
            out_.minusTwoEnd = std::max(out_.minusTwoEnd, q_);
            return true;
          }
        } else if (w && op == 0x89) {
          const int source = in.Reg();
          if (cookieState_ == 2 && source == cookieReg_ && Free()) {
            out_.cookieEnd = q_;
            cookieState_ = 3;
            return true;
          }
          // Only the first store of a value the function has not changed is a save; later stores
          // of the same register are ordinary data.
          if ((kCalleeSaved & Bit(source)) && !(written_ & Bit(source)) && !(saved_ & Bit(source))) {
            Record(kSave, source, position);
            saved_ |= Bit(source);
          }
          return true;
        } else if (in.map == 1 && (op == 0x29 || (op == 0x7F && (in.opsize || in.vex)))) {
          const int xmm = in.Reg();
          // In the Windows x64 convention xmm6 and up belong to the caller; lower ones need no
          // save.
          if (xmm >= 6 && !(savedXmm_ & Bit(xmm)) && !(writtenXmm_ & Bit(xmm))) {
            Record(kSaveXmm, xmm, position);
            savedXmm_ |= Bit(xmm);
          }
          return true;
        }
      }
    }
    // Fill of the frame with a repeated store.
    if (map0 && op == 0xAB && in.repeat && Recorded() && Free()) {
      out_.fillEnd = q_;
      fillState_ = 1;
      return true;
    }
    // The repeated store uses up rcx, so a reload of it from the stack right afterwards still
    // belongs to the fill. Any other instruction that gets this far closes that chance.
    if (fillState_ == 1) {
      fillState_ = 2;
      int base = 0;
      int64_t disp = 0;
      if (w && op == 0x8B && MemBase(code_, in, &base, &disp) && base == kRsp && in.Reg() == kRcx) {
        out_.fillEnd = q_;
        return true;
      }
    }
    // Funclet frame: rbp loaded from rdx.
    if (w && (op == 0x8B || op == 0x8D) && Recorded() && Free() && out_.funcletEnd == 0 && in.Reg() == kRbp) {
      int base = 0;
      int64_t disp = 0;
      const bool lea = op == 0x8D && MemBase(code_, in, &base, &disp) && base == kRdx;
      const bool mov = op == 0x8B && in.modrm == 0xEA && !(in.rex & 1);
      // No return here: the instruction must still reach the end of Step, where rbp is marked as
      // written.
      if (lea || mov) out_.funcletEnd = q_;
    }
    if (map0) {
      const int regField = in.modrm >= 0 ? (in.modrm >> 3) & 7 : -1;
      if (op == 0xC2 || op == 0xC3 || op == 0xCC || op == 0xE9 || op == 0xEB ||
          (op == 0xFF && (regField == 4 || regField == 5))) {
        // Leaving before any operation was recorded means there is no prologue. Otherwise the walk
        // goes on, with pushes and allocations no longer counted.
        if (!Recorded()) return false;
        ended_ = true;
        return true;
      }
      if (op == 0xE8 || (op == 0xFF && (regField == 2 || regField == 3))) {
        // A call ahead of the first recorded operation does not block, so a prologue that starts
        // after it is still found.
        if (Recorded()) blocked_ = true;
        written_ |= kCallClobbered;
        for (int r = 0; r < 16; ++r)
          if (kCallClobbered & Bit(r)) known_[r] = false;
        return true;
      }
      if (op >= 0x70 && op <= 0x7F) {
        if (Recorded()) blocked_ = true;
        return true;
      }
    } else {
      if (in.map == 1 && op >= 0x80 && op <= 0x8F) {
        if (Recorded()) blocked_ = true;
        return true;
      }
      if (in.map <= 3 && in.modrm >= 0) {
        const bool toRm = in.map == 1 && (op == 0x11 || op == 0x13 || op == 0x17 || op == 0x29 || op == 0x2B ||
                                          op == 0x7E || op == 0x7F || op == 0xD6 || op == 0xE7);
        // The reg field is taken as the destination except for the store forms, which change a
        // register only when their operand is one.
        if (!toRm)
          writtenXmm_ |= Bit(in.Reg());
        else if (in.Mod() == 3)
          writtenXmm_ |= Bit(in.Rm());
      }
    }
    const int reg = WrittenReg(in);
    // A change of rsp that no pattern above accounts for makes depth_ meaningless, so the walk
    // stops.
    if (reg == kRsp) return false;
    if (reg >= 0) Write(reg);
    return true;
  }

  const uint8_t *code_;
  size_t length_;
  Prologue &out_;
  Insn insn_;
  uint32_t q_ = 0;
  uint32_t written_ = 0;
  uint32_t saved_ = 0;
  uint32_t savedXmm_ = 0;
  uint32_t writtenXmm_ = 0;
  bool known_[16] = {};
  // Valid only where known_ is set.
  int64_t regDepth_[16] = {};
  int64_t depth_ = 0;
  int cookieState_ = 0;
  int cookieReg_ = -1;
  int fillState_ = 0;
  bool probe_ = false;
  int64_t probeAmount_ = 0;
  // Once set, a later mov eax with a constant is no longer taken for a probe amount.
  bool allocated_ = false;
  bool blocked_ = false;
  bool ended_ = false;
};

}  // namespace

void Simulate(const uint8_t *code, size_t length, Prologue *prologue) {
  // A Prologue may be reused: the simulation sets most fields only when it meets their pattern, so
  // old values would otherwise survive.
  prologue->ops.clear();
  prologue->frameSet = 0;
  prologue->frameReg = 0;
  prologue->frameOffset = 0;
  prologue->frameDepth = 0;
  prologue->finalDepth = 0;
  prologue->cookieEnd = prologue->minusTwoEnd = prologue->fillEnd = prologue->funcletEnd = 0;
  Simulation(code, length, prologue).Run();
}

}  // namespace vorn::unwind
