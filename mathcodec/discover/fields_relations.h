// Relations between the numeric slots of one fields class that the pipeline search would not
// find by itself, each offered to it as a ready first stage: a residue split of a decimal slot
// whose scaled values mostly keep to a few residues of their last places, and a ratio relation
// of a slot that on most rows equals another slot's value times a constant divided by a third
// slot's value (a percentage of two other members, say). Ratios are searched on the split
// columns of split slots, which the ratio stage then reads through their flagged columns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "mathcodec/plan/trial_sandbox.h"

namespace m2::dtx {

// A split of a decimal column (1 to 4 places) whose scaled values fall, on 99 % of the rows,
// into the first r residues modulo 10^places, r at least 2 and at most half the modulus: those
// rows are coded compactly as quotient and residue, the others kept as exceptions.
std::optional<tv::TStage> residue_split(const tv::Slot& slot, const mcvec<long long>& column);

// k·a / b rounded to the nearest integer, halves away from zero, with the ratio stage's wrapping
// arithmetic (0 when b is 0, or when 2|b| wraps to 0): the stage's prediction, bit for bit.
long long ratio_predict(long long k, long long a, long long b);

// The rows of the (at most 64) values of largest magnitude, read as unsigned, so that the most
// negative value ranks first; equal magnitudes by row.
mcvec<size_t> magnitude_sample(const mcvec<long long>& column);

// One slot of a class as the ratio search reads it: its values, and the column it is predicted
// from when it is an operand (its split column, or its values). Null for a token slot.
struct SlotColumns {
  const mcvec<long long>* value = nullptr;
  const mcvec<long long>* working = nullptr;
};

struct Ratio {
  int a = -1, b = -1;  // the target is k·a / b
  long long k = 0;
};

// What a ratio search read: the operand pairs it judged on their sample, and the rows it read
// for them (sample rows and rows of full counts).
struct RatioWork {
  uint64_t pairs = 0;
  uint64_t rows = 0;
};

// Every slot of the n rows that equals ratio_predict(k, a, b) of two other numeric slots on at
// least 60 % of the rows (best pair by its count of rows, the first one on a tie); none below 32
// rows, and never a slot that is zero on more than three quarters of them. The operands of a
// target are the 32 numeric slots nearest to it (all of them in a class of at most 33), and at
// most 64 pairs of a target that pass their sample are counted on every row: the search reads
// a bounded number of rows per value however many members the records have.
std::map<int, Ratio> find_ratios(const mcvec<SlotColumns>& slots, uint64_t n, RatioWork* work = nullptr);

// Appends the ratio targets of `operands` (target -> its two operands) to `order`, which lists
// the other numeric slots in planning order: in passes over the targets in slot order, each
// once both its operands are listed. The targets whose operands never are (a target among its
// own operands' operands) lose their relation, are erased from `operands` and come last, in
// slot order.
void order_ratio_targets(mcvec<int>& order, std::map<int, std::pair<int, int>>& operands);

// The relations of the numeric slots of class c, whose values the sandbox decoder holds.
struct SlotRelations {
  std::map<int, tv::TStage> split;           // slot -> its residue split
  std::map<int, mcvec<long long>> split_col;  // slot -> its column after the split
  std::map<int, tv::TStage> ratio;           // target -> its ratio stage
  std::map<int, std::pair<int, int>> operands;
};
SlotRelations slot_relations(Sand& sand, int32_t c, uint64_t n);

}  // namespace m2::dtx
