/*
 * Packs integer streams and a program into one byte block. For each stream a planner picks the
 * cheapest of several codings or reuses a recent plan; the plan header goes to one bit section,
 * raw bits to another, and entropy-coded symbols wait as jobs for a single rANS pass at the end.
 * Streams with a route skip the planner and are serialised into external buffers. The list of
 * recent plans is carried from stream to stream, so the order of the streams shapes the output and
 * a reader has to update its list in step.
 */
#include "mathcodec/engine/stream_packer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/invariant.h"
#include "mathcodec/engine/bit_io.h"
#include "mathcodec/engine/dmath.h"
#include "mathcodec/engine/plan_costs.h"
#include "mathcodec/engine/stream_plan.h"

namespace tv {

namespace {

constexpr uint64_t kUnit = 65536;  // exact costs are in 1/65536 bit

// A stream whose minimum falls outside this range gets no constant, raw or symbols plan, which
// leaves the bucket plan.
bool representable(long long v) { return v >= -(1LL << 62) && v <= (1LL << 62) - 1; }
// v must not be zero: countl_zero would give 64 and the result would wrap.
unsigned floor_log2(uint64_t v) { return 63 - static_cast<unsigned>(std::countl_zero(v)); }

// A plan remembered on the writing side, mirroring the reader's list.
struct EncRec {
  int mode = 0;
  long long value = 0;
  uint64_t count = 0;
  int log = 0, lo = 0, hi = 0;
  mcvec<unsigned int> freqs, starts;
  mcvec<long long> alphabet;
  mcvec<unsigned long long> costs;  // per table entry: cost of one symbol
};
using RecList = std::vector<std::shared_ptr<EncRec>>;

// What the rANS pass needs of a stream.
struct RansJob {
  int log = 0;
  mcvec<unsigned int> freqs, starts;
  mcvec<unsigned short> syms;
};

// rcp replaces a division by freq with a multiplication; xmax is the state from which bytes must
// leave before the symbol is coded.
struct SymInfo {
  uint64_t rcp;
  uint32_t freq;
  uint32_t start;
  uint64_t xmax;
};

void put_front(RecList& recs, std::shared_ptr<EncRec> r) {
  // The newest record is at index 0 and the list keeps at most 16. Plan headers name records by
  // index, so the order of insertion and removal is part of the format.
  recs.insert(recs.begin(), std::move(r));
  if (recs.size() == 17) recs.pop_back();
}

// Header of a reuse of entry j: mode, same bit, count when it differs, index.
uint64_t reuse_bits(size_t j, uint64_t n, uint64_t entry_count) {
  // n must be nonzero. The first entry with an equal count costs 1 + 4 = 5 bits; the fourth with a
  // new count of 100 costs 5 + 10 + 6 = 21.
  return 2 * bitlength(j + 1) - 1 + (n == entry_count ? 4 : 10 + floor_log2(n));
}

// One stream's plan search.
class StreamPlanner {
 public:
  // The values are borrowed, not copied, and recs is shared with the planners of other streams. An
  // empty stream keeps both bounds at 0.
  StreamPlanner(const long long* v, uint64_t n, RecList& recs) : v_(v), n_(n), recs_(recs) {
    if (n) {
      min_ = max_ = v[0];
      for (uint64_t i = 1; i < n; ++i) {
        min_ = std::min(min_, v[i]);
        max_ = std::max(max_, v[i]);
      }
    }
  }

  // Chooses the plan; afterwards plan(), raw_width() and symbol() describe the stream.
  void choose() {
    // A short stream may take a remembered plan at once and skip the full search. Otherwise a
    // fresh plan is made first and then has to beat the remembered ones on exact cost.
    int j = early_reuse();
    if (j >= 0) return reuse(static_cast<size_t>(j));
    fresh_plan();
    if (plan_.mode >= 1 && plan_.mode <= 4) late_reuse_or_remember();
    // A reused plan has mode 5 by now and brought its starts from the record, so only fresh tables
    // need the running sums.
    if (plan_.mode == 2 || plan_.mode == 3) {
      plan_.starts.assign(plan_.freqs.size(), 0);
      unsigned run = 0;
      for (size_t s = 0; s < plan_.freqs.size(); ++s) {
        plan_.starts.data()[s] = run;
        run += plan_.freqs.data()[s];
      }
    }
  }

