/*
 * Reads a deflate stream into blocks that keep each choice the bits made, and writes such blocks
 * back as the same bits. StreamReader::Next takes a block's header, has ReadTable and
 * ExpandSequence recover the code lengths of a dynamic block, and ReadTokens turn the codes into
 * tokens. The reader holds a bit position in the stream and a byte position in the content, and
 * both move on from block to block, so blocks must be read in order. Tokens carry no literal
 * bytes: reading compares them with the content, and WriteBlock fetches them from it again.
 * Decoder and Encoder derive their codes from the same canonical lengths, which is why storing the
 * lengths is enough.
 */
#include "filters/deflate/engine/deflate_blocks.h"

#include <cstring>

namespace vorn::remake {

const uint8_t kClOrder[kClCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

namespace {

// Indexed by symbol minus 257; the length is the base plus the value of the extra bits. Symbol 266
// is entry 9: base 13 and one extra bit, so 13 or 14.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kClExtra[3] = {2, 3, 7};

// Symbols by length, and by distance: for distances up to 256 directly, beyond by the
// distance's bits above the seventh.
struct Symbols {
  uint8_t length[kMaxMatch + 1];
  uint8_t near[257];
  uint8_t far[256];
  Symbols() {
    for (int s = 0; s < 29; ++s) {
      // A symbol covers the lengths up to the next one's base, so entry 27 gets 227..257 and 258
      // is left to entry 28.
      const int top = s + 1 < 29 ? kLengthBase[s + 1] : 259;
      for (int len = kLengthBase[s]; len < top && len <= 258; ++len) length[len] = static_cast<uint8_t>(s);
    }
    length[258] = 28;
    for (int s = 0, d = 1; d <= 256; ++d) {
      while (s < 29 && kDistBase[s + 1] <= d) ++s;
      near[d] = static_cast<uint8_t>(s);
    }
    // Above 256 each base is a multiple of 128 plus one, so 128 distances in a row share a symbol
    // and testing the lowest of them is enough. Slot 3 begins at 385, the base of symbol 17. Slots
    // 0 and 1 belong to the near table and stay unused.
    for (int s = 0, hi = 2; hi < 256; ++hi) {
      while (s < 29 && kDistBase[s + 1] <= (hi << 7) + 1) ++s;
      far[hi] = static_cast<uint8_t>(s);
    }
  }
};
const Symbols kSymbols;

// The fixed block's codes have at most 9 bits, so all of them fit the table.
constexpr int kFastBits = 9;

// Canonical Huffman decoding, one bit at a time (the lengths are at most 15), with a table
// for the short codes.
struct Decoder {
  uint16_t count[16]{};
  uint16_t symbol[kFixedLitCodes]{};
  // By the stream's next kFastBits bits (the first in the lowest): the symbol whose code they
  // start with, shifted up 4, and the code's length; 0 when that code is longer or there is none.
  uint16_t fast[1 << kFastBits]{};
  // Counts add up in place, so build a decoder once, from fresh, with lengths below 16. False when
  // the lengths claim more codes than exist; a set that leaves codes unused is accepted, and such
  // a code then fails in DecodeSymbol.
  bool Build(const uint8_t* lengths, int n) {
    uint16_t offs[16];
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    int left = 1;
    for (int len = 1; len < 16; ++len) {
      // Codes still free at this length: each one left from the length before splits in two.
      // Lengths 1, 2, 2 give 1, then 0; three codes of length 1 give -1.
      left = left * 2 - count[len];
      if (left < 0) return false;
    }
    // Sorts the symbols by code length, then by value. Lengths {2, 1, 2} give offsets 0 for length
    // 1 and 1 for length 2, hence the symbol order 1, 0, 2.
    offs[1] = 0;
    for (int len = 1; len < 15; ++len) offs[len + 1] = static_cast<uint16_t>(offs[len] + count[len]);
    for (int i = 0; i < n; ++i)
      if (lengths[i]) symbol[offs[lengths[i]]++] = static_cast<uint16_t>(i);
    // The codes in order: each length's in symbol order, the first of a length the last one
    // before it plus one, doubled.
    uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= kFastBits; ++len, code <<= 1)
      for (int k = 0; k < count[len]; ++k, ++code, ++index) {
        // A code arrives with its top bit first, while the table index has the first bit lowest,
        // hence the reversal.
        uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
        // The bits above the code belong to whatever follows it, so each value of them gets the
        // same entry. A 2-bit code 10 reverses to 01 and fills 1, 5, 9 and so on. An entry is
        // never 0, as the length is at least 1.
        for (uint32_t e = reversed; e < (1u << kFastBits); e += 1u << len)
          fast[e] = static_cast<uint16_t>(symbol[index] << 4 | len);
      }
    return true;
  }
};

// Codes bit-reversed for least-significant-first output; length 0 marks a symbol without code.
struct Encoder {
  // Set only for symbols with a nonzero length; Put tests the length before reading it.
  uint16_t code[kFixedLitCodes];
  uint8_t length[kFixedLitCodes];
  void Build(const uint8_t* lengths, int n) {
    uint16_t count[16]{}, next[16]{};
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    // Symbols without a code must not shift the first code of length 1.
    count[0] = 0;
    uint32_t c = 0;
    for (int len = 1; len < 16; ++len) {
      // The first code of each length. Lengths {2, 1, 2} give 0 for length 1 and (0 + 1) << 1 = 2
      // for length 2, so the symbols get 10, 0 and 11.
      c = (c + count[len - 1]) << 1;
      next[len] = static_cast<uint16_t>(c);
    }
    for (int i = 0; i < n; ++i) {
      length[i] = lengths[i];
      if (!lengths[i]) continue;
      uint32_t v = next[lengths[i]]++, r = 0;
      for (int b = 0; b < lengths[i]; ++b) r |= ((v >> b) & 1) << (lengths[i] - 1 - b);
      code[i] = static_cast<uint16_t>(r);
    }
  }
  bool Put(BitWriter* out, int s) const {
    if (!length[s]) return false;
    out->Put(code[s], length[s]);
    return true;
  }
};

}  // namespace

// Built on the first call and shared from then on. The 30 distance codes of 5 bits leave two
// patterns unused, which the decoder refuses when it meets them.
const FixedTable& FixedLengths() {
  static const FixedTable table = [] {
    FixedTable t{};
    for (int i = 0; i < kFixedLitCodes; ++i) t.lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int i = 0; i < kDistCodes; ++i) t.dist[i] = 5;
    return t;
  }();
  return table;
}

