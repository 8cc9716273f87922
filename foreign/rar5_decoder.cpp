/*
 * Unpacks RAR5 compressed data, one file at a time, through a circular window. Start must come
 * first; Read then gives out bytes from flushed_ on and calls Decode() when it runs short, which
 * refills the input, reads block headers and code tables, and writes literals and matches at pos_.
 * Filters wait in filters_ until their whole block is decoded and then run on a copy, because
 * later matches refer to the unfiltered window. In a solid stream the window, the tables and the
 * last distances carry over from file to file.
 */
#include "foreign/rar5_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vorn::rar5 {
namespace {

// Symbols in each code: 306 main ones (256 literals, 6 special, 44 match lengths), 64 distance
// slots, 16 values for the low four distance bits, 44 lengths for reused distances, and 20 for the
// code that packs the other tables' lengths.
constexpr uint32_t kNC = 306, kDC = 64, kLDC = 16, kRC = 44, kBC = 20;
// The zeroed pad lets Bits16 read three bytes at the very end of the input without leaving the
// buffer.
constexpr size_t kInBuffer = 1u << 16, kInPad = 8;
constexpr uint32_t kMaxFilterBlock = 0x400000, kMaxFilters = 8192;
// The last length slot, 43, gives at most 2 + (7 << 9) + 511 = 4097 bytes, and a far distance adds
// 3.
constexpr uint64_t kMargin = 0x2000;  // room for the longest match and then some
constexpr uint64_t kAhead = 1u << 18;  // output decoded ahead of the reader at most

// The values are the three-bit type field of the stream, so they cannot be renumbered.
enum : uint8_t { kDelta = 0, kE8 = 1, kE8E9 = 2, kArm = 3 };

}  // namespace

// `size` must be a power of two, since positions are turned into indexes with size - 1. The window
// never shrinks here, and when memory runs out the old one stays as it was.
bool Decoder::GrowWindow(uint64_t size) {
  if (size <= window_.size()) return true;
  std::vector<uint8_t> bigger;
  try {
    bigger.assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return Fail("No memory for RAR5 decompression");
  }
  // Lay the bytes still reachable where the larger window wants them.
  const uint64_t keep = std::min<uint64_t>(pos_, window_.size());
  // Positions stay absolute and only their index changes: growing from 4 to 8 at pos_ 6 moves
  // positions 2 to 5 from indexes 2, 3, 0, 1 to 2, 3, 4, 5.
  for (uint64_t p = pos_ - keep; p < pos_; ++p) bigger[p & (size - 1)] = window_[p & mask_];
  window_.swap(bigger);
  mask_ = size - 1;
  return true;
}

// `input` is kept and read later, so it must outlive the decoding of this file. With `solid`,
// matches may reach into the files before, so those must have been decoded by this same object.
bool Decoder::Start(Source* input, uint64_t unpacked_size, uint64_t window, bool solid) {
  input_ = input;
  error_.clear();
  in_.assign(kInBuffer + kInPad, 0);
  in_len_ = byte_ = 0;
  bit_ = 0;
  input_ended_ = false;
  consumed_ = 0;
  block_end_ = 0;
  block_bits_ = 0;
  last_block_ = false;
  data_end_ = false;
  filters_.clear();
  filtered_.clear();
  filtered_pos_ = 0;
  if (!solid) {
    pos_ = flushed_ = 0;
    tables_read_ = false;
    std::fill(std::begin(old_dist_), std::end(old_dist_), 0);
    last_length_ = 0;
    // Frees the old window before the new one is allocated, so that both are never held at once.
    if (window_.size() != window) {
      window_.clear();
      window_.shrink_to_fit();
    }
  }
  if (!GrowWindow(window)) return false;
  mask_ = window_.size() - 1;
  flushed_ = pos_;
  file_start_ = pos_;
  // UINT64_MAX stands for an unknown size; the sum is held at that value instead of wrapping
  // round. Read puts the real end in its place once the last block is done.
  file_end_ = unpacked_size > UINT64_MAX - pos_ ? UINT64_MAX : pos_ + unpacked_size;
  // The first block header comes first.
  block_end_ = 0;
  block_bits_ = 0;
  need_header_ = true;
  return true;
}

