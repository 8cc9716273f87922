// Reading a mathcodec block: the outer layer with its external blocks, the MC2 payload, the MCP2
// program, and the regions rebuilt from the streams.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/codec.h"
#include "mathcodec/engine/decode_bounds.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/engine/stream_source.h"

namespace vorn {
namespace mathcodec {
namespace {

constexpr uint64_t kMiB = 0x100000;
constexpr uint64_t kWorkPerByte = 64;
constexpr uint64_t kWorkBase = uint64_t{1} << 26;

uint64_t external_cap(uint64_t n) { return 16 * n + kMiB; }

// The row operations a block of n bytes may cost: streams, stages, keys and expressions. The
// blocks the encoder writes stay far below it.
uint64_t work_bound(uint64_t n) { return kWorkPerByte * n + kWorkBase; }

// The decoder's own per-thread engine state: a decode run inside the encoder (its final check)
// leaves the encoder's scratch objects and stage settings as they were.
class DecoderState {
 public:
  DecoderState() : list_(g_mc_tls_list) {
    std::memcpy(spec_, tv::g_prev_spec, sizeof spec_);
    g_mc_tls_list = nullptr;
    Clear();
  }
  ~DecoderState() {
    Clear();
    g_mc_tls_list = list_;
    std::memcpy(tv::g_prev_spec, spec_, sizeof spec_);
  }

