// The codec of every stream: the candidates named by the request or the level preset, the first
// of them whose block limit holds the whole stream, and the long-range choice for streams that
// reuse matches from far back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/model.h"

namespace vorn {

// The one store codec of the process, made on first use; blocks that do not shrink fall back
// to it, and a stream whose chosen codec is this object is stored.
const Codec& SharedStoreCodec();

struct StreamCodecs {
  std::vector<std::vector<std::unique_ptr<Codec>>> candidates;  // every codec made for a stream
  std::vector<const Codec*> chosen;                             // the codec a stream is coded with
};

// Makes the candidates of one stream, appended to `candidates`: the explicit codec alone, or the
// preset's list for the stream's class (a media stream uses its media kind's list when the
// preset has one, from its second name once the stream reaches `media_skip_from`). The chosen
// codec is the first candidate whose MaxBlock is at least the stream's raw size, else the last.
// False with "unknown codec " and the name when a name cannot be made.
bool MakeCandidates(const Settings& settings, const StreamReport& stream,
                    std::vector<std::unique_ptr<Codec>>* candidates, const Codec** chosen, std::string* error);

// For a long-range stream: the preset's long-range codec (or its class's lzma or zstd codec)
// with the smallest window that holds the stream, or a context-mixing codec of a larger level
// up to the stream's window, the largest whose memory fits `memory`. Changes nothing when no
// choice applies or no codec of a larger level can be made or fits.
void ChooseLongRange(const Settings& settings, uint64_t memory, StreamReport* stream,
                     std::vector<std::unique_ptr<Codec>>* candidates, const Codec** chosen);

}  // namespace vorn
