/*
 * Codes a region as the text program of its re-lined copy. The forward pass does not store that
 * copy: unless cached streams are ready, it runs the transform again and codes the result with the
 * frame held in the parameters. The inverse decodes the copy and undoes the re-lining byte by
 * byte.
 */
#include "mathcodec/regions/nlmap.h"

#include <atomic>
#include <string>

#include "mathcodec/regions/markup_relining.h"

namespace m2 {

namespace {

// Atomic because a replacement may be set while another thread is in forward.
std::atomic<MarkupTransform> g_markup_transform{nullptr};

}  // namespace

void set_markup_transform(MarkupTransform fn) { g_markup_transform.store(fn); }

std::shared_ptr<FP> KindNlMap::read(Rd& rd, uint64_t length) const {
  auto p = std::make_shared<FN>();
  if (rd.end - rd.cur < 2) fail("truncated");
  p->subst = *rd.cur++;
  p->mode = *rd.cur++;
  p->tlen = rd.uv();
  // Re-lining adds at most one byte per input byte, so a copy never needs more than twice the
  // region's length; the check comes before the frame is parsed with tlen.
  if (p->mode > 1 || p->tlen > 2 * length + 16) fail("nlmap: bad transform");
  p->frame = tv::parse_body(rd, p->tlen);
  return p;
}

void KindNlMap::write(const FP&, mcvec<unsigned char>&) const {
  fail("nlmap programs are written by discovery (the body bytes are kept in the region)");
}

void KindNlMap::forward(const FP& params, const unsigned char* data, uint64_t n,
                        mcvec<mcvec<long long>>& streams) const {
  if (take_cached_text_streams(streams)) return;
  if (!g_hints) fail("nlmap forward needs the discovery's hints");
  const FN& p = static_cast<const FN&>(params);
  const MarkupTransform given = g_markup_transform.load();
  const MarkupTransform transform = given ? given : &dtx::markup_transform;
  mcvec<unsigned char> copy;
  int subst = 0, mode = 0;
  // The frame was made for one particular copy, so any difference in these values must stop the
  // coding.
  if (!transform(data, n, copy, subst, mode) || subst != p.subst || mode != p.mode ||
      copy.size() != p.tlen)
    fail("nlmap: the transform does not reproduce");
  tv::Streams got = tv::forward_frame(p.frame, *g_hints, copy.data(), copy.size());
  for (auto& s : got) streams.push_back(std::move(s));
}

void KindNlMap::inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t n) const {
  const FN& p = static_cast<const FN&>(params);
  mcvec<unsigned char> text;
  tv::decode_frame(p.frame, src, text);
  if (text.size() != p.tlen)
    fail("nlmap region decoded to " + std::to_string(text.size()) + " bytes, expected " + std::to_string(p.tlen));
  uint64_t at = 0;
  for (unsigned char b : text) {
    // Tests the decoded byte before substitution, so line feeds restored from subst are kept.
    if (p.mode == 1 && b == '\n') continue;
    if (at >= n) fail("nlmap: output overrun");
    out[at++] = b == p.subst ? '\n' : b;
  }
  if (at != n) fail("nlmap: output length mismatch");
}

const KindNlMap K_NLMAP(10, "nlmap");

}  // namespace m2
