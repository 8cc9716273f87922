// Test helper: streams packed into a payload the way a block stores them, and a bounded stream
// source over that payload for a decoder to take them back from.
#pragma once

#include <memory>
#include <vector>

#include "mathcodec/engine/stream_packer.h"
#include "tests/support/mathcodec/payload_view.h"

namespace mctest {

struct PackedStreams {
  PayloadView view;
  std::unique_ptr<tv::Src> src;

  explicit PackedStreams(const mcvec<mcvec<long long>>& streams) {
    const mcvec<unsigned char> prog = {'M', 'C', 'P', '2', 0};
    const mcvec<unsigned char> payload = tv::pack_vec(prog, streams, 0, nullptr, nullptr, nullptr);
    view = view_payload(std::vector<unsigned char>(payload.begin(), payload.end()));
    src = std::make_unique<tv::Src>(sections_of(view, ~0ull));
  }
};

}  // namespace mctest