bool Decoder::Refill() {
  // 64 bytes are far more than one symbol with its extra bits takes, so callers refill once per
  // symbol and not per read. byte_ may have run past in_len_ at the end of the input, hence the
  // min.
  if (in_len_ - std::min(byte_, in_len_) >= 64 || input_ended_) return true;
  const size_t keep = in_len_ - std::min(byte_, in_len_);
  const size_t drop = in_len_ - keep;
  std::memmove(in_.data(), in_.data() + drop, keep);
  // consumed_ + byte_ is the absolute input position and must not change when the buffer is moved,
  // as block_end_ is compared with it.
  consumed_ += drop;
  byte_ -= drop;
  in_len_ = keep;
  while (in_len_ < kInBuffer && !input_ended_) {
    size_t got = 0;
    if (!input_->Read(in_.data() + in_len_, kInBuffer - in_len_, &got)) return Fail("input");
    if (got == 0) input_ended_ = true;
    in_len_ += got;
  }
  std::fill(in_.begin() + static_cast<long>(in_len_), in_.end(), 0);
  return true;
}

// Peeks at the next 16 bits without consuming them. Bytes A5 0F 00 with bit_ 4 give 50F0. Past the
// padded end it returns 0, so callers find truncation by comparing byte_ with in_len_.
uint32_t Decoder::Bits16() {
  if (byte_ + 3 > in_len_ + kInPad) return 0;
  const uint32_t v = (static_cast<uint32_t>(in_[byte_]) << 16) | (static_cast<uint32_t>(in_[byte_ + 1]) << 8) |
                     in_[byte_ + 2];
  return (v >> (8 - bit_)) & 0xFFFF;
}

void Decoder::Skip(uint32_t n) {
  n += bit_;
  byte_ += n >> 3;
  bit_ = n & 7;
}

bool Decoder::ReadBlockHeader() {
  if (bit_) Skip(8 - bit_);
  if (!Refill()) return false;
  const uint8_t flags = static_cast<uint8_t>(Bits16() >> 8);
  Skip(8);
  const uint32_t byte_count = ((flags >> 3) & 3) + 1;
  if (byte_count == 4) return Fail("a bad block header");
  const uint8_t saved = static_cast<uint8_t>(Bits16() >> 8);
  Skip(8);
  uint32_t size = 0;
  for (uint32_t i = 0; i < byte_count; ++i) {
    size += (Bits16() >> 8) << (8 * i);
    Skip(8);
  }
  // The check byte covers the flags and the size: flags C7 with size 10 (hex) give 5A ^ C7 ^ 10 =
  // 8D.
  const uint8_t check = static_cast<uint8_t>(0x5A ^ flags ^ size ^ (size >> 8) ^ (size >> 16));
  if (check != saved || byte_ > in_len_) return Fail("a bad block header");
  block_bits_ = (flags & 7) + 1;
  // The absolute position of the block's last byte, of which block_bits_ bits are used. It is set
  // before ReadTables because the tables count as part of the block.
  block_end_ = consumed_ + byte_ + size - 1;
  if (size == 0) block_end_ = consumed_ + byte_, block_bits_ = 0;
  last_block_ = flags & 0x40;
  if (flags & 0x80) return ReadTables();
  if (!tables_read_) return Fail("a block without tables");
  return true;
}

