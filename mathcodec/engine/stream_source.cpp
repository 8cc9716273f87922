/*
 * Decodes the streams of a packed block in the order they were written. Each read takes a mode and
 * plan from the header bits, then fills its values from the header, the eight rANS states, the raw
 * bits or an external block. All streams share the same cursors and states, so skipping or
 * reordering a read would misplace every later one. Plans already decoded are kept most recent
 * first, so a later stream can name one by a short index. In bounded reading, counts are charged
 * to a budget before values are allocated, and the section ends are tested after each stream.
 */
#include "mathcodec/engine/stream_source.h"

#include <algorithm>
#include <cstring>

#include "core/invariant.h"
#include "mathcodec/engine/decode_bounds.h"
#include "mathcodec/engine/ext_forms.h"

namespace tv {

namespace {
// The bytes are widened before the shift because a byte of 128 or more shifted by 24 would not fit
// a signed int.
uint32_t load_be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
}  // namespace

Src::Src(const unsigned char* a, const unsigned char* b, const unsigned char* c) {
  hdr.data = a;
  raw.data = c;
  for (int i = 0; i < 8; ++i) states[i] = load_be32(b + 4 * i);
  rans_pos = b + 32;
}

Src::Src(const Sections& s) {
  if (s.b_size < 32) fail("truncated rANS states");
  for (int i = 0; i < 8; ++i) {
    states[i] = load_be32(s.b + 4 * i);
    // rans_run relies on states from 2^23 to 2^31 - 1: its bound of two input bytes a value holds
    // only from such a start.
    if (states[i] < 0x800000u || states[i] > 0x7FFFFFFFu) fail("bad rANS state");
  }
  rans_pos = s.b + 32;
  rans_end = s.b + s.b_size;
  hdr.data = s.a;
  // The reader may load up to the end of the buffer, past its own section; hdr_limit, counted in
  // bits, is what lets check_end notice that a stream ran into the next section.
  hdr.avail = static_cast<uint64_t>(s.buffer_end - s.a);
  hdr_limit = 8 * s.a_size;
  raw.data = s.c;
  raw.avail = static_cast<uint64_t>(s.buffer_end - s.c);
  raw_limit = 8 * s.c_size;
  budget = s.budget;
  for (int i = 0; i < 2; ++i) {
    ext_data[i] = s.ext_data[i];
    ext_size[i] = s.ext_size[i];
  }
}

void Src::remember(RecPlan p) {
  plans.insert(plans.begin(), std::move(p));
  // The list is cut back to 16 as soon as it holds 17, dropping the plan unused for longest.
  if (plans.size() == 17) plans.pop_back();
}

void Src::charge(uint64_t count) {
  // used never passes budget here, so the subtraction cannot wrap, whereas adding count to used
  // could. A constant stream costs the same few bits for any length, so this limit is what bounds
  // its allocation.
  if (count > budget || count > budget - used) fail("stream longer than the block allows");
  used += count;
  charge_work(count);
}

void Src::check_end() const {
  if (hdr.damaged || raw.damaged || hdr.pos > hdr_limit || raw.pos > raw_limit ||
      (rans_end && rans_pos > rans_end))
    fail("damaged streams");
}

// Gives each symbol as many consecutive entries as its frequency, so the low log bits of a state
// pick the symbol directly. Frequencies 3 and 1 with log 2 give entries 0 to 2 to symbol 0 with
// offsets 0 to 2, and entry 3 to symbol 1. The sum must be exactly 2^log, or entries would stay
// uninitialised or be written past the end.
std::shared_ptr<mcvec<unsigned long long>> decode_table(const mcvec<unsigned int>& freqs, int log) {
  const uint64_t size = uint64_t{1} << log;
  auto t = std::make_shared<mcvec<unsigned long long>>(mcvec<unsigned long long>::uninit(size));
  unsigned long long* e = t->data();
  uint64_t c = 0;
  for (uint64_t s = 0; s < freqs.size(); ++s) {
    const uint64_t f = freqs.data()[s];
    if (f > size - c) fail("bad frequency table");
    // The frequency has 16 bits below the symbol. With log 16 it still fits, because a symbol
    // table has at least two values of frequency 1 or more, leaving at most 65535 for one.
    const unsigned long long head = s << 32 | f << 16;
    for (uint64_t j = 0; j < f; ++j) e[c + j] = head | j;
    c += f;
  }
  if (c != size) fail("bad frequency table");
  return t;
}

// Value i comes from state i mod 8, starting at state 0 for every stream. With n = 10, one chunk
// of eight is decoded, then states 0 and 1 give the last two. The states and the byte position are
// worked on as local copies and stored back for the next stream.
template <class Emit>
void Src::rans_run(uint64_t n, const unsigned long long* table, int log, Emit&& emit) {
  uint32_t x[8];
  std::memcpy(x, states, sizeof x);
  const uint32_t mask = (1u << log) - 1;
  const unsigned char* p = rans_pos;
  const unsigned char* end = rans_end;
  auto step = [&](unsigned j, bool checked) {
    uint32_t s = x[j];
    const uint64_t e = table[s & mask];
    s = static_cast<uint32_t>((e >> 16) & 0xFFFF) * (s >> log) + static_cast<uint32_t>(e & 0xFFFF);
    // A state of at least 2^23 shifted by at most 16 leaves at least 128, and two bytes bring that
    // back to 2^23.
    while (s < (1u << 23)) {
      if (checked && end && p >= end) fail("rANS overrun");
      s = s << 8 | *p++;
    }
    x[j] = s;
    return static_cast<uint32_t>(e >> 32);
  };
  uint64_t i = 0;
  while (n - i >= 8) {
    const uint64_t chunk = std::min<uint64_t>(4096, (n - i) & ~7ull);
    // A value takes at most two bytes, so a chunk with room for that needs no end tests.
    const bool safe = !end || static_cast<uint64_t>(end - p) >= 2 * chunk;
    if (safe) {
      for (uint64_t k = 0; k < chunk; k += 8)
        for (unsigned j = 0; j < 8; ++j) emit(i + k + j, step(j, false));
    } else {
      for (uint64_t k = 0; k < chunk; k += 8)
        for (unsigned j = 0; j < 8; ++j) emit(i + k + j, step(j, true));
    }
    i += chunk;
  }
  for (; i < n; ++i) emit(i, step(static_cast<unsigned>(i & 7), true));
  std::memcpy(states, x, sizeof x);
  rans_pos = p;
}

// For bytes, the bits above the low eight are gathered over the whole run and tested once
// afterwards, which keeps a branch out of the loop. Negative values set those bits too.
template <class T>
void Src::decode_sym(T* out, uint64_t n, const unsigned long long* table, int log, const mcvec<long long>& alphabet) {
  const long long* alpha = alphabet.data();
  if constexpr (std::is_same_v<T, unsigned char>) {
    if (alphabet.size() > 65536) fail("bad sym table");
    uint64_t bad = 0;
    rans_run(n, table, log, [&](uint64_t i, uint32_t s) {
      AVELOR_ASSERT(s < alphabet.size());  // the table was built from as many frequencies as values
      const uint64_t v = static_cast<uint64_t>(alpha[s]);
      bad |= v >> 8;
      out[i] = static_cast<unsigned char>(v);
    });
    if (bad) fail("byte stream value out of range");
  } else {
    rans_run(n, table, log, [&](uint64_t i, uint32_t s) {
      AVELOR_ASSERT(s < alphabet.size());
      out[i] = alpha[s];
    });
  }
}

template <class T>
void Src::decode_bucket(T* out, uint64_t n, const unsigned long long* table, int lo) {
  rans_run(n, table, 12, [&](uint64_t i, uint32_t s) {
    const unsigned b = s + static_cast<unsigned>(lo);
    // Buckets up to 15 are the zigzag value itself; from 17 on, bucket b means 2^(b - 17) plus b -
    // 17 raw bits. Bucket 21 with raw bits worth 5 gives 16 + 5 = 21, which unzigzags to -11. The
    // raw bits are taken in value order, between rANS steps.
    uint64_t z = b <= 15 ? b : (1ull << (b - 17)) + raw.read(b - 17);
    const long long v = unzigzag(z);
    if constexpr (std::is_same_v<T, unsigned char>) {
      if (static_cast<uint64_t>(v) > 255) fail("byte stream value out of range");
    }
    out[i] = static_cast<T>(v);
  });
}

// The templates are defined in this source file, so the two element types other files may use are
// instantiated here.
template void Src::decode_sym<long long>(long long*, uint64_t, const unsigned long long*, int,
                                         const mcvec<long long>&);
template void Src::decode_sym<unsigned char>(unsigned char*, uint64_t, const unsigned long long*, int,
                                             const mcvec<long long>&);
template void Src::decode_bucket<long long>(long long*, uint64_t, const unsigned long long*, int);
template void Src::decode_bucket<unsigned char>(unsigned char*, uint64_t, const unsigned long long*, int);

namespace {
template <class T>
void put_value(T* out, uint64_t i, long long v) {
  if constexpr (std::is_same_v<T, unsigned char>) {
    // The cast turns a negative value into a huge one, so a single comparison covers both ends of
    // the range.
    if (static_cast<uint64_t>(v) > 255) fail("byte stream value out of range");
  }
  out[i] = static_cast<T>(v);
}
}  // namespace

// Each case charges its count before sizing the output. Modes 1, 2 and 3 leave their plan for mode
// 5 to reuse; the other modes leave none.
template <class T>
mcvec<T> Src::read_stream() {
  mcvec<T> out;
  const unsigned mode = static_cast<unsigned>(hdr.read(3));
  switch (mode) {
    case 0:
      break;
    case 6: {
      const unsigned slot = static_cast<unsigned>(hdr.read(1));
      const int form = static_cast<int>(hdr.read(3));
      if (form > 4) fail("bad external form");
      const int width = form >= 2 ? static_cast<int>(hdr.read(3)) + 1 : 1;
      const uint64_t n = hg_num(hdr);
      charge(n);
      if (hdr.damaged) fail("damaged streams");
      // Every form spends at least one byte a value: fail before allocating for more.
      if (n > ext_size[slot] - ext_pos[slot]) fail("external block too short");
      mcvec<long long> vals = mcvec<long long>::uninit(n);
      ext_read(ext_data[slot], ext_size[slot], &ext_pos[slot], form, width, n, vals.data());
      if constexpr (std::is_same_v<T, long long>) {
        out = std::move(vals);
      } else {
        out.resize_uninit(n);
        for (uint64_t i = 0; i < n; ++i) put_value(out.data(), i, vals.data()[i]);
      }
      break;
    }
    case 5: {
      const unsigned same = static_cast<unsigned>(hdr.read(1));
      uint64_t n = same ? 0 : hg_num(hdr);
      const uint64_t idx = hg_eg(hdr, 0);
      if (idx >= plans.size()) fail("bad shared plan");
      RecPlan p = std::move(plans[idx]);
      plans.erase(plans.begin() + static_cast<ptrdiff_t>(idx));
      // With the same bit set, no count was stored and the plan's last one applies. The new count
      // is saved in the plan, so a later reuse refers to the latest length.
      if (same) n = p.count;
      charge(n);
      p.count = n;
      // The plan moves to the front, which keeps recently used plans at the shortest indexes. The
      // copy shares the decode table and alphabet rather than duplicating them.
      plans.insert(plans.begin(), p);
      out.resize_uninit(n);
      if (p.mode == 1) {
        for (uint64_t i = 0; i < n; ++i) put_value(out.data(), i, p.value);
      } else if (p.mode == 2) {
        decode_sym(out.data(), n, p.table->data(), p.log, *p.alphabet);
      } else {
        decode_bucket(out.data(), n, p.table->data(), p.lo);
      }
      break;
    }
    default: {
      const uint64_t n = hg_num(hdr);
      charge(n);
      if (mode == 7) fail("bad stream mode");
      if (mode == 1) {
        const long long v = hg_snum(hdr);
        out.resize_uninit(n);
        for (uint64_t i = 0; i < n; ++i) put_value(out.data(), i, v);
        remember(RecPlan{1, v, n, 0, 0, nullptr, nullptr});
      } else if (mode == 2) {
        const unsigned c = static_cast<unsigned>(hdr.read(3));
        const uint64_t a = hg_num(hdr);
        // Each value has a frequency of at least 1, so an alphabet larger than 2^log could not
        // fill the table exactly. The limit also bounds the allocation below.
        if (a < 2 || c == 7 || a > (1ull << (c + 10))) fail("bad sym header");
        const int log = static_cast<int>(c) + 10;
        auto alphabet = std::make_shared<mcvec<long long>>(a);
        long long* al = alphabet->data();
        al[0] = hg_snum(hdr);
        const unsigned k = static_cast<unsigned>(hdr.read(4));
        for (uint64_t i = 1; i < a; ++i) {
          const uint64_t gap = k == 15 ? 0 : hg_eg(hdr, k);
          // Gaps are stored less one: a first value of 5 with gaps 0 and 2 gives 5, 6, 9. Order 15
          // means no gaps are stored and the values are consecutive. The sum is unsigned because
          // signed overflow would be undefined.
          al[i] = static_cast<long long>(static_cast<uint64_t>(al[i - 1]) + gap + 1);
        }
        mcvec<unsigned int> freqs;
        hg_table(hdr, a, freqs, log, 1);
        auto table = decode_table(freqs, log);
        out.resize_uninit(n);
        decode_sym(out.data(), n, table->data(), log, *alphabet);
        remember(RecPlan{2, 0, n, log, 0, std::move(table), std::move(alphabet)});
      } else if (mode == 3) {
        const int lo = static_cast<int>(hdr.read(7));
        const int hi = static_cast<int>(hdr.read(7));
        // Bucket 80 takes 63 raw bits, the most that a 64-bit value allows.
        if (hi < lo || hi > 80) fail("bad bucket header");
        mcvec<unsigned int> freqs;
        hg_table(hdr, static_cast<uint64_t>(hi - lo + 1), freqs, 12, 0);
        // Bucket 16 stands for no value.
        if (lo <= 16 && hi >= 16 && freqs[static_cast<size_t>(16 - lo)] != 0) fail("bad frequency table");
        auto table = decode_table(freqs, 12);
        out.resize_uninit(n);
        decode_bucket(out.data(), n, table->data(), lo);
        remember(RecPlan{3, 0, n, 12, lo, std::move(table), nullptr});
      } else {  // mode 4
        const long long base = hg_snum(hdr);
        const unsigned w = static_cast<unsigned>(hdr.read(6));
        // Values whose bits cannot lie within the raw section fail the end check anyway.
        if (raw_limit != ~0ull && w &&
            (raw.pos > raw_limit || n > (raw_limit - raw.pos) / w))
          fail("damaged streams");
        out.resize_uninit(n);
        for (uint64_t i = 0; i < n; ++i)
          put_value(out.data(), i, static_cast<long long>(static_cast<uint64_t>(base) + raw.read(w)));
      }
      break;
    }
  }
  check_end();
  return out;
}

// Elements are popped from the back, so Name objects must end in the reverse order of their
// creation, as nested scopes do.
Src::Name::Name(Src& src, const char* text, long long number) : src_(src) { src_.path_.push_back({text, number}); }
Src::Name::~Name() { src_.path_.pop_back(); }

// Elements ("col", 3) and ("gap", -1) with the name "len" give "col3.gap.len".
std::string Src::full(const char* name) const {
  std::string label;
  for (const Element& e : path_) {
    label += e.text;
    if (e.number >= 0) label += std::to_string(e.number);
    label += '.';
  }
  return label + name;
}

template <class T>
mcvec<T> Src::labelled(const char* name) {
  try {
    return read_stream<T>();
  } catch (const mc::BoundsReached&) {
    // Passed on unchanged, without a label; handlers are tried in order, so this one must stand
    // before the general one.
    throw;
  } catch (const std::runtime_error& e) {
    fail(std::string(e.what()) + " in stream " + full(name));
  }
}

mcvec<long long> Src::get(const char* name) { return labelled<long long>(name); }
mcvec<unsigned char> Src::get_bytes(const char* name) { return labelled<unsigned char>(name); }

}  // namespace tv
