/*
 * Groups entries into solid streams and cuts the streams into blocks. CutStreams fixes the list of
 * streams. StreamBlockSize then derives a block size from the stream's codec, the tier, the
 * threads and the memory budget, and PlanBlocks walks each stream in steps of that size. Blocks,
 * costs and seconds are parallel vectors indexed by block, with the blocks of one stream adjacent
 * and in offset order. The seconds feed ReadingOrder, and the read-ahead list follows from its
 * result.
 */
#include "compress/block_plan.h"

#include <algorithm>
#include <string>

#include "compress/block_order.h"
#include "compress/names.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kSmallFile = 4 * kMiB;
constexpr uint64_t kStreamCut = 32 * kMiB;
constexpr uint64_t kFastPathBlock = 32 * kMiB;

std::string BaseName(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Sorts entry indexes by extension, then base name, then full name, bytewise.
void SortByFileOrder(const std::vector<Entry>& entries, std::vector<uint32_t>* files) {
  struct Key {
    std::string ext, base;
    const std::string* name;
  };
  std::vector<std::pair<Key, uint32_t>> keyed;
  keyed.reserve(files->size());
  for (uint32_t f : *files)
    keyed.push_back({{Extension(entries[f].name), BaseName(entries[f].name), &entries[f].name}, f});
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (int c = a.first.ext.compare(b.first.ext)) return c < 0;
    if (int c = a.first.base.compare(b.first.base)) return c < 0;
    return *a.first.name < *b.first.name;
  });
  for (size_t i = 0; i < keyed.size(); ++i) (*files)[i] = keyed[i].second;
}

// Empty files are left out as well, so CutStreams forms no stream of raw size 0.
bool InStream(const Entry& e) {
  return !e.directory && !e.IsLink() && e.size > 0 && !e.IsDuplicate() && !e.rebuilt;
}

// The largest block size B = ceil(raw / n), n from `n` down to 2, whose encoding fits a quarter
// of the budget and n times of which fit the whole budget; `result` when none does.
uint64_t SplitFor(const Codec& codec, uint64_t raw, uint64_t n, uint64_t memory, uint64_t result) {
  // A start below 2 leaves `result` as it is. Above 4 pieces the share memory / n is the tighter
  // limit, below that the quarter is. For 200 MiB and n = 4, b is 50 MiB and the need is
  // EncodeMemory(50 MiB) plus 100 MiB.
  for (; n >= 2; --n) {
    uint64_t b = (raw + n - 1) / n;
    uint64_t need = codec.EncodeMemory(b) + 2 * b;
    if (need <= memory / 4 && need <= memory / n) return std::min(result, b);
  }
  return result;
}

}  // namespace

std::vector<uint64_t> FileCuts(const StreamReport& stream, const std::vector<Entry>& entries, uint64_t offset,
                               uint64_t size) {
  std::vector<uint64_t> cuts;
  uint64_t at = 0;
  // `at` is where file f begins in the stream. With sizes 10, 20 and 30, offset 10 and size 40,
  // the files begin at 0, 10 and 30: the one at the offset itself gives no cut, the last gives 20.
  for (uint32_t f : stream.files) {
    if (at > offset && at - offset < size) cuts.push_back(at - offset);
    at += entries[f].size;
  }
  return cuts;
}

// CutStreams visits only the kinds below this count, so an entry's kind must stay below it to
// reach a stream.
int KindsOfClass(uint8_t file_class) {
  static const int kKinds[kClassCount] = {2, 9, 3, 2, 1, 1};
  return file_class < kClassCount ? kKinds[file_class] : 1;
}

