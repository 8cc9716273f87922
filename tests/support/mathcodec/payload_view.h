// Test helpers: the sections of a packed payload, and reading its streams back through a
// bounded stream source the way a block decoder does.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "mathcodec/engine/engine_base.h"
#include "mathcodec/engine/stream_source.h"

using namespace mc;

namespace mctest {

struct PayloadView {
  std::vector<unsigned char> buf;  // the payload and 64 spare zero bytes
  uint64_t covered = 0;
  size_t a = 0, a_size = 0, b = 0, b_size = 0, c = 0, c_size = 0;
};

// Parses the payload framing; throws on a malformed frame.
inline PayloadView view_payload(const std::vector<unsigned char>& payload) {
  PayloadView v;
  v.buf = payload;
  v.buf.resize(payload.size() + 64, 0);
  if (payload.size() < 4 || payload[0] != 'M' || payload[1] != 'C' || payload[2] != '2' || payload[3] != 0)
    fail("not an MC2 container");
  Rd r{v.buf.data() + 4, v.buf.data() + payload.size()};
  v.covered = r.uv();
  uint64_t p = r.uv();
  if (p > static_cast<uint64_t>(r.end - r.cur)) fail("truncated program");
  r.cur += p;
  uint64_t sa = r.uv(), sb = r.uv();
  uint64_t left = static_cast<uint64_t>(r.end - r.cur);
  if (sa > left || sb > left - sa) fail("truncated streams");
  v.a = static_cast<size_t>(r.cur - v.buf.data());
  v.a_size = sa;
  v.b = v.a + sa;
  v.b_size = sb;
  v.c = v.b + sb;
  v.c_size = payload.size() - v.c;
  return v;
}

// The stream source's sections over a viewed payload, with `budget` values at most.
inline tv::Src::Sections sections_of(const PayloadView& v, uint64_t budget) {
  tv::Src::Sections s;
  s.a = v.buf.data() + v.a;
  s.a_size = v.a_size;
  s.b = v.buf.data() + v.b;
  s.b_size = v.b_size;
  s.c = v.buf.data() + v.c;
  s.c_size = v.c_size;
  s.buffer_end = v.buf.data() + v.buf.size();
  s.budget = budget;
  return s;
}

// Reads `count` streams back with every bound a stored block has, then runs the end checks.
inline std::vector<mcvec<long long>> read_streams(const std::vector<unsigned char>& payload, size_t count,
                                                  const mcvec<unsigned char>* ext = nullptr,
                                                  uint64_t budget = ~0ull) {
  PayloadView v = view_payload(payload);
  tv::Src::Sections s = sections_of(v, budget);
  if (ext) {
    for (int i = 0; i < 2; ++i) {
      s.ext_data[i] = ext[i].data();
      s.ext_size[i] = ext[i].size();
    }
  }
  tv::Src src(s);
  std::vector<mcvec<long long>> out;
  for (size_t i = 0; i < count; ++i) out.push_back(src.get("s"));
  src.check_end();
  if (!src.ext_done()) fail("external blocks not read to their ends");
  return out;
}

}  // namespace mctest
