/*
 * Decodes PPMd data with a context model and a range decoder. Reserve maps the model's memory,
 * Start resets the model and loads the first code bytes, and each DecodeSymbol call then yields
 * one byte and updates the model before returning. Contexts, symbol records and the history text
 * live in one block and refer to each other by 32-bit offsets, zero meaning none. The model has to
 * evolve exactly as it did in the encoder, so the arithmetic, the order of symbols and even the
 * moments when memory runs out and the model restarts are part of the format.
 */
#include "foreign/sevenzip_ppmd.h"

#include <sys/mman.h>

#include <cstring>

// The model's records share its memory block and overlay one another (a context with one
// symbol keeps that symbol's record in its own fields; a free block's header overlays whatever
// record it held), so this file is built without type-based alias analysis.

namespace vorn::sevenzip {

namespace {

// Memory is handed out in units of 12 bytes, each holding one context or two symbol records, in 38
// size classes from 1 to 128 units.
constexpr unsigned kUnitSize = 12;
constexpr unsigned kIndexes = 38;
// A frequency is raised by 4 and then compared with this limit, so it still fits its byte when
// Rescale halves it.
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7, kPeriodBits = 7;
constexpr uint32_t kBinScale = 1u << (kIntBits + kPeriodBits);
// Below this range Normalize shifts in another byte.
constexpr uint32_t kTop = 1u << 24;
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

static_assert(sizeof(uint16_t) * 2 + sizeof(uint32_t) * 2 == kUnitSize);

// A free block while free blocks are glued: a zero stamp where a used block has a non-zero
// count or frequency, its size in units and the next block of the list.
struct Node {
  uint16_t stamp;
  uint16_t units;
  uint32_t next;
};

uint32_t U2B(unsigned units) { return static_cast<uint32_t>(units) * kUnitSize; }

// The rounded 128th part of a probability, the step by which it adapts: 8192 gives 64, so a zero
// bit moves it to 8256 and a one bit to 8128.
unsigned Mean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

// One byte of order, then the memory size in little-endian form. Bytes after the fifth are
// ignored, and out is written even when the result is false.
bool ParsePpmdProps(const uint8_t* props, size_t size, PpmdProps* out) {
  if (size < 5) return false;
  out->order = props[0];
  out->memory = static_cast<uint32_t>(props[1]) | static_cast<uint32_t>(props[2]) << 8 |
                static_cast<uint32_t>(props[3]) << 16 | static_cast<uint32_t>(props[4]) << 24;
  return out->order >= kPpmdMinOrder && out->order <= kPpmdMaxOrder && out->memory >= kPpmdMinMemory &&
         out->memory <= kPpmdMaxMemory;
}

// Builds the lookup tables, which do not depend on the data. Size classes grow by 1, 2, 3 and then
// 4 units, and a request is rounded up to its class: 5 units map to index 4, which holds 6.
PpmdDecoder::PpmdDecoder(Source* input) : input_(input), in_(1u << 16) {
  for (unsigned i = 0, k = 0; i < kIndexes; ++i) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do units_to_index_[k++] = static_cast<uint8_t>(i);
    while (--step);
    index_to_units_[i] = static_cast<uint8_t>(k);
  }
  // Groups the symbol count of a suffix context for BinSumm: 1, 2, 3 to 11, and 12 or more become
  // 0, 2, 4 and 6.
  ns_to_bs_index_[0] = 0 << 1;
  ns_to_bs_index_[1] = 1 << 1;
  std::memset(ns_to_bs_index_ + 2, 2 << 1, 9);
  std::memset(ns_to_bs_index_ + 11, 3 << 1, 256 - 11);
  unsigned i = 0;
  for (; i < 3; ++i) ns_to_index_[i] = static_cast<uint8_t>(i);
  // Runs of equal values get longer by one each time: entry 3 holds 3, entries 4 and 5 hold 4,
  // entries 6 to 8 hold 5. The last value is 24, which matches the 25 rows of see_.
  for (unsigned m = i, k = 1; i < 256; ++i) {
    ns_to_index_[i] = static_cast<uint8_t>(m);
    if (--k == 0) k = (++m) - 2;
  }
  std::memset(hb_to_flag_, 0, 0x40);
  std::memset(hb_to_flag_ + 0x40, 8, 0x100 - 0x40);
}

PpmdDecoder::~PpmdDecoder() {
  if (base_) munmap(base_, mapped_);
}

bool PpmdDecoder::Reserve(uint32_t memory) {
  if (memory < kPpmdMinMemory || memory > kPpmdMaxMemory) return false;
  // Between 1 and 4, chosen so that the end of the memory, from which units are counted down, is a
  // multiple of 4. Not being zero, it also keeps offset 0 free to mean none.
  align_offset_ = 4 - (memory & 3);
  // One unit more at the end, which the model never hands out.
  mapped_ = static_cast<size_t>(align_offset_) + memory + kUnitSize;
  void* block = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return false;
  // The model is read at random: huge pages spare a TLB miss on most reads.
  madvise(block, mapped_, MADV_HUGEPAGE);
  base_ = static_cast<uint8_t*>(block);
  size_ = memory;
  return true;
}

// ---- Range decoder ----------------------------------------------------------------------

uint8_t PpmdDecoder::Refill() {
  // After the end of the input or a read error the decoder is fed zeros, and the flags tell the
  // two cases apart.
  if (overread_ || input_failed_) return 0;
  size_t got = 0;
  if (!input_->Read(in_.data(), in_.size(), &got)) {
    input_failed_ = true;
    return 0;
  }
  if (got == 0) {
    overread_ = true;
    return 0;
  }
  // The first byte is returned right here, so reading resumes at the second.
  in_pos_ = 1;
  in_len_ = got;
  return in_[0];
}

// Two steps suffice: a range of at least 2^24 divided by a 16-bit total is still at least 2^8, and
// 16 bits of shift bring it back above kTop.
void PpmdDecoder::Normalize() {
  if (range_ < kTop) {
    code_ = (code_ << 8) | NextByte();
    range_ <<= 8;
    if (range_ < kTop) {
      code_ = (code_ << 8) | NextByte();
      range_ <<= 8;
    }
  }
}

// start and size are counted in units of range_, so the Threshold call for the same total has to
// come first.
void PpmdDecoder::Decode(uint32_t start, uint32_t size) {
  code_ -= start * range_;
  range_ *= size;
  Normalize();
}

// Does its own division and needs no Threshold. size0 out of total is the share of the zero bit: a
// range of 0x1000000 with 8192 of 16384 puts the bound at 0x800000.
uint32_t PpmdDecoder::DecodeBit(uint32_t size0, uint32_t total) {
  const uint32_t bound = (range_ / total) * size0;
  uint32_t bit;
  if (code_ < bound) {
    bit = 0;
    range_ = bound;
  } else {
    bit = 1;
    code_ -= bound;
    range_ -= bound;
  }
  Normalize();
  return bit;
}

// ---- Unit allocator ---------------------------------------------------------------------

PpmdDecoder::State* PpmdDecoder::Stats(const Context* c) const {
  return reinterpret_cast<State*>(base_ + c->stats);
}

// The first four bytes of a free block hold the offset of the next one, so the lists need no
// memory of their own and the block freed last is reused first.
void PpmdDecoder::InsertNode(void* node, unsigned index) {
  std::memcpy(node, &free_list_[index], 4);
  free_list_[index] = Ref(node);
}

// The list must not be empty; the callers test that.
void* PpmdDecoder::RemoveNode(unsigned index) {
  uint8_t* node = Ptr(free_list_[index]);
  std::memcpy(&free_list_[index], node, 4);
  return node;
}

// Frees the tail of a block cut down to a smaller class. A tail that fits no class is divided in
// two: from 15 units cut to 8, the remaining 7 become 6 and 1. The smaller piece has at most 3
// units, where the class index is simply units - 1.
void PpmdDecoder::SplitBlock(void* block, unsigned old_index, unsigned new_index) {
  const unsigned units = index_to_units_[old_index] - index_to_units_[new_index];
  uint8_t* rest = static_cast<uint8_t*>(block) + U2B(index_to_units_[new_index]);
  unsigned i = units_to_index_[units - 1];
  if (index_to_units_[i] != units) {
    const unsigned k = index_to_units_[--i];
    InsertNode(rest + U2B(k), units - k - 1);
  }
  InsertNode(rest, i);
}

void PpmdDecoder::GlueFreeBlocks() {
  // Gluing is costly, so the next one waits until 255 allocations have found no larger free block.
  glue_count_ = 255;
  // A used record at the low frontier stops a glue that reaches it; the last unit of the
  // block always holds the order-0 context, which stops the others.
  if (lo_unit_ != hi_unit_) reinterpret_cast<Node*>(lo_unit_)->stamp = 1;
  // Every free block into one list, the last freed of the largest size first.
  uint32_t head = 0;
  for (unsigned i = 0; i < kIndexes; ++i) {
    uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      Node* node = reinterpret_cast<Node*>(Ptr(next));
      const uint32_t at = next;
      // The link has to be read before stamp and units are written, since they occupy the same
      // four bytes.
      std::memcpy(&next, node, 4);
      node->stamp = 0;
      node->units = index_to_units_[i];
      node->next = head;
      head = at;
    }
  }
  // Each block takes in the free blocks right behind it, while its size fits 16 bits. A block
  // taken in before its turn leaves the list, so that filling the lists, which overwrites the
  // heads of the blocks it splits off, never meets it.
  for (uint32_t n = head, prev = 0; n != 0;) {
    Node* node = reinterpret_cast<Node*>(Ptr(n));
    uint32_t units = node->units;
    const uint32_t next = node->next;
    if (units == 0) {
      (prev ? reinterpret_cast<Node*>(Ptr(prev))->next : head) = next;
      n = next;
      continue;
    }
    prev = n;
    n = next;
    for (;;) {
      Node* behind = reinterpret_cast<Node*>(reinterpret_cast<uint8_t*>(node) + U2B(units));
      units += behind->units;
      // A non-zero stamp means a used record. The size limit is there because units is a 16-bit
      // field.
      if (behind->stamp != 0 || units >= 0x10000) break;
      node->units = static_cast<uint16_t>(units);
      // Size zero marks a block as absorbed, which both this pass and the next check.
      behind->units = 0;
    }
  }
  // And back into the lists, in the same order; a block taken in after its turn is passed over
  // before the block that took it in is split.
  for (uint32_t n = head; n != 0;) {
    uint8_t* block = Ptr(n);
    Node* node = reinterpret_cast<Node*>(block);
    unsigned units = node->units;
    // Taken before InsertNode overwrites the start of the block.
    n = node->next;
    if (units == 0) continue;
    // A glued block may exceed the largest class, so pieces of 128 units are cut off until 1 to
    // 128 remain.
    for (; units > 128; units -= 128, block += U2B(128)) InsertNode(block, kIndexes - 1);
    unsigned i = units_to_index_[units - 1];
    if (index_to_units_[i] != units) {
      const unsigned k = index_to_units_[--i];
      InsertNode(block + U2B(k), units - k - 1);
    }
    InsertNode(block, i);
  }
}