  SPlan& plan() { return plan_; }
  // w_ keeps the width of a raw plan that was priced but lost, so the mode decides whether it
  // counts.
  unsigned raw_width() const { return plan_.mode == 4 ? w_ : 0; }
  // The rANS symbol of a value under a symbols plan (fresh or reused).
  unsigned symbol(long long value) const {
    // remap_ is empty unless a late reuse filled it. It then leads from a position in this
    // stream's own alphabet to one in the remembered alphabet; a constant stream has no dictionary
    // and uses the single entry.
    if (remap_.empty()) return dict_.index_of(value);
    if (remap_const_) return remap_[0];
    return remap_[dict_.index_of(value)];
  }

 private:
  const BucketHist& hist() {
    if (!have_hist_) {
      // With a dictionary, each distinct value is added once with its count, which gives the same
      // histogram as a pass over the stream.
      if (have_dict_) {
        for (size_t s = 0; s < dict_.values.size(); ++s) hist_.add(dict_.values.data()[s], dict_.counts.data()[s]);
      } else {
        for (uint64_t i = 0; i < n_; ++i) hist_.add(v_[i]);
      }
      have_hist_ = true;
    }
    return hist_;
  }

  // Cost of coding the stream's buckets through a remembered buckets plan, or false when some
  // used bucket has no slot in it.
  bool bucket_reuse_cost(const EncRec& r, uint64_t* sum) {
    const BucketHist& h = hist();
    uint64_t s = 0;
    for (int b = 0; b <= 80; ++b) {
      if (!h.h[b]) continue;
      // The zero frequency must be caught here: its entry in costs is 0 and would make the bucket
      // look free.
      if (b < r.lo || b > r.hi || r.freqs.data()[b - r.lo] == 0) return false;
      s += h.h[b] * r.costs.data()[b - r.lo];
    }
    *sum = s;
    return true;
  }

  int early_reuse() {
    if (n_ < 1 || n_ > 4096 || recs_.empty()) return -1;
    // A constant stream accepts only a remembered constant of the same value here; the first match
    // has the smallest index.
    if (min_ == max_) {
      for (size_t j = 0; j < recs_.size(); ++j)
        if (recs_[j]->mode == 1 && recs_[j]->value == min_) return static_cast<int>(j);
      return -1;
    }
    if (!representable(min_)) return -1;
    const BucketHist& h = hist();
    // Becomes the entropy of the bucket histogram, n log n less the sum of h log h. Eight values
    // split four and four give 24 - 16 = 8 bits.
    uint64_t E = n_ * lgq(n_);
    uint64_t used = 0;
    for (int b = 0; b <= 80; ++b) {
      if (!h.h[b]) continue;
      E -= h.h[b] * lgq(h.h[b]);
      ++used;
    }
    int best = -1;
    uint64_t best_cost = 0;
    for (size_t j = 0; j < recs_.size(); ++j) {
      const EncRec& r = *recs_[j];
      if (r.mode != 3) continue;
      uint64_t sum;
      if (!bucket_reuse_cost(r, &sum)) continue;
      uint64_t c = n_ == r.count ? 4 : 10 + floor_log2(n_);
      // The strict comparison below leaves ties with the record nearest the front.
      uint64_t cost = (2 * bitlength(j + 1) - 1 + h.extra + c) * kUnit + sum;
      if (best < 0 || cost < best_cost) {
        best = static_cast<int>(j);
        best_cost = cost;
      }
    }
    if (best < 0) return -1;
    // Estimate for a fresh bucket plan: one bit per used bucket, the extra bits, the entropy and
    // 26 bits of overhead. A remembered plan is taken when it costs no more than this.
    uint64_t estimate = (used + h.extra) * kUnit + E + 26 * kUnit;
    return best_cost <= estimate ? best : -1;
  }

