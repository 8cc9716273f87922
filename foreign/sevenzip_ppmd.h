// PPMd variant H as 7-Zip's PPMd coder writes it: the context model with its unit allocator and
// the range decoder that feeds it. The model lives in one block of the size the coder's
// properties name; the block is reserved, not committed, so memory is taken only as the model
// grows with the data decoded, however large the declared size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foreign/sevenzip_source.h"

namespace vorn::sevenzip {

constexpr unsigned kPpmdMinOrder = 2, kPpmdMaxOrder = 64;
constexpr uint32_t kPpmdMinMemory = 1u << 11, kPpmdMaxMemory = 0xFFFFFFFFu - 12 * 3;

// The coder's five property bytes: the model order and its memory size.
struct PpmdProps {
  unsigned order = 0;
  uint32_t memory = 0;
};
// False when there are fewer than five bytes or the order or size is out of range.
bool ParsePpmdProps(const uint8_t* props, size_t size, PpmdProps* out);

class PpmdDecoder {
 public:
  explicit PpmdDecoder(Source* input);
  ~PpmdDecoder();
  PpmdDecoder(const PpmdDecoder&) = delete;
  PpmdDecoder& operator=(const PpmdDecoder&) = delete;

  // Reserves the model's memory; false when it cannot be had.
  bool Reserve(uint32_t memory);
  // Starts the model at `order` and primes the range decoder; false when the stream does not
  // start as a PPMd stream does (or its input failed or ended).
  bool Start(unsigned order);
  // The next byte, -1 for the end mark, -2 for data that cannot be.
  int DecodeSymbol();
  // The input ended before the decoder was done with it, or failed (its error is then set).
  bool overread() const { return overread_; }
  bool input_failed() const { return input_failed_; }

 private:
  struct State {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successor_low;
    uint16_t successor_high;
  };
  // A context with one symbol keeps that symbol's record where the others keep their counts.
  struct Context {
    uint16_t num_stats;
    uint16_t summ_freq;
    uint32_t stats;
    uint32_t suffix;
  };
  struct See {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
  };

  static uint32_t Successor(const State* s) { return s->successor_low | static_cast<uint32_t>(s->successor_high) << 16; }
  static void SetSuccessor(State* s, uint32_t v) {
    s->successor_low = static_cast<uint16_t>(v);
    s->successor_high = static_cast<uint16_t>(v >> 16);
  }
  static State* OneState(Context* c) { return reinterpret_cast<State*>(&c->summ_freq); }

  // Range decoder.
  uint8_t NextByte() { return in_pos_ < in_len_ ? in_[in_pos_++] : Refill(); }
  uint8_t Refill();
  uint32_t Threshold(uint32_t total) { return code_ / (range_ /= total); }
  void Decode(uint32_t start, uint32_t size);
  uint32_t DecodeBit(uint32_t size0, uint32_t total);
  void Normalize();

  // Memory.
  uint8_t* Ptr(uint32_t ref) const { return base_ + ref; }
  uint32_t Ref(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_); }
  Context* Ctx(uint32_t ref) const { return reinterpret_cast<Context*>(base_ + ref); }
  State* Stats(const Context* c) const;
  void InsertNode(void* node, unsigned index);
  void* RemoveNode(unsigned index);
  void SplitBlock(void* block, unsigned old_index, unsigned new_index);
  void GlueFreeBlocks();
  void* AllocUnitsRare(unsigned index);
  void* AllocUnits(unsigned index);
  void* ShrinkUnits(void* old_block, unsigned old_units, unsigned new_units);
  Context* AllocContext();

  // Model.
  void RestartModel();
  Context* CreateSuccessors(bool skip);
  void UpdateModel();
  void Rescale();
  void NextContext();
  void Update1();
  void Update1First();
  void Update2();
  void UpdateBin();
  See* MakeEscFreq(unsigned masked, uint32_t* esc_freq);
  uint16_t* BinSumm();

  Source* input_;
  std::vector<uint8_t> in_;
  size_t in_pos_ = 0, in_len_ = 0;
  bool overread_ = false, input_failed_ = false;
  uint32_t range_ = 0, code_ = 0;

  uint8_t* base_ = nullptr;
  size_t mapped_ = 0;
  uint32_t size_ = 0, align_offset_ = 0;
  uint8_t *lo_unit_ = nullptr, *hi_unit_ = nullptr, *text_ = nullptr, *units_start_ = nullptr;
  uint32_t glue_count_ = 0;
  uint32_t free_list_[38] = {};
  uint8_t index_to_units_[38] = {}, units_to_index_[128] = {};
  uint8_t ns_to_index_[256] = {}, ns_to_bs_index_[256] = {}, hb_to_flag_[256] = {};

  Context *min_context_ = nullptr, *max_context_ = nullptr;
  State* found_state_ = nullptr;
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0, hi_bits_flag_ = 0;
  uint32_t run_length_ = 0, init_rl_ = 0;  // signed counts kept in two's complement
  See dummy_see_{}, see_[25][16] = {};
  uint16_t bin_summ_[128][64] = {};
};

}  // namespace vorn::sevenzip