// Builds a canonical Huffman decoder from code lengths. len[i] is the first 16-bit field too large
// for codes of i bits, and pos[i] is where their symbols start in num. Lengths 1, 2, 2 give len[1]
// = 0x8000, len[2] = 0x10000, pos[1] = 0 and pos[2] = 1; field 0xC000 then has two bits, offset
// (0xC000 - 0x8000) >> 14 = 1, and so symbol num[2] = 2.
void Decoder::MakeTable(const uint8_t* lengths, uint32_t size, Table* t) {
  uint32_t count[16] = {};
  for (uint32_t i = 0; i < size; ++i) ++count[lengths[i] & 15];
  // Length 0 means an unused symbol; counting those would shift every start in pos.
  count[0] = 0;
  t->size = size;
  t->num.assign(size, 0);
  t->len[0] = 0;
  t->pos[0] = 0;
  uint32_t upper = 0;
  for (int i = 1; i < 16; ++i) {
    upper += count[i];
    t->len[i] = std::min<uint32_t>(upper << (16 - i), 0x10000);
    upper *= 2;
    t->pos[i] = t->pos[i - 1] + count[i - 1];
  }
  uint32_t next[16];
  std::copy(std::begin(t->pos), std::end(t->pos), next);
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t l = lengths[i] & 15;
    if (l && next[l] < size) t->num[next[l]++] = static_cast<uint16_t>(i);
  }
  t->quick_bits = size > 298 ? 10 : 6;
  const uint32_t quick = 1u << t->quick_bits;
  t->quick_len.assign(quick, 0);
  t->quick_num.assign(quick, 0);
  uint32_t l = 1;
  for (uint32_t code = 0; code < quick; ++code) {
    const uint32_t field = code << (16 - t->quick_bits);
    while (l < 16 && field >= t->len[l]) ++l;
    t->quick_len[code] = static_cast<uint8_t>(l);
    const uint32_t dist = (field - t->len[l - 1]) >> (16 - l);
    const uint32_t p = l < 16 ? t->pos[l] + dist : size;
    t->quick_num[code] = p < size ? t->num[p] : 0;
  }
}

uint32_t Decoder::Decode(const Table& t) {
  // Codes have at most 15 bits, so the sixteenth is cleared. Short codes are answered from the
  // quick table, longer ones by searching len.
  const uint32_t field = Bits16() & 0xFFFE;
  if (field < t.len[t.quick_bits]) {
    const uint32_t code = field >> (16 - t.quick_bits);
    Skip(t.quick_len[code]);
    return t.quick_num[code];
  }
  uint32_t bits = 15;
  for (uint32_t i = t.quick_bits + 1; i < 15; ++i)
    if (field < t.len[i]) {
      bits = i;
      break;
    }
  Skip(bits);
  const uint32_t dist = (field - t.len[bits - 1]) >> (16 - bits);
  uint32_t p = t.pos[bits] + dist;
  // A field that belongs to no code gives the first symbol in num instead of an index past its
  // end.
  if (p >= t.size) p = 0;
  return t.size ? t.num[p] : 0;
}

