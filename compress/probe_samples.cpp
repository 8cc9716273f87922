#include "compress/probe_samples.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string_view>

#include "compress/stream_sources.h"
#include "core/codec.h"
#include "core/exec/parallel_for.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kWholeSample = 4 * kMiB;
constexpr size_t kMaxLines = 512;
constexpr size_t kMaxTag = 32;
constexpr uint64_t kDegenerateShare = 16384;  // at most one byte in this many unforeseen

// Each test keeps its own probe codec, made once and shared by every probe thread.
const Codec& FilterProbeCodec() {
  static const std::unique_ptr<Codec> codec = MakeCodec("bsc-e2");
  return *codec;
}
const Codec& StoreProbeCodec() {
  static const std::unique_ptr<Codec> codec = MakeCodec("bsc-e2");
  return *codec;
}
const Codec& SavingProbeCodec() {
  static const std::unique_ptr<Codec> codec = MakeCodec("bsc-e2");
  return *codec;
}

// The coded size of the data, or nothing when the codec fails.
bool CodedSize(const Codec& codec, const uint8_t* data, size_t n, uint64_t* size) {
  std::vector<uint8_t> out;
  const BlockHint empty;
  if (!codec.Encode(data, n, empty, &out)) return false;
  *size = out.size();
  return true;
}

// Whether n bytes have a nearly flat byte distribution: the sum of the squared counts is within
// 3.5 % of that of evenly spread bytes.
bool Flat(const uint8_t* data, size_t n) {
  uint64_t counts[256] = {};
  for (size_t i = 0; i < n; ++i) ++counts[data[i]];
  unsigned __int128 squares = 0;
  for (uint64_t c : counts) squares += static_cast<unsigned __int128>(c) * c;
  return squares * 256000 <= static_cast<unsigned __int128>(n) * n * 1035;
}

// The fast coder that looks for repeats in bytes that are flat.
const Codec& RepeatProbeCodec() {
  static const std::unique_ptr<Codec> codec = MakeCodec("zstd-1");
  return *codec;
}

// Whether the fast coder saves less than a thousandth of the bytes.
bool NoRepeats(const uint8_t* data, size_t n) {
  uint64_t size = 0;
  return CodedSize(RepeatProbeCodec(), data, n, &size) && size * 1000 >= n * 999;
}

// Whether each byte is nearly independent of the one before it, by Pearson's statistic of the
// byte pairs against the product of their margins (255 x 255 degrees of freedom): within four
// standard deviations of its mean for independent bytes, or above it by no more than dependence
// worth a thousandth of a bit per byte would give (about 2 ln 2 x n x the bits).
bool PairsIndependent(const uint8_t* data, size_t n) {
  if (n < 2) return true;
  std::vector<uint32_t> pairs(size_t{1} << 16, 0);
  for (size_t i = 1; i < n; ++i) ++pairs[size_t{data[i - 1]} << 8 | data[i]];
  uint64_t first[256] = {}, second[256] = {};
  for (size_t a = 0; a < 256; ++a)
    for (size_t b = 0; b < 256; ++b) {
      first[a] += pairs[a << 8 | b];
      second[b] += pairs[a << 8 | b];
    }
  const double total = static_cast<double>(n - 1);
  double statistic = 0;
  for (size_t a = 0; a < 256; ++a)
    for (size_t b = 0; b < 256; ++b) {
      const double expected = static_cast<double>(first[a]) * static_cast<double>(second[b]) / total;
      if (expected == 0) return false;
      const double d = pairs[a << 8 | b] - expected;
      statistic += d * d / expected;
    }
  const double freedom = 255.0 * 255.0;
  const double allowed = std::max(4 * std::sqrt(2 * freedom), 2 * std::log(2.0) * total / 1000);
  return statistic <= freedom + allowed;
}

// The store decisions code at most kProbePieces pieces of a sample, spread evenly from its start
// to its end: a large sample costs no more than a small one. A smaller sample is taken whole, in
// consecutive pieces. What is coded is coded in groups of kProbeGroup bytes, each on its own, so
// that the groups of one large sample can be coded at once on several threads.
constexpr size_t kProbePieces = 16;
constexpr size_t kProbePiece = 32 * 1024;
constexpr size_t kProbeGroup = 4 * kProbePiece;
// Flat pieces are left out of the coding only when there are enough of them for the pair test.
constexpr size_t kRandomPart = 256 * 1024;