 private:
  static void Clear() {
    while (McTlsNode* node = g_mc_tls_list) {
      g_mc_tls_list = node->next;
      node->deleter(node->owner);
      delete node;
    }
    static const long long kSpec[4] = {0, 1, 0, 1};
    std::memcpy(tv::g_prev_spec, kSpec, sizeof kSpec);
  }
  McTlsNode* list_;
  long long spec_[4];
};

unsigned char next_byte(Rd& rd) {
  if (rd.cur == rd.end) fail("truncated");
  return *rd.cur++;
}

// False for a block that is no version-1 block; throws for every other problem.
bool DecodePayload(const unsigned char* packed, size_t size, unsigned char* out, size_t n, const ExternalBlocks* copies,
                   const std::atomic<bool>* cancel) {
  if (size < 2 || packed[0] != 1 || packed[1] > 2) return false;
  // The memory of the external blocks is declared apart (ReadExternal) and not counted here.
  DecodeBounds bounds(DecodeMemory(n), work_bound(n), cancel);
  Rd rd{packed + 2, packed + size};
  std::vector<unsigned char> decoded[2];
  const unsigned char* ext_data[2] = {};
  uint64_t ext_size[2] = {};
  int previous = -1;
  for (int b = 0; b < packed[1]; ++b) {
    if (rd.end - rd.cur < 2) fail("truncated");
    const int slot = *rd.cur++;
    const int codec = *rd.cur++;
    if (slot > 1 || slot <= previous) fail("bad external block slot");
    previous = slot;
    if (codec != kCodecStore && codec != kCodecBsc && codec != kCodecQelcm) fail("bad external block codec");
    const uint64_t raw = rd.uv();
    const uint64_t stored = rd.uv();
    if (raw == 0 || raw > external_cap(n)) fail("bad external block size");
    if (stored > static_cast<uint64_t>(rd.end - rd.cur)) fail("bad external block size");
    if (copies) {
      const std::vector<unsigned char>& copy = slot == 0 ? copies->first : copies->second;
      if (copy.size() != raw) fail("external block size");
      ext_data[slot] = copy.data();
    } else {
      decoded[slot].assign(static_cast<size_t>(raw), 0);
      const Codec* decoder = DecoderFor(static_cast<uint8_t>(codec));
      if (!decoder || !decoder->Decode(rd.cur, static_cast<size_t>(stored), decoded[slot].data(),
                                       static_cast<size_t>(raw), nullptr))
        fail("damaged external block");
      ext_data[slot] = decoded[slot].data();
    }
    ext_size[slot] = raw;
    rd.cur += stored;
  }

  const uint64_t rest = static_cast<uint64_t>(rd.end - rd.cur);
  mcvec<unsigned char> buf(rd.cur, rd.end);
  buf.resize(buf.size() + 64, 0);  // the bit readers may load whole words near the end
  if (rest < 4 || std::memcmp(buf.data(), "MC2\0", 4) != 0) fail("not an MC2 container");
  Rd pr{buf.data() + 4, buf.data() + rest};
  if (pr.uv() != n) fail("length mismatch");
  const uint64_t p = pr.uv();
  if (p > static_cast<uint64_t>(pr.end - pr.cur)) fail("truncated program");

  m2::Prog prog;
  {
    Rd g{pr.cur, pr.cur + p};
    if (p < 4 || std::memcmp(g.cur, "MCP2", 4) != 0) fail("bad MC2 program magic");
    g.cur += 4;
    const uint64_t count = g.uv();
    for (uint64_t i = 0; i < count; ++i) {
      m2::Region r;
      r.length = g.uv();
      r.kind = next_byte(g);
      const m2::Kind& kind = m2::kind_of(r.kind);
      const unsigned char* body = g.cur;
      r.params = kind.read(g, r.length);
      if (m2::keeps_body(r.kind)) r.body.assign(body, g.cur);
      prog.push_back(std::move(r));
    }
    pr.cur += p;
  }
  uint64_t covered = 0;
  for (const m2::Region& r : prog) {
    if (r.length > n - covered) fail("program longer than the block");
    covered += r.length;
  }
  if (covered != n) fail("program length mismatch");

  const uint64_t a = pr.uv();
  const uint64_t b = pr.uv();
  const uint64_t remaining = static_cast<uint64_t>(pr.end - pr.cur);
  if (a > remaining || b > remaining - a) fail("truncated streams");
  tv::Src::Sections s;
  s.a = pr.cur;
  s.a_size = a;
  s.b = pr.cur + a;
  s.b_size = b;
  s.c = s.b + b;
  s.c_size = remaining - a - b;
  s.buffer_end = buf.data() + buf.size();
  s.budget = 8 * static_cast<uint64_t>(n) + kMiB;
  for (int i = 0; i < 2; ++i) {
    s.ext_data[i] = ext_data[i];
    s.ext_size[i] = ext_size[i];
  }
  tv::Src src(s);
  uint64_t at = 0;
  for (const m2::Region& r : prog) {
    charge_work(0);  // reads the cancel flag
    m2::kind_of(r.kind).inverse(*r.params, src, out + at, r.length);
    at += r.length;
  }
  src.check_end();
  if (!src.ext_done()) fail("external blocks not read to their ends");
  return true;
}

}  // namespace

bool Decode(const unsigned char* packed, size_t size, unsigned char* out, size_t n, const std::atomic<bool>* cancel) {
  try {
    DecoderState state;
    return DecodePayload(packed, size, out, n, nullptr, cancel);
  } catch (...) {
    return false;
  }
}

namespace detail {
bool DecodeChecked(const unsigned char* packed, size_t size, unsigned char* out, size_t n, const ExternalBlocks* ext,
                   std::string* error) {
  try {
    DecoderState state;
    return DecodePayload(packed, size, out, n, ext, nullptr);
  } catch (const std::exception& e) {
    if (error) *error = std::string("check: ") + e.what();
    return false;
  } catch (...) {
    return false;
  }
}
}  // namespace detail

std::pair<bool, uint64_t> ReadExternal(const unsigned char* head, size_t count, uint64_t n) {
  if (count < 4 || head[1] == 0) return {false, 0};
  size_t pos = 4;
  auto tolerant_uv = [&] {
    uint64_t v = 0;
    for (int i = 0; i < 10 && pos < count; ++i) {
      const unsigned char b = head[pos++];
      v |= static_cast<uint64_t>(b & 0x7F) << std::min(63, 7 * i);
      if (b < 0x80) break;
    }
    return v;
  };
  const uint64_t raw = tolerant_uv();
  tolerant_uv();
  const uint64_t cap = external_cap(n);
  const uint64_t capped = std::min(cap, raw);
  const bool two = head[1] >= 2;
  uint64_t qelcm_size;
  unsigned char record[2] = {6, 0};
  if (head[3] == kCodecQelcm) {
    qelcm_size = capped;
    if (pos + 2 <= count) {
      record[0] = head[pos];
      record[1] = head[pos + 1];
    }
  } else {
    if (!two) return {false, 0};
    qelcm_size = cap;
  }
  // Both blocks are held at once: the first at its stated size, the second (whose size lies
  // beyond the head) at the largest the format allows.
  uint64_t extra = capped + (two ? cap : 0);
  const Codec* qelcm = DecoderFor(kCodecQelcm);
  if (qelcm) extra += qelcm->DecodeMemory(record, 2, qelcm_size);
  return {true, extra};
}

// Discovery of a text of very short lines holds about 64 bytes a byte of it (its line tables,
// parsed rows, columns and trial copies); the decoder's own vectors stay within DecodeMemory,
// which DecodePayload enforces.
uint64_t EncodeMemory(uint64_t n) { return 64 * n + 64 * kMiB; }
uint64_t DecodeMemory(uint64_t n) { return 12 * n + 32 * kMiB; }

}  // namespace mathcodec
}  // namespace vorn
