/*
 * Connects the text region kind to the frame parser, encoder and decoder. Encoding prefers streams
 * already cached on this thread and computes them from the hints otherwise. Decoding rebuilds the
 * whole text before handing it over.
 */
#include <algorithm>
#include <string>

#include "mathcodec/regions/text.h"

namespace tv {

mcvec<const Link*> last_links(const Frame& f) {
  mcvec<const Link*> out(f.classes.size(), nullptr);
  // Later links overwrite earlier ones: links for classes 1, 0, 1 leave the third at 1. The
  // pointers refer into `f.links`, so the frame must outlive them.
  for (const Link& l : f.links)
    if (l.cls >= 0 && static_cast<size_t>(l.cls) < out.size()) out[static_cast<size_t>(l.cls)] = &l;
  return out;
}

}  // namespace tv

namespace m2 {

namespace {

MC_TLS mcvec<mcvec<long long>>* g_text_streams_p = nullptr;

}  // namespace

mcvec<mcvec<long long>>& text_stream_cache() { return mc_tls_obj(g_text_streams_p); }

bool take_cached_text_streams(mcvec<mcvec<long long>>& streams) {
  if (!g_text_streams_ready) return false;
  mcvec<mcvec<long long>>& cache = text_stream_cache();
  for (auto& s : cache) streams.push_back(std::move(s));
  // Moving leaves emptied elements behind; they must go before the cache is filled again.
  cache.clear();
  g_text_streams_ready = false;
  return true;
}

std::shared_ptr<FP> KindText::read(Rd& rd, uint64_t length) const {
  auto t = std::make_shared<FT>();
  t->frame = tv::parse_body(rd, length);
  return t;
}

void KindText::write(const FP&, mcvec<unsigned char>&) const { fail("text: bodies are written by discovery"); }

void KindText::forward(const FP& params, const unsigned char* data, uint64_t n,
                       mcvec<mcvec<long long>>& streams) const {
  // Taken without a look at `params` or `data`, so the cache must hold this region's streams.
  if (take_cached_text_streams(streams)) return;
  if (!g_hints) fail("text forward needs the discovery's hints");
  tv::Streams got = tv::forward_frame(static_cast<const FT&>(params).frame, *g_hints, data, n);
  for (auto& s : got) streams.push_back(std::move(s));
}

void KindText::inverse(const FP& params, tv::Src& src, unsigned char* out, uint64_t n) const {
  mcvec<unsigned char> text;
  tv::decode_frame(static_cast<const FT&>(params).frame, src, text);
  // Checked before the copy, since `out` is only meant to receive `n` bytes.
  if (text.size() != n)
    fail("text region decoded to " + std::to_string(text.size()) + " bytes, expected " + std::to_string(n));
  std::copy(text.begin(), text.end(), out);
}

const KindText K_TEXT(8, "text");

}  // namespace m2
