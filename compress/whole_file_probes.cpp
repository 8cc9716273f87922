/*
 * Decides which whole-file filter each stream ends up with, by trying the filters on the actual
 * files. Two tests answer for a stream's list of files at once: a trial run of the .NET filter and
 * a look at the files' heads for unwind data. The last stage runs the size-changing filters for
 * real and records per-file lengths, flags and bytes in the stream reports. Parallel workers write
 * only to slots of their own, and a serial pass afterwards draws the verdict in file order, so
 * thread timing does not change which file is blamed.
 */
#include "compress/whole_file_probes.h"

#include <algorithm>

#include "core/codec.h"
#include "core/exec/parallel_for.h"
#include "core/filter_table.h"

namespace vorn {
namespace {

constexpr uint64_t kUnwindLarge = 128ull << 20;  // larger files need four times their size in memory

// Files above a whole-file filter's limit pass through it unchanged.
uint64_t LimitOf(uint8_t filter) {
  const FilterRow* row = BuiltFilters().Find(filter);
  return row ? row->limit : 0;
}

// Whether the unwind test may give filter 14 to a stream: only the caller's own files, none
// above the size limit, and the large ones only when four copies fit the memory budget.
bool UnwindTestable(const std::vector<Entry>& entries, const std::vector<uint32_t>& files,
                    const UnwindProbeLimits& limits) {
  for (uint32_t e : files) {
    const uint64_t s = entries[e].size;
    // The limit is checked before the product, which keeps 4 * s far from overflowing. With a
    // budget of 1 GiB, a 200 MiB file passes (800 MiB), while a 300 MiB file (1200 MiB) rules out
    // the whole stream.
    if (e >= limits.given || s > LimitOf(kFilterX64Unwind) || (s > kUnwindLarge && 4 * s > limits.memory)) return false;
  }
  return true;
}

// A whole-file filter whose files each carry a frame byte; null for any other id.
const FilterRow* FramedRow(uint8_t filter) {
  const FilterRow* row = filter != 0 ? BuiltFilters().Find(filter) : nullptr;
  return row && row->resized && row->forward && row->inverse ? row : nullptr;
}

}  // namespace

int AssembliesRoundTrip(EntryReader& reader, const std::vector<Entry>& entries, const std::vector<uint32_t>& files,
                        uint32_t* failed, int threads) {
  const FilterRow* row = BuiltFilters().Find(kFilterDotnet);
  if (!row || !row->forward) return 0;
  std::vector<int> result(files.size(), 0);
  auto check = [&](size_t k) {
    const Entry& e = entries[files[k]];
    // A file over the limit keeps result 0 and counts as passing, because the filter would leave
    // it unchanged.
    if (e.size > row->limit) return true;
    std::vector<uint8_t> buffer(static_cast<size_t>(e.size));
    if (!reader.ReadAt(files[k], 0, buffer.data(), e.size))
      result[k] = 2;
    else if (!row->forward(&buffer))
      result[k] = 1;
    return true;
  };
  if (threads >= 2 && files.size() >= 2) {
    ParallelFor(files.size(), threads, check);
  } else {
    for (size_t k = 0; k < files.size(); ++k) check(k);
  }
  for (size_t k = 0; k < files.size(); ++k) {
    // The first nonzero result in file order decides: a file that fails the round trip hides an
    // unreadable one after it, and the other way round.
    if (result[k] == 1) return 0;
    if (result[k] == 2) {
      *failed = files[k];
      return -1;
    }
  }
  return 1;
}

int UnwindStreamTest(EntryReader& reader, const std::vector<Entry>& entries, const std::vector<uint32_t>& files,
                     int threads) {
  const FilterRow* row = BuiltFilters().Find(kFilterX64Unwind);
  if (!row || !row->detector.detect) return 0;
  std::vector<int8_t> answers(files.size(), 0);
  ParallelFor(files.size(), threads, [&](size_t k) {
    const Entry& e = entries[files[k]];
    if (e.size < 64 || e.size > row->limit) return true;
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(e.size, row->detector.head)));
    // A failed read leaves the answer at 0, so it neither qualifies nor bars the stream.
    if (reader.ReadAt(files[k], 0, head.data(), head.size()))
      answers[k] = static_cast<int8_t>(row->detector.detect(e.name, head.data(), head.size()));
    return true;
  });
  int result = 0;
  for (int8_t a : answers) {
    // One negative answer outweighs any number of positive ones: answers 1, 0, -1 give -1.
    if (a < 0) return -1;
    if (a > 0) result = 1;
  }
  return result;
}