// Symbol 284 covers 227..257, but its five extra bits can also reach 227 + 31 = 258. The flag
// tells that spelling from the usual symbol 285.
int LengthSymbol(uint32_t token) { return token & kOddLength ? 284 : 257 + kSymbols.length[TokenLength(token)]; }

// Takes distances 1..32768. Distance 300 goes to slot 299 >> 7 = 2, which is symbol 16 (257..384).
int DistanceSymbol(uint32_t distance) {
  return distance <= 256 ? kSymbols.near[distance] : kSymbols.far[(distance - 1) >> 7];
}

bool ExpandSequence(TableHeader* t) {
  const int total = t->lit_count + t->dist_count;
  // Expanded here first, so that t->lengths stays as it was on failure. Literal and distance
  // lengths form one run, and a repeat may cross from one into the other. The counts must be
  // within kLitCodes and kDistCodes for the run to fit.
  uint8_t all[kLitCodes + kDistCodes];
  int n = 0;
  for (uint16_t e : t->sequence) {
    const int sym = e & 31, extra = e >> 5;
    if (sym < 16) {
      if (n >= total) return false;
      all[n++] = static_cast<uint8_t>(sym);
      continue;
    }
    if (sym > 18) return false;
    int repeat;
    uint8_t value = 0;
    if (sym == 16) {
      if (n == 0) return false;
      value = all[n - 1];
      repeat = 3 + extra;
    } else {
      repeat = (sym == 17 ? 3 : 11) + extra;
    }
    // Checked before the copy, which keeps the writes inside the array.
    if (repeat > total - n) return false;
    while (repeat--) all[n++] = value;
  }
  if (n != total) return false;
  t->lengths.fill(0);
  std::memcpy(t->lengths.data(), all, static_cast<size_t>(t->lit_count));
  // Distance lengths start at kLitCodes whatever lit_count is: with 257 literal lengths, all[257]
  // lands in lengths[286], and the gap stays 0.
  std::memcpy(t->lengths.data() + kLitCodes, all + t->lit_count, static_cast<size_t>(t->dist_count));
  return true;
}