// Last resorts in order: glue the free blocks if it is due, split a block of a larger class, then
// take space from the gap between the text and the units.
void* PpmdDecoder::AllocUnitsRare(unsigned index) {
  if (glue_count_ == 0) {
    GlueFreeBlocks();
    if (free_list_[index] != 0) return RemoveNode(index);
  }
  unsigned i = index;
  do {
    if (++i == kIndexes) {
      const uint32_t bytes = U2B(index_to_units_[index]);
      --glue_count_;
      // The text grows up and units_start_ moves down; the strict comparison keeps them from
      // meeting. A null result makes the callers restart the model.
      if (static_cast<uint32_t>(units_start_ - text_) > bytes) return units_start_ -= bytes;
      return nullptr;
    }
  } while (free_list_[i] == 0);
  void* block = RemoveNode(i);
  SplitBlock(block, i, index);
  return block;
}

// index is a size class, not a number of units. The free list comes first, then the fresh area
// between lo_unit_ and hi_unit_.
void* PpmdDecoder::AllocUnits(unsigned index) {
  if (free_list_[index] != 0) return RemoveNode(index);
  const uint32_t bytes = U2B(index_to_units_[index]);
  if (bytes <= static_cast<uint32_t>(hi_unit_ - lo_unit_)) {
    void* block = lo_unit_;
    lo_unit_ += bytes;
    return block;
  }
  return AllocUnitsRare(index);
}