std::vector<StreamReport> CutStreams(const std::vector<Entry>& entries, const std::vector<uint8_t>& kinds,
                                     const std::vector<uint32_t>& group_roots, const ArrangeFiles& arrange) {
  std::vector<StreamReport> streams;
  for (int c = 0; c < kClassCount; ++c) {
    for (int k = 0; k < KindsOfClass(static_cast<uint8_t>(c)); ++k) {
      std::vector<uint32_t> small, large;
      for (uint32_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (!InStream(e) || e.file_class != c || kinds[i] != k) continue;
        (e.size < kSmallFile ? small : large).push_back(i);
      }
      SortByFileOrder(entries, &small);
      bool long_range = false;
      uint8_t window = 0;
      if (arrange && !small.empty() &&
          !arrange(static_cast<uint8_t>(c), static_cast<uint8_t>(k), &small, &long_range, &window))
        return {};
      const uint64_t cut = long_range ? kLongRangeBytes : kStreamCut;

      StreamReport current;
      current.file_class = static_cast<uint8_t>(c);
      current.kind = static_cast<uint8_t>(k);
      current.long_range = long_range;
      current.window = window;
      for (uint32_t f : small) {
        // The cut falls before the file that would exceed it, so files are never split between
        // streams. Of fifty 1 MiB files, 32 fill the first stream exactly and the 33rd opens the
        // next. Only the files and the size are reset; class, kind, range and window carry over.
        if (!current.files.empty() && current.raw_size + entries[f].size > cut) {
          streams.push_back(current);
          current.files.clear();
          current.raw_size = 0;
        }
        current.files.push_back(f);
        current.raw_size += entries[f].size;
      }
      if (!current.files.empty()) streams.push_back(current);

      for (uint32_t f : large) {
        // A member of a group is added with its root below, not on its own. The root must
        // therefore be in the same `large` list, which means the same class and kind.
        if (group_roots[f] != kNoGroup && group_roots[f] != f) continue;
        StreamReport s;
        s.file_class = static_cast<uint8_t>(c);
        s.kind = static_cast<uint8_t>(k);
        for (uint32_t g : large)
          if (g == f || group_roots[g] == f) s.files.push_back(g);
        SortByFileOrder(entries, &s.files);
        for (uint32_t g : s.files) s.raw_size += entries[g].size;
        // Marks a stream of several grouped files; StreamBlockSize does not let such a stream
        // count its own size as the share.
        s.exempt = s.files.size() > 1;
        streams.push_back(std::move(s));
      }
    }
  }
  return streams;
}

uint64_t CodedRawBytes(const std::vector<StreamReport>& streams, const std::vector<const Codec*>& codecs) {
  uint64_t total = 0;
  for (size_t s = 0; s < streams.size(); ++s)
    if (codecs[s]->Id() != kCodecStore) total += streams[s].raw_size;
  return total;
}

uint64_t StreamBlockSize(const BlockSizing& sizing, size_t s, uint64_t total) {
  const StreamReport& stream = sizing.streams[s];
  const Codec& codec = *sizing.codecs[s];
  const Settings& settings = sizing.settings;
  const Tier* tier = settings.tier;
  uint64_t raw = stream.raw_size;
  uint64_t cap = stream.long_range ? kLongRangeBytes : sizing.block_limit;
  uint64_t result = std::min(codec.MaxBlock(), cap);
  // PlanBlocks advances by this value, so zero would keep its loop from ending.
  if (result == 0) result = 1;

  // Degenerate streams code fast whatever their size: short blocks keep them side by side and
  // their memory small.
  if (sizing.fast_path && s < sizing.fast_path->size() && (*sizing.fast_path)[s]) return std::min(result, kFastPathBlock);

  // An explicit codec or block size, no tier, or a long-range stream keeps the cap. The steps
  // after this can only lower it, because SplitFor returns at most `result`.
  bool planned_by_preset = settings.codec.empty() && settings.block_size == 0 && tier && !stream.long_range;
  if (!planned_by_preset) return result;
  // How many blocks of this codec can run side by side: 8 threads with a codec that uses 2 give 4.
  // It is never below 1, as it divides later.
  uint64_t t = std::max<uint64_t>(1, static_cast<uint64_t>(std::max(1, sizing.threads)) /
                                         static_cast<uint64_t>(std::max(1, codec.ThreadsFor(raw, sizing.settings.resources.threads_per_core))));

  if (tier->split_streams && (tier->split_cm_only ? codec.Id() == kCodecQelcm : codec.Id() != kCodecStore)) {
    uint64_t share = total;
    uint64_t minimum = 32 * kMiB;
    if (tier->split_cm_only) {
      bool exe_or_binary = stream.file_class == kClassExecutable || stream.file_class == kClassBinary;
      // Such a stream is cut by its own size instead of its part of the total. With t = 4, a 48
      // MiB executable stream gets pieces of max(16, 12) = 16 MiB, so three blocks if memory
      // allows; a binary one has the 32 MiB minimum and stays whole.
      if (exe_or_binary && !stream.exempt && raw >= 48 * kMiB) share = raw;
      if (stream.file_class == kClassExecutable) minimum = 16 * kMiB;
    }
    uint64_t piece = std::max(minimum, share / t);
    // With a total of 400 MiB and t = 4 the piece is 100 MiB, so a 250 MiB stream asks for 2
    // blocks of 125 MiB, still subject to the cap and the memory.
    result = SplitFor(codec, raw, std::min(raw / piece, t), sizing.memory, result);
  }
  if (!tier->split_streams && codec.Id() == kCodecLzma) {
    uint64_t piece = std::max(16 * kMiB, total / t);
    result = SplitFor(codec, raw, std::min(raw / piece, t), sizing.memory, result);
  }
  if (Routed(sizing.routing, s)) {
    // A routed stream is cut so that its blocks keep the threads busy; a text stream that only
    // the second test routed, against a supermax codec, keeps larger pieces.
    const Codec* alternative = sizing.routing->alternative[s];
    const bool large = sizing.routing->second_test_text[s] && alternative &&
                       alternative->Name().compare(0, 11, "qelcm-super") == 0;
    const uint64_t h = (total / 2) / static_cast<uint64_t>(std::max(1, codec.ThreadsFor(raw, sizing.settings.resources.threads_per_core)));
    // With a total of 96 MiB, a codec of one thread and t = 4, h is 48 MiB and the piece 12 MiB,
    // or 24 MiB when `large`.
    uint64_t piece = std::max<uint64_t>(large ? 24 * kMiB : 6 * kMiB, h / t);
    result = SplitFor(codec, raw, std::min(raw / piece, t), sizing.memory, result);
  }
  return result;
}