// The first stream byte must land in the lowest bits, so this load relies on a little-endian
// machine.
uint64_t StreamReader::Peek() const {
  uint64_t v;
  std::memcpy(&v, in_ + (bitpos_ >> 3), 8);
  return v >> (bitpos_ & 7);
}

// Reading 0 bits succeeds and gives 0. On failure neither the position nor the output changes.
bool StreamReader::Bits(int n, uint32_t* v) {
  if (WordLeft()) {
    *v = static_cast<uint32_t>(Peek() & ((1u << n) - 1));
    bitpos_ += static_cast<uint64_t>(n);
    return true;
  }
  // Within the last seven bytes a whole word can't be loaded, so the bits are taken singly.
  if (bitpos_ + static_cast<uint64_t>(n) > static_cast<uint64_t>(size_) * 8) return false;
  uint32_t r = 0;
  for (int i = 0; i < n; ++i, ++bitpos_) r |= static_cast<uint32_t>((in_[bitpos_ >> 3] >> (bitpos_ & 7)) & 1) << i;
  *v = r;
  return true;
}

namespace {

// `first` is the lowest code of the current length and `index` the place of its symbol in the
// sorted list. With lengths {2, 1, 2} and bits 1, 1: at length 1 code 1 is past the single code,
// so index becomes 1 and first 2; at length 2 code 3 gives symbol[1 + (3 - 2)] = 2.
bool DecodeSymbol(const Decoder& d, bool (*bit)(void*, uint32_t*), void* self, int* out) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len < 16; ++len) {
    uint32_t b;
    if (!bit(self, &b)) return false;
    code |= static_cast<int>(b);
    const int count = d.count[len];
    if (code - count < first) {
      *out = d.symbol[index + (code - first)];
      return true;
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return false;
}

}  // namespace

bool StreamReader::ReadTable(TableHeader* t) {
  uint32_t hlit, hdist, hclen;
  if (!Bits(5, &hlit) || !Bits(5, &hdist) || !Bits(4, &hclen)) return false;
  t->lit_count = static_cast<int>(hlit) + 257;
  t->dist_count = static_cast<int>(hdist) + 1;
  t->cl_count = static_cast<int>(hclen) + 4;
  // The 5-bit fields can say up to 288 and 32, more than the arrays hold.
  if (t->lit_count > kLitCodes || t->dist_count > kDistCodes) return false;
  // The caller may reuse the block, so lengths from an earlier table have to go.
  t->cl_lengths.fill(0);
  for (int i = 0; i < t->cl_count; ++i) {
    uint32_t v;
    if (!Bits(3, &v)) return false;
    t->cl_lengths[kClOrder[i]] = static_cast<uint8_t>(v);
  }
  Decoder cl;
  if (!cl.Build(t->cl_lengths.data(), kClCodes)) return false;
  auto bit = [](void* self, uint32_t* b) { return static_cast<StreamReader*>(self)->Bits(1, b); };
  const int total = t->lit_count + t->dist_count;
  t->sequence.clear();
  int n = 0;
  // A last repeat may carry n past the total; ExpandSequence turns that down.
  while (n < total) {
    int sym;
    if (!DecodeSymbol(cl, bit, this, &sym)) return false;
    uint32_t extra = 0;
    if (sym >= 16 && !Bits(kClExtra[sym - 16], &extra)) return false;
    // The sequence is kept as sent, since the same lengths can be spelled in several ways. Symbol
    // 18 with extra 127 is stored as 4082 and stands for 138 zeros.
    t->sequence.push_back(static_cast<uint16_t>(sym | extra << 5));
    n += sym < 16 ? 1 : sym == 16 ? 3 + static_cast<int>(extra) : sym == 17 ? 3 + static_cast<int>(extra)
                                                                         : 11 + static_cast<int>(extra);
  }
  // Without a code for the end-of-block symbol the block could never end.
  return ExpandSequence(t) && t->lengths[kEndOfBlock] != 0;
}

