#include "compress/codec_choice.h"

namespace vorn {
namespace {

std::vector<std::string> CandidateNames(const Settings& settings, const StreamReport& stream) {
  if (!settings.codec.empty()) return {settings.codec};
  const Tier& tier = *settings.tier;
  if (stream.file_class == kClassMedia && stream.kind < tier.media_codecs.size() &&
      !tier.media_codecs[stream.kind].empty()) {
    const std::vector<std::string>& list = tier.media_codecs[stream.kind];
    bool skip_first = tier.media_skip_from != 0 && stream.raw_size >= tier.media_skip_from && list.size() >= 2;
    return std::vector<std::string>(list.begin() + (skip_first ? 1 : 0), list.end());
  }
  return tier.codecs[stream.file_class];
}

}  // namespace

const Codec& SharedStoreCodec() {
  static const std::unique_ptr<Codec> store = MakeStoreCodec();
  return *store;
}

bool ChooseCodecs(const Settings& settings, const std::vector<StreamReport>& streams, StreamCodecs* out,
                  std::string* error) {
  out->candidates.clear();
  out->candidates.resize(streams.size());
  out->chosen.assign(streams.size(), nullptr);
  for (size_t s = 0; s < streams.size(); ++s) {
    std::vector<std::string> names = CandidateNames(settings, streams[s]);
    if (names.empty()) {
      *error = "unknown codec ";
      return false;
    }
    for (const std::string& name : names) {
      std::unique_ptr<Codec> codec = MakeCodec(name);
      if (!codec) {
        *error = "unknown codec " + name;
        return false;
      }
      out->candidates[s].push_back(std::move(codec));
    }
    for (const auto& codec : out->candidates[s]) {
      if (codec->MaxBlock() >= streams[s].raw_size) {
        out->chosen[s] = codec.get();
        break;
      }
    }
    if (!out->chosen[s]) out->chosen[s] = out->candidates[s].back().get();
  }
  return true;
}

}  // namespace vorn