// The sum of the coded sizes of the data's groups of kProbeGroup bytes, coded on up to `threads`
// threads; false when the codec fails on one of them.
bool GroupsCodedSize(const Codec& codec, const std::vector<uint8_t>& data, int threads, uint64_t* size) {
  const size_t groups = (data.size() + kProbeGroup - 1) / kProbeGroup;
  std::vector<uint64_t> sizes(groups, 0);
  std::vector<uint8_t> failed(groups, 0);
  ParallelFor(groups, std::min<int>(threads, static_cast<int>(groups)), [&](size_t g) {
    const size_t at = g * kProbeGroup;
    failed[g] = !CodedSize(codec, data.data() + at, std::min(kProbeGroup, data.size() - at), &sizes[g]);
    return true;
  });
  *size = 0;
  for (size_t g = 0; g < groups; ++g) {
    if (failed[g]) return false;
    *size += sizes[g];
  }
  return true;
}

// The coded size of what the store decisions code of the sample, and that length. When the flat
// pieces together read as random bytes (their pairs independent, and the fast coder finding no
// repeats in them, with the other pieces or without), they count as coded to their own length
// and the probe codec codes only the others.
bool ProbeCodedSize(const Codec& codec, const std::vector<uint8_t>& sample, int threads, uint64_t* size,
                    uint64_t* length) {
  std::vector<size_t> offsets;
  if (sample.size() <= kProbePieces * kProbePiece) {
    for (size_t at = 0; at < sample.size(); at += kProbePiece) offsets.push_back(at);
  } else {
    for (size_t k = 0; k < kProbePieces; ++k) offsets.push_back(k * (sample.size() - kProbePiece) / (kProbePieces - 1));
  }
  std::vector<uint8_t> all, flat, rest;
  for (size_t offset : offsets) {
    const uint8_t* piece = sample.data() + offset;
    const size_t n = std::min(kProbePiece, sample.size() - offset);
    all.insert(all.end(), piece, piece + n);
    std::vector<uint8_t>& part = Flat(piece, n) ? flat : rest;
    part.insert(part.end(), piece, piece + n);
  }
  *length = all.size();
  const std::vector<uint8_t>* coded = &all;
  uint64_t uncoded = 0, with = 0, without = 0;
  if (flat.size() >= kRandomPart && PairsIndependent(flat.data(), flat.size()) &&
      CodedSize(RepeatProbeCodec(), all.data(), all.size(), &with) &&
      (rest.empty() || CodedSize(RepeatProbeCodec(), rest.data(), rest.size(), &without)) &&
      with * 1000 >= (without + flat.size()) * 999) {
    uncoded = flat.size();
    coded = &rest;
  }
  *size = uncoded;
  if (coded->empty()) return true;
  uint64_t coded_size = 0;
  if (!GroupsCodedSize(codec, *coded, threads, &coded_size)) return false;
  *size += coded_size;
  return true;
}

}  // namespace

std::vector<uint8_t> ProbePieces(const uint8_t* data, size_t n) {
  if (n <= kProbePieces * kProbePiece) return std::vector<uint8_t>(data, data + n);
  std::vector<uint8_t> pieces;
  pieces.reserve(kProbePieces * kProbePiece);
  for (size_t k = 0; k < kProbePieces; ++k) {
    const uint8_t* piece = data + k * (n - kProbePiece) / (kProbePieces - 1);
    pieces.insert(pieces.end(), piece, piece + kProbePiece);
  }
  return pieces;
}

uint64_t EstimatedCodedSize(const Codec& codec, const std::vector<uint8_t>& pieces, size_t n) {
  uint64_t size = 0;
  if (pieces.empty() || !CodedSize(codec, pieces.data(), pieces.size(), &size)) return n;
  return static_cast<uint64_t>(static_cast<double>(size) * static_cast<double>(n) / static_cast<double>(pieces.size()));
}

