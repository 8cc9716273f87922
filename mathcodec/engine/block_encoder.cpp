// The encoder driver: segments at file cuts, one program per segment from discovery, the
// regions' streams, the plain block, the routed block, and the check decode that proves the
// block before it is returned.
#include <algorithm>
#include <cstring>

#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/engine/route_trials.h"
#include "mathcodec/engine/stream_packer.h"

namespace m2 {

// The covered length is summed from the regions, so it equals the block size only when the program
// covers the whole block, which Encode checks segment by segment.
mcvec<unsigned char> pack2(const Prog& prog, const mcvec<mcvec<long long>>& streams, const mcvec<tv::ExtRoute>* routes,
                           mcvec<unsigned char>* ext, mcvec<unsigned long long>* costs) {
  uint64_t covered = 0;
  for (const Region& r : prog) covered += r.length;
  return tv::pack_vec(write_prog(prog), streams, covered, routes, ext, costs);
}

}  // namespace m2

namespace vorn {
namespace mathcodec {
namespace {

// Length of the first line of data[0..n) looked for in its first 4096 bytes; 0 without one.
uint64_t first_line(const unsigned char* data, uint64_t n) {
  const uint64_t look = std::min<uint64_t>(n, 4096);
  const void* lf = std::memchr(data, '\n', static_cast<size_t>(look));
  // The length includes the line feed, so a found line is at least 1 long and 0 can stand for
  // none.
  return lf ? static_cast<uint64_t>(static_cast<const unsigned char*>(lf) - data) + 1 : 0;
}

}  // namespace

// The starts of the segments: the cuts in their order, each kept when it lies above the last
// start and below n; then starts whose first line repeats the previous kept segment's first line
// (after a line feed) are merged into it.
std::vector<uint64_t> SegmentStarts(const unsigned char* data, uint64_t n, const std::vector<uint64_t>* cuts) {
  std::vector<uint64_t> starts = {0};
  if (cuts)
    for (uint64_t c : *cuts)
      if (c < n && c > starts.back()) starts.push_back(c);
  std::vector<uint64_t> kept = {0};
  // The search is bounded by the next start, so a first line never reaches into the following
  // segment.
  uint64_t kept_line = first_line(data, starts.size() > 1 ? starts[1] : n);
  uint64_t kept_start = 0;
  for (size_t i = 1; i < starts.size(); ++i) {
    const uint64_t s = starts[i];
    const uint64_t end = i + 1 < starts.size() ? starts[i + 1] : n;
    const uint64_t line = first_line(data + s, end - s);
    // The test against 0 keeps two segments without a line from matching over zero bytes. The
    // comparison is with the last kept segment only: first lines A, A, B, A keep the first, third
    // and fourth starts. Every start here is above 0, so data[s - 1] exists.
    const bool same = kept_line != 0 && line == kept_line && std::memcmp(data + kept_start, data + s, line) == 0 &&
                      data[s - 1] == '\n';
    if (same) continue;
    kept.push_back(s);
    kept_line = line;
    kept_start = s;
  }
  return kept;
}

// Returns true only after a finished block has been decoded and found equal to the input, byte for
// byte. On false, `out` has its entry size again, and `report`, if given, may still hold figures
// gathered on the way.
bool Encode(const unsigned char* data, size_t n, const EncodeOptions& options, std::vector<unsigned char>* out,
            EncodeReport* report, const std::vector<uint64_t>* cuts) {
  const size_t entry = out->size();
  try {
    const std::vector<uint64_t> starts = SegmentStarts(data, n, cuts);
    m2::Prog prog;
    mcvec<mcvec<long long>> streams;
    std::vector<unsigned char> text_like;
    for (size_t k = 0; k < starts.size(); ++k) {
      const uint64_t begin = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : n;
      ResetState();
      m2::Prog seg = m2::discover(data + begin, end - begin);
      uint64_t p = begin;
      for (m2::Region& r : seg) {
        const uint64_t length = r.length;
        // p never passes end, so the subtraction cannot wrap. The check must precede forward,
        // which is handed the region's bytes.
        if (length > end - p) fail("program longer than the segment");
        if (!m2::defined_kind(r.kind)) fail("unknown frame kind " + std::to_string(r.kind));
        mcvec<mcvec<long long>> got;
        m2::kind_of(r.kind).forward(*r.params, data + p, length, got);
        // Adjacent raw regions become one, even across a segment border: lengths 100 and 50 give
        // one region of 150 whose values continue the last stream. No stream is added, so
        // text_like gets no entry either.
        if (r.kind == 0 && !prog.empty() && prog.back().kind == 0) {
          if (got.size() != 1 || streams.empty()) fail("raw region streams");
          prog.back().length += length;
          streams.back().insert(streams.back().end(), got[0].begin(), got[0].end());
        } else {
          // The kind and the length are taken before the region is moved into the program.
          // text_like holds one flag per stream, in stream order, and Route receives both.
          const bool text = m2::text_like_kind(r.kind);
          prog.push_back(std::move(r));
          for (auto& s : got) {
            streams.push_back(std::move(s));
            text_like.push_back(text);
          }
        }
        p += length;
      }
      // Together with the length check above, this makes the regions tile the segment without gap
      // or overrun.
      if (p != end) fail("program does not cover the segment");
    }
    ResetState();
    bool all_raw = true;
    std::string kinds;
    for (const m2::Region& r : prog) {
      all_raw = all_raw && r.kind == 0;
      if (!kinds.empty()) kinds += "+";
      kinds += m2::kind_name(r.kind);
    }
    // Filled before the all-raw exit, so a caller also learns the kinds of a declined input.
    if (report) {
      report->kinds = kinds;
      report->all_raw = all_raw;
      report->streams = streams.size();
    }
    // Raw regions alone give no block, and an empty program counts as all raw. Nothing has been
    // appended yet.
    if (all_raw) return false;

    mcvec<unsigned long long> costs;
    // Packing without routes yields the fallback block and also the costs on which Route works.
    const mcvec<unsigned char> payload = m2::pack2(prog, streams, nullptr, nullptr, &costs);
    // The decoder reads these two bytes as version 1 and a count of zero external blocks.
    std::vector<unsigned char> plain = {1, 0};
    plain.insert(plain.end(), payload.begin(), payload.end());
    if (report) {
      report->payload_bytes = payload.size();
      report->plain_bytes = plain.size();
    }
    ResetState();

    std::vector<unsigned char> routed;
    ExternalBlocks raw;
    if (options.try_bsc || options.try_qelcm || options.max_mode) {
      mcvec<tv::ExtRoute> routes;
      // When Route declines, `routed` stays empty and only the plain block is tried.
      if (Route(streams, costs, text_like, n, options, &routes))
        routed = RoutedBlock(prog, streams, routes, options, &raw, report);
      ResetState();
    }

    // Needs no initial values, as it is compared only after a decode reports success.
    mcvec<unsigned char> check = mcvec<unsigned char>::uninit(n);
    std::string error;
    // A routed block must be strictly smaller; on a tie the plain one is used. If its check fails,
    // control falls through to the plain block.
    if (!routed.empty() && routed.size() < plain.size()) {
      // The external blocks are decoded from their packed bytes, as an extraction will.
      const bool ok = detail::DecodeChecked(routed.data(), routed.size(), check.data(), n, nullptr, &error);
      if (report && !error.empty()) report->error = error;
      ResetState();
      if (ok && std::memcmp(check.data(), data, n) == 0) {
        out->insert(out->end(), routed.begin(), routed.end());
        return true;
      }
    }
    // Keeps a message of the routed check from being reported as the plain block's.
    error.clear();
    const bool ok = detail::DecodeChecked(plain.data(), plain.size(), check.data(), n, nullptr, &error);
    if (report && !error.empty()) report->error = error;
    ResetState();
    if (ok && std::memcmp(check.data(), data, n) == 0) {
      out->insert(out->end(), plain.begin(), plain.end());
      // The plain block has no external blocks, whatever the routed attempt counted.
      if (report) report->bsc_streams = report->qelcm_streams = 0;
      return true;
    }
    // Covers a decode that succeeds with different bytes, which leaves no message of its own.
    if (report && report->error.empty()) report->error = "check: the payload does not decode to the input";
  } catch (const std::exception& e) {
    if (report) report->error = e.what();
  } catch (...) {
  }
  ResetState();
  // Drops anything appended before an exception.
  out->resize(entry);
  return false;
}

}  // namespace mathcodec
}  // namespace vorn