// Prefers moving the records into a free block of the right class, which keeps the larger block
// whole, and otherwise splits in place. The caller must store the returned address.
void* PpmdDecoder::ShrinkUnits(void* old_block, unsigned old_units, unsigned new_units) {
  const unsigned i0 = units_to_index_[old_units - 1], i1 = units_to_index_[new_units - 1];
  if (i0 == i1) return old_block;
  if (free_list_[i1] != 0) {
    void* block = RemoveNode(i1);
    std::memcpy(block, old_block, U2B(new_units));
    InsertNode(old_block, i0);
    return block;
  }
  SplitBlock(old_block, i0, i1);
  return old_block;
}

// Contexts come from the top of the fresh area while AllocUnits takes from the bottom. Both move
// in whole units, so comparing for inequality is enough.
PpmdDecoder::Context* PpmdDecoder::AllocContext() {
  if (hi_unit_ != lo_unit_) return reinterpret_cast<Context*>(hi_unit_ -= kUnitSize);
  if (free_list_[0] != 0) return static_cast<Context*>(RemoveNode(0));
  return static_cast<Context*>(AllocUnitsRare(0));
}

// ---- Model ------------------------------------------------------------------------------

void PpmdDecoder::RestartModel() {
  std::memset(free_list_, 0, sizeof free_list_);
  text_ = base_ + align_offset_;
  hi_unit_ = text_ + size_;
  // About seven eighths go to units and the rest to the text: of 1048576 bytes, 917448 hold units
  // and 131128 hold text.
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;

  order_fall_ = max_order_;
  // A negative count in two's complement: order 6 starts at -7. BinSumm looks at its sign bit, so
  // the choice of probability changes after enough successes in a row.
  run_length_ = init_rl_ = 0u - (max_order_ < 12 ? max_order_ : 12) - 1;
  prev_success_ = 0;

  // The order-0 context sits in the topmost unit and knows all 256 symbols with frequency 1. The
  // total is 257, which leaves a share of 1 for the escape.
  min_context_ = max_context_ = reinterpret_cast<Context*>(hi_unit_ -= kUnitSize);
  min_context_->suffix = 0;
  min_context_->num_stats = 256;
  min_context_->summ_freq = 256 + 1;
  found_state_ = reinterpret_cast<State*>(lo_unit_);
  // 256 records at two per unit take 128 units.
  lo_unit_ += U2B(256 / 2);
  min_context_->stats = Ref(found_state_);
  for (unsigned i = 0; i < 256; ++i) {
    State* s = &found_state_[i];
    s->symbol = static_cast<uint8_t>(i);
    s->freq = 1;
    SetSuccessor(s, 0);
  }
  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 8; ++k) {
      // Rows stand for the symbol's frequency, and the eight starting values repeat across the 64
      // columns. Row 0, column 0 gives 16384 - 15581 / 2 = 8594.
      const uint16_t value = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) bin_summ_[i][k + m] = value;
    }
  for (unsigned i = 0; i < 25; ++i)
    for (See& s : see_[i]) {
      // summ holds the escape estimate scaled up by shift: row 0 stores 80, which reads back as
      // 10.
      s.shift = kPeriodBits - 4;
      s.summ = static_cast<uint16_t>((5 * i + 10) << s.shift);
      s.count = 4;
    }
}