namespace {

// A sample of compressed data is costly to code and codes to nothing less, so a large one is
// first looked at cheaply: when every 64 KiB of it has a nearly flat byte distribution (no text,
// no tables, no stored member among compressed ones) and either its bytes read as random (pairs
// of bytes independent, no repeats) or the heads of its four quarters, 32 KiB each, do not
// shrink at all, the whole sample will not shrink either.
constexpr size_t kGlanceFrom = 1 << 20;
constexpr size_t kFlatPiece = 64 * 1024;
constexpr size_t kGlancePiece = 32 * 1024;

// True when the sample (of at least kGlanceFrom bytes) is flat in every 64 KiB piece and either
// reads as random bytes or the probe codec does not shrink its glance by a thousandth.
bool GlanceSavesNothing(const Codec& codec, const std::vector<uint8_t>& sample) {
  for (size_t at = 0; at + kFlatPiece <= sample.size(); at += kFlatPiece)
    if (!Flat(sample.data() + at, kFlatPiece)) return false;
  if (PairsIndependent(sample.data(), sample.size()) && NoRepeats(sample.data(), sample.size())) return true;
  std::vector<uint8_t> glance;
  glance.reserve(4 * kGlancePiece);
  for (size_t k = 0; k < 4; ++k) {
    const uint8_t* piece = sample.data() + k * (sample.size() / 4);
    glance.insert(glance.end(), piece, piece + kGlancePiece);
  }
  uint64_t size = 0;
  return CodedSize(codec, glance.data(), glance.size(), &size) && size * 1000 >= glance.size() * 999;
}

// The number of lines sharing the most frequent key; keys of the lines that have none are left out.
template <typename Key>
size_t MostShared(const std::vector<Key>& keys) {
  std::map<Key, size_t> counts;
  size_t best = 0;
  for (const Key& k : keys) best = std::max(best, ++counts[k]);
  return best;
}

size_t DelimiterRows(const std::vector<std::string_view>& lines, char delimiter) {
  std::vector<size_t> counts;
  for (std::string_view line : lines) {
    size_t count = 0;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      else if (c == delimiter && !quoted) ++count;
    }
    if (count) counts.push_back(count);
  }
  return MostShared(counts);
}

// Lines of 8 bytes or more with the most frequent length plus those with the second.
size_t LengthRows(const std::vector<std::string_view>& lines) {
  std::map<size_t, size_t> counts;
  for (std::string_view line : lines)
    if (line.size() >= 8) ++counts[line.size()];
  size_t first = 0, second = 0;
  for (const auto& [length, count] : counts) {
    if (count > first) {
      second = first;
      first = count;
    } else if (count > second) {
      second = count;
    }
  }
  return first + second;
}

size_t TagRows(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> tags;
  for (std::string_view line : lines) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos || (line[at] != '<' && line[at] != '{')) continue;
    size_t end = at + 1;
    while (end < line.size() && end - at < kMaxTag && std::string_view(" ,/:>").find(line[end]) == std::string_view::npos)
      ++end;
    tags.push_back(line.substr(at, end - at));
  }
  return MostShared(tags);
}

}  // namespace

bool LoadStreamSample(const StreamReport& stream, EntryReader& reader, const std::vector<Entry>& entries,
                      std::vector<uint8_t>* sample, std::string* error) {
  if (!sample->empty() || stream.raw_size == 0) return true;
  Joined joined(reader, entries, stream.files, true);
  const uint64_t raw = stream.raw_size;
  std::vector<std::pair<uint64_t, uint64_t>> pieces;  // (offset, length)
  if (raw <= kWholeSample) {
    pieces.emplace_back(0, raw);
  } else {
    for (uint64_t k = 0; k < 4; ++k) pieces.emplace_back(k * (raw - kMiB) / 3, kMiB);
  }
  uint64_t total = 0;
  for (const auto& piece : pieces) total += piece.second;
  sample->resize(static_cast<size_t>(total));
  uint8_t* at = sample->data();
  for (const auto& [offset, length] : pieces) {
    if (!joined.ReadAt(offset, at, static_cast<size_t>(length))) {
      sample->clear();
      *error = joined.FailureText();
      return false;
    }
    at += length;
  }
  return true;
}