  // Tries constant, raw, symbols and bucket plans in that order, and a later one replaces the best
  // so far only if it is strictly cheaper. An empty stream keeps the default plan.
  void fresh_plan() {
    plan_ = SPlan();
    plan_.count = n_;
    if (n_ == 0) return;
    plan_.base = min_;
    plan_.top = max_;
    const bool rep = representable(min_);
    if (min_ == max_ && rep) {
      plan_.mode = 1;
      plan_.value = min_;
      return;
    }
    double cost4 = 1e300;
    // Taken unsigned, because the signed difference of the extremes can overflow.
    const uint64_t range = static_cast<uint64_t>(max_) - static_cast<uint64_t>(min_);
    if (range < (1ull << 56) && rep) {
      w_ = bitlength(range);
      // The mode is set before the header is priced, since the header's fields depend on it.
      // Values from 100 to 355 have a range of 255 and take 8 bits each.
      plan_.mode = 4;
      cost4 = static_cast<double>(w_) * static_cast<double>(n_) +
              static_cast<double>(plan_header_bits(plan_, w_, false));
    }
    if (rep) {
      // The limit is 4096 for short streams, then half the count up to 65536: 20000 values give
      // 10000.
      dict_.limit = std::min<uint64_t>(65536, n_ < 8194 ? 4096 : n_ / 2);
      have_dict_ = dict_.build(v_, n_, min_, max_);
      // A failed build may leave partial contents, so the dictionary is reset.
      if (!have_dict_) dict_ = Dict();
    }
    double best = cost4;
    bool priced3 = false;
    double cost3 = 0;
    SPlan bplan;
    if (have_dict_) {
      const uint64_t a = dict_.values.size();
      bool try_symbols = true;
      // For larger alphabets the bucket plan is priced first. If the symbols' entropy and alphabet
      // gaps alone exceed that price, even without a frequency table, the search over table sizes
      // is skipped.
      if (a > 63) {
        cost3 = best_bucket_plan(hist().h, hist().extra, n_, min_, max_, bplan);
        priced3 = true;
        double Hs = 0;
        const double dn = static_cast<double>(n_);
        for (uint64_t s = 0; s < a; ++s) {
          const double c = static_cast<double>(dict_.counts.data()[s]);
          Hs += -dmath::log2(c / dn) * c;
        }
        uint64_t Ga;
        gap_order(dict_.values, &Ga);
        if (Hs + static_cast<double>(Ga) > cost3) try_symbols = false;
      }
      if (try_symbols) {
        // The first table log leaves at least one slot per symbol, and at least two up to 16384
        // symbols. With 100 symbols the candidates are 12, 14 and 16.
        const int L0 = a <= 2048 ? 12 : a <= 4096 ? 13 : a <= 8192 ? 14 : a <= 16384 ? 15 : 16;
        const int cands[3] = {L0, std::min(L0, 14) + 2, 16};
        // The header without its table does not depend on the table log.
        SPlan sym;
        sym.mode = 2;
        sym.count = n_;
        sym.dict.values = dict_.values;
        const double H2 = static_cast<double>(plan_header_bits(sym, 0, true));
        double sbest = 1e300;
        int slog = 0;
        mcvec<unsigned int> sq, F, Q;
        for (int L : cands) {
          // Larger tables are tried only with at least 12 values per symbol, and log 16 not above
          // 4096 symbols unless it is the first choice. 100 symbols thus need 1200 values.
          if (L != L0 && !(n_ >= 12 * a && (1ull << L) >= a && !(L == 16 && a > 4096))) continue;
          normalize(dict_.counts.data(), a, L, F);
          // Each k gives another quantised table, priced as table bits plus header plus coded
          // symbols. Repeated logs change nothing, because an equal price does not replace the
          // best.
          for (int k : {2, 3, 4, 6, 15}) {
            if (!quant_freq(F, k, L, Q)) continue;
            double c = (table_cost(Q, 1) + H2) + ent_bits_t(dict_.counts.data(), Q, L);
            if (c < sbest) {
              sbest = c;
              slog = L;
              sq = Q;
            }
          }
        }
        // slog stays 0 when no table could be quantised.
        if (slog && sbest < cost4) {
          plan_.mode = 2;
          plan_.log = slog;
          plan_.freqs = std::move(sq);
          best = sbest;
        }
      }
    }
    // A long stream with a symbols plan tests the bucket plan on every eighth value first. If the
    // scaled estimate, lowered by a tenth, still exceeds the symbols price, the symbols plan
    // stands without a full comparison.
    if (n_ >= 8192 && plan_.mode == 2) {
      BucketHist hs;
      const uint64_t m = (n_ - 1) / 8 + 1;
      for (uint64_t i = 0; i < n_; i += 8) hs.add(v_[i]);
      double Hs = 0;
      const double dm = static_cast<double>(m);
      for (int b = 0; b <= 80; ++b) {
        if (!hs.h[b]) continue;
        const double c = static_cast<double>(hs.h[b]);
        Hs += -dmath::log2(c / dm) * c;
      }
      if ((Hs + static_cast<double>(hs.extra)) * 8.0 * 0.9 > best) {
        finish_symbols();
        return;
      }
    }
    if (!priced3) cost3 = best_bucket_plan(hist().h, hist().extra, n_, min_, max_, bplan);
    if (best > cost3) {
      plan_ = std::move(bplan);
      return;
    }
    finish_symbols();
  }

