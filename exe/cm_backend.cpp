/*
 * Codes a block by letting an adaptive model predict each bit for an arithmetic coder, with a
 * shortcut that settles a whole byte in one decision when the match model is confident. Settings
 * come from the options and process switches, pass through Config into the payload header, and are
 * read back from there by the decoder. Both directions make the same sequence of model decisions,
 * so a change to one loop needs the same change in the other.
 */
#include "exe/cm_backend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "cm/arith.h"
#include "core/switches.h"
#include "exe/cm_model.h"

namespace qelbin {
namespace {

constexpr size_t kChunk = 65536;  // bytes between two polls of the hooks
constexpr size_t kHeader = 6;
constexpr uint8_t kFlagX64 = 0x01;
constexpr uint8_t kFlagMixer1 = 0x02;
constexpr uint8_t kFlagDirect = 0x04;
constexpr uint8_t kFlagKindBits = 0x08;
constexpr uint8_t kFlagMixer2 = 0x10;

const int kLevelBits[3] = {16, 18, 22};
const int kLevelHt[3] = {20, 22, 22};

const char kX86Kinds[] = "1,2,3,x1,x2,m1";
const char kWordKinds[] = "1,2,3,w3,w8,m1";

// The result points into `c` instead of copying its lists, so the Config must outlive the params.
// A null kind_bits says that no kind has a table size of its own.
ModelParams params_of(const Config& c) {
  ModelParams p;
  p.table_bits = c.table_bits;
  p.learning_rate = c.learning_rate;
  p.kinds = c.kinds.data();
  p.kind_bits = c.kind_bits.empty() ? nullptr : c.kind_bits.data();
  p.x64 = c.x64;
  p.mixer_select = c.mixer_select;
  p.hash_bits = c.hash_bits;
  p.flag_length = c.flag_length;
  p.direct = c.direct;
  return p;
}

// Null hooks or a null callback means there is nothing to ask. Cancellation leaves the coding loop
// as a QelCancelled exception at a chunk boundary.
void poll(const QelHooks* hooks) {
  if (hooks && hooks->cancelled && hooks->cancelled(hooks->user)) throw QelCancelled();
}

// The callback gets the size of the chunk just finished, not a running total: 150,000 bytes are
// reported as 65,536, 65,536 and 18,928.
void report(const QelHooks* hooks, size_t bytes) {
  if (hooks && hooks->progress) hooks->progress(hooks->user, bytes);
}

// Costs of a coded decision in bits by its 14-bit probability: of a 1 (or equal) and of a 0.
struct CostTables {
  CostTables() {
    // Probability 0 is left out of the loop because its logarithm is infinite. As a sample entry,
    // i = 4096 costs 2 bits for a 1 and about 0.415 bits for a 0.
    one[0] = zero[0] = 0;
    for (int i = 1; i < 16384; ++i) {
      one[i] = float(-std::log2(double(i) / 16384));
      zero[i] = float(-std::log2(1 - double(i) / 16384));
    }
  }
  float one[16384];
  float zero[16384];
};

// The whole-byte decision's probability that the byte is the match model's predicted byte.
uint32_t whole_byte_probability(const qelrecall::Recall& r) {
  return 4u * g_curve.squash[uint16_t(r.stretch[*r.confidence >> 20])];
}

// Both directions call this after coding a mismatch and before prepare(), so the eight bit
// decisions that follow start from equal recall state.
void on_whole_byte_miss(qelrecall::Recall& r) {
  r.bit_pair = r.miss_pairs;
  r.pair_step = 2;
}

using Encoder = qelarith::ArithEncoder<14, qelarith::BufferSink>;
using Decoder = qelarith::ArithDecoder<14, qelarith::MemorySource>;

// A confident match is tried first as one equal-or-not decision; a mismatch, or no such match,
// leads to eight bit decisions, highest bit first. `costs` needs room for len entries when kCosts
// is true and is not touched otherwise.
template <int N, bool kCosts>
void encode_bytes(const uint8_t* data, size_t len, const ModelParams& params, Encoder& coder, const QelHooks* hooks,
                  uint16_t* costs) {
  Model<N> model(const_cast<uint8_t*>(data), false, len, params);
  std::unique_ptr<CostTables> table;
  if constexpr (kCosts) table = std::make_unique<CostTables>();
  qelrecall::Recall& r = model.recall();
  for (size_t start = 0; start < len; start += kChunk) {
    poll(hooks);
    const size_t end = std::min(len, start + kChunk);
    for (size_t i = start; i < end; ++i) {
      const uint32_t b = data[i];
      [[maybe_unused]] float cost = 0;
      // The test reads only model state that the decoder also has, so the payload needs no marker
      // for which path was taken.
      if (r.length > 0 && r.confident) {
        const uint32_t p = whole_byte_probability(r);
        const bool equal = b == r.expected_symbol;
        coder.encode_bit(equal, p);
        if constexpr (kCosts) cost += equal ? table->one[p] : table->zero[p];
        if (equal) {
          model.end_byte(b);
          // Costs are stored in units of 1/256 bit, rounded and capped at 65535: a byte coded in 2
          // bits is stored as 512.
          if constexpr (kCosts) costs[i] = uint16_t(std::min(std::trunc(std::fma(cost, 256.0f, 0.5f)), 65535.0f));
          continue;
        }
        on_whole_byte_miss(r);
      }
      model.prepare();
      for (int k = 7; k >= 0; --k) {
        const int bit = int(b >> k) & 1;
        const uint32_t p = model.predict();
        coder.encode_bit(unsigned(bit), p);
        if constexpr (kCosts) cost += bit ? table->one[p] : table->zero[p];
        model.update(bit);
      }
      if constexpr (kCosts) costs[i] = uint16_t(std::min(std::trunc(std::fma(cost, 256.0f, 0.5f)), 65535.0f));
    }
    report(hooks, end - start);
  }
}

// The output is written through the model, which was given `out`; this loop stores no byte itself.
// `setup_ms` receives the time of the model's construction alone.
template <int N>
void decode_bytes(uint8_t* out, size_t out_len, const ModelParams& params, Decoder& coder, const QelHooks* hooks,
                  double* setup_ms) {
  const auto start_time = std::chrono::steady_clock::now();
  Model<N> model(out, true, out_len, params);
  *setup_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_time).count();
  qelrecall::Recall& r = model.recall();
  for (size_t start = 0; start < out_len; start += kChunk) {
    poll(hooks);
    const size_t end = std::min(out_len, start + kChunk);
    for (size_t i = start; i < end; ++i) {
      if (r.length > 0 && r.confident) {
        if (coder.decode_bit(whole_byte_probability(r))) {
          model.end_byte(r.expected_symbol);
          continue;
        }
        on_whole_byte_miss(r);
      }
      model.prepare();
      for (int k = 0; k < 8; ++k) model.update(int(coder.decode_bit(model.predict())));
    }
    report(hooks, end - start);
  }
}

// Turns the run-time kind count into a template argument. The default case takes 8 and anything
// unexpected, so callers must already have checked that n is 1 to 8.
template <bool kCosts>
void encode_with(int n, const uint8_t* data, size_t len, const ModelParams& p, Encoder& coder, const QelHooks* hooks,
                 uint16_t* costs) {
  switch (n) {
    case 1: return encode_bytes<1, kCosts>(data, len, p, coder, hooks, costs);
    case 2: return encode_bytes<2, kCosts>(data, len, p, coder, hooks, costs);
    case 3: return encode_bytes<3, kCosts>(data, len, p, coder, hooks, costs);
    case 4: return encode_bytes<4, kCosts>(data, len, p, coder, hooks, costs);
    case 5: return encode_bytes<5, kCosts>(data, len, p, coder, hooks, costs);
    case 6: return encode_bytes<6, kCosts>(data, len, p, coder, hooks, costs);
    case 7: return encode_bytes<7, kCosts>(data, len, p, coder, hooks, costs);
    default: return encode_bytes<8, kCosts>(data, len, p, coder, hooks, costs);
  }
}

void decode_with(int n, uint8_t* out, size_t len, const ModelParams& p, Decoder& coder, const QelHooks* hooks,
                 double* setup_ms) {
  switch (n) {
    case 1: return decode_bytes<1>(out, len, p, coder, hooks, setup_ms);
    case 2: return decode_bytes<2>(out, len, p, coder, hooks, setup_ms);
    case 3: return decode_bytes<3>(out, len, p, coder, hooks, setup_ms);
    case 4: return decode_bytes<4>(out, len, p, coder, hooks, setup_ms);
    case 5: return decode_bytes<5>(out, len, p, coder, hooks, setup_ms);
    case 6: return decode_bytes<6>(out, len, p, coder, hooks, setup_ms);
    case 7: return decode_bytes<7>(out, len, p, coder, hooks, setup_ms);
    default: return decode_bytes<8>(out, len, p, coder, hooks, setup_ms);
  }
}

// The payload header read back; false when a field is out of range or bytes are missing.
bool read_header(const uint8_t* data, size_t len, Config* c, size_t* header_size) {
  // The six fixed bytes are read before `len` is tested, so callers must first make sure that len
  // is at least kHeader.
  const int n = data[0];
  c->table_bits = data[1];
  c->learning_rate = data[2];
  const uint8_t flags = data[3];
  c->hash_bits = data[4];
  c->flag_length = data[5];
  if (n < 1 || n > 8 || c->table_bits < 10 || c->table_bits > 24 || c->learning_rate < 1 || c->learning_rate > 31 ||
      c->hash_bits < 10 || c->hash_bits > 26)
    return false;
  const bool has_bits = (flags & kFlagKindBits) != 0;
  // Six kinds make 6 + 6 = 12 bytes, or 18 when a table size per kind follows.
  const size_t size = kHeader + size_t(n) * (has_bits ? 2 : 1);
  if (len < size) return false;
  c->x64 = (flags & kFlagX64) != 0;
  c->direct = (flags & kFlagDirect) != 0;
  c->mixer_select = (flags & kFlagMixer2) ? 2 : (flags & kFlagMixer1) ? 1 : 0;
  c->kinds.assign(data + kHeader, data + kHeader + n);
  c->kind_bits.clear();
  if (has_bits) {
    c->kind_bits.assign(data + kHeader + n, data + size);
    // Zero is allowed here as the mark of a kind without its own table size.
    for (uint8_t b : c->kind_bits)
      if (b != 0 && (b < 10 || b > 24)) return false;
  }
  *header_size = size;
  return true;
}

}  // namespace