bool OneBlockAlways(const BlockSizing& sizing, size_t s) {
  const uint64_t raw = sizing.streams[s].raw_size;
  return StreamBlockSize(sizing, s, raw) >= raw;
}

int BlockMode(const BlockSizing& sizing, const Codec& codec, uint64_t size, uint64_t memory) {
  // A codec with a block limit is coded in memory whatever the size, and so is a block of exactly
  // 32 MiB. Beyond that a worker takes the block only if its estimate fits a quarter of the
  // budget.
  if (codec.MaxBlock() != kUnlimitedBlock || size <= kStreamCut) return 0;
  return sizing.threads >= 2 && codec.Id() != kCodecStore && memory <= sizing.memory / 4 ? 1 : 2;
}

bool TriesSecondCodec(const Codec& codec, uint8_t file_class, uint64_t size) {
  const uint8_t c = file_class;
  return size >= kSmallFile && codec.Id() == kCodecBsc &&
         (c == kClassMedia || c == kClassCompressed || c == kClassBinary);
}

BlockPlan PlanBlocks(const BlockSizing& sizing, const std::vector<Entry>& entries, const Codec* second,
                     uint64_t input_bytes) {
  BlockPlan plan;
  const auto& streams = sizing.streams;
  uint64_t total = CodedRawBytes(streams, sizing.codecs);
  plan.blocks_per_stream.assign(streams.size(), 0);
  uint64_t stream_bytes = 0;
  for (size_t s = 0; s < streams.size(); ++s) {
    const Codec& codec = *sizing.codecs[s];
    uint64_t raw = streams[s].raw_size;
    uint64_t b = StreamBlockSize(sizing, s, total);
    uint8_t c = streams[s].file_class;
    bool text = c == kClassText || c == kClassCode;
    for (uint64_t offset = 0; offset < raw; offset += b) {
      uint64_t size = std::min(raw - offset, b);
      JobCost cost;
      cost.threads = codec.ThreadsFor(size, sizing.settings.resources.threads_per_core);
      cost.memory = codec.EncodeMemory(size) + 2 * size;
      // While the second codec runs, the input and the first result are still held, hence three
      // times the size.
      if (second && !Routed(sizing.routing, s) && TriesSecondCodec(codec, c, size))
        cost.memory = std::max(cost.memory, second->EncodeMemory(size) + 3 * size);
      const int mode = BlockMode(sizing, codec, size, cost.memory);
      // The writer streams this block without holding it whole, so the buffers drop out of the
      // estimate. This comes after BlockMode, which decides on the full figure.
      if (mode == 2) cost.memory = codec.EncodeMemory(size);
      plan.blocks.push_back({s, offset, size, mode});
      plan.costs.push_back(cost);
      plan.seconds.push_back(static_cast<double>(size) / 1000000.0 / codec.Speed(text));
      ++plan.blocks_per_stream[s];
      stream_bytes += size;
    }
  }
  // Without stream bytes the scale stays 1.0, which avoids a division by zero.
  if (stream_bytes > 0) plan.scale = static_cast<double>(input_bytes) / static_cast<double>(stream_bytes);

  // Only a block that is its whole stream may move. The blocks of a longer stream stay in offset
  // order, so BlockStages::Read can go forward through one open stream instead of starting again.
  plan.order = ReadingOrder(plan.seconds, sizing.threads, [&](size_t i) {
    const BlockRef& block = plan.blocks[i];
    return block.mode != 2 && plan.blocks_per_stream[block.stream] == 1;
  });
  for (size_t i : plan.order) {
    // Each stream is listed once, at its first block.
    if (plan.blocks[i].offset != 0) continue;
    for (uint32_t f : streams[plan.blocks[i].stream].files) plan.read_ahead.emplace_back(f, entries[f].size);
  }
  return plan;
}

}  // namespace vorn
