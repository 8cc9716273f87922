/*
 * Turns columns of text tokens into streams of numbers and rebuilds the tokens from them. On the
 * encoding side the plain modes write their streams directly, while the dictionary mode can first
 * strip space padding and then code each distinct text once. The decoder reverses either form into
 * one byte buffer with a start and length per row. Both sides must agree on the order of the
 * streams, on the context map and on when lengths are left out.
 */
#include "mathcodec/columns/token_columns.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "mathcodec/columns/column_decoder.h"
#include "mathcodec/engine/decode_bounds.h"

namespace tv {

namespace {

void push_bytes(Col& out, std::string_view s) {
  for (unsigned char b : s) out.push_back(b);
}

// Tokens of such a slot have no length stream, so each must be exactly `width` bytes long. The
// decoder derives the same condition for itself, and the two must change together.
bool fixed_width(const Slot& s) { return s.align == 2 && s.width != 0; }

}  // namespace

void emit_tokens(const Slot& s, const mcvec<std::string>& toks, Streams& out) {
  if (s.tok_mode == 1) {
    // The views point into `toks`, which must stay unchanged until the pool has been written.
    mcvec<std::string_view> sorted;
    for (const std::string& t : toks) sorted.push_back(t);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    Col pbytes, plen, idx;
    for (std::string_view t : sorted) {
      push_bytes(pbytes, t);
      plen.push_back(static_cast<long long>(t.size()));
    }
    // Each token is in the pool, so the lower bound is its exact position. Tokens b, a, b give the
    // pool "ab", lengths 1, 1 and positions 1, 0, 1.
    for (const std::string& t : toks)
      idx.push_back(std::lower_bound(sorted.begin(), sorted.end(), std::string_view(t)) - sorted.begin());
    out.push_back(std::move(pbytes));
    if (!fixed_width(s)) out.push_back(std::move(plen));
    out.push_back(std::move(idx));
    return;
  }
  Col bytes, len;
  for (const std::string& t : toks) {
    push_bytes(bytes, t);
    // The line feed is the only mark of a token's end in mode 2, so a token must not contain one.
    if (s.tok_mode == 2) bytes.push_back('\n');
    len.push_back(static_cast<long long>(t.size()));
  }
  out.push_back(std::move(bytes));
  if (s.tok_mode != 2 && !fixed_width(s)) out.push_back(std::move(len));
}

void split_pads(const mcvec<std::string>& rows, mcvec<std::string>& stripped, Col& pads) {
  stripped.clear();
  pads.clear();
  for (const std::string& s : rows) {
    const size_t L = s.size();
    size_t lead = 0;
    while (lead < L && lead < 7 && s[lead] == ' ') ++lead;
    // Trailing spaces are counted only beyond the leading ones, so no space is counted twice in a
    // blank row. Ten spaces give lead 7, trail 3, an empty text and code 59.
    size_t trail = 0;
    while (trail < 7 && L - trail > lead && s[L - trail - 1] == ' ') ++trail;
    stripped.push_back(s.substr(lead, L - lead - trail));
    pads.push_back(static_cast<long long>(lead * 8 + trail));
  }
}

// Rows "ab", "c", "ab" give the index 0, 0, 1 and the entry numbers 0, 1, 0. A row must not
// contain the separator byte, which would end its entry early when read back.
void dict1_forward(const Slot& s, const mcvec<std::string>& rows, Streams& out, Col* entries) {
  // The keys are views of `rows`, so the strings must outlive the dictionary.
  std::unordered_map<std::string_view, long long> dict;
  Col index;
  index.reserve(rows.size());
  Streams ctx(static_cast<size_t>(s.tok_ctx));
  for (const std::string& r : rows) {
    auto it = dict.find(r);
    if (it != dict.end()) {
      index.push_back(it->second + 1);
      if (entries) entries->push_back(it->second);
      continue;
    }
    const long long e = static_cast<long long>(dict.size());
    dict.emplace(r, e);
    index.push_back(0);
    if (entries) entries->push_back(e);
    // The previous byte picks the stream of the next one, with 256 standing for the start. For
    // "ab", a goes to the start's stream, b to the stream of a, and the separator to the stream of
    // b; an empty row writes just the separator.
    size_t prev = 256;
    for (unsigned char b : r) {
      ctx[static_cast<size_t>(s.ctx_map[prev])].push_back(b);
      prev = b;
    }
    ctx[static_cast<size_t>(s.ctx_map[prev])].push_back(s.tok_sep);
  }
  // The index comes first and the contexts follow by number, which is the numbering the decoder
  // uses to fetch them as c0, c1 and so on.
  out.push_back(std::move(index));
  for (auto& c : ctx) out.push_back(std::move(c));
}

// Afterwards row r is the `len[r]` bytes of `t.bytes` from `start[r]`. Modes 0 to 2 fetch their
// streams here, whereas mode 3 needs its index column already decoded in `idx`; `out` and `pad`
// matter to mode 3 alone.
void Decoder::decode_token(const Slot& s, uint64_t n, TokCol& t, const Col* idx, Col* out, const Col* pad) {
  charge_work(n);
  t.start.resize(n, 0);
  t.len.resize(n, 0);
  // Zero means that the tokens vary in length and a length stream has to be read.
  const uint64_t w = s.align == 2 && s.width > 0 ? static_cast<uint64_t>(s.width) : 0;
  auto low_bytes = [](const Col& c) {
    mcvec<unsigned char> b = mcvec<unsigned char>::uninit(c.size());
    for (size_t i = 0; i < c.size(); ++i) b[i] = static_cast<unsigned char>(c[i]);
    return b;
  };
  switch (s.tok_mode) {
    case 0: {
      t.bytes = low_bytes(src->get("bytes"));
      if (w == 0) {
        const Col len = src->get("len");
        uint32_t at = 0;
        for (size_t r = 0; r < n; ++r) {
          t.len[r] = static_cast<uint32_t>(len[r]);
          t.start[r] = at;
          at += t.len[r];
        }
      } else {
        // Fixed-width tokens lie back to back: with width 4, row 3 starts at byte 12.
        for (size_t r = 0; r < n; ++r) {
          t.start[r] = static_cast<uint32_t>(r * w);
          t.len[r] = static_cast<uint32_t>(w);
        }
      }
      break;
    }
    case 1: {
      mcvec<unsigned char> pool = low_bytes(src->get("pbytes"));
      mcvec<uint32_t> pstart, plen;
      if (w == 0) {
        const Col lens = src->get("plen");
        uint32_t at = 0;
        for (long long l : lens) {
          pstart.push_back(at);
          plen.push_back(static_cast<uint32_t>(l));
          at += static_cast<uint32_t>(l);
        }
      } else {
        for (uint64_t k = 0; k < pool.size() / w; ++k) {
          pstart.push_back(static_cast<uint32_t>(k * w));
          plen.push_back(static_cast<uint32_t>(w));
        }
      }
      const Col ix = src->get("idx");
      t.bytes = std::move(pool);
      // Rows with the same position share one span of the pool, so no token bytes are copied per
      // row.
      for (size_t r = 0; r < n; ++r) {
        const uint64_t p = static_cast<uint64_t>(ix[r]);
        t.start[r] = pstart[p];
        t.len[r] = plen[p];
      }
      break;
    }
    case 2: {
      t.bytes = low_bytes(src->get("bytes"));
      uint64_t pos = 0;
      // The bytes "a", LF, LF, "b", LF give starts 0, 2, 3 and lengths 1, 0, 1. Once the bytes run
      // out, further rows get length 0.
      for (size_t r = 0; r < n; ++r) {
        uint64_t end = pos;
        while (end < t.bytes.size() && t.bytes[end] != '\n') ++end;
        t.start[r] = static_cast<uint32_t>(pos);
        t.len[r] = static_cast<uint32_t>(end > pos ? end - pos : 0);
        pos = (end > pos ? end : pos) + 1;
      }
      break;
    }
    case 3: {
      if (!idx) fail("token mode 3 without its index");
      if (idx->size() != n) fail("token index count");
      // Each 0 in the index introduces one entry, so the zeros tell how many entries the context
      // streams hold.
      uint64_t new_entries = 0;
      for (long long v : *idx) new_entries += v == 0;
      mcvec<mcvec<unsigned char>> ctx;
      uint64_t total = 0;
      for (int32_t i = 0; i < s.tok_ctx; ++i) {
        const std::string name = "c" + std::to_string(i);
        ctx.push_back(src->get_bytes(name.c_str()));
        total += ctx.back().size();
      }
      // One read position per context, kept from entry to entry because the entries are
      // interleaved across the streams.
      mcvec<size_t> pos(ctx.size());
      mcvec<uint32_t> estart, elen;
      mcvec<unsigned char> bytes;
      bytes.reserve(total + 16);
      for (uint64_t e = 0; e < new_entries; ++e) {
        const size_t at = bytes.size();
        size_t c = static_cast<size_t>(s.ctx_map[256]);
        // Follows the encoder's walk: each byte read selects the stream of the next, until the
        // separator. Every turn consumes a stream byte or fails, so the loop ends.
        for (;;) {
          if (pos[c] >= ctx[c].size()) fail("token dictionary truncated");
          const unsigned char b = ctx[c][pos[c]++];
          if (b == s.tok_sep) break;
          bytes.push_back(b);
          c = static_cast<size_t>(s.ctx_map[b]);
        }
        estart.push_back(static_cast<uint32_t>(at));
        elen.push_back(static_cast<uint32_t>(bytes.size() - at));
      }
      uint64_t introduced = 0;
      mcvec<uint64_t> entry(n);
      // A row may refer only to an entry introduced before it. After two zeros, index 2 means
      // entry 1, while index 3 fails.
      for (size_t r = 0; r < n; ++r) {
        const long long v = (*idx)[r];
        if (v == 0) {
          entry[r] = introduced++;
        } else if (v >= 1 && static_cast<uint64_t>(v) - 1 < introduced) {
          entry[r] = static_cast<uint64_t>(v) - 1;
        } else {
          fail("bad token index");
        }
        t.start[r] = estart[entry[r]];
        t.len[r] = elen[entry[r]];
        if (out) out->push_back(static_cast<long long>(entry[r]));
      }
      if (!pad) {
        t.bytes = std::move(bytes);
        break;
      }
      // Every padded row owns its copy: the total is bounded by the bytes the region may hold.
      mcvec<unsigned char> padded;
      for (size_t r = 0; r < n; ++r) {
        // Code 19 means 2 spaces in front and 3 behind. A negative code turns into a huge unsigned
        // value and fails the range check too.
        const uint64_t p = static_cast<uint64_t>((*pad)[r]);
        if (p > 63) fail("bad token pad");
        const uint64_t len = p / 8 + elen[entry[r]] + p % 8;
        // The running total is checked before the row's bytes are appended, so the buffer does not
        // grow past the limit first.
        token_bytes += len;
        if (token_bytes > byte_limit) fail("token past the region");
        const size_t at = padded.size();
        padded.insert(padded.end(), p / 8, ' ');
        const unsigned char* from = bytes.data() + estart[entry[r]];
        padded.insert(padded.end(), from, from + elen[entry[r]]);
        padded.insert(padded.end(), p % 8, ' ');
        t.start[r] = static_cast<uint32_t>(at);
        t.len[r] = static_cast<uint32_t>(len);
      }
      t.bytes = std::move(padded);
      break;
    }
    default:
      fail("bad token mode");
  }
}

}  // namespace tv