bool PpmdDecoder::Start(unsigned order) {
  if (!base_ || order < kPpmdMinOrder || order > kPpmdMaxOrder) return false;
  max_order_ = order;
  RestartModel();
  // The shift of kPeriodBits keeps DecodeSymbol from adapting this record, which serves the
  // order-0 context.
  dummy_see_.shift = kPeriodBits;
  dummy_see_.summ = 0;
  dummy_see_.count = 64;
  code_ = 0;
  range_ = 0xFFFFFFFF;
  // The coded data opens with a zero byte, followed by four bytes of code.
  if (NextByte() != 0) return false;
  for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
  return code_ < 0xFFFFFFFF && !overread_ && !input_failed_;
}

// Turns a successor that is still a text position into real contexts. It climbs the suffix chain
// collecting the records that share this position, then makes one single-symbol context for each.
// skip leaves out found_state_, whose successor the caller sets itself. Returns null when memory
// runs out.
PpmdDecoder::Context* PpmdDecoder::CreateSuccessors(bool skip) {
  Context* c = min_context_;
  const uint32_t up_branch = Successor(found_state_);
  State* ps[kPpmdMaxOrder];
  unsigned count = 0;
  if (!skip) ps[count++] = found_state_;
  while (c->suffix) {
    c = Ctx(c->suffix);
    State* s;
    if (c->num_stats != 1) {
      for (s = Stats(c); s->symbol != found_state_->symbol; ++s) {
      }
    } else {
      s = OneState(c);
    }
    const uint32_t successor = Successor(s);
    // This record already leads to a real context, which becomes the suffix of the first new one.
    if (successor != up_branch) {
      c = Ctx(successor);
      if (count == 0) return c;
      break;
    }
    ps[count++] = s;
  }
  // The new contexts predict the byte at the text position, with the position after it as
  // successor.
  State up;
  up.symbol = *Ptr(up_branch);
  SetSuccessor(&up, up_branch + 1);
  if (c->num_stats == 1) {
    up.freq = OneState(c)->freq;
  } else {
    State* s;
    for (s = Stats(c); s->symbol != up.symbol; ++s) {
    }
    // Estimates the new frequency from the symbol's share in the suffix context. With frequency 5,
    // total 20 and 4 symbols, cf is 4 and s0 is 12; 8 <= 12 and 20 > 12 give a frequency of 2.
    const uint32_t cf = s->freq - 1u;
    const uint32_t s0 = c->summ_freq - c->num_stats - cf;
    up.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }
  do {
    // Built from the shortest context to the longest, so that each one can take the previous as
    // its suffix.
    Context* child = AllocContext();
    if (!child) return nullptr;
    child->num_stats = 1;
    *OneState(child) = up;
    child->suffix = Ref(c);
    SetSuccessor(ps[--count], Ref(child));
    c = child;
  } while (count != 0);
  return c;
}