bool StreamReader::ReadTokens(const uint8_t* lengths, int lit_codes, const uint8_t* dist_lengths, Block* block) {
  Decoder lit, dist;
  if (!lit.Build(lengths, lit_codes) || !dist.Build(dist_lengths, kDistCodes)) return false;
  auto bit = [](void* self, uint32_t* b) { return static_cast<StreamReader*>(self)->Bits(1, b); };
  auto decode = [&](const Decoder& d, int* out) {
    if (WordLeft()) {
      // Looking up moves nothing, so on a 0 entry DecodeSymbol starts again from the code's first
      // bit.
      const uint32_t e = d.fast[Peek() & ((1u << kFastBits) - 1)];
      if (e != 0) {
        bitpos_ += e & 15;
        *out = static_cast<int>(e >> 4);
        return true;
      }
    }
    return DecodeSymbol(d, bit, this, out);
  };
  for (;;) {
    int sym;
    if (!decode(lit, &sym)) return false;
    if (sym < 256) {
      if (pos_ >= content_size_ || content_[pos_] != sym) return false;
      block->tokens.push_back(0);
      ++pos_;
      continue;
    }
    if (sym == kEndOfBlock) return true;
    const int ls = sym - 257;
    // The fixed code also has codes for 286 and 287, which stand for no length.
    if (ls >= 29) return false;
    uint32_t extra, dextra;
    int ds;
    if (!Bits(kLengthExtra[ls], &extra)) return false;
    const uint32_t length = kLengthBase[ls] + extra;
    if (length > kMaxMatch) return false;
    if (!decode(dist, &ds) || ds >= 30 || !Bits(kDistExtra[ds], &dextra)) return false;
    const uint32_t distance = kDistBase[ds] + dextra;
    // The distance may reach into earlier blocks but not before the content. As the content is
    // already complete, a match that overlaps itself (distance 1, length 5) can be compared
    // directly.
    if (distance > pos_ || length > content_size_ - pos_ ||
        std::memcmp(content_ + pos_, content_ + pos_ - distance, length) != 0)
      return false;
    block->tokens.push_back(MatchToken(length, distance) | (ls == 27 && length == 258 ? kOddLength : 0));
    pos_ += length;
  }
}

// On false the block may be partly filled and the position moved, so reading can't resume from
// there.
bool StreamReader::Next(Block* block) {
  block->tokens.clear();
  block->start = pos_;
  block->bit_start = bitpos_;
  uint32_t final, type;
  if (!Bits(1, &final) || !Bits(2, &type) || type == 3) return false;
  block->final = final != 0;
  block->type = static_cast<BlockType>(type);
  if (type == kStored) {
    // Bits up to the next byte boundary: 5 when 3 are used in the current byte, 0 when already on
    // it.
    const int pad = static_cast<int>((8 - (bitpos_ & 7)) & 7);
    uint32_t pad_bits, len, nlen;
    if (!Bits(pad, &pad_bits) || !Bits(16, &len) || !Bits(16, &nlen) || (len ^ 0xFFFF) != nlen) return false;
    // After the padding and the two 16-bit fields the position is on a byte boundary, so dividing
    // by 8 is exact.
    if (len > content_size_ - pos_ || bitpos_ / 8 + len > size_) return false;
    if (len > 0 && std::memcmp(in_ + bitpos_ / 8, content_ + pos_, len) != 0) return false;
    bitpos_ += static_cast<uint64_t>(len) * 8;
    pos_ += len;
    block->pad_bits = static_cast<uint8_t>(pad_bits);
    block->stored_length = len;
  } else if (type == kFixed) {
    const FixedTable& fixed = FixedLengths();
    if (!ReadTokens(fixed.lit, kFixedLitCodes, fixed.dist, block)) return false;
  } else {
    if (!ReadTable(&block->table)) return false;
    if (!ReadTokens(block->table.lengths.data(), kLitCodes, block->table.lengths.data() + kLitCodes, block))
      return false;
  }
  block->size = pos_ - block->start;
  return true;
}