// The letter picks a base and the digits are added to it: "2,x1,w3,m1" gives 2, 101, 111 and 107.
// Empty items are skipped, and an empty list gives an empty result, which make_config rejects.
std::vector<uint8_t> parse_kinds(const std::string& list) {
  std::vector<uint8_t> kinds;
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(at, comma - at);
    at = comma + 1;
    if (item.empty()) continue;
    int base = 0;
    const char* digits = item.c_str();
    switch (item[0]) {
      case 'm': base = 106; ++digits; break;
      case 's': base = 104; ++digits; break;
      case 'w': base = 108; ++digits; break;
      case 'x': base = 100; ++digits; break;
      default: break;
    }
    kinds.push_back(uint8_t(base + std::atoi(digits)));
  }
  return kinds;
}

// Switches win over the options, which only fill in what the switches leave unset. The clamps on
// table_bits, learning_rate and hash_bits match the ranges read_header accepts, so keep the two in
// step or the decoder will refuse the payload.
Config make_config(const QelCodecOptions& options) {
  Config c;
  const int level = std::clamp(options.level, 0, 2);
  const vorn::CmTuning& tuning = vorn::ProcessSwitches().cm;
  c.kinds = parse_kinds(tuning.ctx ? tuning.ctx->c_str() : options.context == 1 ? kWordKinds : kX86Kinds);
  if (c.kinds.empty() || c.kinds.size() > 8) throw std::runtime_error("qelbin: QELBIN_CM_CTX needs 1..8 kinds");
  c.table_bits = std::clamp(tuning.bits.value_or(kLevelBits[level]), 10, 24);
  c.learning_rate = std::clamp(tuning.lr.value_or(20), 1, 31);
  c.x64 = tuning.x64.value_or(options.code32 == 1 ? 0 : 1) != 0;
  c.mixer_select = std::clamp(tuning.mixsel.value_or(options.context == 1 ? 2 : 1), 0, 2);
  c.direct = tuning.direct.value_or(1) != 0;
  c.hash_bits = std::clamp(tuning.ht.value_or(kLevelHt[level]), 10, 26);
  c.flag_length = std::clamp(tuning.flag.value_or(48), 0, 255);
  // Per-kind table sizes change the coded data, so they travel in the payload.
  if (tuning.kbits) {
    c.kind_bits.assign(c.kinds.size(), 0);
    const std::string& text = *tuning.kbits;
    size_t at = 0;
    // Entries match kinds by position: with six kinds, "0,12,,30" gives 0, 12, 0, 24, 0, 0, since
    // missing entries stay 0 and 30 is clamped.
    for (size_t k = 0; k < c.kinds.size() && at <= text.size(); ++k) {
      size_t comma = text.find(',', at);
      if (comma == std::string::npos) comma = text.size();
      const int v = std::atoi(text.substr(at, comma - at).c_str());
      if (v != 0) c.kind_bits[k] = uint8_t(std::clamp(v, 10, 24));
      at = comma + 1;
    }
    // An all-zero list means the same as none, so dropping it saves the extra header bytes.
    if (std::all_of(c.kind_bits.begin(), c.kind_bits.end(), [](uint8_t b) { return b == 0; })) c.kind_bits.clear();
  }
  return c;
}