bool Decoder::ReadTables() {
  uint8_t bit_lengths[kBC];
  for (uint32_t i = 0; i < kBC; ++i) {
    if (!Refill()) return false;
    const uint8_t length = static_cast<uint8_t>(Bits16() >> 12);
    Skip(4);
    // 15 is an escape: followed by 0 it is a real length of 15, followed by 3 it stands for 3 + 2
    // = 5 zeros.
    if (length == 15) {
      uint32_t zeros = Bits16() >> 12;
      Skip(4);
      if (zeros == 0) {
        bit_lengths[i] = 15;
      } else {
        zeros += 2;
        while (zeros-- > 0 && i < kBC) bit_lengths[i++] = 0;
        // The loop's own ++i would otherwise skip an entry after the run.
        --i;
      }
    } else {
      bit_lengths[i] = length;
    }
  }
  Table bd;
  MakeTable(bit_lengths, kBC, &bd);
  constexpr uint32_t kSize = kNC + kDC + kLDC + kRC;
  uint8_t table[kSize];
  for (uint32_t i = 0; i < kSize;) {
    if (!Refill()) return false;
    if (byte_ > in_len_) return Fail("truncated tables");
    const uint32_t number = Decode(bd);
    if (number < 16) {
      table[i++] = static_cast<uint8_t>(number);
      continue;
    }
    // 16 and 17 repeat the length before, 18 and 19 give zeros: 3 bits or 7 bits of count.
    const bool few = number == 16 || number == 18;
    const uint32_t n = few ? (Bits16() >> 13) + 3 : (Bits16() >> 9) + 11;
    Skip(few ? 3 : 7);
    if (number < 18 && i == 0) return Fail("a bad table");
    const uint8_t value = number < 18 ? table[i - 1] : 0;
    // A run may cross from one code's lengths into the next, which is why all four are read into
    // one array before being split.
    for (uint32_t k = 0; k < n && i < kSize; ++k) table[i++] = value;
  }
  if (byte_ > in_len_) return Fail("truncated tables");
  MakeTable(table, kNC, &ld_);
  MakeTable(table + kNC, kDC, &dd_);
  MakeTable(table + kNC + kDC, kLDC, &ldd_);
  MakeTable(table + kNC + kDC + kLDC, kRC, &rd_);
  tables_read_ = true;
  return true;
}

// Slots 0 to 7 are the lengths 2 to 9; later ones take extra bits. Slot 8 has one and covers 10
// and 11, slot 12 has two and covers 18 to 21.
uint32_t Decoder::SlotToLength(uint32_t slot) {
  uint32_t bits, length = 2;
  if (slot < 8) {
    bits = 0;
    length += slot;
  } else {
    bits = slot / 4 - 1;
    length += (4 | (slot & 3)) << bits;
  }
  if (bits > 0) {
    length += Bits16() >> (16 - bits);
    Skip(bits);
  }
  return length;
}

uint32_t Decoder::FilterNumber() {
  const uint32_t count = (Bits16() >> 14) + 1;
  Skip(2);
  uint32_t v = 0;
  for (uint32_t i = 0; i < count; ++i) {
    v += (Bits16() >> 8) << (8 * i);
    Skip(8);
  }
  return v;
}

bool Decoder::ReadFilter() {
  Filter f{};
  const uint32_t start = FilterNumber();
  f.length = FilterNumber();
  f.type = static_cast<uint8_t>(Bits16() >> 13);
  Skip(3);
  if (f.type == kDelta) {
    f.channels = static_cast<uint8_t>((Bits16() >> 11) + 1);
    Skip(5);
  }
  if (f.length > kMaxFilterBlock || f.type > kArm) return true;  // ignored, as the format says
  if (filters_.size() >= kMaxFilters) return Fail("too many filters");
  // The whole block must fit in the window beside the margin, or Decode() could never complete it
  // before its first byte is given out.
  if (f.length + kMargin > window_.size()) return Fail("a filter larger than the window");
  f.start = pos_ + start;
  filters_.push_back(f);
  return true;
}

void Decoder::Copy(uint32_t length, uint64_t distance) {
  // Goes byte by byte because source and target may overlap: distance 1 with length 5 repeats the
  // last byte five times.
  for (uint32_t i = 0; i < length; ++i, ++pos_) window_[pos_ & mask_] = window_[(pos_ - distance) & mask_];
}

