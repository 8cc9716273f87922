// Test helpers: text programs built class by class, written through the body writer and read
// back, and texts coded and decoded through the text kind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mathcodec/columns/program_writer.h"
#include "tests/support/mathcodec/packed_streams.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/regions/text.h"

using namespace mc;

namespace mctest {

inline tv::Part lit(const std::string& text) {
  tv::Part p;
  p.text = text;
  return p;
}

inline tv::Part slot(int kind, const std::function<void(tv::Slot&)>& set = nullptr) {
  tv::Part p;
  p.lit = false;
  p.slot.kind = kind;
  if (kind == 2) p.slot.ctx_map.assign(257, 0);
  if (set) set(p.slot);
  return p;
}

inline tv::TStage stage(int tag, const std::vector<tv::Key>& keys = {}) {
  tv::TStage s;
  s.tag = tag;
  s.keys.assign(keys.begin(), keys.end());
  return s;
}

// A coded class of the parts; its columns are coded latents first, then slots in order unless
// `order` says otherwise.
inline tv::Cls coded(const std::vector<tv::Part>& parts, const std::vector<int>& latents = {},
                     const std::vector<tv::ColRef>& order = {}) {
  tv::Cls c;
  c.coded = true;
  for (const tv::Part& p : parts) {
    if (!p.lit) c.slot_parts.push_back(static_cast<int32_t>(c.parts.size()));
    c.parts.push_back(p);
  }
  c.n_slots = static_cast<int32_t>(c.slot_parts.size());
  for (int k : latents) {
    c.lat_kind.push_back(k);
    c.lat_par.emplace_back();
  }
  if (!order.empty()) {
    c.order.assign(order.begin(), order.end());
  } else {
    for (size_t t = 0; t < latents.size(); ++t) c.order.push_back({0, static_cast<int32_t>(t)});
    for (int32_t s = 0; s < c.n_slots; ++s) c.order.push_back({1, s});
  }
  return c;
}

inline tv::Cls raw_class() { return tv::Cls(); }

// The frame as the decoder sees it: written by the body writer, read back for `len` bytes.
inline tv::Frame written(const tv::Frame& f, uint64_t len) {
  const mcvec<unsigned char> body = m2::dtx::wr_text_body(f);
  Rd rd{body.data(), body.data() + body.size()};
  return tv::parse_body(rd, len);
}

inline tv::Frame frame(std::vector<tv::Cls> classes, std::vector<int32_t> order = {}, int32_t sep = -1) {
  tv::Frame f;
  f.sep_class = sep;
  f.n_classes = static_cast<int32_t>(classes.size());
  f.n_tmpl = f.n_classes;
  f.classes.assign(classes.begin(), classes.end());
  if (order.empty())
    for (size_t c = 0; c < classes.size(); ++c) order.push_back(static_cast<int32_t>(c));
  f.order.assign(order.begin(), order.end());
  return f;
}

// Hints for a text whose line i is of class classes[i]; no fixed run lengths, no latents.
inline tv::Hints hints_for(const std::vector<int>& classes, size_t n_classes) {
  tv::Hints h;
  for (int c : classes) h.line_class.push_back(c);
  h.run_lens.resize(n_classes);
  h.latents.resize(n_classes);
  return h;
}

inline std::vector<unsigned char> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Discovery's hints for the kinds' forward while it is in scope.
struct HintsInPlace {
  tv::Hints* was;
  explicit HintsInPlace(const tv::Hints& h) : was(m2::g_hints) { m2::g_hints = const_cast<tv::Hints*>(&h); }
  ~HintsInPlace() { m2::g_hints = was; }
};

// Forward, pack, and inverse through a kind; returns the rebuilt region.
inline std::vector<unsigned char> kind_round_trip(const m2::Kind& kind, const m2::FP& p, const tv::Hints& h,
                                                  const std::vector<unsigned char>& data) {
  mcvec<mcvec<long long>> streams;
  {
    HintsInPlace in_place(h);
    kind.forward(p, data.data(), data.size(), streams);
  }
  PackedStreams packed(streams);
  std::vector<unsigned char> out(data.size(), 0xEE);
  kind.inverse(p, *packed.src, out.data(), out.size());
  packed.src->check_end();
  return out;
}

}  // namespace mctest

namespace mctest {

inline m2::Prog g_block_program;
inline tv::Hints g_block_hints;

inline m2::Prog given_program(const unsigned char*, uint64_t) {
  m2::g_hints = &g_block_hints;
  return g_block_program;
}

// A block whose program is one region of the kind over the whole data, through the real
// encoder with its check decode.
inline std::vector<unsigned char> encode_block(int kind, const mcvec<unsigned char>& body, const tv::Hints& h,
                                               const std::vector<unsigned char>& data) {
  m2::Region r;
  r.length = data.size();
  r.kind = kind;
  Rd rd{body.data(), body.data() + body.size()};
  r.params = m2::kind_of(kind).read(rd, data.size());
  r.body.assign(body.begin(), body.end());
  g_block_program = {r};
  g_block_hints = h;
  m2::set_discover(given_program);
  std::vector<unsigned char> out;
  vorn::mathcodec::EncodeReport report;
  const bool ok = vorn::mathcodec::Encode(data.data(), data.size(), vorn::mathcodec::EncodeOptions(), &out, &report,
                                          nullptr);
  m2::set_discover(nullptr);
  EXPECT_TRUE(ok) << report.error;
  EXPECT_EQ(report.kinds, m2::kind_name(kind));
  return out;
}

// Every cut of the block and every single bit flipped in it, decoded under the sanitizers: each
// fails cleanly or fills the region (a flip in a literal of the program decodes to other bytes:
// the archive's checksums catch those). Returns how many failed.
inline int damaged_blocks_fail(const std::vector<unsigned char>& block, size_t n) {
  int failed = 0;
  std::vector<unsigned char> back(n);
  auto check = [&](const std::vector<unsigned char>& bad) {
    failed += !vorn::mathcodec::Decode(bad.data(), bad.size(), back.data(), back.size());
  };
  for (size_t cut = 0; cut < block.size(); ++cut) check(std::vector<unsigned char>(block.begin(), block.begin() + cut));
  for (size_t bit = 0; bit < block.size() * 8; ++bit) {
    std::vector<unsigned char> bad = block;
    bad[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    check(bad);
  }
  return failed;
}

}  // namespace mctest
