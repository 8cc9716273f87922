#include "compress/probes.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include "compress/probe_samples.h"
#include "compress/stream_sources.h"
#include "compress/whole_file_probes.h"
#include "core/exec/parallel_for.h"

namespace vorn {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1ull << 20;
// Degenerate streams from this size on are coded with the fast codec; the spots that confirm
// what the sample shows.
constexpr uint64_t kFastPathFrom = 4 * kMiB;
constexpr const char* kFastPathCodec = "zstd-9";
constexpr uint64_t kSpots = 64;
constexpr size_t kSpot = 4096;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool TextLike(uint8_t file_class) { return file_class == kClassText || file_class == kClassCode; }

// The process-wide "bsc-e2" reference of the routing trials.
const Codec& SharedReference() {
  static const std::unique_ptr<Codec> codec = MakeCodec("bsc-e2");
  return *codec;
}

// Encodes on the calling thread, reporting failure instead of throwing out of a trial thread.
bool TrialEncode(const Codec& codec, const uint8_t* data, size_t n, const BlockHint& hint, std::vector<uint8_t>* out) {
  try {
    return codec.Encode(data, n, hint, out);
  } catch (...) {
    return false;
  }
}

// Runs `side` on a new thread, counted with the early encodes, while `main` runs on the calling
// thread; both on the calling thread, `side` first, when no thread can be started.
template <typename Side, typename Main>
void Beside(EarlyEncodes* early, Side side, Main main) {
  std::thread helper;
  try {
    helper = std::thread(side);
  } catch (const std::system_error&) {
    side();
    main();
    return;
  }
  if (early) early->HelperBegins();
  main();
  helper.join();
  if (early) early->HelperEnds();
}

// Counts a stream's probe with the early encodes while it runs.
class Probing {
 public:
  explicit Probing(EarlyEncodes* early) : early_(early) {
    if (early_) early_->ProbeBegins();
  }
  ~Probing() {
    if (early_) early_->ProbeEnds();
  }
  Probing(const Probing&) = delete;
  Probing& operator=(const Probing&) = delete;

 private:
  EarlyEncodes* early_;
};

class StreamProbe {
 public:
  StreamProbe(const ProbeRequest& request, ProbeResults& results, size_t i)
      : r_(request), out_(results), i_(i), stream_(request.streams[i]) {}

  // The codec pass; false when the cancel flag is set.
  bool CodecPass();
  // The mathcodec trials; false when the cancel flag is set.
  bool RoutingTrial();

 private:
  bool Cancelled() const { return r_.settings.cancel && r_.settings.cancel->load(); }
  // The threads a probe's own parallel parts may take: those the early encodes leave.
  int Threads() const { return r_.early ? std::max(1, r_.threads - r_.early->Threads()) : r_.threads; }
  bool Sample() { return LoadStreamSample(stream_, r_.reader, r_.entries, &sample_, &out_.errors[i_]); }
  const Codec& Chosen() const { return *out_.codecs.chosen[i_]; }
  bool Stored() const { return out_.codecs.chosen[i_] == &SharedStoreCodec(); }
  // The filter a stream gets: whole-file filters are settled by the whole-file probes, the
  // others only when this build can apply them.
  uint8_t Usable(uint8_t filter) const;
  // The filter row that claims the stream by its class and kind; null for none.
  const FilterRow* Claiming() const;
  void DecideStore();
  // Degenerate data goes to a fast codec instead of a context-mixing one.
  void DecideFastPath();
  // The filter by class and content; false when the sample cannot be read.
  bool ChooseFilter();
  bool Utf16Text();
  uint8_t CodeFilter();
  // A .NET stream gets the .NET filter when every file comes back from it.
  void RoundTripAssemblies();
  void DecideCandidate();

  bool ReadStream(uint64_t offset, uint8_t* data, size_t n);
  // One trial of the mathcodec against the reference over a window of `a` bytes of the trial
  // buffer; lowers `best` to the reference's size. The mathcodec's result.
  bool Trial(uint64_t a, std::vector<uint8_t>* coded, uint64_t* best);
  bool SecondTest(std::string* log, uint64_t* best2, uint64_t* length, std::vector<uint8_t>* coded);

  const ProbeRequest& r_;
  ProbeResults& out_;
  const size_t i_;
  StreamReport& stream_;
  std::vector<uint8_t> sample_;

