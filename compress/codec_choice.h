// The codec of every stream: the candidates named by the request or the level preset, and the
// first of them whose block limit holds the whole stream.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/model.h"

namespace vorn {

// The one store codec of the process, made on first use; blocks that do not shrink fall back
// to it.
const Codec& SharedStoreCodec();

struct StreamCodecs {
  std::vector<std::vector<std::unique_ptr<Codec>>> candidates;  // every codec made for a stream
  std::vector<const Codec*> chosen;                             // the codec a stream is coded with
};

// Makes the candidates of every stream: the explicit codec alone, or the preset's list for the
// stream's class (a media stream uses its media kind's list when the preset has one, from its
// second name once the stream reaches `media_skip_from`). The chosen codec is the first
// candidate whose MaxBlock is at least the stream's raw size, else the last. False with
// "unknown codec " and the name when a name cannot be made.
bool ChooseCodecs(const Settings& settings, const std::vector<StreamReport>& streams, StreamCodecs* out,
                  std::string* error);

}  // namespace vorn