bool Decoder::Decode() {
  // Decodes ahead of the reader, but never over bytes not yet given out, and at least through
  // the block of the next filter.
  uint64_t target = std::min<uint64_t>(flushed_ + kAhead, file_end_);
  if (!filters_.empty()) target = std::max(target, filters_.front().start + filters_.front().length);
  const uint64_t room = flushed_ + window_.size() - kMargin;
  if (target > room) target = room;
  // With no room to decode, returning true would make Read call again forever.
  if (target <= pos_) return Fail("a filter beyond the window");
  while (pos_ < target) {
    if (!Refill()) return false;
    const uint64_t at = consumed_ + byte_;
    if (need_header_ || at > block_end_ || (at == block_end_ && bit_ >= block_bits_)) {
      if (!need_header_ && last_block_) {
        data_end_ = true;
        return true;
      }
      need_header_ = false;
      if (!ReadBlockHeader()) return false;
      // Back to the test above, since the new block may itself be empty.
      continue;
    }
    if (byte_ > in_len_) return Fail("truncated data");
    // Below 256 is a literal, 256 a filter, 257 the last match again, 258 to 261 one of the four
    // last distances with a new length, and from 262 on a new length and distance.
    const uint32_t main = Decode(ld_);
    if (main < 256) {
      window_[pos_++ & mask_] = static_cast<uint8_t>(main);
      continue;
    }
    if (main >= 262) {
      uint32_t length = SlotToLength(main - 262);
      const uint32_t slot = Decode(dd_);
      uint64_t distance = 1;
      uint32_t bits = 0;
      if (slot < 4) {
        distance += slot;
      } else {
        // Slot 12 has 5 extra bits and starts at 1 + (2 << 5) = 65: one bit is read directly and
        // shifted up by 4, and the low four come from their own code, which covers 65 to 96.
        bits = slot / 2 - 1;
        distance += static_cast<uint64_t>(2 | (slot & 1)) << bits;
      }
      if (bits > 0) {
        if (bits >= 4) {
          if (bits > 4) {
            // Up to 26 more bits: two reads of at most 16.
            const uint32_t high = bits - 4;
            uint64_t v;
            if (high > 16) {
              v = static_cast<uint64_t>(Bits16()) << (high - 16);
              Skip(16);
              v |= Bits16() >> (32 - high);
              Skip(high - 16);
            } else {
              v = Bits16() >> (16 - high);
              Skip(high);
            }
            distance += v << 4;
          }
          distance += Decode(ldd_);
        } else {
          distance += Bits16() >> (16 - bits);
          Skip(bits);
        }
      }
      // Far matches are stored with a shorter length: at distance 0x40001 a decoded 2 means 5.
      // Reused distances, below, get no such addition.
      if (distance > 0x100) {
        ++length;
        if (distance > 0x2000) {
          ++length;
          if (distance > 0x40000) ++length;
        }
      }
      old_dist_[3] = old_dist_[2];
      old_dist_[2] = old_dist_[1];
      old_dist_[1] = old_dist_[0];
      old_dist_[0] = distance;
      last_length_ = length;
      Copy(length, distance);
      continue;
    }
    if (main == 256) {
      if (!ReadFilter()) return false;
      continue;
    }
    if (main == 257) {
      if (last_length_ != 0) Copy(last_length_, old_dist_[0]);
      continue;
    }
    const uint32_t index = main - 258;
    const uint64_t distance = old_dist_[index];
    // Moves the chosen distance to the front: picking index 2 of a, b, c, d leaves c, a, b, d.
    for (uint32_t i = index; i > 0; --i) old_dist_[i] = old_dist_[i - 1];
    old_dist_[0] = distance;
    const uint32_t length = SlotToLength(Decode(rd_));
    last_length_ = length;
    Copy(length, distance);
  }
  return true;
}

