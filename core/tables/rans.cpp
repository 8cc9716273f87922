#include "core/tables/rans.h"

#include <array>

#include "core/varint.h"

namespace vorn::rans {
namespace {

constexpr int kScaleBits = 12;
constexpr uint32_t kScale = 1u << kScaleBits;  // every context's frequencies add up to this
constexpr uint32_t kLow = 1u << 23;             // lower bound of a state, and its initial value

// States by input length: more states decode faster, but each costs four bytes.
int StateCount(size_t n) { return n < 512 ? 1 : n < 4096 ? 4 : 8; }

// Quantises the 256 counts of one context into frequencies adding up to kScale; every byte
// value that occurs keeps at least 1. All zero when nothing occurs.
void Quantise(const uint32_t* count, uint16_t* freq) {
  uint64_t total = 0;
  for (int v = 0; v < 256; ++v) total += count[v];
  std::array<uint8_t, 256> present;
  int symbols = 0;
  int64_t sum = 0;
  for (int v = 0; v < 256; ++v) {
    freq[v] = 0;
    if (count[v] == 0) continue;
    uint64_t f = kScale * static_cast<uint64_t>(count[v]) / total;
    freq[v] = static_cast<uint16_t>(f == 0 ? 1 : f);
    sum += freq[v];
    present[symbols++] = static_cast<uint8_t>(v);
  }
  if (total == 0) return;
  // One step at a time: take from the value whose share is most above its count, or give to
  // the one most below; the lowest value wins a tie.
  while (sum != kScale) {
    int best = -1;
    const bool over = sum > kScale;
    for (int j = 0; j < symbols; ++j) {
      const int v = present[j];
      if (freq[v] < (over ? 2 : 1)) continue;
      if (best < 0) {
        best = v;
        continue;
      }
      const uint64_t mine = static_cast<uint64_t>(freq[v]) * count[best];
      const uint64_t theirs = static_cast<uint64_t>(freq[best]) * count[v];
      if (over ? mine > theirs : mine < theirs) best = v;
    }
    if (best < 0) break;
    freq[best] = static_cast<uint16_t>(freq[best] + (over ? -1 : 1));
    sum += over ? -1 : 1;
  }
}

// One frequency table: the number of values minus 1, the values as gaps, and the frequencies
// minus 1 of all values but the last, whose frequency is what the others leave of kScale.
void PutTable(const uint16_t* freq, std::vector<uint8_t>* out) {
  std::array<uint8_t, 256> values;
  int k = 0;
  for (int v = 0; v < 256; ++v)
    if (freq[v]) values[k++] = static_cast<uint8_t>(v);
  out->push_back(static_cast<uint8_t>(k - 1));
  int previous = -1;
  for (int j = 0; j < k; ++j) {
    out->push_back(static_cast<uint8_t>(values[j] - previous - 1));
    previous = values[j];
  }
  for (int j = 0; j + 1 < k; ++j) PutVarint(out, freq[values[j]] - 1u);
}

// A LEB128 number of at most nine bytes.
bool GetLeb(ByteReader& in, uint64_t* v) {
  const size_t start = in.Position();
  return in.Varint(v) && in.Position() - start <= 9;
}

// Reads one frequency table into freq[256] (zeros for absent values).
bool GetTable(ByteReader& in, uint16_t* freq) {
  uint8_t count = 0;
  if (!in.Byte(&count) || count >= in.Left()) return false;
  std::array<uint8_t, 256> values;
  int previous = -1;
  for (int j = 0; j <= count; ++j) {
    uint8_t gap = 0;
    if (!in.Byte(&gap)) return false;
    const int v = previous + gap + 1;
    if (v > 255) return false;
    values[j] = static_cast<uint8_t>(v);
    previous = v;
  }
  for (int v = 0; v < 256; ++v) freq[v] = 0;
  uint64_t sum = 0;
  for (int j = 0; j < count; ++j) {
    uint64_t f = 0;
    if (!GetLeb(in, &f) || f >= kScale) return false;
    sum += f + 1;
    if (sum >= kScale) return false;
    freq[values[j]] = static_cast<uint16_t>(f + 1);
  }
  freq[values[count]] = static_cast<uint16_t>(kScale - sum);
  return true;
}

// The decoding table of one context: for every slot, the value (bits 0-7), its frequency
// minus 1 (bits 8-19) and the slot's offset within the value's range (bits 20-31).
void BuildSlots(const uint16_t* freq, uint32_t* slots) {
  uint32_t cum = 0;
  for (uint32_t v = 0; v < 256; ++v) {
    for (uint32_t j = 0; j < freq[v]; ++j) slots[cum + j] = v | (freq[v] - 1u) << 8 | j << 20;
    cum += freq[v];
  }
}

}  // namespace

void Encode(const uint8_t* data, size_t n, int order, std::vector<uint8_t>* out) {
  if (n == 0) return;
  const int contexts = order ? 256 : 1;
  std::vector<uint32_t> count(contexts * 256), cum(contexts * 256);
  std::vector<uint16_t> freq(contexts * 256);
  for (size_t i = 0; i < n; ++i) ++count[(order && i ? data[i - 1] * 256 : 0) + data[i]];
  int listed = 0;
  for (int c = 0; c < contexts; ++c) {
    Quantise(&count[c * 256], &freq[c * 256]);
    uint32_t total = 0;
    for (int v = 0; v < 256; ++v) {
      cum[c * 256 + v] = total;
      total += freq[c * 256 + v];
    }
    if (total) ++listed;
  }

  if (!order) {
    PutTable(freq.data(), out);
  } else {
    PutVarint(out, listed - 1);
    int previous = -1;
    for (int c = 0; c < 256; ++c) {
      if (cum[c * 256 + 255] + freq[c * 256 + 255] == 0) continue;
      out->push_back(static_cast<uint8_t>(c - previous - 1));
      PutTable(&freq[c * 256], out);
      previous = c;
    }
  }

  // Bytes are coded last to first, so that the decoder reads them first to last; what the
  // coder emits is reversed at the end.
  const size_t k = StateCount(n);
  uint32_t state[8];
  for (size_t j = 0; j < k; ++j) state[j] = kLow;
  std::vector<uint8_t> emitted;
  emitted.reserve(n / 2 + 64);
  for (size_t i = n; i-- > 0;) {
    const size_t at = (order && i ? data[i - 1] * 256 : 0) + data[i];
    const uint32_t f = freq[at];
    uint32_t x = state[i & (k - 1)];
    const uint32_t x_max = f << (31 - kScaleBits);
    while (x >= x_max) {
      emitted.push_back(static_cast<uint8_t>(x));
      x >>= 8;
    }
    state[i & (k - 1)] = ((x / f) << kScaleBits) + x % f + cum[at];
  }
  for (size_t j = k; j-- > 0;)
    for (int b = 0; b < 4; ++b) emitted.push_back(static_cast<uint8_t>(state[j] >> (8 * b)));
  out->insert(out->end(), emitted.rbegin(), emitted.rend());
}

bool Decode(const uint8_t* coded, size_t n, int order, uint8_t* out, size_t len) {
  if (len == 0) return n == 0;
  ByteReader in(coded, n);
  std::array<int, 256> table_of;
  table_of.fill(-1);
  std::vector<uint32_t> slots;
  uint16_t freq[256];
  if (!order) {
    if (!GetTable(in, freq)) return false;
    slots.resize(kScale);
    BuildSlots(freq, slots.data());
    table_of[0] = 0;
  } else {
    uint64_t tables = 0;
    if (!GetLeb(in, &tables) || tables >= 256) return false;
    int previous = -1;
    for (uint64_t t = 0; t <= tables; ++t) {
      uint8_t gap = 0;
      if (!in.Byte(&gap)) return false;
      const int context = previous + gap + 1;
      if (context > 255 || !GetTable(in, freq)) return false;
      slots.resize((t + 1) * kScale);
      BuildSlots(freq, &slots[t * kScale]);
      table_of[context] = static_cast<int>(t);
      previous = context;
    }
  }

  const size_t k = StateCount(len);
  uint32_t state[8];
  const uint8_t* p = nullptr;
  if (!in.Bytes(4 * k, &p)) return false;
  for (size_t j = 0; j < k; ++j) {
    state[j] = uint32_t{p[4 * j]} << 24 | uint32_t{p[4 * j + 1]} << 16 | uint32_t{p[4 * j + 2]} << 8 | p[4 * j + 3];
    if (state[j] < kLow) return false;
  }
  p += 4 * k;
  const uint8_t* const end = coded + n;
  uint8_t previous = 0;
  for (size_t i = 0; i < len; ++i) {
    const int t = table_of[order ? previous : 0];
    if (t < 0) return false;
    uint32_t x = state[i & (k - 1)];
    const uint32_t e = slots[static_cast<size_t>(t) * kScale + (x & (kScale - 1))];
    x = (((e >> 8) & 0xFFF) + 1) * (x >> kScaleBits) + (e >> 20);
    while (x < kLow) {
      if (p == end) return false;
      x = x << 8 | *p++;
    }
    state[i & (k - 1)] = x;
    previous = static_cast<uint8_t>(e);
    out[i] = previous;
  }
  for (size_t j = 0; j < k; ++j)
    if (state[j] != kLow) return false;
  return p == end;
}

}  // namespace vorn::rans
