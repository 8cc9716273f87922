#include "compress/plan/embedded_streams.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <queue>
#include <set>

#include "compress/codec_choice.h"
#include "compress/names.h"
#include "compress/plan/classify.h"
#include "compress/plan/duplicates.h"
#include "compress/probe_filters.h"
#include "compress/probe_samples.h"
#include "core/crc32c.h"
#include "core/exec/parallel_for.h"
#include "filters/deflate/find_deflate.h"
#include "filters/deflate/find_rebuild.h"
#include "filters/deflate/preflate.h"
#include "filters/deflate/rebuild_stream.h"
#include "filters/deflate/records.h"
#include "filters/deflate/zlib_match.h"
#include "filters/zstd/zstd_frames.h"

namespace vorn {
namespace {

constexpr uint64_t kPartBudget = 1ull << 30;  // part bytes (contents and skeletons) per call
// What the finders may hold at once (file bytes and contents of the files kept for
// rebuilding), at most half the memory budget; files found past it are stored whole.
constexpr uint64_t kHeldLimit = 2ull << 30;
constexpr uint64_t kMinContent = 1024;
constexpr uint64_t kReadPiece = 1 << 20;

const char* const kCandidateExtensions[] = {"zip",  "nupkg", "snupkg", "jar", "war", "ear", "aar", "apk", "docx",
                                            "xlsx", "pptx",  "odt",    "ods", "odp", "epub", "xpi", "vsix", "whl",
                                            "pack", "pdf",   "cab",    "msi", "zst", "zstd", "tzst", "dump"};

// Context-mixing codecs code the zstd contents' pieces one at a time: each takes hundreds of
// MiB while it codes.
std::mutex cm_pieces;

// What the probes' pieces of the content lose: the matches that reach across them, which the
// whole content keeps. A fast coder measures it as the ratio of the content's coded size to that
// of its pieces (scaled), and the content's codec is taken to gain as much. Never above 1: the
// whole holds every match its pieces have.
double WholeToPieces(const std::vector<uint8_t>& content, const std::vector<uint8_t>& pieces) {
  static const std::unique_ptr<Codec> fast = MakeCodec("lzma-1");
  if (!fast || pieces.size() >= content.size()) return 1;
  const uint64_t from_pieces = EstimatedCodedSize(*fast, pieces, content.size());
  std::vector<uint8_t> whole;
  if (from_pieces == 0 || !fast->Encode(content.data(), content.size(), BlockHint{}, &whole)) return 1;
  return std::min(1.0, static_cast<double>(whole.size()) / static_cast<double>(from_pieces));
}

// Whether a zstd frame pays for its record (see ZstdFramePays), with its content packed as the
// codec its stream will get is estimated to pack it: the request's codec, or the level's for the
// class the content's bytes give it, behind the machine-code filter the probes would pick, on the
// probes' pieces of the content. A context-mixing codec is tried in its balanced form, the
// cheapest of them. Only when the pieces alone do not show that the frame pays is the estimate
// corrected for the matches the pieces lose, which costs a pass of a fast coder over the content.
bool FramePays(const DeflateStream& s, const Settings& settings) {
  const std::vector<uint8_t>& content = s.data;
  StreamReport stream;
  ClassSource source;
  stream.file_class = Classify("", content.data(), content.size(), &source);
  stream.raw_size = content.size();
  std::vector<std::unique_ptr<Codec>> candidates;
  const Codec* chosen = nullptr;
  std::string error;
  if (!MakeCandidates(settings, stream, &candidates, &chosen, &error) || !chosen)
    return ZstdFramePays(s, content.size());
  const std::vector<uint8_t> raw = ProbePieces(content.data(), content.size());
  std::vector<uint8_t> pieces = raw;
  const FilterTools& tools = BuiltFilterTools();
  if (settings.filter < 0 && tools.apply) {
    const uint8_t filter = PickFilter(pieces, tools.apply);
    if (filter) tools.apply(filter, pieces.data(), pieces.size());
  }
  uint64_t sampled = 0;
  if (chosen->Id() == kCodecQelcm) {
    static const std::unique_ptr<Codec> balanced = MakeCodec("qelcm-bal");
    std::lock_guard<std::mutex> lock(cm_pieces);
    sampled = EstimatedCodedSize(*balanced, pieces, content.size());
  } else {
    sampled = EstimatedCodedSize(*chosen, pieces, content.size());
  }
  return ZstdFramePays(s, sampled) ||
         ZstdFramePays(s, static_cast<uint64_t>(static_cast<double>(sampled) * WholeToPieces(content, raw)));
}

// One searched file: its bytes, its streams and, per stream, how it is remade.
struct Found {
  uint32_t entry = 0;
  std::vector<uint8_t> bytes;
  std::vector<DeflateStream> streams;
  std::vector<DeflateParams> params;
  std::vector<uint8_t> matched;
  std::vector<std::vector<uint8_t>> recreation;  // preflate difference data or a record
  DeflateParams hint;
  bool hint_matched = false;
  uint64_t dropped_tried = 0;    // streams of a file left whole: matched in vain
  uint64_t dropped_untried = 0;  // and never tried
};

const uint8_t* Compressed(const Found& f, const DeflateStream& s) {
  return s.packed.empty() ? f.bytes.data() + s.offset : s.packed.data();
}

bool Candidate(const Entry& e, bool png) {
  if (e.directory || e.IsLink() || e.IsDuplicate() || e.size > kPartBudget) return false;
  const bool small_kind = GzipName(e.name) || LooseGitObjectName(e.name);
  if (e.size < (small_kind ? 18u : kMinContent)) return false;
  if (small_kind) return true;
  const std::string ext = Extension(e.name);
  if (png && ext == "png") return true;
  return std::find(std::begin(kCandidateExtensions), std::end(kCandidateExtensions), ext) !=
         std::end(kCandidateExtensions);
}

bool Match(Found& f, size_t k) {
  const DeflateStream& s = f.streams[k];
  f.matched[k] = MatchParams(s.data.data(), s.data.size(), Compressed(f, s), static_cast<size_t>(s.length),
                             s.zlib != 0, f.hint, &f.params[k], s.windowBits)
                     ? 1
                     : 0;
  return f.matched[k] != 0;
}

void Release(Found& f) {
  std::vector<uint8_t>().swap(f.bytes);
  f.streams.clear();
  f.streams.shrink_to_fit();
}

class Phase {
 public:
  Phase(std::vector<Entry>& entries, PartsReader& parts, const EmbeddedOptions& options, EmbeddedResult* out)
      : entries_(entries), parts_(parts), options_(options), out_(out) {}