void Decoder::ApplyFilter(const Filter& f, uint8_t* data) {
  const uint32_t offset = static_cast<uint32_t>(f.start - file_start_);
  const uint32_t size = f.length;
  switch (f.type) {
    case kE8:
    case kE8E9: {
      constexpr uint32_t kFileSize = 0x1000000;
      const uint8_t second = f.type == kE8E9 ? 0xE9 : 0xE8;
      for (uint32_t cur = 0; cur + 4 < size;) {
        const uint8_t b = data[cur++];
        if (b != 0xE8 && b != second) continue;
        // Turns absolute call targets back into relative ones. With the operand at file position
        // 0x101, a stored 0x501 becomes 0x400.
        const uint32_t at = (cur + offset) % kFileSize;
        uint32_t addr;
        std::memcpy(&addr, data + cur, 4);
        if (addr & 0x80000000u) {
          if (((addr + at) & 0x80000000u) == 0) addr += kFileSize, std::memcpy(data + cur, &addr, 4);
        } else if ((addr - kFileSize) & 0x80000000u) {
          addr -= at;
          std::memcpy(data + cur, &addr, 4);
        }
        // The operand is passed over even when it was not changed, so its bytes are not taken for
        // opcodes.
        cur += 4;
      }
      break;
    }
    case kArm:
      for (uint32_t cur = 0; cur + 3 < size; cur += 4) {
        uint8_t* d = data + cur;
        if (d[3] != 0xEB) continue;
        uint32_t v = d[0] | (d[1] << 8) | (d[2] << 16);
        // Branch targets count in 4-byte words, so at file offset 0x40 the value drops by 0x10.
        v -= (offset + cur) / 4;
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
        d[2] = static_cast<uint8_t>(v >> 16);
      }
      break;
    default: {
      // Channels are stored one after the other as differences and must be interleaved: with two
      // channels, 1 1 2 2 becomes 255 254 254 252. A second buffer is needed, as writing in place
      // would destroy bytes not yet read.
      std::vector<uint8_t> out(size);
      uint32_t src = 0;
      for (uint32_t channel = 0; channel < f.channels; ++channel) {
        uint8_t prev = 0;
        for (uint32_t dst = channel; dst < size; dst += f.channels) out[dst] = prev = static_cast<uint8_t>(prev - data[src++]);
      }
      std::memcpy(data, out.data(), size);
    }
  }
}

// Fills `out` as far as the file goes; true with *got below `want` means its end was reached.
bool Decoder::Read(uint8_t* out, size_t want, size_t* got) {
  *got = 0;
  while (*got < want) {
    if (data_end_ && file_end_ == UINT64_MAX) file_end_ = pos_;
    if (flushed_ >= file_end_) break;
    if (filtered_pos_ < filtered_.size()) {
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>({want - *got, filtered_.size() - filtered_pos_, file_end_ - flushed_}));
      std::memcpy(out + *got, filtered_.data() + filtered_pos_, n);
      filtered_pos_ += n;
      *got += n;
      flushed_ += n;
      // Also drops what a filter's block holds beyond the end of the file.
      if (filtered_pos_ == filtered_.size() || flushed_ >= file_end_) filtered_.clear(), filtered_pos_ = 0;
      continue;
    }
    while (!filters_.empty() && filters_.front().start < flushed_) filters_.erase(filters_.begin());
    uint64_t limit = std::min(pos_, file_end_);
    if (!filters_.empty()) {
      const Filter f = filters_.front();
      if (f.start == flushed_ && pos_ >= f.start + f.length) {
        filtered_.resize(f.length);
        for (uint32_t i = 0; i < f.length; ++i) filtered_[i] = window_[(f.start + i) & mask_];
        ApplyFilter(f, filtered_.data());
        filtered_pos_ = 0;
        filters_.erase(filters_.begin());
        continue;
      }
      // Plain bytes go out only up to the filter's start; from there on they wait for the whole
      // block.
      limit = std::min(limit, f.start);
    }
    if (flushed_ < limit) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(want - *got, limit - flushed_));
      const size_t at = static_cast<size_t>(flushed_ & mask_);
      // Stops at the end of the window's storage; the next round goes on from index 0.
      n = std::min(n, window_.size() - at);
      std::memcpy(out + *got, window_.data() + at, n);
      *got += n;
      flushed_ += n;
      continue;
    }
    if (data_end_) {
      if (file_end_ == UINT64_MAX || flushed_ >= file_end_) break;
      return Fail("the data ends early");
    }
    if (!Decode()) return false;
  }
  return true;
}

}  // namespace vorn::rar5
