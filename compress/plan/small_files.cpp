/*
 * Settles the order of a file list and whether it becomes one long-range stream. Text, binary or
 * code lists whose first codec is a qelcm one are sorted by similarity up front; then, if the
 * class qualifies and the list exceeds 32 MiB, a reuse profile decides. Other lists get a trial
 * sort only when the loss is borderline. Both passes read through the planning's reader, can leave
 * file bytes with it, and add their time to its counters.
 */
#include "compress/plan/small_files.h"

#include <chrono>

#include "compress/plan/ordering.h"
#include "compress/plan/reuse.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kSegment = 32ull << 20;
constexpr size_t kFewestOrdered = 9;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool Stopped(const Settings& s) { return s.cancel && s.cancel->load(); }

// Reads the tier unchecked, so callers must first make sure that it is set.
std::string FirstCodec(const Settings& s, uint8_t file_class) {
  const std::vector<std::string>& names = s.tier->codecs[file_class];
  return names.empty() ? std::string() : names[0];
}

// Whether lists of this class may be ordered by similarity (their length aside).
bool MayOrder(const SmallFilePlanning& p, uint8_t file_class) {
  const Settings& s = p.settings;
  if (!s.tier || !s.codec.empty() || !s.tier->order || !p.order_enabled) return false;
  if (file_class != kClassText && file_class != kClassBinary && file_class != kClassCode) return false;
  return FirstCodec(s, file_class).rfind("qelcm", 0) == 0;
}

bool Order(SmallFilePlanning& p, std::vector<uint32_t>* files, bool hold, std::string* error) {
  const Clock::time_point start = Clock::now();
  std::vector<uint64_t> sizes;
  for (uint32_t f : *files) sizes.push_back(p.entries[f].size);
  // Here `i` is a position in `files`, not an entry index, so each callback translates it; `files`
  // must therefore stay unchanged until the ordering is done.
  auto read = [&](size_t i, std::vector<uint8_t>* bytes) {
    bytes->resize(sizes[i]);
    return sizes[i] == 0 || p.reader.ReadAt((*files)[i], 0, bytes->data(), sizes[i]);
  };
  std::function<void(size_t, std::vector<uint8_t>&&)> keep;
  if (hold) keep = [&](size_t i, std::vector<uint8_t>&& bytes) { p.reader.Hold((*files)[i], std::move(bytes)); };
  std::vector<uint32_t> order = OrderBySimilarity(sizes, p.threads, read, keep, p.settings.cancel);
  if (Stopped(p.settings)) {
    *error = kCancelledError;
    return false;
  }
  std::vector<uint32_t> ordered;
  ordered.reserve(order.size());
  // Turns positions back into entry indexes: files {7, 3, 9} with order {2, 0, 1} become {9, 7,
  // 3}.
  for (uint32_t k : order) ordered.push_back((*files)[k]);
  *files = std::move(ordered);
  p.order_seconds += Since(start);
  return true;
}

bool Profile(SmallFilePlanning& p, const std::vector<uint32_t>& files, bool hold, ReuseProfile* out,
             std::string* error) {
  const Clock::time_point start = Clock::now();
  std::function<void(size_t, std::vector<uint8_t>&&)> keep;
  if (hold) keep = [&p](size_t entry, std::vector<uint8_t>&& bytes) { p.reader.Hold(entry, std::move(bytes)); };
  bool ok = ProfileReuse(p.reader, p.entries, files, p.threads, p.settings.cancel, keep, p.debug, out);
  p.reuse_seconds += Since(start);
  // A false result has two causes; the cancel flag tells them apart.
  if (!ok) *error = Stopped(p.settings) ? kCancelledError : "cannot read a file to compress";
  return ok;
}

// The window a long-range stream of this class starts from, and whether it may grow to 9; false
// when the class never forms long-range streams under the request.
bool PreferredWindow(const Settings& s, uint8_t file_class, uint8_t* window, bool* big) {
  if (!s.codec.empty() || s.block_size != 0 || !s.tier) return false;
  const std::string first = FirstCodec(s, file_class);
  *big = first == "qelcm-super";
  if (*big) {
    *window = 8;
    return true;
  }
  *window = 7;
  if (first == "qelcm-bal" || first == "qelcm-max") return true;
  return !s.tier->long_range_codec.empty() &&
         (file_class == kClassExecutable || file_class == kClassMedia || file_class == kClassBinary);
}

}  // namespace

bool ArrangeSmallFiles(SmallFilePlanning& p, uint8_t file_class, uint8_t kind, std::vector<uint32_t>* files,
                       SmallFileStreams* out, std::string* error) {
  *out = SmallFileStreams{};
  const bool may_order = MayOrder(p, file_class);
  if (may_order && files->size() >= kFewestOrdered) {
    const bool hold = !(file_class == kClassText && kind == 1);
    if (!Order(p, files, hold, error)) return false;
  }

  uint8_t window;
  bool big;
  if (!PreferredWindow(p.settings, file_class, &window, &big)) return true;
  uint64_t total = 0;
  for (uint32_t f : *files) total += p.entries[f].size;
  if (total <= kSegment) return true;

  ReuseProfile profile;
  // Eight files below 4 MiB stay under 32 MiB, so a list that may be ordered gets here only with
  // nine or more, after Order has dealt with holding its bytes; only the other lists hold them
  // now.
  if (!Profile(p, *files, !may_order, &profile, error)) return false;
  // At 8 % lost, say, a similarity order is tried on a copy: if the loss rises to 13 % the new
  // order is kept, at 10 % it is dropped and the list stays as it was.
  if (!may_order && files->size() >= kFewestOrdered && LosesSomeToCuts(profile)) {
    std::vector<uint32_t> reordered = *files;
    ReuseProfile again;
    if (!Order(p, &reordered, false, error) || !Profile(p, reordered, false, &again, error)) return false;
    if (LosesToCuts(again)) {
      *files = std::move(reordered);
      // The window below must be chosen from the profile of the order that was kept.
      profile = again;
    }
  }
  if (!LosesToCuts(profile)) return true;
  out->long_range = true;
  out->window = ReuseWindow(profile, window, big);
  return true;
}

}  // namespace vorn