  // The routing trial's state.
  bool text_ = false;
  const Codec* math_ = nullptr;
  const Codec* reference_ = nullptr;
  std::vector<uint8_t> buffer_;
};

uint8_t StreamProbe::Usable(uint8_t filter) const {
  return r_.filters.table && r_.filters.table->Usable(filter) ? filter : 0;
}

const FilterRow* StreamProbe::Claiming() const {
  return r_.filters.table ? r_.filters.table->Claiming(stream_.file_class, stream_.kind) : nullptr;
}

bool StreamProbe::CodecPass() {
  if (Cancelled()) return false;
  const Settings& settings = r_.settings;
  const bool named = !settings.codec.empty();
  // "auto" (255) asks for the automatic choice, the same as giving no filter.
  const bool forced = settings.filter >= 0 && settings.filter != 255;
  auto& candidates = out_.codecs.candidates[i_];
  const Codec* chosen = nullptr;
  if (!MakeCandidates(settings, stream_, &candidates, &chosen, &out_.errors[i_])) return true;
  ChooseLongRange(settings, r_.memory, &stream_, &candidates, &chosen);
  out_.codecs.chosen[i_] = chosen;

  // JPEG images are stored, or left to the filter that claims them.
  if (stream_.file_class == kClassCompressed && stream_.kind == 1) {
    const FilterRow* row = Claiming();
    if (!forced && row) stream_.filter = Usable(row->id);
    if (!named) out_.codecs.chosen[i_] = &SharedStoreCodec();
  }
  if (!named && !stream_.exempt) DecideStore();
  if (!named && !stream_.exempt && out_.errors[i_].empty()) DecideFastPath();
  if (!out_.errors[i_].empty()) return true;

  if (!Stored()) {
    if (forced) {
      if (stream_.file_class != kClassCompressed) stream_.filter = Usable(static_cast<uint8_t>(settings.filter));
    } else if (!ChooseFilter()) {
      return true;
    }
  }
  if (!r_.members_recorded) SettleUnwindFilter(&stream_, r_.reader, r_.entries, Threads(), r_.unwind);
  if (r_.mathcodec_routing) DecideCandidate();
  return true;
}

void StreamProbe::DecideStore() {
  const uint8_t c = stream_.file_class;
  if (c == kClassCompressed && stream_.filter == 0) {
    if (!Sample()) return;
    if (!ProbeSaves(sample_, r_.settings.tier->probe_percent, Threads())) out_.codecs.chosen[i_] = &SharedStoreCodec();
  } else if ((c == kClassExecutable || c == kClassMedia || c == kClassBinary) && !Stored()) {
    if (!Sample()) return;
    if (LooksIncompressible(sample_, Threads())) out_.codecs.chosen[i_] = &SharedStoreCodec();
  }
}

void StreamProbe::DecideFastPath() {
  if (Stored() || Chosen().Id() != kCodecQelcm || stream_.raw_size < kFastPathFrom) return;
  if (!Sample()) return;
  // The sample holds four places of the stream; spots spread over all of it must agree.
  const uint64_t raw = stream_.raw_size;
  DegenerateTest test(sample_.size() + kSpots * kSpot);
  test.Add(sample_.data(), sample_.size());
  if (!test.Holds()) return;
  std::vector<uint8_t> spot(kSpot);
  for (uint64_t k = 0; k < kSpots; ++k) {
    if (!ReadStream(k * (raw - kSpot) / (kSpots - 1), spot.data(), spot.size())) return;
    test.Add(spot.data(), spot.size());
  }
  if (!test.Holds()) return;
  std::unique_ptr<Codec> fast = MakeCodec(kFastPathCodec);
  if (!fast) return;
  out_.codecs.chosen[i_] = fast.get();
  out_.codecs.candidates[i_].push_back(std::move(fast));
  out_.fast_path[i_] = 1;
}

bool StreamProbe::ChooseFilter() {
  const FilterTools& tools = r_.filters;
  const FilterRow* claiming = Claiming();
  switch (stream_.file_class) {
    case kClassText:
    case kClassCode:
      // Worksheets (text of kind 1) are left to the filter that claims them.
      if (claiming) {
        stream_.filter = Usable(claiming->id);
      } else if (!(stream_.file_class == kClassText && stream_.kind == 1) && Chosen().Id() == kCodecQelcm &&
                 Utf16Text()) {
        stream_.filter = Usable(kFilterUtf16);
      }
      break;
    case kClassExecutable:
    case kClassBinary: {
      const uint8_t kind = stream_.kind;
      if (claiming && !claiming->streaming) {
        // The whole-file filter that keeps the size is tried on each file.
        if (Chosen().Id() != kCodecQelbin) RoundTripAssemblies();
      } else if (claiming) {
        stream_.filter = Usable(claiming->id);
      } else if (kind == 0 && (tools.looks_like_x86 || tools.detect_arm || tools.looks_like_float ||
                               tools.looks_like_utf16)) {
        if (!Sample()) return false;
        stream_.filter = Usable(CodeFilter());
      }
      break;
    }
    case kClassMedia:
      if (tools.detect_media) {
        if (!Sample()) return false;
        const int media = tools.detect_media(sample_.data(), sample_.size());
        stream_.filter = Usable(media == 1 ? kFilterWav : media == 2 ? kFilterBmp : kFilterNone);
      }
      break;
    default:
      break;
  }
  return true;
}

void StreamProbe::RoundTripAssemblies() {
  out_.dotnet[i_] = 1;
  uint32_t failed = 0;
  const int r = AssembliesRoundTrip(r_.reader, r_.entries, stream_.files, &failed, Threads());
  if (r < 0) out_.errors[i_] = "cannot read " + r_.entries[failed].name;
  if (r > 0) stream_.filter = kFilterDotnet;
}

// Whether the first file's head and then the sample read as UTF-16 text; a head that cannot be
// read only skips the test.
bool StreamProbe::Utf16Text() {
  if (!r_.filters.looks_like_utf16 || stream_.files.empty()) return false;
  const uint32_t first = stream_.files[0];
  const uint64_t s = r_.entries[first].size;
  if (s < 64) return false;
  std::unique_ptr<EntryReader::Handle> handle = r_.reader.OpenFile(first);
  uint8_t head[512];
  const size_t n = static_cast<size_t>(std::min<uint64_t>(s, sizeof head));
  if (!handle || !handle->ReadAt(0, head, n) || !r_.filters.looks_like_utf16(head, n)) return false;
  return Sample() && r_.filters.looks_like_utf16(sample_.data(), sample_.size());
}

// The filter of machine code of unknown kind, from the sample.
uint8_t StreamProbe::CodeFilter() {
  const FilterTools& tools = r_.filters;
  const uint8_t* data = sample_.data();
  const size_t n = sample_.size();
  if (tools.looks_like_x86 && tools.looks_like_x86(data, n)) return PickFilter(sample_, tools.apply);
  const int arm = tools.detect_arm ? tools.detect_arm(data, n) : 0;
  if (arm >= 4 && arm <= 6) return static_cast<uint8_t>(arm);
  if (arm != 0) return 0;
  const uint8_t id = Chosen().Id();
  if (id != kCodecQelbin && id != kCodecZstd && id != kCodecLzma && tools.looks_like_float &&
      tools.looks_like_float(data, n))
    return 9;
  if (id == kCodecQelcm && tools.looks_like_utf16 && tools.looks_like_utf16(data, n)) return 10;
  return 0;
}

void StreamProbe::DecideCandidate() {
  const uint8_t c = stream_.file_class;
  const uint8_t id = Chosen().Id();
  if (Stored() || stream_.filter != 0 || stream_.long_range || stream_.exempt) return;
  if (c == kClassExecutable || c == kClassCompressed || (id != kCodecBsc && id != kCodecQelcm)) return;
  if (TextLike(c)) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(stream_.raw_size, 64 * kKiB));
    std::vector<uint8_t> head(n);
    if (!ReadStream(0, head.data(), n)) return;
    out_.mathcodec[i_] = LooksLikeRecords(head.data(), n, FileCuts(stream_, r_.entries, 0, n), c == kClassCode);
  } else {
    out_.mathcodec[i_] = stream_.files.size() == 1 && stream_.raw_size >= 256 * kKiB;
  }
}