  // The header of a symbols plan reads the alphabet from the plan.
  void finish_symbols() {
    // Copied rather than moved, because the reuse search and symbol() still read dict_ afterwards.
    if (plan_.mode == 2) plan_.dict.values = dict_.values;
  }

  void late_reuse_or_remember() {
    const uint64_t H = plan_header_bits(plan_, raw_width(), false);
    // The cost is worked out again in integers, so that it compares directly with the stored
    // per-symbol costs of remembered plans.
    uint64_t exact = H * kUnit;
    if (plan_.mode == 4) {
      exact = (static_cast<uint64_t>(w_) * n_ + H) * kUnit;
    } else if (plan_.mode == 3) {
      const BucketHist& h = hist();
      exact = (H + h.extra) * kUnit;
      // Bucket tables sum to 2^12, so a bucket with frequency 1024 costs 12 - 10 = 2 bits per use.
      for (int b = plan_.lo; b <= plan_.hi; ++b)
        if (h.h[b]) exact += h.h[b] * (12 * kUnit - lgq(plan_.freqs.data()[b - plan_.lo]));
    } else if (plan_.mode == 2) {
      const Dict& d = dict_;
      for (size_t s = 0; s < d.values.size(); ++s)
        exact += d.counts.data()[s] * (static_cast<uint64_t>(plan_.log) * kUnit - lgq(plan_.freqs.data()[s]));
    }
    int chosen = -1;
    std::vector<unsigned> chosen_map;
    // H << 22 is 64 times the header in 1/65536 bit. A stream that costs more than that has little
    // to gain from a shorter header, and the search is skipped.
    if (exact < (H << 22) && !recs_.empty()) {
      uint64_t best = exact;
      std::vector<unsigned> map;
      for (size_t j = 0; j < recs_.size(); ++j) {
        const EncRec& r = *recs_[j];
        const uint64_t bj = reuse_bits(j, n_, r.count);
        // A record whose reuse header alone reaches the best price cannot win.
        if (bj * kUnit >= best) continue;
        uint64_t cost = 0;
        bool usable = false;
        if (r.mode == 3) {
          uint64_t sum;
          if (bucket_reuse_cost(r, &sum)) {
            usable = true;
            cost = (bj + hist().extra) * kUnit + sum;
          }
        } else if (r.mode == 1) {
          usable = min_ == max_ && r.value == min_;
          cost = bj * kUnit;
        } else if (r.mode == 2 && plan_.mode == 1) {
          // A constant can be coded as one symbol of a remembered alphabet. That alphabet ascends,
          // as the binary search needs.
          auto it = std::lower_bound(r.alphabet.begin(), r.alphabet.end(), plan_.value);
          if (it != r.alphabet.end() && *it == plan_.value) {
            usable = true;
            const size_t pos = static_cast<size_t>(it - r.alphabet.begin());
            cost = bj * kUnit + n_ * r.costs.data()[pos];
            map.assign(1, static_cast<unsigned>(pos));
          }
        } else if (r.mode == 2 && plan_.mode == 2) {
          const Dict& d = dict_;
          map.assign(d.values.size(), 0);
          // Both alphabets ascend, so p only moves forward and the match is one merge pass. A
          // single value missing from the record rules it out.
          size_t p = 0;
          usable = true;
          cost = bj * kUnit;
          for (size_t s = 0; s < d.values.size(); ++s) {
            const long long val = d.values.data()[s];
            while (p < r.alphabet.size() && r.alphabet.data()[p] < val) ++p;
            if (p == r.alphabet.size() || r.alphabet.data()[p] != val) {
              usable = false;
              break;
            }
            map[s] = static_cast<unsigned>(p);
            cost += d.counts.data()[s] * r.costs.data()[p];
          }
        }
        if (usable && cost < best) {
          best = cost;
          chosen = static_cast<int>(j);
          // map is overwritten by later records, so the winner's copy is kept apart.
          chosen_map = map;
        }
      }
    }
    if (chosen >= 0) {
      // Read before reuse(), which replaces plan_ and its mode.
      const bool was_const = plan_.mode == 1;
      reuse(static_cast<size_t>(chosen));
      remap_ = std::move(chosen_map);
      remap_const_ = was_const;
      return;
    }
    // Raw plans are not remembered, so no later stream can refer to one.
    if (plan_.mode == 4) return;
    auto r = std::make_shared<EncRec>();
    r->mode = plan_.mode;
    r->value = plan_.value;
    r->count = n_;
    r->log = plan_.log;
    r->lo = plan_.lo;
    r->hi = plan_.hi;
    r->freqs = plan_.freqs;
    r->starts.assign(plan_.freqs.size(), 0);
    unsigned run = 0;
    for (size_t s = 0; s < plan_.freqs.size(); ++s) {
      r->starts.data()[s] = run;
      run += plan_.freqs.data()[s];
    }
    // Remembered with the table, so that later streams can look up their values in it.
    if (plan_.mode == 2) r->alphabet = dict_.values;
    if (plan_.mode != 1) {
      r->costs.assign(plan_.freqs.size(), 0);
      for (size_t s = 0; s < plan_.freqs.size(); ++s) {
        const unsigned f = plan_.freqs.data()[s];
        r->costs.data()[s] = f ? static_cast<uint64_t>(plan_.log) * kUnit - lgq(f) : 0;
      }
    }
    put_front(recs_, std::move(r));
  }

