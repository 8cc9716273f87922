// Not a test: where the bytes of a table region go. For each file, the region program the
// planner chooses; for a table region, every class (row bookkeeping, raw texts, one class per
// column) with its slots' token modes, its streams, their cost in the plain block, bsc-e2 of each
// of the same streams serialised as the route trials would and of all of them in one block; then
// bsc-e2 of every stream of the block in one block and the file coded as text discovery codes
// it, beside the block and bsc-e2 of the file.
//   table_streams file...
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/codec.h"
#include "mathcodec/engine/engine_base.h"
#include "mathcodec/engine/ext_forms.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/discover/table_cost.h"
#include "mathcodec/regions/table.h"

using namespace mc;

namespace {

std::vector<unsigned char> read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

uint64_t bsc_size(const vorn::Codec& bsc, const unsigned char* p, size_t n) {
  if (n == 0) return 0;
  std::vector<uint8_t> out;
  if (!bsc.Encode(p, n, vorn::BlockHint(), &out) || out.size() >= n) return n + 8;
  return out.size();
}

// Appends a stream in the form the route trials would try: bytes when every value is 0..255,
// else LEB128 of the zigzag codes.
void serialise(const mcvec<long long>& v, mcvec<unsigned char>& out) {
  bool big = false;
  for (long long x : v) big = big || static_cast<unsigned long long>(x) > 255;
  mcvec<unsigned char> bytes;
  tv::ext_serialize(v, big ? 1 : 0, 1, bytes);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

uint64_t stream_bsc(const vorn::Codec& bsc, const mcvec<long long>& v) {
  mcvec<unsigned char> bytes;
  serialise(v, bytes);
  return bsc_size(bsc, bytes.data(), bytes.size());
}

// The parts of a class: literals quoted, slots as their format kind and decimals, with the
// token mode or the number of stages.
std::string slot_text(const tv::Cls& cls) {
  std::string s;
  for (const tv::Part& part : cls.parts) {
    if (!s.empty()) s += " ";
    if (part.lit) {
      s += "'" + part.text + "'";
      continue;
    }
    const tv::Slot& slot = part.slot;
    s += slot.kind == 2 ? "tok" + std::to_string(slot.tok_mode)
                        : "k" + std::to_string(slot.kind) + "d" + std::to_string(slot.dec);
    s += "/" + std::to_string(slot.stages.size());
  }
  return s;
}

// The number of streams each class of a table region emits, in coding order.
std::vector<std::pair<int32_t, size_t>> class_streams(const m2::TF& tf, const unsigned char* data, uint64_t n) {
  m2::TParsed parsed;
  std::vector<std::pair<int32_t, size_t>> counts;
  if (!m2::table_parse(tf, data, n, parsed, tf.rows)) return counts;
  const tv::Frame& frame = tf.frame;
  tv::Fwd fwd;
  m2::table_setup_rows(tf, parsed.row_kinds, parsed.layout_flags, &parsed.states, fwd.dec, false);
  const size_t rows = parsed.row_kinds.size();
  parsed.classes.resize(frame.classes.size());
  tv::ParsedClass c0(2, 0), c1(parsed.states.size(), 0);
  c0.values = {parsed.row_kinds, parsed.layout_flags};
  for (auto& z : c0.neg_zero) z.assign(rows, 0);
  c1.values = parsed.states;
  for (auto& z : c1.neg_zero) z.assign(parsed.states.empty() ? 0 : parsed.states[0].size(), 0);
  parsed.classes[0] = c0;
  parsed.classes[1] = c1;
  parsed.classes[2] = tv::ParsedClass(1, 0);
  parsed.classes[2].tokens[0] = parsed.raw;
  tv::Streams out;
  tv::Hints hints;
  for (int32_t c : frame.order) {
    const size_t before = out.size();
    tv::emit_class(frame, hints, c, parsed.classes[static_cast<size_t>(c)],
                   fwd.dec.class_rows[static_cast<size_t>(c)], fwd, out);
    counts.push_back({c, out.size() - before});
  }
  return counts;
}

void report(const char* path, const vorn::Codec& bsc) {
  const std::vector<unsigned char> data = read_file(path);
  const uint64_t n = data.size();
  ResetState();
  m2::Prog prog = m2::discover(data.data(), n);
  mcvec<mcvec<long long>> streams;
  std::vector<std::pair<size_t, std::string>> owners;  // first stream index, its owner
  uint64_t p = 0;
  for (m2::Region& r : prog) {
    const size_t first = streams.size();
    mcvec<mcvec<long long>> got;
    m2::kind_of(r.kind).forward(*r.params, data.data() + p, r.length, got);
    for (auto& s : got) streams.push_back(std::move(s));
    owners.push_back({first, std::string(m2::kind_name(r.kind)) + " region"});
    if (r.kind == 12) {
      const auto& tf = static_cast<const m2::TF&>(*r.params);
      owners.push_back({first, "program"});
      size_t at = first + 1;
      for (const auto& [c, count] : class_streams(tf, data.data() + p, r.length)) {
        const tv::Cls& cls = tf.frame.classes[static_cast<size_t>(c)];
        const std::string name = c == 0 ? "row kinds" : c == 1 ? "cell states" : c == 2 ? "raw texts"
                                                                                        : "column " + std::to_string(c - 3);
        owners.push_back({at, name + " [" + slot_text(cls) + "]"});
        at += count;
      }
      if (at != streams.size()) std::printf("  (class streams do not add up: %zu of %zu)\n", at, streams.size());
    }
    p += r.length;
  }
  ResetState();
  mcvec<unsigned long long> costs;
  const mcvec<unsigned char> payload = m2::pack2(prog, streams, nullptr, nullptr, &costs);
  ResetState();
  std::printf("%s: %llu bytes, block %zu, bsc-e2 %llu\n", path, static_cast<unsigned long long>(n),
              payload.size() + 2, static_cast<unsigned long long>(bsc_size(bsc, data.data(), data.size())));
  ResetState();
  const uint64_t h = std::find(data.begin(), data.end(), '\n') - data.begin() + 1;
  if (h < n) {
    const uint64_t text = m2::dtx::text_prefix_cost(data.data(), h, data.data() + h, n - h);
    std::printf("  the whole file through text discovery, its streams packed without routes: %llu\n",
                static_cast<unsigned long long>(text));
  }
  ResetState();
  mcvec<unsigned char> all;
  for (const auto& v : streams) serialise(v, all);
  std::printf("  all streams in one bsc-e2 block: %llu\n",
              static_cast<unsigned long long>(bsc_size(bsc, all.data(), all.size())));
  // Owners sorted by first stream; each owns the streams up to the next owner's first.
  for (size_t o = 0; o < owners.size(); ++o) {
    const size_t a = owners[o].first;
    size_t b = streams.size();
    for (size_t q = o + 1; q < owners.size(); ++q)
      if (owners[q].first > a) {
        b = owners[q].first;
        break;
      }
    if (owners[o].second.find(" region") != std::string::npos && o + 1 < owners.size() && owners[o + 1].first == a)
      continue;
    double cost = 0;
    uint64_t trial = 0, values = 0;
    mcvec<unsigned char> pooled;
    std::string detail;
    for (size_t i = a; i < b; ++i) {
      const double c = static_cast<double>(costs[i]) / 65536 / 8;
      const uint64_t t = stream_bsc(bsc, streams[i]);
      cost += c;
      trial += t;
      serialise(streams[i], pooled);
      values += streams[i].size();
      char buf[64];
      std::snprintf(buf, sizeof buf, " %zu:%.0f/%llu", streams[i].size(), c, static_cast<unsigned long long>(t));
      if (c >= 64) detail += buf;
    }
    std::printf("  %-40s streams %3zu values %8llu  cost %9.0f  bsc %8llu  pooled %8llu %s\n",
                owners[o].second.c_str(), b - a, static_cast<unsigned long long>(values), cost,
                static_cast<unsigned long long>(trial),
                static_cast<unsigned long long>(bsc_size(bsc, pooled.data(), pooled.size())), detail.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: table_streams file...\n");
    return 1;
  }
  const std::unique_ptr<vorn::Codec> bsc = vorn::MakeCodec("bsc-e2");
  for (int i = 1; i < argc; ++i) report(argv[i], *bsc);
  return 0;
}
