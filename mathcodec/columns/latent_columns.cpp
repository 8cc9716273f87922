// Latent columns: per-row columns of a class that are never printed, kept for the keys of other
// columns. Integer and real latents are decoded from runs of values; every run is checked
// against the row count before a row is written, and nothing is sized by a count from the
// streams. Decimal-float latents are rebuilt from a slot of their class decoded before them.
#include "mathcodec/columns/column_decoder.h"
#include "mathcodec/columns/decfloat_latent.h"
#include "mathcodec/columns/text_program.h"
#include "mathcodec/engine/decode_bounds.h"

namespace tv {

namespace {

size_t idx(int32_t w) { return static_cast<size_t>(static_cast<uint32_t>(w)); }

}  // namespace

void Decoder::setup(const Frame& f) {
  const size_t nc = f.classes.size();
  frame = &f;
  cols.assign(nc, {});
  raw.assign(nc, {});
  tapped.assign(nc, {});
  toks.assign(nc, {});
  nzs.assign(nc, {});
  lat_cols.assign(nc, {});
  lat_reals.assign(nc, {});
  row_line.assign(nc, {});
  line_row.assign(nc, {});
  for (size_t c = 0; c < nc; ++c) {
    const size_t ns = f.classes[c].slot_parts.size(), nl = f.classes[c].lat_kind.size();
    cols[c].resize(ns);
    raw[c].resize(ns);
    tapped[c].resize(ns);
    toks[c].resize(ns);
    nzs[c].resize(ns);
    lat_cols[c].resize(nl);
    lat_reals[c].resize(nl);
  }
}

void Decoder::decode_latent(int cls, int lat, uint64_t rows) {
  charge_work(rows);
  const Cls& c = frame->classes[idx(cls)];
  const int32_t kind = c.lat_kind[idx(lat)];
  const Src::Name name(*src, "lat.", lat);
  if (kind == 2) {
    const LatPar& p = c.lat_par[idx(lat)];
    lat_reals[idx(cls)][idx(lat)] = decfloat_decode(cols[idx(cls)][idx(p.p0)], p, rows, *src);
    return;
  }
  const Col len = src->get("len");
  const Col val = src->get(kind == 0 ? "val" : "q");
  Col ints;
  mcvec<unsigned long long> reals;
  if (kind == 0)
    ints.assign(rows, 0);
  else
    reals.assign(rows, 0);
  uint64_t p = 0;
  for (size_t j = 0; j < len.size(); ++j) {
    // A real run needs its value even when empty; an int run only when it covers rows.
    if (kind != 0 && j >= val.size()) mcvec<int>::out_of_range();
    if (len[j] <= 0) continue;
    const uint64_t n = static_cast<uint64_t>(len[j]);
    if (n > rows - p) mcvec<int>::out_of_range();
    const long long v = val[j];
    for (uint64_t r = p; r < p + n; ++r) {
      if (kind == 0)
        ints[r] = v;
      else
        reals[r] = static_cast<unsigned long long>(v) << 20;
    }
    p += n;
  }
  if (kind == 0)
    lat_cols[idx(cls)][idx(lat)] = std::move(ints);
  else
    lat_reals[idx(cls)][idx(lat)] = std::move(reals);
}

}  // namespace tv
