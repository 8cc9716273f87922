/*
 * Packs a buffer into a QBIN container and unpacks it again. Compression applies a whole-input
 * filter first, plans the blocks on the filtered bytes, runs any per-block filter and the codec in
 * the workers, then writes header, block table and payloads in block order. Decompression parses
 * the container, finds each block by summing the table's sizes, and undoes the steps in reverse:
 * codec, per-block filter, then whole-input filter. Both directions pick their functions by id
 * from kFilters and kCodecs and can report stage timings.
 */
#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/switches.h"
#include "exe/block_plan.h"
#include "exe/block_workers.h"
#include "exe/cm_backend.h"
#include "exe/container.h"
#include "exe/container_rows.h"
#include "exe/qbin.h"

namespace qelbin {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void AddStage(QelBinMetrics& metrics, std::string name, uint64_t in, uint64_t out, double ms) {
  metrics.stages.push_back(QelBinStageMetric{std::move(name), in, out, ms});
}

std::string PerBlockStageName(const FilterRow& row) {
  return std::string("filter:") + row.name + " (per block, inside the codec stage)";
}

}  // namespace

std::vector<uint8_t> qelbin_compress(const uint8_t* data, size_t len, QelBinMetrics& metrics,
                                     const QelBinConfig& config) {
  // Both ids index the row tables directly, so they are checked before any lookup.
  if (config.filter >= kFilterCount) throw std::runtime_error("qelbin: unknown filter id " + std::to_string(config.filter));
  if (config.codec >= kCodecCount) throw std::runtime_error("qelbin: unknown codec id " + std::to_string(config.codec));
  const CodecRow& codec = kCodecs[config.codec];
  const FilterRow* filter = &kFilters[config.filter];
  metrics.stages.clear();

  // A whole-input filter works on a copy; a checked one is kept only when it round-trips.
  std::vector<uint8_t> filtered;
  const uint8_t* input = data;
  if (filter->encode && !filter->per_block) {
    const auto start = Clock::now();
    filtered.assign(data, data + len);
    filter->encode(filtered.data(), len);
    if (filter->checked) {
      std::vector<uint8_t> check(filtered);
      filter->decode(check.data(), len);
      // The length test keeps memcmp away from an empty input, whose pointer may be null.
      if (len && std::memcmp(check.data(), data, len) != 0) {
        // Falling back to the "none" row makes the rest follow by itself: its null encode keeps
        // `input` on the caller's data, and its id is what goes into the header.
        filter = &kFilters[0];
        filtered.clear();
      }
    }
    if (filter->encode) input = filtered.data();
    AddStage(metrics, std::string("filter:") + filter->name, len, len, Ms(start, Clock::now()));
  }

  const auto codec_start = Clock::now();
  const BlockPlan plan = plan_blocks(input, len, filter->id, config);
  if (plan.analysed) metrics.stages.push_back(plan.analysis);
  const size_t count = plan.sizes.size();
  std::vector<uint64_t> offsets(count, 0);
  // Running sums of the block sizes: 100, 60 and 40 give offsets 0, 100 and 160.
  for (size_t b = 1; b < count; ++b) offsets[b] = offsets[b - 1] + plan.sizes[b - 1];

  QelCodecOptions base;
  base.code32 = plan.code32;
  base.level = std::clamp(config.level, 0, 2);
  base.hooks = config.hooks;
  const bool per_block = filter->encode && filter->per_block;
  std::vector<std::vector<uint8_t>> payloads(count);
  std::vector<double> filter_ms(count, 0.0);
  std::vector<int> contexts(count, 0);
  // The cost dump of the context-mixing back end: every block fills its part, one writer at the end.
  const std::string& cost_path = vorn::ProcessSwitches().cm.cost;
  const bool dump_costs = codec.id == kCodecRowCm && !cost_path.empty();
  // One entry per input byte, so a block's offset in the input is also the start of its part here.
  std::vector<uint16_t> costs(dump_costs ? len : 0);
  // Each call writes only to the slots of its own block in vectors sized beforehand, so the
  // workers need no lock.
  run_blocks(count, config.threads, [&](size_t b) {
    const uint8_t* block = input + offsets[b];
    const size_t size = static_cast<size_t>(plan.sizes[b]);
    std::vector<uint8_t> copy;
    if (per_block) {
      const auto start = Clock::now();
      // The block is copied because the filter works in place and `input` may be the caller's
      // const data.
      copy.assign(block, block + size);
      filter->encode(copy.data(), size);
      block = copy.data();
      filter_ms[b] = Ms(start, Clock::now());
    }
    QelCodecOptions options = base;
    // A planned context of 0 or more applies to all blocks; a negative one leaves the choice to
    // each block, judged on its bytes after filtering.
    options.context = plan.context >= 0 ? plan.context : block_context(block, size);
    contexts[b] = options.context;
    if (dump_costs) options.costs = costs.data() + offsets[b];
    codec.compress(block, size, options, payloads[b]);
  });
  const auto codec_end = Clock::now();
  if (dump_costs) write_cost_dump(cost_path.c_str(), costs);

  if (per_block)
    AddStage(metrics, PerBlockStageName(*filter), len, len, *std::max_element(filter_ms.begin(), filter_ms.end()));
  uint64_t payload_bytes = 0;
  for (const auto& p : payloads) payload_bytes += p.size();
  std::string name = std::string("codec:") + codec.name;
  if (count > 1) name += " x" + std::to_string(count);
  if (codec.id == kCodecRowCm) {
    const size_t word = static_cast<size_t>(std::count(contexts.begin(), contexts.end(), 1));
    name += word == 0 ? " [x86 ctx]" : word == count ? " [word ctx]" : " [mixed ctx]";
  }
  AddStage(metrics, std::move(name), len, payload_bytes, Ms(codec_start, codec_end));

  std::vector<uint8_t> out;
  // The 64 bytes are only a reservation; a longer block table makes the vector grow.
  out.reserve(payload_bytes + 64);
  // Eight fixed bytes: magic, version, filter id, codec id and a zero.
  for (uint8_t byte : {uint8_t{'Q'}, uint8_t{'B'}, uint8_t{'I'}, uint8_t{'N'}, kVersion, filter->id, codec.id, uint8_t{0}})
    out.push_back(byte);
  put_varint(out, len);
  put_varint(out, len);
  put_varint(out, count);
  // The table stores sizes and no offsets, so the payloads must follow in this same order.
  for (size_t b = 0; b < count; ++b) {
    put_varint(out, plan.sizes[b]);
    put_varint(out, payloads[b].size());
  }
  // Taken before the payloads are appended, so it counts the header and block table only.
  metrics.header_bytes = out.size();
  for (const auto& p : payloads) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> qelbin_compress(const std::vector<uint8_t>& data, QelBinMetrics& metrics,
                                     const QelBinConfig& config) {
  return qelbin_compress(data.data(), data.size(), metrics, config);
}

// `out` must have room for `out_len` bytes, and parse_container checks the container against that
// size before anything is written. `config`, `metrics` and `hooks` may be null.
void qelbin_decompress_into(const uint8_t* data, size_t len, uint8_t* out, size_t out_len, QelBinMetrics* metrics,
                            QelBinConfig* config, int threads, const QelHooks* hooks) {
  const ContainerLayout c = parse_container(data, len, out_len);
  const CodecRow& codec = kCodecs[c.codec];
  const FilterRow& filter = kFilters[c.filter];
  if (config) {
    config->filter = c.filter;
    config->codec = c.codec;
  }
  if (metrics) {
    metrics->stages.clear();
    metrics->header_bytes = c.header_bytes;
  }
  const auto start = Clock::now();
  // Start of each block's payload in the container and of its raw bytes in `out`; the first
  // payload follows the block table.
  uint64_t in_at[kMaxBlocks], out_at[kMaxBlocks];
  in_at[0] = c.header_bytes;
  out_at[0] = 0;
  for (size_t b = 1; b < c.blocks; ++b) {
    in_at[b] = in_at[b - 1] + c.payload[b - 1];
    out_at[b] = out_at[b - 1] + c.raw[b - 1];
  }
  const bool per_block = filter.decode && filter.per_block;
  double filter_ms[kMaxBlocks] = {};
  run_blocks(c.blocks, threads, [&](size_t b) {
    uint8_t* block = out + out_at[b];
    const size_t size = static_cast<size_t>(c.raw[b]);
    codec.decompress(data + in_at[b], static_cast<size_t>(c.payload[b]), block, size, hooks);
    if (per_block) {
      const auto filter_start = Clock::now();
      // Runs in place on the worker's own part of `out`, after the codec has filled it.
      filter.decode(block, size);
      filter_ms[b] = Ms(filter_start, Clock::now());
    }
  });
  const auto end = Clock::now();
  if (metrics) {
    std::string name = std::string("codec:") + codec.name;
    if (c.blocks > 1) name += " x" + std::to_string(c.blocks);
    AddStage(*metrics, std::move(name), len - c.header_bytes, out_len, Ms(start, end));
    if (per_block) AddStage(*metrics, PerBlockStageName(filter), out_len, out_len, *std::max_element(filter_ms, filter_ms + c.blocks));
  }
  // A whole-input filter can look across block borders, so it has to wait until all blocks are
  // decoded.
  if (filter.decode && !filter.per_block) {
    const auto filter_start = Clock::now();
    filter.decode(out, out_len);
    if (metrics) AddStage(*metrics, std::string("filter:") + filter.name, out_len, out_len, Ms(filter_start, Clock::now()));
  }
}

std::vector<uint8_t> qelbin_decompress(const std::vector<uint8_t>& container, QelBinMetrics* metrics,
                                       QelBinConfig* config, int threads, uint64_t max_raw) {
  const uint64_t size = qelbin_decoded_size(container.data(), container.size());
  // The whole container must be sound before its stored size is trusted with an allocation.
  parse_container(container.data(), container.size(), size);
  // The limit is tested before the allocation, so an oversized container costs no output memory.
  if (size > max_raw) throw std::runtime_error("qelbin: decoded size exceeds the limit");
  std::vector<uint8_t> out(static_cast<size_t>(size));
  qelbin_decompress_into(container.data(), container.size(), out.data(), out.size(), metrics, config, threads, nullptr);
  return out;
}

}  // namespace qelbin
