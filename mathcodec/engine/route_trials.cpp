/*
 * Picks which costly streams leave the packed block for an external block coded by a general
 * codec, and then builds the resulting block. Route ranks the streams by their cost in the
 * internal coding, samples them through TryForms and records a route where the estimate saves
 * enough. RoutedBlock packs the program again with those routes, which fills two raw buffers, and
 * codes or stores each one. Costs and estimates share one unit, 1/65536 bit, and the sample bytes
 * are counted against budgets that grow with n.
 */
#include "mathcodec/engine/route_trials.h"

#include <algorithm>
#include <numeric>

namespace vorn {
namespace mathcodec {
namespace {

// Folds the sign into bit 0 so that small magnitudes stay small: -1 becomes 1, 1 becomes 2 and -2
// becomes 3.
uint64_t zigzag(long long v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }

// Bytes of the zigzag value at seven bits per byte, at least one: 63 gives 126 and takes one byte,
// 64 gives 128 and takes two.
uint64_t leb_size(long long v) {
  uint64_t z = zigzag(v), size = 1;
  while (z >= 0x80) {
    z >>= 7;
    ++size;
  }
  return size;
}

uint64_t leb_total(const mcvec<long long>& v) {
  uint64_t total = 0;
  for (long long x : v) total += leb_size(x);
  return total;
}

// The unsigned comparison also catches negative values, since -1 becomes the largest uint64_t;
// false means that each value fits one unsigned byte.
bool big_values(const mcvec<long long>& v) {
  for (long long x : v)
    if (static_cast<uint64_t>(x) > 255) return true;
  return false;
}

// The OR of the zigzag values has the same highest bit as the largest of them. Testing w < 8 first
// keeps the shift below 64. A lone -129 becomes 257 and needs two bytes.
int zigzag_width(const mcvec<long long>& v) {
  uint64_t all = 0;
  for (long long x : v) all |= zigzag(x);
  int w = 1;
  while (w < 8 && (all >> (8 * w)) != 0) ++w;
  return w;
}

const Codec& Shared(const char* name) {
  // Made once per name; a build without the codec leaves the trial failing, as a codec that
  // cannot shrink its input does.
  struct Missing : Codec {
    uint8_t Id() const override { return kCodecStore; }
    std::string Name() const override { return "none"; }
    bool Encode(const uint8_t*, size_t, const BlockHint&, std::vector<uint8_t>*) const override { return false; }
    bool Decode(const uint8_t*, size_t, uint8_t*, size_t, Progress*) const override { return false; }
  };
  std::unique_ptr<Codec> made = MakeCodec(name);
  if (!made) made = std::make_unique<Missing>();
  // The released codec is not freed again, so the references that the accessors below keep in
  // statics stay valid until the process ends.
  return *made.release();
}

}  // namespace

const Codec& QuickCoder() {
  static const Codec& c = Shared("bsc-e0");
  return c;
}
const Codec& BscCoder() {
  static const Codec& c = Shared("bsc-e2");
  return c;
}
const Codec& QelcmCoder() {
  static const Codec& c = Shared("qelcm-bal");
  return c;
}
const Codec& QelcmMaxCoder() {
  static const Codec& c = Shared("qelcm-max");
  return c;
}

// A form is priced as coded bits per serialised sample byte times the bytes of the whole stream.
// On equal estimates the earlier form stays.
FormCost TryForms(const mcvec<long long>& values, const std::vector<std::pair<int, int>>& forms, uint64_t sample,
                  const Codec& codec, uint64_t* counter) {
  FormCost best;
  for (const auto& [f, w] : forms) {
    size_t take = values.size();
    // Lengths vary in form 1, so it takes values until their sizes add up to the sample. The other
    // forms divide the sample by a fixed size per value: 0x8000 bytes at width 4 give 8192 values.
    if (f == 1) {
      uint64_t total = 0;
      for (size_t i = 0; i < values.size(); ++i) {
        total += leb_size(values.data()[i]);
        if (total >= sample) {
          take = i + 1;
          break;
        }
      }
    } else {
      const uint64_t per = (f >= 2 && f <= 4) ? static_cast<uint64_t>(w) : 1;
      take = static_cast<size_t>(std::min<uint64_t>(values.size(), std::max<uint64_t>(1, sample / per)));
    }
    mcvec<long long> part(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(take));
    mcvec<unsigned char> bytes;
    tv::ext_serialize(part, f, w, bytes);
    const uint64_t length = bytes.size();
    *counter += length;
    uint64_t rate = 0;
    if (length > 0) {
      std::vector<uint8_t> packed;
      const bool ok = codec.Encode(bytes.data(), bytes.size(), BlockHint(), &packed);
      // A codec that fails or does not shrink the sample is charged eight bytes more than the raw
      // length, so the form prices slightly above eight bits per byte.
      const uint64_t p = ok && packed.size() < length ? packed.size() : length + 8;
      // 0x80000 is 8 x 65536 and turns the ratio into 1/65536 bit per byte: 32768 bytes packed
      // into 8192 give 131072, or two bits.
      rate = p * 0x80000 / length;
    }
    uint64_t whole = values.size();
    if (f == 1) whole = leb_total(values);
    if (f >= 2 && f <= 4) whole = values.size() * static_cast<uint64_t>(w);
    const uint64_t estimate = rate * whole;
    if (estimate < best.cost) best = {f, w, estimate};
  }
  return best;
}

bool Route(const mcvec<mcvec<long long>>& streams, const mcvec<unsigned long long>& costs,
           const std::vector<unsigned char>& text_like, uint64_t n, const EncodeOptions& options,
           mcvec<tv::ExtRoute>* routes) {
  routes->assign(streams.size(), tv::ExtRoute());
  bool any = false;
  // Sample bytes allowed per codec. Each budget is tested before a trial and not during it, so the
  // last trial can run past it.
  const uint64_t b1 = std::max<uint64_t>(0x40000, n / 8), b2 = std::max<uint64_t>(0x20000, n / 32);
  uint64_t bsc_used = 0, qelcm_used = 0;
  // In max mode, text-like streams go to slot 1 without a trial once they cost 0x2000000, which is
  // 512 bits. Cheaper ones stay internal, because the candidate list leaves them out too.
  if (options.max_mode) {
    for (size_t i = 0; i < streams.size(); ++i) {
      if (!text_like[i] || streams[i].empty() || costs[i] < 0x2000000) continue;
      (*routes)[i] = {1, big_values(streams[i]) ? 1 : 0, 1};
      any = true;
    }
  }
  std::vector<size_t> candidates;
  for (size_t i = 0; i < streams.size(); ++i)
    if (costs[i] > 0x7FFFFFFF && !(options.max_mode && text_like[i])) candidates.push_back(i);
  // The costliest streams are tried first, while the budgets last. The stable sort leaves equal
  // costs in stream order, so the routes are reproducible.
  std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) { return costs[a] > costs[b]; });
  for (size_t i : candidates) {
    const mcvec<long long>& v = streams[i];
    const uint64_t c = costs[i];
    const bool big = big_values(v);
    const int w = big ? zigzag_width(v) : 1;
    const int base = big ? 1 : 0;
    FormCost best;
    int slot = 0;
    if (options.try_bsc && bsc_used < b1) {
      const bool large = n >= 0x400000 && text_like[i] && c >= (1ull << 34);
      bool go = true;
      // A small trial with the quick codec screens the stream first; its bytes go to scratch and
      // do not use up the bsc budget. Large text-like streams skip it and get a bigger sample, an
      // eighth of their size.
      if (!large) {
        uint64_t scratch = 0;
        go = TryForms(v, {{base, 1}}, 0x2000, QuickCoder(), &scratch).cost < c / 1000 * 1000;
      }
      if (go) {
        uint64_t sample = 0x8000;
        if (large) sample = std::max<uint64_t>(0x8000, (big ? leb_total(v) : v.size()) / 8);
        best = TryForms(v, {{base, 1}}, sample, BscCoder(), &bsc_used);
      }
    }
    // Without a bsc trial best.cost is still all ones, so the qelcm estimate takes its place.
    if (options.try_qelcm && c >= (1ull << 33) && qelcm_used < b2) {
      const FormCost q = TryForms(v, {{big ? 2 : 0, big ? w : 1}}, 0x8000, QelcmCoder(), &qelcm_used);
      if (q.cost < best.cost) {
        best = q;
        slot = 1;
      }
    }
    // The move has to save more than a twentieth: with c = 4000000000 the estimate must be below
    // 3800000000. A stream that got no trial keeps all ones and fails here.
    if (best.cost < c - c / 20) {
      (*routes)[i] = {slot, best.form, best.width};
      any = true;
    }
  }
  return any;
}

