/*
 * Turns the codec names of a request or preset into codec objects for one stream and picks the one
 * to use. MakeCandidates must run first, since ChooseLongRange reads the name of the codec already
 * chosen and may then replace it. The candidate vector owns the codecs, while the chosen pointer
 * only borrows one and stays valid when the vector grows.
 */
#include "compress/codec_choice.h"

#include <algorithm>

namespace vorn {
namespace {

std::vector<std::string> CandidateNames(const Settings& settings, const StreamReport& stream) {
  // An explicit codec returns before the tier is dereferenced, so the tier may be null only in
  // that case.
  if (!settings.codec.empty()) return {settings.codec};
  const Tier& tier = *settings.tier;
  if (stream.file_class == kClassMedia && stream.kind < tier.media_codecs.size() &&
      !tier.media_codecs[stream.kind].empty()) {
    const std::vector<std::string>& list = tier.media_codecs[stream.kind];
    // Asking for two names keeps the list from becoming empty when the first is skipped.
    bool skip_first = tier.media_skip_from != 0 && stream.raw_size >= tier.media_skip_from && list.size() >= 2;
    return std::vector<std::string>(list.begin() + (skip_first ? 1 : 0), list.end());
  }
  if (stream.file_class >= kClassCount) return {};
  return tier.codecs[stream.file_class];
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The default level of a context-mixing name without digits; 0 for any other name.
int DefaultCmLevel(const std::string& name) {
  if (name == "qelcm-bal" || name == "qelcm-max") return 6;
  if (name == "qelcm-super") return 8;
  return 0;
}

}  // namespace

const Codec& SharedStoreCodec() {
  // A function-local static is initialised once even with concurrent callers, and its fixed
  // address allows comparing by identity.
  static const std::unique_ptr<Codec> store = MakeStoreCodec();
  return *store;
}

bool MakeCandidates(const Settings& settings, const StreamReport& stream,
                    std::vector<std::unique_ptr<Codec>>* candidates, const Codec** chosen, std::string* error) {
  std::vector<std::string> names = CandidateNames(settings, stream);
  if (names.empty()) {
    *error = "unknown codec ";
    return false;
  }
  for (const std::string& name : names) {
    std::unique_ptr<Codec> codec = MakeCodec(name);
    if (!codec) {
      *error = "unknown codec " + name;
      // Candidates made before the bad name stay in the vector, and the chosen pointer is not
      // touched.
      return false;
    }
    candidates->push_back(std::move(codec));
  }
  *chosen = candidates->back().get();
  for (const auto& codec : *candidates) {
    if (codec->MaxBlock() >= stream.raw_size) {
      *chosen = codec.get();
      break;
    }
  }
  return true;
}

void ChooseLongRange(const Settings& settings, uint64_t memory, StreamReport* stream,
                     std::vector<std::unique_ptr<Codec>>* candidates, const Codec** chosen) {
  if (!stream->long_range) return;
  const Tier* tier = settings.tier;
  const uint8_t c = stream->file_class;
  if (tier && !tier->long_range_codec.empty() && (c == kClassExecutable || c == kClassMedia || c == kClassBinary)) {
    const std::vector<std::string>& list = tier->codecs[c];
    std::string name = tier->long_range_codec;
    if (!list.empty() && (StartsWith(list[0], "lzma-") || StartsWith(list[0], "zstd-"))) name = list[0];
    std::unique_ptr<Codec> codec = MakeCodec(name);
    if (!codec) return;
    *chosen = codec.get();
    // The raw pointer is taken before this move, which leaves the local one null.
    candidates->push_back(std::move(codec));
    uint8_t window = 9;
    for (uint8_t k = 0; k <= 9; ++k) {
      // Sizes double from 256 KiB: a 40 MiB stream gets 8 (64 MiB), and anything above 128 MiB
      // keeps 9.
      if ((256ull * 1024 << k) >= stream->raw_size) {
        window = k;
        break;
      }
    }
    stream->window = window;
    return;
  }

  const std::string base = (*chosen)->Name();
  const int level = DefaultCmLevel(base);
  if (level == 0) return;
  const uint64_t raw = stream->raw_size;
  // Counts down, so the first fit is the largest: qelcm-bal with window 8 tries 8, then 7, and
  // never its default 6.
  for (int l = stream->window; l > level; --l) {
    std::unique_ptr<Codec> codec = MakeCodec(base + std::to_string(l));
    // Twice the raw size is added to the encoder's memory, capped at 64 MiB; a 10 MiB stream adds
    // 20 MiB.
    if (!codec || codec->EncodeMemory(raw) + 2 * std::min<uint64_t>(raw, 32ull << 20) > memory) continue;
    *chosen = codec.get();
    candidates->push_back(std::move(codec));
    stream->window = static_cast<uint8_t>(l);
    return;
  }
}

}  // namespace vorn