// Learns the symbol just decoded: raises it in the next shorter context, adds it to the contexts
// between max_context_ and min_context_ that lacked it, and moves on to the following context. Any
// failed allocation restarts the model.
void PpmdDecoder::UpdateModel() {
  uint32_t f_successor = Successor(found_state_);
  if (found_state_->freq < kMaxFreq / 4 && min_context_->suffix != 0) {
    Context* c = Ctx(min_context_->suffix);
    if (c->num_stats == 1) {
      State* s = OneState(c);
      if (s->freq < 32) s->freq++;
    } else {
      State* s = Stats(c);
      if (s->symbol != found_state_->symbol) {
        do ++s;
        while (s->symbol != found_state_->symbol);
        // Moving up by one place keeps frequent symbols near the front, where the search in
        // DecodeSymbol begins.
        if (s[0].freq >= s[-1].freq) {
          std::swap(s[0], s[-1]);
          --s;
        }
      }
      if (s->freq < kMaxFreq - 9) {
        s->freq += 2;
        c->summ_freq += 2;
      }
    }
  }

  // At full order there is no longer context to extend, so the successor is made at once and no
  // text is stored.
  if (order_fall_ == 0) {
    min_context_ = max_context_ = CreateSuccessors(true);
    if (!min_context_) return RestartModel();
    SetSuccessor(found_state_, Ref(min_context_));
    return;
  }

  *text_++ = found_state_->symbol;
  // A successor that points into the text stands for a context not built yet.
  uint32_t successor = Ref(text_);
  if (text_ >= units_start_) return RestartModel();

  if (f_successor) {
    // The text lies below all units, so comparing offsets tells a text position from a context.
    if (f_successor <= successor) {
      // Still a position in the text: the context it stands for is made now.
      Context* cs = CreateSuccessors(false);
      if (!cs) return RestartModel();
      f_successor = Ref(cs);
    }
    if (--order_fall_ == 0) {
      // Full order is reached: new records link straight to the context, and if there are any, the
      // byte just stored is not needed and is taken back.
      successor = f_successor;
      text_ -= (max_context_ != min_context_);
    }
  } else {
    SetSuccessor(found_state_, successor);
    f_successor = Ref(min_context_);
  }

  const unsigned ns = min_context_->num_stats;
  const uint32_t s0 = min_context_->summ_freq - ns - (found_state_->freq - 1u);
  // Visits the contexts that had to escape, from the longest down, and appends the symbol to each.
  for (Context* c = max_context_; c != min_context_; c = Ctx(c->suffix)) {
    const unsigned ns1 = c->num_stats;
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        // The symbols fill their units: one unit more.
        const unsigned old_units = ns1 >> 1;
        const unsigned i = units_to_index_[old_units - 1];
        // The records move only if the larger size falls in another class. 8 symbols fill 4 units
        // and must move; 10 symbols fill 5 units of a 6-unit block and stay.
        if (i != units_to_index_[old_units]) {
          void* block = AllocUnits(i + 1);
          if (!block) return RestartModel();
          void* old_block = Stats(c);
          std::memcpy(block, old_block, U2B(old_units));
          InsertNode(old_block, i);
          c->stats = Ref(block);
        }
      }
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + (2 * ns1 < ns) +
                                           2 * ((4 * ns1 <= ns) & (c->summ_freq <= 8 * ns1)));
    } else {
      // A single symbol lives inside its context. It gets a unit of its own with room for the
      // second one, and has to be copied before stats and summ_freq overwrite it.
      State* s = static_cast<State*>(AllocUnits(0));
      if (!s) return RestartModel();
      *s = *OneState(c);
      c->stats = Ref(s);
      if (s->freq < kMaxFreq / 4 - 1)
        s->freq = static_cast<uint8_t>(s->freq << 1);
      else
        s->freq = kMaxFreq - 4;
      c->summ_freq = static_cast<uint16_t>(s->freq + init_esc_ + (ns > 3));
    }
    // Weighs the symbol's frequency in min_context_ against both totals; the result is 1 to 7.
    // With frequency 3, summ_freq 20 and s0 10, cf is 156 and sf is 30, so the new record gets 3
    // and the total grows by 3.
    uint32_t cf = 2 * static_cast<uint32_t>(found_state_->freq) * (c->summ_freq + 6u);
    const uint32_t sf = s0 + c->summ_freq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->summ_freq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->summ_freq = static_cast<uint16_t>(c->summ_freq + cf);
    }
    State* s = Stats(c) + ns1;
    SetSuccessor(s, successor);
    s->symbol = found_state_->symbol;
    s->freq = static_cast<uint8_t>(cf);
    c->num_stats = static_cast<uint16_t>(ns1 + 1);
  }
  max_context_ = min_context_ = Ctx(f_successor);
}