bool StreamProbe::ReadStream(uint64_t offset, uint8_t* data, size_t n) {
  Joined joined(r_.reader, r_.entries, stream_.files, true);
  if (joined.ReadAt(offset, data, n)) return true;
  out_.errors[i_] = joined.FailureText();
  return false;
}

bool StreamProbe::Trial(uint64_t a, std::vector<uint8_t>* coded, uint64_t* best) {
  BlockHint hint;
  hint.text = text_;
  hint.cuts = FileCuts(stream_, r_.entries, 0, a);
  *best = a;
  const uint64_t t = buffer_.size();
  const uint8_t* window = buffer_.data() + (text_ ? 0 : (t - a) / 2);
  const size_t n = static_cast<size_t>(a);
  bool math_ok = false;
  if (text_) {
    std::vector<uint8_t> scratch;
    bool reference_ok = false;
    Beside(r_.early, [&] { reference_ok = TrialEncode(*reference_, window, n, hint, &scratch); },
           [&] { math_ok = TrialEncode(*math_, window, n, hint, coded); });
    if (reference_ok) *best = std::min<uint64_t>(*best, scratch.size());
  } else {
    math_ok = TrialEncode(*math_, window, n, hint, coded);
    std::vector<uint8_t> scratch;
    if (math_ok && TrialEncode(*reference_, window, n, hint, &scratch)) *best = std::min<uint64_t>(*best, scratch.size());
  }
  return math_ok;
}