std::vector<unsigned char> RoutedBlock(const m2::Prog& prog, const mcvec<mcvec<long long>>& streams,
                                       const mcvec<tv::ExtRoute>& routes, const EncodeOptions& options,
                                       ExternalBlocks* raw, EncodeReport* report) {
  mcvec<unsigned char> ext[2];
  // Packing comes first because it fills ext with the raw bytes of the routed streams, one buffer
  // per slot.
  const mcvec<unsigned char> payload = m2::pack2(prog, streams, &routes, ext, nullptr);
  // Byte 1 counts the external blocks that follow; the loop raises it for each buffer that is not
  // empty.
  std::vector<unsigned char> block = {1, 0};
  for (int slot = 0; slot < 2; ++slot) {
    if (ext[slot].empty()) continue;
    ++block[1];
    const Codec& codec = slot == 0 ? BscCoder() : options.max_mode ? QelcmMaxCoder() : QelcmCoder();
    BlockHint hint;
    hint.text = slot == 1 && options.max_mode;
    std::vector<uint8_t> packed;
    uint8_t id = slot == 0 ? kCodecBsc : kCodecQelcm;
    // When coding fails or saves nothing, the raw bytes go in under kCodecStore and the two
    // lengths written below are equal.
    if (!codec.Encode(ext[slot].data(), ext[slot].size(), hint, &packed) || packed.size() >= ext[slot].size()) {
      packed.assign(ext[slot].begin(), ext[slot].end());
      id = kCodecStore;
    }
    block.push_back(static_cast<unsigned char>(slot));
    block.push_back(id);
    PutUv(block, ext[slot].size());
    PutUv(block, packed.size());
    block.insert(block.end(), packed.begin(), packed.end());
  }
  // The payload gets no length here and runs to the end of the block.
  block.insert(block.end(), payload.begin(), payload.end());
  raw->first.assign(ext[0].begin(), ext[0].end());
  raw->second.assign(ext[1].begin(), ext[1].end());
  if (report) {
    report->bsc_streams = report->qelcm_streams = 0;
    for (const tv::ExtRoute& r : routes) {
      report->bsc_streams += r.slot == 0;
      report->qelcm_streams += r.slot == 1;
    }
    report->bsc_raw_bytes = ext[0].size();
    report->qelcm_raw_bytes = ext[1].size();
  }
  return block;
}

}  // namespace mathcodec
}  // namespace vorn