uint8_t PickFilter(const std::vector<uint8_t>& sample, ProbeFilterFn apply) {
  if (!apply || sample.empty()) return 0;
  const Codec& codec = FilterProbeCodec();
  uint64_t size[3];
  for (uint8_t f = 0; f < 3; ++f) {
    std::vector<uint8_t> copy = sample;
    if (f) apply(f, copy.data(), copy.size());
    if (!CodedSize(codec, copy.data(), copy.size(), &size[f])) size[f] = copy.size();
  }
  const bool x86 = size[1] * 1000 <= size[0] * 995 && size[1] < size[0];
  const uint64_t best = x86 ? size[1] : size[0];
  if (size[2] < best && size[2] * 1000 <= size[0] * 995) return 2;
  return x86 ? 1 : 0;
}

bool LooksIncompressible(const std::vector<uint8_t>& sample, int threads) {
  const uint64_t n = sample.size();
  if (n < 64 * 1024) return false;
  if (!Flat(sample.data(), n)) return false;
  if (n >= kGlanceFrom && GlanceSavesNothing(StoreProbeCodec(), sample)) return true;
  uint64_t size = 0, length = 0;
  if (!ProbeCodedSize(StoreProbeCodec(), sample, threads, &size, &length)) return true;
  return size * 1000 >= length * 995;
}

bool ProbeSaves(const std::vector<uint8_t>& sample, int percent, int threads) {
  if (sample.size() >= kGlanceFrom && percent < 100 && GlanceSavesNothing(SavingProbeCodec(), sample)) return false;
  uint64_t size = 0, length = 0;
  if (!ProbeCodedSize(SavingProbeCodec(), sample, threads, &size, &length)) return false;
  return size * 100 <= length * static_cast<uint64_t>(std::max(percent, 0));
}

DegenerateTest::DegenerateTest(uint64_t total) : allowed_(total / kDegenerateShare) {}

void DegenerateTest::Add(const uint8_t* data, size_t n) {
  added_ = added_ || n != 0;
  if (failed_) return;
  for (size_t i = 0; i < n; ++i) {
    uint8_t& next = next_[(context_ * 2654435761u) >> 16];
    if (next != data[i]) {
      if (++misses_ > allowed_) {
        failed_ = true;
        return;
      }
      next = data[i];
    }
    context_ = (context_ << 8 | data[i]) & 0xffffff;
  }
}

bool LooksLikeRecords(const uint8_t* data, size_t len, const std::vector<uint64_t>& starts, bool tags_only) {
  std::vector<size_t> cuts{0};
  for (uint64_t s : starts)
    if (s < len && s > cuts.back()) cuts.push_back(static_cast<size_t>(s));
  cuts.push_back(len);

  uint64_t total_lines = 0, covered_bytes = 0, regular_bytes = 0;
  const std::string_view all(reinterpret_cast<const char*>(data), len);
  for (size_t c = 0; c + 1 < cuts.size(); ++c) {
    const size_t p = cuts[c], q = cuts[c + 1];
    std::vector<std::string_view> lines;
    size_t from = p, last_end = p;
    while (lines.size() < kMaxLines && from < q) {
      size_t newline = all.find('\n', from);
      if (newline == std::string_view::npos || newline >= q) break;
      lines.push_back(all.substr(from, newline - from));
      last_end = newline;
      from = newline + 1;
    }
    if (lines.empty()) continue;
    const uint64_t covered = last_end - p + 1;
    covered_bytes += covered;
    total_lines += lines.size();
    if (lines.size() < 2) continue;
    size_t best = TagRows(lines);
    if (!tags_only) {
      for (char d : {',', '\t', ';', '|'}) best = std::max(best, DelimiterRows(lines, d));
      best = std::max(best, LengthRows(lines));
    }
    if (best * 4 >= lines.size() * 3) regular_bytes += covered;
  }
  return total_lines >= 8 && covered_bytes != 0 && regular_bytes * 5 >= covered_bytes * 3;
}

}  // namespace vorn