// Both outputs are set only on success.
bool StreamReader::Finished(uint8_t* pad_bits, int* pad_count) const {
  const int pad = static_cast<int>((8 - (bitpos_ & 7)) & 7);
  if (pos_ != content_size_ || (bitpos_ + static_cast<uint64_t>(pad)) != static_cast<uint64_t>(size_) * 8)
    return false;
  uint32_t v = 0;
  for (int i = 0; i < pad; ++i) v |= static_cast<uint32_t>((in_[(bitpos_ + i) >> 3] >> ((bitpos_ + i) & 7)) & 1) << i;
  *pad_bits = static_cast<uint8_t>(v);
  *pad_count = pad;
  return true;
}

// Bits already put stay in the writer when this returns false. The last byte is not flushed after
// a coded block, because the next block starts at the very next bit.
bool WriteBlock(const Block& block, const uint8_t* content, BitWriter* out) {
  out->Put(block.final ? 1 : 0, 1);
  out->Put(block.type, 2);
  if (block.type == kStored) {
    // Puts back the original padding bits and aligns the writer, which must stand at the same bit
    // within a byte as the reader did at this header.
    out->Flush(block.pad_bits);
    out->Put(block.stored_length, 16);
    out->Put(block.stored_length ^ 0xFFFF, 16);
    for (uint32_t i = 0; i < block.stored_length; ++i) out->Put(content[block.start + i], 8);
    return true;
  }
  const uint8_t* lengths = FixedLengths().lit;
  const uint8_t* dist_lengths = FixedLengths().dist;
  int lit_codes = kFixedLitCodes;
  if (block.type == kDynamic) {
    const TableHeader& t = block.table;
    lengths = t.lengths.data();
    dist_lengths = lengths + kLitCodes;
    lit_codes = kLitCodes;
    out->Put(static_cast<uint32_t>(t.lit_count - 257), 5);
    out->Put(static_cast<uint32_t>(t.dist_count - 1), 5);
    out->Put(static_cast<uint32_t>(t.cl_count - 4), 4);
    for (int i = 0; i < t.cl_count; ++i) out->Put(t.cl_lengths[kClOrder[i]], 3);
    Encoder cl;
    cl.Build(t.cl_lengths.data(), kClCodes);
    for (uint16_t e : t.sequence) {
      const int sym = e & 31;
      if (sym > 18 || !cl.Put(out, sym)) return false;
      if (sym >= 16) out->Put(e >> 5, kClExtra[sym - 16]);
    }
  }
  Encoder lit, dist;
  lit.Build(lengths, lit_codes);
  dist.Build(dist_lengths, kDistCodes);
  uint64_t pos = block.start;
  for (uint32_t t : block.tokens) {
    if (t == 0) {
      if (!lit.Put(out, content[pos])) return false;
      ++pos;
      continue;
    }
    const uint32_t length = TokenLength(t), distance = TokenDistance(t);
    const int ls = LengthSymbol(t) - 257, ds = DistanceSymbol(distance);
    if (!lit.Put(out, ls + 257)) return false;
    // An odd 258 has ls 27 and writes 258 - 227 = 31 in five bits; the usual one has ls 28 and
    // writes no extra bits.
    out->Put(length - kLengthBase[ls], kLengthExtra[ls]);
    if (!dist.Put(out, ds)) return false;
    out->Put(distance - kDistBase[ds], kDistExtra[ds]);
    pos += length;
  }
  return lit.Put(out, kEndOfBlock);
}

}  // namespace vorn::remake