  bool Run(std::string* error);

 private:
  bool Cancelled() const { return options_.cancel && options_.cancel->load(); }
  // The request whose codecs judge zstd frames.
  const Settings& Request() const {
    static const Settings balanced = [] {
      Settings s;
      s.tier = FindTier("balanced");
      return s;
    }();
    return options_.settings ? *options_.settings : balanced;
  }
  // Searches candidate i; `held` gets what it holds when it is worth keeping, else 0 (its
  // bytes are then released). False only when cancelled.
  bool FindIn(size_t i, uint64_t* held);
  // Lets a searched file go: it is stored as it is.
  void Drop(Found& f);
  // Searches the files and remakes their streams, on the phase's threads.
  bool FindAndRemake();
  // The streams of a searched file still to be remade, as (stream, content size) pairs.
  std::vector<std::pair<size_t, size_t>> StillToRemake(size_t c) const;
  void Remake(size_t c, size_t k);
  void MakeRecords();
  void FormParts();
  bool SecondDuplicates(std::string* error);

  std::vector<Entry>& entries_;
  PartsReader& parts_;
  const EmbeddedOptions& options_;
  EmbeddedResult* out_;
  std::vector<Found> found_;
  std::vector<uint8_t> unreadable_;
  uint64_t held_limit_ = 0;
  uint64_t content_limit_ = 0;  // the content one search may inflate
  const size_t given_ = entries_.size();
};

bool Phase::FindIn(size_t i, uint64_t* held) {
  *held = 0;
  if (Cancelled()) return false;
  Found& f = found_[i];
  const Entry& e = entries_[f.entry];
  f.bytes.resize(static_cast<size_t>(e.size));
  std::unique_ptr<EntryReader::Handle> handle = parts_.OpenFile(f.entry);
  bool read = handle != nullptr;
  for (uint64_t at = 0; read && at < e.size; at += kReadPiece)
    read = handle->ReadAt(at, f.bytes.data() + at, std::min(kReadPiece, e.size - at));
  if (!read) {
    unreadable_[i] = 1;
    Release(f);
    return true;
  }
  if (!FindDeflateStreams(f.bytes.data(), f.bytes.size(), kMinContent, &f.streams, options_.png, options_.cancel,
                          content_limit_) &&
      !(options_.rebuild && FindRebuildStreams(f.bytes.data(), f.bytes.size(), kMinContent, &f.streams,
                                               options_.cancel, content_limit_))) {
    Release(f);
    return true;
  }
  std::erase_if(f.streams, [&](const DeflateStream& s) {
    return s.byRecord && s.record[0] == kZstdRecord && !FramePays(s, Request());
  });
  if (f.streams.empty()) {
    Release(f);
    return true;
  }
  const size_t n = f.streams.size();
  f.params.assign(n, DeflateParams{});
  f.matched.assign(n, 0);
  f.recreation.assign(n, {});
  for (size_t k = 0; k < n; ++k)
    if (f.streams[k].byRecord) f.recreation[k] = std::move(f.streams[k].record);
  for (size_t k = 0; k < std::min<size_t>(n, 2); ++k) {
    if (f.streams[k].byRecord || !Match(f, k)) continue;
    f.hint = f.params[k];
    f.hint_matched = true;
  }
  bool keep = f.hint_matched;
  uint64_t bytes = f.bytes.size();
  for (const DeflateStream& s : f.streams) {
    keep = keep || s.byRecord || (options_.preflate && !s.zlib);
    bytes += s.data.size() + s.packed.size();
  }
  if (keep)
    *held = bytes;
  else
    Drop(f);
  return true;
}

void Phase::Drop(Found& f) {
  f.dropped_tried = std::min<size_t>(f.streams.size(), 2);
  f.dropped_untried = f.streams.size() - f.dropped_tried;
  Release(f);
}

// Every stream still to be remade: later streams of a file whose first streams matched are tried
// with their settings, and a raw deflate stream no settings remake goes to the re-creation engine.
std::vector<std::pair<size_t, size_t>> Phase::StillToRemake(size_t c) const {
  std::vector<std::pair<size_t, size_t>> pairs;
  const Found& f = found_[c];
  for (size_t k = 0; k < f.streams.size(); ++k) {
    const DeflateStream& s = f.streams[k];
    if (s.byRecord || f.matched[k]) continue;
    if ((f.hint_matched && k >= 2) || (options_.preflate && !s.zlib)) pairs.emplace_back(k, s.data.size());
  }
  return pairs;
}

void Phase::Remake(size_t c, size_t k) {
  Found& f = found_[c];
  const DeflateStream& s = f.streams[k];
  if (f.hint_matched && k >= 2 && Match(f, k)) return;
  if (!options_.preflate || s.zlib) return;
  std::vector<uint8_t>& diff = f.recreation[k];
  if (!PreflateSplit(Compressed(f, s), static_cast<size_t>(s.length), s.data, &diff)) diff.clear();
}

// The files are searched largest first, and the streams of every file kept are remade as soon
// as it is settled, the largest waiting stream first, ahead of further searches: no thread waits
// for the last search before the remaking starts, nor between the two. Whether a searched file is
// kept is settled in search order, whatever order the searches end in: a file is kept when it fits
// beside the files kept before it, so the same input gives the same archive at every run. A
// search starts only while the files kept and those searched but not yet settled fit the limit.
bool Phase::FindAndRemake() {
  std::vector<size_t> order(found_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return entries_[found_[a].entry].size > entries_[found_[b].entry].size; });
  struct Waiting {
    size_t size, file, stream;
    bool operator<(const Waiting& o) const { return size < o.size; }
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::priority_queue<Waiting> waiting;
  size_t next = 0, searching = 0, settled = 0;
  std::vector<uint8_t> searched(order.size(), 0);
  std::vector<uint64_t> holds(order.size(), 0);  // by search position
  uint64_t kept = 0, unsettled = 0;
  bool stop = false;
  auto settle = [&] {
    for (; settled < next && searched[settled]; ++settled) {
      const size_t c = order[settled];
      const uint64_t held = holds[settled];
      if (held == 0) continue;
      unsettled -= held;
      if (kept + held > held_limit_) {
        Drop(found_[c]);
        continue;
      }
      kept += held;
      for (const auto& [k, size] : StillToRemake(c)) waiting.push(Waiting{size, c, k});
    }
  };
  auto work = [&](std::unique_lock<std::mutex>& lock) {
    for (;;) {
      if (stop || Cancelled()) {
        stop = true;
        changed.notify_all();
        return false;
      }
      if (!waiting.empty()) {
        const Waiting w = waiting.top();
        waiting.pop();
        lock.unlock();
        Remake(w.file, w.stream);
        lock.lock();
      } else if (next < order.size() && kept + unsettled <= held_limit_) {
        const size_t at = next++;
        ++searching;
        lock.unlock();
        uint64_t held = 0;
        const bool done = FindIn(order[at], &held);
        lock.lock();
        --searching;
        searched[at] = 1;
        holds[at] = held;
        unsettled += held;
        settle();
        stop = stop || !done;
        changed.notify_all();
      } else if (searching == 0) {
        return true;
      } else {
        changed.wait(lock);
      }
    }
  };
  const int threads = std::max(1, std::min<int>(options_.threads, static_cast<int>(order.size())));
  // Half the budget is shared by the searches running at once. A file's content never takes the
  // whole part budget, which must hold its skeleton too: a file declaring that much is given up
  // before it is inflated.
  held_limit_ = std::min(kHeldLimit, options_.memory / 2);
  content_limit_ = std::min(kPartBudget - 1, options_.memory / 2 / static_cast<uint64_t>(threads));
  ParallelFor(static_cast<size_t>(threads), threads, [&](size_t) {
    try {
      std::unique_lock<std::mutex> lock(mutex);
      return work(lock);
    } catch (...) {
      // The others must not wait for work this thread will never hand out.
      const std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      changed.notify_all();
      throw;
    }
  });
  return !Cancelled();
}

// Streams with a kept prefix or members get a deflate record. The record is tried at once:
// one that does not give back the stream's bytes leaves the stream in the skeleton.
void Phase::MakeRecords() {
  for (Found& f : found_)
    for (size_t k = 0; k < f.streams.size(); ++k) {
      DeflateStream& s = f.streams[k];
      if (s.byRecord || (s.prefix == 0 && s.members.empty())) continue;
      const bool matched = f.matched[k] != 0;
      if (!matched && f.recreation[k].empty()) continue;
      std::vector<uint8_t> record = DeflateRebuildRecord(matched ? &f.params[k] : nullptr, f.recreation[k],
                                                         s.data.data(), static_cast<size_t>(s.prefix));
      std::vector<uint8_t> body;
      if (!record.empty()) {
        body.assign(s.data.begin() + static_cast<ptrdiff_t>(s.prefix), s.data.end());
        std::vector<uint8_t> remade;
        const uint8_t* packed = Compressed(f, s);
        if (!RebuildStream(body, record.data(), record.size(), s.length, &remade, options_.cancel) ||
            !std::equal(remade.begin(), remade.end(), packed, packed + s.length))
          record.clear();
      }
      if (record.empty()) {
        f.matched[k] = 0;
        f.recreation[k].clear();
        continue;
      }
      s.data = std::move(body);
      s.prefix = 0;
      s.byRecord = 1;
      s.recordMade = 1;
      f.matched[k] = 0;
      f.recreation[k] = std::move(record);
    }
}

// The part entry's name: the stream's label, or for the content of a gzip file the file's own
// name without its last extension.
std::string PartLabel(const Entry& file, const DeflateStream& s) {
  if (s.label != kGzipStreamName || !GzipName(file.name)) return PartName(s.label);
  const std::string ext = Extension(file.name);
  std::string base = file.name.substr(0, file.name.rfind('.'));
  if (ext == "svgz") base += ".svg";
  if (ext == "tgz") base += ".tar";
  return PartName(base);
}

Entry PartEntry(const Entry& file, std::string name, uint64_t size) {
  Entry e;
  e.name = std::move(name);
  e.size = size;
  e.mtime = file.mtime;
  e.mode = -1;
  e.file_class = kClassBinary;
  e.class_source = kSourceScan;
  e.part = true;
  return e;
}

void Phase::FormParts() {
  uint64_t total = 0;
  for (Found& f : found_) {
    out_->counts.streams += f.streams.size() + f.dropped_tried + f.dropped_untried;
    out_->counts.unmatched += f.dropped_tried;
    out_->counts.not_tried += f.dropped_untried;
    if (f.streams.empty()) continue;
    // Kept streams in file order; a stream overlapping the one before it stays in the skeleton.
    std::vector<size_t> kept;
    uint64_t content = 0, records = 0, packed = 0, end = 0;
    std::vector<size_t> order(f.streams.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return f.streams[a].offset < f.streams[b].offset; });
    for (size_t k : order) {
      const DeflateStream& s = f.streams[k];
      const bool matched = f.matched[k] != 0, by_record = s.byRecord != 0;
      if (by_record) ++out_->counts.by_record;
      else if (matched) ++out_->counts.matched;
      else if (!f.recreation[k].empty()) ++out_->counts.preflated;
      else ++out_->counts.unmatched;
      if (!matched && f.recreation[k].empty()) continue;
      if (s.offset < end) continue;
      end = s.pieces.empty() ? s.offset + s.length : s.pieces.back().first + s.pieces.back().second;
      kept.push_back(k);
      content += s.data.size();
      records += matched ? 0 : f.recreation[k].size();
      packed += s.length;
    }
    const Entry file = entries_[f.entry];
    const uint64_t skeleton_size = file.size + records - packed;
    if (content == 0 || total + content + skeleton_size > kPartBudget) {
      if (content != 0) out_->counts.over_budget += kept.size();
      Release(f);
      continue;
    }
    total += content + skeleton_size;
    Recipe recipe;
    recipe.target = f.entry;
    recipe.crc = Crc32c(f.bytes.data(), f.bytes.size());
    recipe.skeleton = static_cast<uint32_t>(entries_.size());
    std::vector<uint8_t> skeleton;
    skeleton.reserve(static_cast<size_t>(skeleton_size));
    uint64_t p = 0;
    auto literal = [&](uint64_t upto) {
      if (p >= upto) return;
      RecipeSegment seg;
      seg.length = upto - p;
      skeleton.insert(skeleton.end(), f.bytes.begin() + static_cast<ptrdiff_t>(p),
                      f.bytes.begin() + static_cast<ptrdiff_t>(upto));
      recipe.segments.push_back(seg);
      p = upto;
    };
    for (size_t j = 0; j < kept.size(); ++j) {
      const DeflateStream& s = f.streams[kept[j]];
      literal(s.offset);
      RecipeSegment seg;
      seg.stream = true;
      seg.part = recipe.skeleton + 1 + static_cast<uint32_t>(j);
      seg.length = s.pieces.empty() ? s.length : s.pieces.front().second;
      if (f.matched[kept[j]]) {
        seg.params = f.params[kept[j]];
      } else {
        const std::vector<uint8_t>& record = f.recreation[kept[j]];
        seg.preflate = !s.byRecord;
        seg.by_record = s.byRecord != 0;
        seg.record_size = record.size();
        skeleton.insert(skeleton.end(), record.begin(), record.end());
      }
      recipe.segments.push_back(seg);
      p = s.offset + seg.length;
      for (size_t piece = 1; piece < s.pieces.size(); ++piece) {
        literal(s.pieces[piece].first);
        RecipeSegment more;
        more.continuation = true;
        more.length = s.pieces[piece].second;
        recipe.segments.push_back(more);
        p += more.length;
      }
    }
    literal(file.size);
    // The skeleton entry, then one part entry per kept stream, their bytes in the same order.
    entries_.push_back(PartEntry(file, PartName(file.name), skeleton.size()));
    parts_.AddPart(std::move(skeleton));
    for (size_t k : kept) {
      DeflateStream& s = f.streams[k];
      const uint32_t part = static_cast<uint32_t>(entries_.size());
      entries_.push_back(PartEntry(file, PartLabel(file, s), s.data.size()));
      if (s.byRecord && !s.members.empty()) out_->members[part] = std::move(s.members);
      parts_.AddPart(std::move(s.data));
    }
    entries_[f.entry].rebuilt = true;
    out_->recipes.push_back(std::move(recipe));
    ++out_->counts.files_rebuilt;
    Release(f);
  }
}

bool Phase::SecondDuplicates(std::string* error) {
  std::set<uint64_t> sizes;
  for (size_t i = given_; i < entries_.size(); ++i)
    if (entries_[i].size != 0) sizes.insert(entries_[i].size);
  std::vector<uint32_t> list;
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (!e.directory && !e.IsLink() && !e.IsDuplicate() && e.size != 0 && !e.rebuilt && sizes.count(e.size))
      list.push_back(i);
  }
  return FindDuplicates(list, entries_, parts_, options_.threads, options_.cancel, error);
}

bool Phase::Run(std::string* error) {
  for (uint32_t i = 0; i < entries_.size(); ++i)
    if (Candidate(entries_[i], options_.png)) {
      found_.emplace_back();
      found_.back().entry = i;
    }
  out_->counts.candidates = found_.size();
  if (found_.empty()) return true;
  unreadable_.assign(found_.size(), 0);
  if (!FindAndRemake()) {
    *error = kCancelledError;
    return false;
  }
  for (size_t i = 0; i < found_.size(); ++i)
    if (unreadable_[i]) {
      *error = "cannot read " + entries_[found_[i].entry].name;
      return false;
    }
  MakeRecords();
  FormParts();
  found_.clear();
  if (out_->recipes.empty()) return true;
  return SecondDuplicates(error);
}

}  // namespace

bool FindEmbeddedStreams(std::vector<Entry>& entries, PartsReader& parts, const EmbeddedOptions& options,
                         EmbeddedResult* out, std::string* error) {
  Phase phase(entries, parts, options, out);
  return phase.Run(error);
}

}  // namespace vorn