void qelbin_cm_compress(const uint8_t* data, size_t len, const QelCodecOptions& options, std::vector<uint8_t>& out) {
  qelbin_cm_compress(data, len, make_config(options), options.hooks, options.costs, out);
}

// Appends the header, the kinds, their optional table sizes and then the coder's output. The
// header goes in before coding starts, so a cancelled call leaves it in `out`. A non-empty
// kind_bits must have at least as many entries as there are kinds.
void qelbin_cm_compress(const uint8_t* data, size_t len, const Config& config, const QelHooks* hooks,
                        uint16_t* costs, std::vector<uint8_t>& out) {
  if (config.kinds.empty() || config.kinds.size() > 8) throw std::runtime_error("qelbin: QELBIN_CM_CTX needs 1..8 kinds");
  const int n = int(config.kinds.size());
  uint8_t flags = 0;
  if (config.x64) flags |= kFlagX64;
  if (config.mixer_select == 1) flags |= kFlagMixer1;
  if (config.direct) flags |= kFlagDirect;
  if (!config.kind_bits.empty()) flags |= kFlagKindBits;
  if (config.mixer_select == 2) flags |= kFlagMixer2;
  const uint8_t header[kHeader] = {uint8_t(n), uint8_t(config.table_bits), uint8_t(config.learning_rate), flags,
                                   uint8_t(config.hash_bits), uint8_t(config.flag_length)};
  out.insert(out.end(), header, header + kHeader);
  out.insert(out.end(), config.kinds.begin(), config.kinds.end());
  if (!config.kind_bits.empty()) out.insert(out.end(), config.kind_bits.begin(), config.kind_bits.begin() + n);

  qelarith::BufferSink sink;
  qelarith::detail::EncPort<qelarith::BufferSink> port(&sink, len / 3 + 128);
  Encoder coder(port);
  const ModelParams params = params_of(config);
  if (costs) encode_with<true>(n, data, len, params, coder, hooks, costs);
  else encode_with<false>(n, data, len, params, coder, hooks, nullptr);
  coder.end_stream();
  out.insert(out.end(), sink.data, sink.data + sink.length);
}

