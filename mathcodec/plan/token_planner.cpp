/*
 * Chooses how a token slot is stored and writes the choice into the slot. plan_token prices the
 * plain modes with token_mode_cost, then tries a dictionary (mode 3) over the tokens and, from
 * level 2 on, another over the tokens without their padding. The dictionary's id column goes
 * through a pipeline search and context trials before it is priced. The running minimum best links
 * these steps: a dictionary replaces the earlier choice only when it is strictly cheaper.
 */
#include "mathcodec/plan/token_planner.h"

#include <algorithm>
#include <string_view>

#include "mathcodec/columns/token_columns.h"
#include "mathcodec/plan/context_trials.h"
#include "mathcodec/plan/cost_model.h"
#include "mathcodec/plan/literal_contexts.h"
#include "mathcodec/plan/stage_proposers.h"
#include "mathcodec/plan/text_pipeline_search.h"

namespace m2::dtx {
namespace {

// The reference list of every pipeline search here: token columns have none.
const mcvec<tv::TStage> NOREF;

double cost(const mcvec<long long>& s, bool bytes) { return scost(s.data(), s.size(), bytes); }

}  // namespace

double token_mode_cost(const mcvec<std::string>& tokens, int mode) {
  if (mode == 2) {
    mcvec<long long> lines;
    for (const std::string& t : tokens) {
      for (unsigned char b : t) lines.push_back(b);
      lines.push_back(10);
    }
    return cost(lines, true);
  }
  if (mode == 1) {
    mcvec<std::string_view> sorted(tokens.begin(), tokens.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    mcvec<long long> bytes, lens, ranks;
    for (std::string_view t : sorted) {
      for (unsigned char b : t) bytes.push_back(b);
      lens.push_back(static_cast<long long>(t.size()));
    }
    for (const std::string& t : tokens)
      ranks.push_back(std::lower_bound(sorted.begin(), sorted.end(), std::string_view(t)) -
                      sorted.begin());
    return (cost(bytes, true) + cost(lens, false)) + cost(ranks, false);
  }
  mcvec<long long> bytes, lens;
  for (const std::string& t : tokens) {
    for (unsigned char b : t) bytes.push_back(b);
    lens.push_back(static_cast<long long>(t.size()));
  }
  return cost(bytes, true) + cost(lens, false);
}

void plan_token(Sand& sand, tv::Slot& slot, const mcvec<std::string>& tokens,
                const mcvec<tv::Key>& keys, mcvec<long long>& index_out,
                mcvec<long long>& residual_out, const mcvec<tv::TStage>* first_stages, int level) {
  const size_t n = tokens.size();
  bool newline = false;
  for (const std::string& t : tokens) newline |= t.find('\n') != std::string::npos;
  const int plain_modes = newline ? 2 : 3;

  int mode = 0;
  // At level 0 no plain mode is priced: mode 0 stands as the fallback, and best is so high that a
  // dictionary with any ordinary price replaces it.
  double best = 1e299;
  if (level > 0) {
    const uint64_t cap = g_tok_cap;
    mcvec<std::string> sample;
    const mcvec<std::string>* trial = &tokens;
    double scale = 1.0;
    if (cap > 0 && n > 2 * cap) {
      // Rounded down, so the sample can exceed the cap: 2999 rows with a cap of 1000 give a step
      // of 2 and 1500 sampled rows.
      const size_t step = n / cap;
      for (size_t r = 0; r < n; r += step) sample.push_back(tokens[r]);
      trial = &sample;
      scale = static_cast<double>(n) / static_cast<double>(sample.size());
    }
    best = 1e300;
    for (int m = 0; m < plain_modes; ++m) {
      double c = token_mode_cost(*trial, m);
      // The dictionary is priced on the whole column, so a sample's cost must be brought to that
      // size before the two are compared.
      if (trial == &sample) c *= scale;
      if (c < best) {
        best = c;
        mode = m;
      }
    }
  }
  // Provisional until the dictionary passes are done. If none wins, index_out and residual_out
  // keep the caller's contents.
  slot.tok_mode = mode;
  slot.stages.clear();

  mcvec<std::string> stripped;
  mcvec<long long> pads;
  bool pad_pass = false;
  if (level >= 2) {
    tv::split_pads(tokens, stripped, pads);
    pad_pass = std::any_of(pads.begin(), pads.end(), [](long long p) { return p != 0; });
  }
  const int budget = level >= 1 ? 6 : 2;
  for (int pass = 0; pass < (pad_pass ? 2 : 1); ++pass) {
    const mcvec<std::string>& strings = pass == 0 ? tokens : stripped;
    const Dict1Plan plan = dict1_plan(strings, level >= 1);
    // A price this high marks strings that can't have a dictionary, as when no byte is free for
    // the separator.
    if (plan.bits >= 1e300) continue;
    tv::Slot trial = slot;
    trial.tok_mode = 3;
    trial.tok_sep = plan.sep;
    trial.tok_ctx = plan.n_ctx;
    trial.ctx_map = plan.ctx_map;
    trial.stages.clear();
    trial.stages2.clear();
    // Flag 1 records that the padding was taken off; the pad lengths are then coded through
    // stages2.
    trial.tok_flags = pass;
    tv::Streams streams;
    mcvec<long long> entries;
    tv::dict1_forward(trial, strings, streams, &entries);
    const mcvec<long long>& ids = streams.at(0);
    const ExtraStages propose = class_ctx_proposer(ids.size());
    Pipe pipe = search_pipeline_x(sand, ids, {}, NOREF, &propose, budget);
    // Each of the caller's stages starts a rival chain with at most 2 more stages, and both sides
    // are measured by pipe_cost_ext.
    if (first_stages && !first_stages->empty()) {
      double pipe_best = pipe_cost_ext(sand, pipe.stages, ids);
      for (const tv::TStage& first : *first_stages) {
        const Pipe alt = search_pipeline_x(sand, ids, mcvec<tv::TStage>{first}, NOREF, &propose, 2);
        const double c = pipe_cost_ext(sand, alt.stages, ids);
        if (c < pipe_best) {
          pipe_best = c;
          pipe = alt;
        }
      }
    }
    trial.stages = try_ctx_screened(sand, pipe.stages, ids, keys);
    // Takes the plain price of the ids out of plan.bits and puts the price of the chosen chain in
    // its place.
    double total = plan.bits - cost(ids, false) + pipe_cost(sand, trial.stages, ids);
    if (pass == 1) {
      const Pipe pad = search_pipeline_x(sand, pads, {}, NOREF, &propose, 6);
      trial.stages2 = try_ctx_screened(sand, pad.stages, pads, keys);
      total += pipe_cost(sand, trial.stages2, pads) + 8;
    }
    // The negated test also skips a NaN total.
    if (!(total < best)) continue;
    slot.tok_mode = trial.tok_mode;
    slot.stages = trial.stages;
    slot.tok_sep = trial.tok_sep;
    slot.tok_ctx = trial.tok_ctx;
    slot.ctx_map = trial.ctx_map;
    slot.tok_flags = trial.tok_flags;
    slot.stages2 = trial.stages2;
    index_out = entries;
    residual_out.clear();
    // Runs the winning chain once more, this time to keep its residual column.
    pipe_cost(sand, slot.stages, ids, &residual_out);
    best = total;
  }
}

}  // namespace m2::dtx