// Halves the frequencies of min_context_ once one passes kMaxFreq, keeping the records sorted.
// found_state_ is first moved to the front, and may have a new address afterwards.
void PpmdDecoder::Rescale() {
  State* stats = Stats(min_context_);
  State* s = found_state_;
  {
    const State found = *s;
    for (; s != stats; --s) s[0] = s[-1];
    *s = found;
  }
  // The loop below subtracts the old frequencies one by one, which leaves the share of the escape.
  unsigned esc_freq = min_context_->summ_freq - s->freq;
  s->freq += 4;
  // Below full order halves are rounded up, so a frequency of 1 survives; at full order it drops
  // to 0 and the symbol is removed.
  const unsigned adder = order_fall_ != 0;
  s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
  unsigned sum_freq = s->freq;
  unsigned i = min_context_->num_stats - 1u;
  do {
    esc_freq -= (++s)->freq;
    s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
    sum_freq += s->freq;
    if (s[0].freq > s[-1].freq) {
      State* s1 = s;
      const State moved = *s1;
      do s1[0] = s1[-1];
      while (--s1 != stats && moved.freq > s1[-1].freq);
      *s1 = moved;
    }
  } while (--i);

  if (s->freq == 0) {
    const unsigned num_stats = min_context_->num_stats;
    // The records are sorted, so the zeros are all at the end. i comes out of the loop above as
    // zero and now counts them.
    do ++i;
    while ((--s)->freq == 0);
    esc_freq += i;
    min_context_->num_stats = static_cast<uint16_t>(min_context_->num_stats - i);
    if (min_context_->num_stats == 1) {
      State first = *stats;
      // The last symbol goes back into the context itself, halved in step with the escape: 60 with
      // an escape of 4 becomes 30, then 15. It was copied out first because InsertNode writes into
      // its old block.
      do {
        first.freq = static_cast<uint8_t>(first.freq - (first.freq >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      InsertNode(stats, units_to_index_[((num_stats + 1) >> 1) - 1]);
      *(found_state_ = OneState(min_context_)) = first;
      return;
    }
    const unsigned n0 = (num_stats + 1) >> 1, n1 = (min_context_->num_stats + 1u) >> 1;
    if (n0 != n1) min_context_->stats = Ref(ShrinkUnits(stats, n0, n1));
  }
  // Half of the escape share is kept, rounded up: 5 becomes 3.
  min_context_->summ_freq = static_cast<uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
  found_state_ = Stats(min_context_);
}

// Estimates the weight of an escape from a context where masked symbols are already ruled out. The
// order-0 context uses a fixed 1.
PpmdDecoder::See* PpmdDecoder::MakeEscFreq(unsigned masked, uint32_t* esc_freq) {
  const unsigned num_stats = min_context_->num_stats;
  if (num_stats == 256) {
    *esc_freq = 1;
    return &dummy_see_;
  }
  const unsigned non_masked = num_stats - masked;
  // The row follows the number of symbols still possible; three yes-or-no tests and the flag of
  // the previous symbol select one of 16 columns.
  See* see = see_[ns_to_index_[non_masked - 1]] + (non_masked < Ctx(min_context_->suffix)->num_stats - num_stats) +
             2 * (min_context_->summ_freq < 11 * num_stats) + 4 * (masked > non_masked) + hi_bits_flag_;
  // The estimate is taken out of the sum here, and DecodeSymbol adds the full total back if an
  // escape follows. An estimate of zero is raised to 1 so that the escape stays decodable.
  const unsigned r = see->summ >> see->shift;
  see->summ = static_cast<uint16_t>(see->summ - r);
  *esc_freq = r + (r == 0);
  return see;
}

// Must run while found_state_ is still the previous symbol, since it also sets hi_bits_flag_ for a
// later MakeEscFreq.
uint16_t* PpmdDecoder::BinSumm() {
  const State* one = OneState(min_context_);
  hi_bits_flag_ = hb_to_flag_[found_state_->symbol];
  return &bin_summ_[one->freq - 1][prev_success_ + ns_to_bs_index_[Ctx(min_context_->suffix)->num_stats - 1] +
                                   hi_bits_flag_ + 2 * hb_to_flag_[one->symbol] +
                                   ((run_length_ >> 26) & 0x20)];
}

void PpmdDecoder::NextContext() {
  const uint32_t successor = Successor(found_state_);
  // At full order with a real context as successor, following the link is enough; otherwise the
  // model has to grow.
  if (order_fall_ == 0 && base_ + successor > text_)
    min_context_ = max_context_ = Ctx(successor);
  else
    UpdateModel();
}

void PpmdDecoder::Update1() {
  State* s = found_state_;
  s->freq += 4;
  min_context_->summ_freq += 4;
  // The record ahead is at most kMaxFreq, so this one can pass the limit only by overtaking it,
  // and the check belongs inside.
  if (s[0].freq > s[-1].freq) {
    std::swap(s[0], s[-1]);
    found_state_ = --s;
    if (s->freq > kMaxFreq) Rescale();
  }
  NextContext();
}

void PpmdDecoder::Update1First() {
  // Judged on the frequencies before they are raised: did the first symbol hold more than half of
  // the total?
  prev_success_ = 2u * found_state_->freq > min_context_->summ_freq;
  run_length_ += prev_success_;
  min_context_->summ_freq += 4;
  if ((found_state_->freq += 4) > kMaxFreq) Rescale();
  NextContext();
}

void PpmdDecoder::Update2() {
  found_state_->freq += 4;
  min_context_->summ_freq += 4;
  if (found_state_->freq > kMaxFreq) Rescale();
  // An escape came before, so the run of successes starts over.
  run_length_ = init_rl_;
  UpdateModel();
}

void PpmdDecoder::UpdateBin() {
  // The cap of 128 matches the number of rows in bin_summ_.
  found_state_->freq = static_cast<uint8_t>(found_state_->freq + (found_state_->freq < 128 ? 1 : 0));
  prev_success_ = 1;
  run_length_++;
  NextContext();
}

// Returns the next byte, -1 when even the order-0 context escapes, or -2 when the code lies
// outside the total. It tries min_context_ first and after an escape climbs to shorter contexts,
// ignoring symbols already ruled out.
int PpmdDecoder::DecodeSymbol() {
  // 0xFF for a symbol still possible, 0 for one already ruled out by an escape.
  uint8_t mask[256];
  if (min_context_->num_stats != 1) {
    State* s = Stats(min_context_);
    const uint32_t count = Threshold(min_context_->summ_freq);
    uint32_t hi = s->freq;
    if (count < hi) {
      Decode(0, s->freq);
      found_state_ = s;
      // Copied before the update, which may move the record or restart the model.
      const uint8_t symbol = s->symbol;
      Update1First();
      return symbol;
    }
    prev_success_ = 0;
    unsigned i = min_context_->num_stats - 1u;
    do {
      // Sums frequencies until they pass count: with 5, 3 and 2 and a count of 6, the second
      // symbol is chosen, starting at 5 with size 3.
      if ((hi += (++s)->freq) > count) {
        Decode(hi - s->freq, s->freq);
        found_state_ = s;
        const uint8_t symbol = s->symbol;
        Update1();
        return symbol;
      }
    } while (--i);
    if (count >= min_context_->summ_freq) return -2;
    hi_bits_flag_ = hb_to_flag_[found_state_->symbol];
    Decode(hi, min_context_->summ_freq - hi);
    std::memset(mask, 0xFF, sizeof mask);
    mask[s->symbol] = 0;
    i = min_context_->num_stats - 1u;
    do mask[(--s)->symbol] = 0;
    while (--i);
  } else {
    uint16_t* prob = BinSumm();
    if (DecodeBit(*prob, kBinScale) == 0) {
      *prob = static_cast<uint16_t>(*prob + (1u << kIntBits) - Mean(*prob));
      found_state_ = OneState(min_context_);
      const uint8_t symbol = found_state_->symbol;
      UpdateBin();
      return symbol;
    }
    *prob = static_cast<uint16_t>(*prob - Mean(*prob));
    init_esc_ = kExpEscape[*prob >> 10];
    std::memset(mask, 0xFF, sizeof mask);
    mask[OneState(min_context_)->symbol] = 0;
    prev_success_ = 0;
  }
  for (;;) {
    State* ps[256];
    const unsigned masked = min_context_->num_stats;
    // A shorter context also holds the symbols of the longer one, so an equal number means nothing
    // new and it is skipped without reading any code.
    do {
      order_fall_++;
      if (!min_context_->suffix) return -1;
      min_context_ = Ctx(min_context_->suffix);
    } while (min_context_->num_stats == masked);
    uint32_t hi = 0;
    State* s = Stats(min_context_);
    unsigned i = 0;
    const unsigned num = min_context_->num_stats - masked;
    do {
      // Works without branches: k is all ones or zero, and a masked symbol's slot in ps is
      // overwritten by the next record.
      const uint32_t k = mask[s->symbol] ? 0xFFFFFFFFu : 0;
      hi += s->freq & k;
      ps[i] = s++;
      i += k & 1;
    } while (i != num);
    uint32_t freq_sum;
    See* see = MakeEscFreq(masked, &freq_sum);
    freq_sum += hi;
    const uint32_t count = Threshold(freq_sum);
    if (count < hi) {
      State** pps = ps;
      for (hi = 0; (hi += (*pps)->freq) <= count; ++pps) {
      }
      s = *pps;
      Decode(hi - s->freq, s->freq);
      // After enough hits the estimate adapts more slowly. At shift 3 the fourth hit doubles summ,
      // sets count to 24 and raises shift to 4, which leaves the estimate itself unchanged.
      if (see->shift < kPeriodBits && --see->count == 0) {
        see->summ = static_cast<uint16_t>(see->summ << 1);
        see->count = static_cast<uint8_t>(3 << see->shift++);
      }
      found_state_ = s;
      const uint8_t symbol = s->symbol;
      Update2();
      return symbol;
    }
    if (count >= freq_sum) return -2;
    Decode(hi, freq_sum - hi);
    see->summ = static_cast<uint16_t>(see->summ + freq_sum);
    // The symbols passed over here are ruled out as well before the climb goes on.
    do mask[ps[--i]->symbol] = 0;
    while (i != 0);
  }
}

}  // namespace vorn::sevenzip