// The model settings come from the payload header, but the output length is not stored there, so
// `out_len` must be the length that was compressed.
void qelbin_cm_decompress(const uint8_t* data, size_t len, uint8_t* out, size_t out_len, const QelHooks* hooks) {
  if (len < kHeader) throw std::runtime_error("qelbin: cm stream too short");
  Config c;
  size_t header = 0;
  if (!read_header(data, len, &c, &header)) throw std::runtime_error("qelbin: bad cm header");
  const auto start = std::chrono::steady_clock::now();
  qelarith::detail::DecPort<qelarith::MemorySource> port(data + header, len - header);
  Decoder coder(port);
  double setup_ms = 0;
  decode_with(int(c.kinds.size()), out, out_len, params_of(c), coder, hooks, &setup_ms);
  if (vorn::ProcessSwitches().cm.trace) {
    const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "cm decode block %zu B: setup %.0f ms, coding %.0f ms\n", out_len, setup_ms,
                 total - setup_ms);
  }
}

// Writes each cost as two bytes, low byte first. The lock keeps concurrent calls from mixing their
// writes; each call replaces the file's contents, and a path that cannot be opened is skipped
// silently.
void write_cost_dump(const char* path, const std::vector<uint16_t>& costs) {
  static std::mutex writer;
  const std::lock_guard<std::mutex> lock(writer);
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return;
  std::vector<uint8_t> bytes(2 * costs.size());
  for (size_t i = 0; i < costs.size(); ++i) {
    bytes[2 * i] = uint8_t(costs[i]);
    bytes[2 * i + 1] = uint8_t(costs[i] >> 8);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

uint64_t cm_model_bytes(uint64_t n, const Config& config) {
  return model_layout(int(config.kinds.size()), n, params_of(config)).total;
}

// A short or invalid header gives 0 instead of the exception that decompression throws, so callers
// must not take 0 for a real model size.
uint64_t cm_payload_model_bytes(const uint8_t* data, size_t len, uint64_t n) {
  Config c;
  size_t header = 0;
  if (len < kHeader || !read_header(data, len, &c, &header)) return 0;
  return cm_model_bytes(n, c);
}

}  // namespace qelbin