  void reuse(size_t j) {
    // This copy of the pointer keeps the record alive while it is taken out of the list.
    std::shared_ptr<EncRec> r = recs_[j];
    plan_ = SPlan();
    plan_.mode = 5;
    plan_.count = n_;
    plan_.index = static_cast<int>(j);
    plan_.ref_mode = r->mode;
    // Compared before the record's count is overwritten below; in the other order the counts would
    // look equal for every stream.
    plan_.same = n_ == r->count;
    plan_.value = r->value;
    plan_.log = r->log;
    plan_.lo = r->lo;
    plan_.hi = r->hi;
    plan_.freqs = r->freqs;
    plan_.starts = r->starts;
    r->count = n_;
    // The index in the plan is the position before this move to the front.
    recs_.erase(recs_.begin() + static_cast<ptrdiff_t>(j));
    recs_.insert(recs_.begin(), std::move(r));
  }

  const long long* v_;
  uint64_t n_;
  RecList& recs_;
  long long min_ = 0, max_ = 0;
  unsigned w_ = 0;
  SPlan plan_;
  Dict dict_;
  bool have_dict_ = false;
  BucketHist hist_;
  bool have_hist_ = false;
  // Set only by a late reuse; see symbol().
  std::vector<unsigned> remap_;
  bool remap_const_ = false;
};

void write_external(BW& a, const ExtRoute& route, const mcvec<long long>& s, mcvec<unsigned char>* ext) {
  // Mode 6 marks an external stream. The width is written as width - 1 and only for forms from 2
  // up, so three bits cover 1 to 8.
  a.put64(6, 3);
  a.put64(static_cast<uint64_t>(route.slot), 1);
  a.put64(static_cast<uint64_t>(route.form), 3);
  if (route.form >= 2) a.put64(static_cast<uint64_t>(route.width - 1), 3);
  hp_num(a, s.size());
  // ext must have a buffer for each slot in use.
  ext_serialize(s, route.form, route.width, ext[route.slot]);
}

void append(mcvec<unsigned char>& out, const unsigned char* p, size_t n) {
  // An empty source may have a null pointer, which memcpy does not allow even for zero bytes.
  if (!n) return;
  const size_t at = out.size();
  out.resize(at + n);
  std::memcpy(out.data() + at, p, n);
}

// Codes every job's symbols into one rANS section of eight interleaved states.
std::vector<unsigned char> rans_encode(const std::vector<RansJob>& jobs) {
  uint64_t total = 0;
  for (const RansJob& j : jobs) total += j.syms.size();
  std::vector<unsigned char> buf;
  buf.reserve(2 * total + 64);
  uint32_t x[8];
  // Each state starts at 2^23, the lower end of its interval [2^23, 2^31).
  for (uint32_t& s : x) s = 0x800000;
  std::vector<SymInfo> info;
  // rANS decodes in the reverse of the coding order, so jobs and symbols are taken last to first
  // and the buffer is reversed at the end.
  for (size_t k = jobs.size(); k-- > 0;) {
    const RansJob& job = jobs[k];
    if (job.syms.empty()) continue;
    info.resize(job.freqs.size());
    for (size_t s = 0; s < info.size(); ++s) {
      const uint32_t f = job.freqs.data()[s];
      info[s].freq = f;
      info[s].start = job.starts.data()[s];
      // The reciprocal is 2^64 / f rounded up. For f = 1 it would not fit 64 bits, so that case is
      // left at 0 and handled apart below.
      info[s].rcp = f < 2 ? 0 : ~0ull / f + 1;
      info[s].xmax = static_cast<uint64_t>(f) << (31 - job.log);
    }
    const unsigned log = static_cast<unsigned>(job.log);
    for (size_t j = job.syms.size(); j-- > 0;) {
      // The state is chosen by the position within the job, so the numbering restarts with each
      // stream while the states carry over.
      uint64_t s = x[j & 7];
      const unsigned short code = job.syms.data()[j];
      // A symbol outside the table, or one it gives no frequency, would code what no decoder reads.
      AVELOR_ASSERT(code < info.size() && info[code].freq > 0);
      const SymInfo& si = info[code];
      // At most two bytes leave: the state is below 2^31 and falls below 2^15, which is the
      // smallest xmax for a log of up to 16.
      if (s >= si.xmax) {
        buf.push_back(static_cast<unsigned char>(s));
        s >>= 8;
        if (s >= si.xmax) {
          buf.push_back(static_cast<unsigned char>(s));
          s >>= 8;
        }
      }
      const uint64_t q =
          si.freq == 1 ? s : static_cast<uint64_t>((static_cast<unsigned __int128>(s) * si.rcp) >> 64);
      // Equals (q << log) + start + s % freq. With log 12, freq 3, start 5 and s = 32768, q is
      // 10922 with remainder 2, and the new state is 44736519.
      s = s + (q << log) + si.start - q * si.freq;
      AVELOR_ASSERT(s >= 0x800000 && s < (uint64_t{1} << 31));  // the state stays in its interval
      x[j & 7] = static_cast<uint32_t>(s);
    }
  }
  // After the reversal state 0 comes first, with its highest byte in front. Without symbols the
  // section is just these 32 bytes.
  for (int k = 7; k >= 0; --k)
    for (int b = 0; b < 4; ++b) buf.push_back(static_cast<unsigned char>(x[k] >> (8 * b)));
  std::reverse(buf.begin(), buf.end());
  return buf;
}

}  // namespace

// ext is required once a route has a slot; costs may be null. Routes may be fewer than the
// streams, and those past the end are coded internally.
mcvec<unsigned char> pack_vec(const mcvec<unsigned char>& prog, const mcvec<mcvec<long long>>& streams,
                              uint64_t covered, const mcvec<ExtRoute>* routes, mcvec<unsigned char>* ext,
                              mcvec<unsigned long long>* costs) {
  if (costs) costs->assign(streams.size(), 0);
  mcvec<unsigned char> abytes, cbytes;
  BW a{&abytes}, c{&cbytes};
  RecList recs;
  std::vector<RansJob> jobs;
  for (size_t i = 0; i < streams.size(); ++i) {
    const mcvec<long long>& s = streams.data()[i];
    // A routed stream reports a cost of 0 and leaves the list of remembered plans as it is.
    if (routes && i < routes->size() && routes->data()[i].slot >= 0) {
      write_external(a, routes->data()[i], s, ext);
      continue;
    }
    // The section lengths before this stream, from which its header and raw bits are measured
    // below.
    const uint64_t a0 = a.bits(), c0 = c.bits();
    StreamPlanner planner(s.data(), s.size(), recs);
    planner.choose();
    const SPlan& plan = planner.plan();
    hp_plan(a, plan, planner.raw_width(), false);
    // A reused plan stores mode 5, while the body is coded as the record's own mode demands.
    const int mode = plan.mode == 5 ? plan.ref_mode : plan.mode;
    const long long* v = s.data();
    const uint64_t n = s.size();
    if (mode == 4) {
      const unsigned w = planner.raw_width();
      for (uint64_t k = 0; k < n; ++k)
        c.put64(static_cast<uint64_t>(v[k]) - static_cast<uint64_t>(plan.base), w);
    } else if (mode == 2 || mode == 3) {
      RansJob job;
      job.log = plan.log;
      job.freqs = plan.freqs;
      job.starts = plan.starts;
      // Left uninitialised because both branches below write all n entries.
      job.syms.resize_uninit(n);
      unsigned short* sym = job.syms.data();
      if (mode == 3) {
        for (uint64_t k = 0; k < n; ++k) {
          const uint64_t z = zigzag(v[k]);
          // Values below 16 are their own bucket. From 16 up the bucket is the position of the top
          // bit, and the bits under it go out raw: z = 40 has top 5, bucket 22 and the five bits
          // of 8.
          if (z < 16) {
            sym[k] = static_cast<unsigned short>(z - static_cast<uint64_t>(plan.lo));
          } else {
            const unsigned top = floor_log2(z);
            sym[k] = static_cast<unsigned short>(17 + top - static_cast<unsigned>(plan.lo));
            c.put64(z & ((1ull << top) - 1), top);
          }
        }
      } else {
        for (uint64_t k = 0; k < n; ++k) sym[k] = static_cast<unsigned short>(planner.symbol(v[k]));
      }
      if (costs) {
        uint64_t sum = 0;
        const uint64_t unit_log = static_cast<uint64_t>(plan.log) * kUnit;
        // The symbols of all streams share one rANS section, so their cost is the ideal code
        // length from the table, not a count of bytes.
        for (unsigned short code : job.syms) sum += unit_log - lgq(job.freqs.data()[code]);
        costs->data()[i] = sum;
      }
      jobs.push_back(std::move(job));
    }
    if (costs) costs->data()[i] += ((a.bits() - a0) + (c.bits() - c0)) * kUnit;
  }
  // Both sections are finished before their sizes are read.
  a.finish();
  c.finish();
  const std::vector<unsigned char> b = rans_encode(jobs);

  mcvec<unsigned char> out;
  out.reserve(16 + prog.size() + abytes.size() + b.size() + cbytes.size());
  const unsigned char magic[4] = {'M', 'C', '2', 0};
  append(out, magic, 4);
  put_uv(out, covered);
  put_uv(out, prog.size());
  append(out, prog.data(), prog.size());
  // Only the first two sections have stored lengths; the raw bits come last and run to the end of
  // the output.
  put_uv(out, abytes.size());
  put_uv(out, b.size());
  append(out, abytes.data(), abytes.size());
  append(out, b.data(), b.size());
  append(out, cbytes.data(), cbytes.size());
  return out;
}

}  // namespace tv