void SettleUnwindFilter(StreamReport* stream, EntryReader& reader, const std::vector<Entry>& entries, int threads,
                        const UnwindProbeLimits& unwind) {
  if (stream->files.empty()) return;
  // The cheap checks come first, so file heads are read only for streams that could still change
  // filter.
  if (!unwind.forced && stream->filter == kFilterX64 && UnwindTestable(entries, stream->files, unwind) &&
      UnwindStreamTest(reader, entries, stream->files, threads) > 0)
    stream->filter = kFilterX64Unwind;
  // A forced filter 14 never takes a file that its extraction would take for transformed.
  if (unwind.forced && stream->filter == kFilterX64Unwind &&
      UnwindStreamTest(reader, entries, stream->files, threads) < 0)
    stream->filter = kFilterX64;
}

bool SettleWholeFileFilters(std::vector<StreamReport>* streams, EntryReader& reader, const std::vector<Entry>& entries,
                            int threads, FramedAhead* ahead, const std::atomic<bool>* cancel, std::string* error) {
  std::vector<std::pair<uint32_t, uint32_t>> work;  // (stream, file position)
  for (uint32_t s = 0; s < streams->size(); ++s) {
    StreamReport& stream = (*streams)[s];
    if (!FramedRow(stream.filter)) continue;
    const size_t n = stream.files.size();
    // The lists get their full length before the workers start, since they write by index and must
    // not cause a reallocation.
    stream.filtered_sizes.assign(n, 0);
    stream.file_flags.assign(n, 0);
    stream.file_data.assign(n, nullptr);
    for (uint32_t j = 0; j < n; ++j) work.emplace_back(s, j);
  }
  // The largest files first, so that none of them is left to run alone at the end.
  std::vector<size_t> order(work.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  auto size_of = [&](size_t k) { return entries[(*streams)[work[k].first].files[work[k].second]].size; };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size_of(a) > size_of(b); });
  std::vector<uint8_t> unreadable(work.size(), 0);
  std::atomic<uint64_t> kept{0};
  ParallelFor(work.size(), threads, [&](size_t at) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return false;
    const size_t k = order[at];
    StreamReport& stream = (*streams)[work[k].first];
    const FilterRow* row = FramedRow(stream.filter);
    const uint32_t j = work[k].second;
    const uint64_t size = entries[stream.files[j]].size;
    // This is the pass-through result, a frame byte plus the file: 1000 bytes count as 1001 with
    // flag 0. The early returns below rely on it being set already.
    stream.filtered_sizes[j] = size + 1;
    if (size > row->limit) return true;
    std::shared_ptr<std::vector<uint8_t>> framed;
    const FramedAhead::Made made =
        ahead ? ahead->Take(stream.files[j], size, stream.filter, &framed) : FramedAhead::Made::kNothing;
    if (made == FramedAhead::Made::kUnchanged) return true;
    if (made == FramedAhead::Made::kNothing) {
      framed = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(size));
      if (!reader.ReadAt(stream.files[j], 0, framed->data(), framed->size())) {
        // Indexed by work position, not by sorted position, so the error below names the first
        // unreadable file in stream order.
        unreadable[k] = 1;
        return true;
      }
      // The buffer may have been altered by a refused transform; it is dropped here and the
      // pass-through values stand.
      if (!row->forward(framed.get()) || framed->empty() || (*framed)[0] != 1) return true;
    }
    stream.filtered_sizes[j] = framed->size();
    stream.file_flags[j] = 1;
    // fetch_add returns the sum before this file, so its size is added again for the comparison. A
    // file that does not fit still counts: after 500 MiB, one of 20 MiB is refused and raises the
    // sum to 520, so later ones are refused too. Their file_data stays null while length and flag
    // remain valid.
    if (kept.fetch_add(framed->size()) + framed->size() <= kFramedKept) stream.file_data[j] = std::move(framed);
    return true;
  });
  // Comes before the returns below, so cancelled and failed calls reach it as well.
  if (ahead) ahead->Finish();
  if (cancel && cancel->load()) {
    *error = kCancelledError;
    return false;
  }
  for (size_t k = 0; k < work.size(); ++k) {
    if (unreadable[k]) {
      *error = "cannot read " + entries[(*streams)[work[k].first].files[work[k].second]].name;
      return false;
    }
  }
  for (StreamReport& stream : *streams) {
    if (!FramedRow(stream.filter)) continue;
    uint64_t total = 0;
    bool transformed = false;
    for (size_t j = 0; j < stream.files.size(); ++j) {
      total += stream.filtered_sizes[j];
      transformed |= stream.file_flags[j] == 1;
    }
    // Files of 1000 and 500 bytes, the first transformed to 1400, give a raw_size of 1400 + 501 =
    // 1901. When nothing was transformed, frame bytes would only add length, so the filter is
    // dropped and raw_size keeps its earlier value.
    if (transformed) {
      stream.raw_size = total;
    } else {
      stream.filter = 0;
      stream.filtered_sizes.clear();
      stream.file_flags.clear();
      stream.file_data.clear();
    }
  }
  return true;
}

}  // namespace vorn
