/*
 * Flattens a record layout and its planned segments into one byte vector, front to back, with
 * nothing patched afterwards. The layout's widths and maps go first, then each segment behind a
 * byte naming its kind. Lists are preceded by their counts, and the two local helpers append to
 * the same vector, so the order of the calls is itself the format.
 */
#include "mathcodec/regions/tuple_writer.h"

#include "mathcodec/columns/program_writer.h"

namespace m2 {

namespace {

// The map iterates in key order, so equal maps give equal bytes. The first key half and the value
// keep just their low eight bits, while the second half goes through uint32_t: -1 is passed on as
// 4294967295.
void put_pred(mcvec<unsigned char>& out, const std::map<std::pair<int32_t, int32_t>, int32_t>& pred) {
  put_uv(out, pred.size());
  for (const auto& [key, v] : pred) {
    out.push_back(static_cast<unsigned char>(key.first));
    put_uv(out, static_cast<uint32_t>(key.second));
    out.push_back(static_cast<unsigned char>(v));
  }
}

void put_stages(mcvec<unsigned char>& out, const mcvec<tv::TStage>& list) {
  put_uv(out, list.size());
  for (const tv::TStage& s : list) wr_stage(out, s);
}

}  // namespace

void wr_slot(mcvec<unsigned char>& out, const tv::Slot& s) {
  // Packs five fields into one byte; the masks stop a large value from spilling into its
  // neighbour's bits. Kind 2, align 1 and plus 1 give 2 + 8 + 64 = 74.
  out.push_back(static_cast<unsigned char>((s.kind & 7) | (s.align & 3) << 3 | (s.zero_pad & 1) << 5 |
                                           (s.plus & 1) << 6 | (s.lead0 & 1) << 7));
  // Bits 3 to 6 announce which of the four optional values follow, in that order, and a zero value
  // is left out. Width 8 with dec 2 sets 16 + 32, then writes 8 and 2.
  out.push_back(static_cast<unsigned char>((s.nz != 0) | (s.exc != 0) << 1 | (s.bits == 64) << 2 | (s.style != 0) << 3 |
                                           (s.width != 0) << 4 | (s.dec != 0) << 5 | (s.min_dec != 0) << 6));
  if (s.style) out.push_back(static_cast<unsigned char>(s.style));
  if (s.width) put_uv(out, static_cast<uint32_t>(s.width));
  if (s.dec) put_uv(out, static_cast<uint32_t>(s.dec));
  if (s.min_dec) put_uv(out, static_cast<uint32_t>(s.min_dec));
  if (s.kind == 2) {
    out.push_back(static_cast<unsigned char>(s.tok_mode));
    return;
  }
  out.push_back(0);
  put_stages(out, s.stages);
}

mcvec<unsigned char> write_tuple_body(const FTu& layout, const mcvec<DSeg>& segments) {
  mcvec<unsigned char> out = {static_cast<unsigned char>(layout.tag_width),
                              static_cast<unsigned char>(layout.len_width),
                              static_cast<unsigned char>(layout.big_endian)};
  put_uv(out, layout.rec_align);
  put_uv(out, layout.tag_ext.size());
  // Tags go out with no length of their own, so their size must be known by other means when
  // reading.
  for (const auto& [tag, ext] : layout.tag_ext) {
    out.insert(out.end(), tag.begin(), tag.end());
    out.push_back(static_cast<unsigned char>(ext));
  }
  put_pred(out, layout.hdr_pred);
  put_pred(out, layout.ext_pred);
  put_uv(out, segments.size());
  for (const DSeg& seg : segments) {
    if (seg.kind == 0) {
      out.push_back(0);
      put_uv(out, seg.width);
      put_uv(out, seg.tiles.size());
      for (size_t i = 0; i < seg.tiles.size(); ++i) {
        put_uv(out, seg.tiles[i].offset);
        out.push_back(static_cast<unsigned char>(seg.tiles[i].size));
        out.push_back(static_cast<unsigned char>(seg.tiles[i].type));
        // The stage lists run parallel to the tiles: stages needs at least as many lists as there
        // are tiles, as no check is made here.
        put_stages(out, seg.stages[i]);
      }
    } else if (seg.kind == 1) {
      out.push_back(1);
      put_uv(out, seg.width);
      put_uv(out, seg.char_fields.size());
      for (size_t i = 0; i < seg.char_fields.size(); ++i) {
        put_uv(out, seg.char_fields[i].first);
        put_uv(out, seg.char_fields[i].second);
        wr_slot(out, seg.slots[i]);
      }
    } else {
      out.push_back(2);
      put_uv(out, seg.parts.size());
      for (const tv::Part& p : seg.parts) {
        if (p.lit) {
          out.push_back(0);
          put_uv(out, p.text.size());
          out.insert(out.end(), p.text.begin(), p.text.end());
        } else {
          out.push_back(1);
          wr_slot(out, p.slot);
        }
      }
    }
  }
  return out;
}

}  // namespace m2
