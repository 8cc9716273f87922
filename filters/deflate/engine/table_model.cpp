/*
 * Rebuilds the description of a dynamic block the way zlib's encoder derives it, each layer from
 * the one before. Tokens become symbol counts, counts become code lengths through a heap-built
 * Huffman tree, the lengths become a run-length sequence, and that sequence gets a small code of
 * its own. The Predict functions hand over through the fields of one TableHeader, so a later step
 * works on whatever lengths, counts or sequence it finds there. Tie-breaking and the shortening of
 * long codes must stay exact, since an equally good tree can give other lengths.
 */
#include "filters/deflate/engine/table_model.h"

#include <algorithm>
#include <cstring>

namespace vorn::remake {
namespace {

constexpr int kHeapSize = 2 * kLitCodes + 1;

struct Tree {
  uint32_t freq[kHeapSize];
  uint16_t dad[kHeapSize];
  uint16_t len[kHeapSize];
  uint8_t depth[kHeapSize];
  int heap[kHeapSize];
  int heap_len = 0;

  // Equal counts are ordered by depth, which keeps the tree shallow, and `<=` settles full ties;
  // both affect which symbols get the longer codes.
  bool Smaller(int n, int m) const { return freq[n] < freq[m] || (freq[n] == freq[m] && depth[n] <= depth[m]); }
  void Down(int k) {
    const int v = heap[k];
    int j = k << 1;
    while (j <= heap_len) {
      if (j < heap_len && Smaller(heap[j + 1], heap[j])) ++j;
      if (Smaller(v, heap[j])) break;
      heap[k] = heap[j];
      k = j;
      j <<= 1;
    }
    heap[k] = v;
  }
};

// Symbol in the low 5 bits, repeat value above them: a run of 138 zeros is 18 | 127 << 5 = 4082.
void AddRun(std::vector<uint16_t>& seq, int sym, int extra) { seq.push_back(static_cast<uint16_t>(sym | extra << 5)); }

void SendTree(const uint8_t* len, int max_code, std::vector<uint16_t>& seq) {
  int prevlen = -1, nextlen = len[0], count = 0, max_count = 7, min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  for (int n = 0; n <= max_code; ++n) {
    const int curlen = nextlen;
    // 0xFFFF equals no code length, so the last run is always closed.
    nextlen = n + 1 <= max_code ? len[n + 1] : 0xFFFF;
    if (++count < max_count && curlen == nextlen) continue;
    if (count < min_count) {
      while (count--) AddRun(seq, curlen, 0);
    } else if (curlen != 0) {
      // Symbol 16 repeats the previous length, so a new length is written once first: five 8s
      // after a 7 become 8, then 16 with extra 1.
      if (curlen != prevlen) {
        AddRun(seq, curlen, 0);
        --count;
      }
      AddRun(seq, 16, count - 3);
    } else if (count <= 10) {
      AddRun(seq, 17, count - 3);
    } else {
      AddRun(seq, 18, count - 11);
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0) max_count = 138, min_count = 3;
    else if (curlen == nextlen) max_count = 6, min_count = 3;
    else max_count = 7, min_count = 4;
  }
}

}  // namespace

int BuildLengths(const uint32_t* freq, int elems, int max_length, uint8_t* lengths) {
  Tree t;
  int max_code = -1;
  int heap_max = kHeapSize;
  for (int n = 0; n < elems; ++n) {
    t.freq[n] = freq[n];
    t.len[n] = 0;
    if (freq[n] != 0) {
      t.heap[++t.heap_len] = max_code = n;
      t.depth[n] = 0;
    }
  }
  // A block without distances still gets two codes: symbols 0 and 1 are added with count 1.
  while (t.heap_len < 2) {
    const int node = t.heap[++t.heap_len] = (max_code < 2 ? ++max_code : 0);
    t.freq[node] = 1;
    t.depth[node] = 0;
  }
  for (int n = t.heap_len / 2; n >= 1; --n) t.Down(n);
  int node = elems;
  do {
    const int n = t.heap[1];
    t.heap[1] = t.heap[t.heap_len--];
    t.Down(1);
    const int m = t.heap[1];
    t.heap[--heap_max] = n;
    t.heap[--heap_max] = m;
    t.freq[node] = t.freq[n] + t.freq[m];
    t.depth[node] = static_cast<uint8_t>(std::max(t.depth[n], t.depth[m]) + 1);
    t.dad[n] = t.dad[m] = static_cast<uint16_t>(node);
    t.heap[1] = node++;
    t.Down(1);
  } while (t.heap_len >= 2);
  t.heap[--heap_max] = t.heap[1];

  int bl_count[16] = {};
  // From the root on, the stored order puts a parent before its children, so its length is known
  // when theirs is computed.
  t.len[t.heap[heap_max]] = 0;
  int overflow = 0, h;
  for (h = heap_max + 1; h < kHeapSize; ++h) {
    const int n = t.heap[h];
    int bits = t.len[t.dad[n]] + 1;
    if (bits > max_length) bits = max_length, ++overflow;
    t.len[n] = static_cast<uint16_t>(bits);
    if (n > max_code) continue;
    ++bl_count[bits];
  }
  if (overflow != 0) {
    // Each round lowers a shorter leaf by one level and hangs an overflowing one beside it, hence
    // two more at bits + 1 and one fewer at max_length.
    do {
      int bits = max_length - 1;
      while (bl_count[bits] == 0) --bits;
      --bl_count[bits];
      bl_count[bits + 1] += 2;
      --bl_count[max_length];
      overflow -= 2;
    } while (overflow > 0);
    for (int bits = max_length; bits != 0; --bits) {
      int n = bl_count[bits];
      while (n != 0) {
        const int m = t.heap[--h];
        if (m > max_code) continue;
        t.len[m] = static_cast<uint16_t>(bits);
        --n;
      }
    }
  }
  for (int n = 0; n < elems; ++n) lengths[n] = n <= max_code ? static_cast<uint8_t>(t.len[n]) : 0;
  return max_code;
}

void CountSymbols(const Block& block, const uint8_t* content, uint32_t* lit_freq, uint32_t* dist_freq) {
  std::fill(lit_freq, lit_freq + kLitCodes, 0u);
  std::fill(dist_freq, dist_freq + kDistCodes, 0u);
  uint64_t pos = block.start;
  for (uint32_t t : block.tokens) {
    // Token 0 stands for a literal, whose value is taken from the content at the running position.
    if (t == 0) {
      ++lit_freq[content[pos++]];
      continue;
    }
    ++lit_freq[LengthSymbol(t)];
    ++dist_freq[DistanceSymbol(TokenDistance(t))];
    pos += TokenLength(t);
  }
  lit_freq[kEndOfBlock] = 1;
}

void PredictLengths(const uint32_t* lit_freq, const uint32_t* dist_freq, TableHeader* t) {
  t->lengths.fill(0);
  t->lit_count = BuildLengths(lit_freq, kLitCodes, 15, t->lengths.data()) + 1;
  t->dist_count = BuildLengths(dist_freq, kDistCodes, 15, t->lengths.data() + kLitCodes) + 1;
}

void PredictSequence(TableHeader* t) {
  t->sequence.clear();
  SendTree(t->lengths.data(), t->lit_count - 1, t->sequence);
  SendTree(t->lengths.data() + kLitCodes, t->dist_count - 1, t->sequence);
}

void PredictClLengths(TableHeader* t) {
  uint32_t freq[kClCodes] = {};
  for (uint16_t e : t->sequence) ++freq[std::min(e & 31, kClCodes - 1)];
  BuildLengths(freq, kClCodes, 7, t->cl_lengths.data());
  int max_index = kClCodes - 1;
  for (; max_index >= 3; --max_index)
    if (t->cl_lengths[kClOrder[max_index]] != 0) break;
  t->cl_count = max_index + 1;
}

}  // namespace vorn::remake