bool StreamProbe::RoutingTrial() {
  if (Cancelled()) return false;
  const uint64_t raw = stream_.raw_size;
  const std::string chosen_name = Chosen().Name();
  text_ = TextLike(stream_.file_class);
  const bool cm = StartsWith(chosen_name, "qelcm-max") || StartsWith(chosen_name, "qelcm-super");
  const uint64_t t = raw <= (cm ? 1 : 4) * kMiB ? raw : kMiB;
  if (r_.settings.switches.math_debug) {
    std::fprintf(stderr, "mathcodec: probing stream %zu (class %d, %zu files, first %s)\n", i_, stream_.file_class,
                 stream_.files.size(), r_.entries[stream_.files[0]].name.c_str());
    std::fflush(stderr);
  }
  std::string& log = out_.mathcodec_logs[i_];
  const std::string math_name = r_.settings.switches.math_no_streams ? "mathcodec" : cm ? "mathcodec-x" : "mathcodec-b";
  std::unique_ptr<Codec> math = r_.make_mathcodec(math_name);
  if (!math) {
    // Without a mathcodec (a stand-in of a test can give none) the class's codec stays.
    log = math_name + " is not available";
    return true;
  }
  math_ = math.get();
  std::unique_ptr<Codec> own_reference;
  if (cm) own_reference = MakeCodec(StartsWith(chosen_name, "qelcm-max") ? "qelcm-max3" : "qelcm-super3");
  reference_ = own_reference ? own_reference.get()
               : cm ? &Chosen()
               : Chosen().Id() == kCodecQelcm ? &SharedReference()
                                              : &Chosen();
  const std::string reference_name = reference_->Name();

  buffer_.resize(static_cast<size_t>(t));
  if (!ReadStream(text_ ? 0 : (raw - t) / 2, buffer_.data(), buffer_.size())) return true;

  auto size_text = [](bool ok, uint64_t m) { return ok ? std::to_string(m) : std::string("refused"); };
  std::vector<uint8_t> coded;
  uint64_t best = 0;
  if (text_ && t > 256 * kKiB && std::count(buffer_.begin(), buffer_.begin() + 256 * kKiB, '\n') >= 64) {
    const bool ok = Trial(256 * kKiB, &coded, &best);
    const uint64_t m = coded.size();
    log += "stage 1: mathcodec " + size_text(ok, m) + ", " + reference_name + " " + std::to_string(best) + "; ";
    if (!ok || m > best * 1020 / 1000 + (cm ? 1024 : 0)) return true;
    coded.clear();
  }
  const bool ok = Trial(t, &coded, &best);
  const uint64_t m = coded.size();
  bool win = ok && m * 1000 <= best * 980;
  log += "probe " + std::to_string(t) + ": mathcodec " + size_text(ok, m) + ", " + reference_name + " " +
         std::to_string(best);
  if (win && !cm && Chosen().Id() == kCodecQelcm) {
    best = t;
    BlockHint hint;
    hint.text = text_;
    hint.cuts = FileCuts(stream_, r_.entries, 0, t);
    std::vector<uint8_t> own;
    if (TrialEncode(Chosen(), buffer_.data(), buffer_.size(), hint, &own) && own.size() < best) best = own.size();
    win = m * 1000 <= best * 980;
    log += ", " + chosen_name + " " + std::to_string(best);
  }
  if (!win) return true;

  bool routed = false, second = false;
  uint64_t per_mib = 0;
  std::vector<uint8_t> kept;
  if (raw <= t || m * 1000 <= best * 850) {
    routed = true;
    per_mib = best * kMiB / t;
    if (t == raw) kept.swap(coded);
  } else if (!cm) {
    log += ": a near miss, the class's codec";
  } else {
    uint64_t best2 = 0, length = 0;
    std::vector<uint8_t> coded2;
    routed = SecondTest(&log, &best2, &length, &coded2);
    second = true;
    if (routed) {
      per_mib = best2 * kMiB / length;
      if (length == raw) kept.swap(coded2);
    }
  }
  if (!routed) return true;
  log += ": routed";
  out_.routed[i_] = 1;
  out_.reference_per_mib[i_] = per_mib;
  out_.second_test_text[i_] = second && text_;
  out_.mathcodec_names[i_] = math_->Name();
  out_.kept[i_].swap(kept);
  return true;
}

bool StreamProbe::SecondTest(std::string* log, uint64_t* best2, uint64_t* length, std::vector<uint8_t>* coded) {
  const uint64_t raw = stream_.raw_size;
  const bool spread = raw > 4 * kMiB;
  const uint64_t piece = spread ? kMiB : raw;
  std::vector<uint8_t> sample;
  std::vector<uint64_t> cuts;
  std::vector<uint8_t> bytes(static_cast<size_t>(piece));
  const std::vector<uint64_t> starts = FileCuts(stream_, r_.entries, 0, raw);
  for (uint64_t k = 0; k < (spread ? 4u : 1u); ++k) {
    const uint64_t offset = spread ? k * (raw - kMiB) / 3 : 0;
    if (!ReadStream(offset, bytes.data(), bytes.size())) return false;
    size_t begin = 0, end = bytes.size();
    if (text_ && spread) {
      if (k > 0) {
        auto newline = std::find(bytes.begin(), bytes.end(), '\n');
        if (newline != bytes.end()) begin = static_cast<size_t>(newline - bytes.begin()) + 1;
      }
      for (size_t j = bytes.size(); j > begin; --j) {
        if (bytes[j - 1] == '\n') {
          end = j;
          break;
        }
      }
    }
    for (uint64_t s : starts)
      if (s > offset + begin && s < offset + end) cuts.push_back(sample.size() + (s - offset - begin));
    sample.insert(sample.end(), bytes.begin() + begin, bytes.begin() + end);
  }

  const std::string name = StartsWith(Chosen().Name(), "qelcm-max") ? "qelcm-max4" : "qelcm-super4";
  std::unique_ptr<Codec> reference = MakeCodec(name);
  BlockHint hint;
  hint.text = text_;
  hint.cuts = cuts;
  *length = sample.size();
  *best2 = sample.size();
  std::vector<uint8_t> scratch;
  bool reference_ok = false, math_ok = false;
  auto run_reference = [&] {
    if (reference) reference_ok = TrialEncode(*reference, sample.data(), sample.size(), hint, &scratch);
  };
  Beside(r_.early, run_reference, [&] { math_ok = TrialEncode(*math_, sample.data(), sample.size(), hint, coded); });
  if (reference_ok) *best2 = std::min<uint64_t>(*best2, scratch.size());
  const uint64_t m2 = coded->size();
  *log += "; second test " + std::to_string(sample.size()) + ": mathcodec " +
          (math_ok ? std::to_string(m2) : std::string("refused")) + ", " + name + " " + std::to_string(*best2);
  return math_ok && m2 * 1000 <= *best2 * 980;
}

// The order in which the streams' probes start: compressed data first, whose store decision
// always codes a sample, then the larger streams before the smaller, so that no long probe is
// left to run alone at the end.
std::vector<size_t> ProbeOrder(const std::vector<StreamReport>& streams) {
  std::vector<size_t> order(streams.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto coded = [&](size_t i) { return streams[i].file_class == kClassCompressed && streams[i].kind != 1; };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (coded(a) != coded(b)) return coded(a);
    return streams[a].raw_size > streams[b].raw_size;
  });
  return order;
}

}  // namespace

void ProbeResults::Resize(size_t n) {
  codecs.candidates.clear();
  codecs.candidates.resize(n);
  codecs.chosen.assign(n, nullptr);
  errors.assign(n, std::string());
  dotnet.assign(n, 0);
  mathcodec.assign(n, 0);
  mathcodec_logs.assign(n, std::string());
  routed.assign(n, 0);
  reference_per_mib.assign(n, 0);
  second_test_text.assign(n, 0);
  mathcodec_names.assign(n, std::string());
  kept.assign(n, std::vector<uint8_t>());
  alternative.assign(n, nullptr);
  fast_path.assign(n, 0);
}

bool RunProbes(const ProbeRequest& request, ProbeResults* results) {
  const size_t n = request.streams.size();
  results->Resize(n);
  const std::vector<size_t> order = ProbeOrder(request.streams);
  return ParallelFor(n, request.threads, [&](size_t k) {
    const size_t i = order[k];
    Probing probing(request.early);
    StreamProbe probe(request, *results, i);
    if (!probe.CodecPass()) return false;
    if (!results->errors[i].empty()) return true;
    if (!results->mathcodec[i]) {
      if (request.early) request.early->Offer(i);
      return true;
    }
    return probe.RoutingTrial();
  });
}

}  // namespace vorn
