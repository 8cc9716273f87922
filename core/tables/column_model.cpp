/*
 * Splits a serialized table of entries, recipes, streams and optionally blocks into one column per
 * kind of field, and rebuilds the same bytes from the columns. Analyze walks the input once and
 * refuses forms that the columns could not reproduce; Synthesize walks the sections in the same
 * order, drawing each field from its column. Both sides keep the same running state, such as the
 * previous name, the recent times, the predicted classes and the last index of each chain, and
 * must update it at the same points. A change to one walk therefore needs its mirror in the other.
 */
#include "core/tables/column_model.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/codec.h"
#include "core/varint.h"

namespace vorn::tables {

// True marks the columns written by PutNumber, which hold tokens and extra bits; false marks
// columns of plain bytes.
const ColumnKind kColumnKinds[kColumnCount] = {
    {"flags", false},          {"name prefix", true},     {"name suffix", false},    {"mtime token", false},
    {"mtime new", true},       {"mtime far", true},       {"mode", true},            {"link", false},
    {"size", true},            {"dup", true},             {"class", false},          {"recipe entry", true},
    {"recipe skeleton", true}, {"recipe segments", true}, {"recipe crc", false},     {"seg kind", false},
    {"seg levels", false},     {"seg window", false},     {"seg part", true},        {"seg count", true},
    {"seg diff", true},        {"seg literal", true},     {"seg deflated", true},    {"stream class", false},
    {"stream filter", false},  {"stream members", true},  {"member delta", true},    {"filtered", true},
    {"tables crc", false},     {"block codec", false},    {"block stream", true},    {"block raw", true},
    {"block size", true},      {"block crc", false},      {"block pos", true},
};

// Appends v as one token byte, with raw bits added from 16 up. The token holds the place k of the
// highest set bit and the two bits below it; the other k - 2 bits go to `bits`, lowest first. For
// v = 100, k is 6 and the two bits are 10, so the token is 4 * 6 + 2 = 26 and four bits worth 4
// follow. Such tokens run from 16 (v = 16) to 255 (k = 63), clear of the small values.
void PutNumber(Column* column, uint64_t v) {
  if (v < 16) {
    column->bytes.push_back(static_cast<uint8_t>(v));
    return;
  }
  const int k = 63 - __builtin_clzll(v);
  column->bytes.push_back(static_cast<uint8_t>(4 * k + ((v >> (k - 2)) & 3)));
  for (int b = 0; b < k - 2; ++b, ++column->bit_count) {
    if (column->bit_count % 8 == 0) column->bits.push_back(0);
    column->bits.back() |= static_cast<uint8_t>(((v >> b) & 1) << (column->bit_count % 8));
  }
}

// Counts the extra bits that PutNumber wrote for these tokens: token 26 gives ((26 - 16) >> 2) + 2
// = 4, and tokens below 16 give none.
uint64_t TokenBits(const uint8_t* tokens, size_t n) {
  uint64_t bits = 0;
  for (size_t i = 0; i < n; ++i)
    if (tokens[i] >= 16) bits += ((tokens[i] - 16u) >> 2) + 2;
  return bits;
}

namespace {

constexpr size_t kRecentTimes = 64;
// Tokens 0 to 63 are positions in the recent list, so the two escapes must lie at kRecentTimes or
// above.
constexpr uint8_t kNewTime = 64;
constexpr uint8_t kFarTime = 65;
constexpr uint8_t kNoClass = 255;  // in "class": the class the extension predicts
const uint8_t kMagic[4] = {'V', 'O', 'R', 'N'};

// The start offsets of a name's components: 0 and the offset after every '/'.
void Components(const uint8_t* name, size_t n, std::vector<size_t>* starts) {
  starts->assign(1, 0);
  for (size_t i = 0; i < n; ++i)
    if (name[i] == '/') starts->push_back(i + 1);
}

// The slot of the class prediction table for a name: by the extension of its last component.
size_t ClassSlot(const uint8_t* name, size_t n) {
  size_t last = n;
  while (last > 0 && name[last - 1] != '/') --last;
  const uint8_t* dot = nullptr;
  for (size_t i = last; i < n; ++i)
    if (name[i] == '.') dot = name + i;
  // FNV-1a over the bytes after the last dot, folded to 12 bits for 4096 slots. Names without a
  // dot share the slot of the starting value. Extensions that collide merely predict worse,
  // because a class that was not predicted is stored itself.
  uint32_t h = 0x811c9dc5u;
  if (dot)
    for (const uint8_t* p = dot + 1; p < name + n; ++p) h = (h ^ *p) * 16777619u;
  return (h ^ (h >> 12)) & 0xFFF;
}

// The recently used times, latest first.
class RecentTimes {
 public:
  // The position of t, or -1.
  int Find(uint64_t t) const {
    for (size_t j = 0; j < size_; ++j)
      if (times_[j] == t) return static_cast<int>(j);
    return -1;
  }
  void MoveToFront(size_t j) {
    const uint64_t t = times_[j];
    std::memmove(times_ + 1, times_, j * sizeof(uint64_t));
    times_[0] = t;
  }
  // In a full list the shift overwrites the oldest time. Analysis::Time pushes only after Find has
  // failed, so its list holds no time twice.
  void PushFront(uint64_t t) {
    if (size_ < kRecentTimes) ++size_;
    std::memmove(times_ + 1, times_, (size_ - 1) * sizeof(uint64_t));
    times_[0] = t;
  }
  size_t size() const { return size_; }
  uint64_t operator[](size_t j) const { return times_[j]; }

 private:
  uint64_t times_[kRecentTimes] = {};
  size_t size_ = 0;
};

uint64_t Gcd(uint64_t a, uint64_t b) {
  while (b) {
    const uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Reads d as a signed difference; the unsigned negation is defined even for the most negative
// value, where it gives 2^63.
uint64_t Magnitude(uint64_t d) { return static_cast<int64_t>(d) < 0 ? 0 - d : d; }

// The walk of Analyze over untrusted bytes.
class Analysis {
 public:
  Analysis(const uint8_t* data, size_t n, Model* model) : in_(data, n), n_(n), m_(*model) {}

  bool Run(size_t start);

 private:
  Column& Col(int id) { return m_.columns[id]; }
  // A LEB128 number in its shortest form.
  bool Leb(uint64_t* v) {
    // A padded number is refused because the columns keep its value but not its length, and
    // Synthesize would write it shorter.
    const size_t at = in_.Position();
    return in_.Varint(v) && in_.Position() - at == VarintLength(*v);
  }
  // A count or length, which cannot exceed the input's length.
  bool Count(uint64_t* v) { return Leb(v) && *v <= n_; }
  bool LebTo(int id) {
    uint64_t v = 0;
    if (!Leb(&v)) return false;
    PutNumber(&Col(id), v);
    return true;
  }
  bool ByteTo(int id, uint8_t* b = nullptr) {
    uint8_t v = 0;
    if (!in_.Byte(&v)) return false;
    Col(id).bytes.push_back(v);
    if (b) *b = v;
    return true;
  }
  bool BytesTo(int id, size_t n) {
    const uint8_t* p = nullptr;
    if (!in_.Bytes(n, &p)) return false;
    Col(id).bytes.insert(Col(id).bytes.end(), p, p + n);
    return true;
  }
  // The next index of a chain of differences, into `id` as zz(index - previous).
  bool DeltaTo(int id, uint64_t* previous, uint64_t* value = nullptr) {
    uint64_t v = 0;
    if (!Leb(&v)) return false;
    // The difference may wrap modulo 2^64; the wrapping sum in Numbers::Delta undoes it.
    PutNumber(&Col(id), ZigZag(static_cast<int64_t>(v - *previous)));
    *previous = v;
    if (value) *value = v;
    return true;
  }
  // A name or link target: its length and bytes, none of them 0.
  bool Text(const uint8_t** p, uint64_t* length) {
    // The columns end each text with a 0, so a 0 inside would cut it short on the way back.
    return Count(length) && in_.Bytes(*length, p) && !std::memchr(*p, 0, *length);
  }

  bool Entries();
  void Name(const uint8_t* name, size_t n);
  void Time(uint64_t m);
  bool Recipes();
  bool Streams();
  bool Blocks();

  ByteReader in_;
  const size_t n_;
  Model& m_;

  std::string previous_name_;
  std::vector<size_t> previous_starts_;  // empty before the first entry
  std::vector<size_t> starts_;
  RecentTimes recent_;
  std::unordered_map<uint64_t, uint64_t> history_;  // time -> its position among the new times
  uint64_t previous_new_ = 0;
  // Held back until all entries are read, because the unit that divides them depends on every one.
  std::vector<uint64_t> new_differences_;
};

// Stores how much of the previous name stays and the text that follows it, in bytes or in whole
// components as the model's mode says. The first name meets an empty previous one, so all of it
// becomes suffix.
void Analysis::Name(const uint8_t* name, size_t n) {
  Column& suffix = Col(kNameSuffix);
  if (!m_.component_names) {
    const size_t common = std::mismatch(name, name + std::min(n, previous_name_.size()),
                                        reinterpret_cast<const uint8_t*>(previous_name_.data()))
                              .first -
                          name;
    PutNumber(&Col(kNamePrefix), common);
    suffix.bytes.insert(suffix.bytes.end(), name + common, name + n);
    suffix.bytes.push_back(0);
  } else {
    Components(name, n, &starts_);
    const size_t own = starts_.size(), previous = previous_starts_.size();
    // A component ends before the next one's '/' or at the end of its name.
    auto end_of = [](const std::vector<size_t>& starts, size_t j, size_t length) {
      return j + 1 < starts.size() ? starts[j + 1] - 1 : length;
    };
    size_t equal = 0;
    // Lengths leave out the '/', so the b that ends a/b equals the b inside a/b/c.
    while (equal < std::min(own, previous)) {
      const size_t a = starts_[equal], a_end = end_of(starts_, equal, n);
      const size_t b = previous_starts_[equal], b_end = end_of(previous_starts_, equal, previous_name_.size());
      if (a_end - a != b_end - b || std::memcmp(name + a, previous_name_.data() + b, a_end - a) != 0) break;
      ++equal;
    }
    if (equal == own) {
      // The whole name is a leading part of the previous one. A value above `previous` says so and
      // needs no suffix: a/b after a/b/c gives 3 + 1 + 1 = 5, and a repeat of a/b/c gives 4.
      PutNumber(&Col(kNamePrefix), previous + (previous - own) + 1);
    } else {
      // Counts the components dropped from the previous name: after a/b/c, a/b/d gives 1 and
      // a/b/c/d gives 0, both with the suffix d.
      PutNumber(&Col(kNamePrefix), previous - equal);
      suffix.bytes.insert(suffix.bytes.end(), name + starts_[equal], name + n);
      suffix.bytes.push_back(0);
    }
    previous_starts_.swap(starts_);
  }
  previous_name_.assign(reinterpret_cast<const char*>(name), n);
}

// Codes m as its place among the recent times, else as a step back through the new times, else as
// a new time. Each path leaves m at the front of the recent list, and NextTime must do the same.
void Analysis::Time(uint64_t m) {
  Column& token = Col(kMtimeToken);
  const int j = recent_.Find(m);
  if (j >= 0) {
    token.bytes.push_back(static_cast<uint8_t>(j));
    recent_.MoveToFront(j);
    return;
  }
  auto known = history_.find(m);
  if (known != history_.end()) {
    token.bytes.push_back(kFarTime);
    // Counted back from the latest new time, so the first of three gives 3 - 1 - 0 = 2.
    PutNumber(&Col(kMtimeFar), history_.size() - 1 - known->second);
  } else {
    token.bytes.push_back(kNewTime);
    new_differences_.push_back(m - previous_new_);
    previous_new_ = m;
    history_.emplace(m, history_.size());
  }
  recent_.PushFront(m);
}

// Reads each entry as flags, name and time, then the fields its flags call for: bit 16 adds a mode
// and bit 32 a link target. With neither bit 32 nor bit 1 there are a size and a class, and then
// bit 2 adds the index of an earlier entry.
bool Analysis::Entries() {
  if (!Count(&m_.entries)) return false;
  std::vector<uint64_t> sizes;  // per entry; kNoSize for folders and links
  constexpr uint64_t kNoSize = ~0ull;
  std::vector<uint8_t> predicted(4096, kNoClass);
  for (uint64_t i = 0; i < m_.entries; ++i) {
    uint8_t flags = 0;
    const uint8_t* name = nullptr;
    uint64_t name_length = 0, mtime = 0;
    if (!ByteTo(kFlags, &flags) || flags > 63 || !Text(&name, &name_length) || !Leb(&mtime)) return false;
    Name(name, name_length);
    Time(mtime);
    if ((flags & 16) && !LebTo(kMode)) return false;
    uint64_t size = kNoSize;
    if (flags & 32) {
      const uint8_t* target = nullptr;
      uint64_t length = 0;
      if (!Text(&target, &length)) return false;
      Column& link = Col(kLink);
      link.bytes.insert(link.bytes.end(), target, target + length);
      link.bytes.push_back(0);
    } else if (!(flags & 1)) {
      uint8_t file_class = 0;
      // Both refused values serve as marks, in `sizes` and in the class column, and could not be
      // told from them later.
      if (!Leb(&size) || size == kNoSize || !in_.Byte(&file_class) || file_class == kNoClass) return false;
      if (flags & 2) {
        uint64_t d = 0;
        // The entry pointed at must come earlier and have the same size, because Synthesize takes
        // the size from there and the size column gets nothing.
        if (!Leb(&d) || d >= i || sizes[d] != size) return false;
        PutNumber(&Col(kDup), i - d);
      } else {
        PutNumber(&Col(kSize), size);
      }
      uint8_t& slot = predicted[ClassSlot(name, name_length)];
      // A right prediction is stored as kNoClass. Slots start at kNoClass, which no accepted file
      // has, so the first use of a slot stores the class itself.
      Col(kClass).bytes.push_back(file_class == slot ? kNoClass : file_class);
      slot = file_class;
    }
    sizes.push_back(size);
  }

  // The common divisor is taken out of the differences: new times 5000, 7000 and 6000 differ by
  // 5000 (from 0), 2000 and -1000, so the unit is 1000 and the quotients are 5, 2 and -1. Starting
  // at 0 works because Gcd(0, b) is b.
  uint64_t unit = 0;
  for (uint64_t d : new_differences_) unit = Gcd(unit, Magnitude(d));
  // Without a nonzero difference the divisor stays 0, which would divide by zero below and which
  // Synthesize refuses.
  m_.time_unit = unit ? unit : 1;
  for (uint64_t d : new_differences_) {
    const uint64_t q = Magnitude(d) / m_.time_unit;
    PutNumber(&Col(kMtimeNew), ZigZag(static_cast<int64_t>(static_cast<int64_t>(d) < 0 ? 0 - q : q)));
  }
  return true;
}

// The three index chains run on from recipe to recipe without a reset. Segment kinds 0 and 3 carry
// one number; kind 1 a part, two bytes and a number; kinds 2, 4 and 5 parts and two numbers, with
// a count of parts in kind 5 alone.
bool Analysis::Recipes() {
  if (!Count(&m_.recipes)) return false;
  uint64_t target = 0, skeleton = 0, part = 0;
  for (uint64_t r = 0; r < m_.recipes; ++r) {
    uint64_t segments = 0;
    if (!DeltaTo(kRecipeEntry, &target) || !DeltaTo(kRecipeSkeleton, &skeleton) || !BytesTo(kRecipeCrc, 4) ||
        !Count(&segments))
      return false;
    PutNumber(&Col(kRecipeSegments), segments);
    // Each round reads at least one byte, so an inflated count fails when the input runs out.
    for (uint64_t s = 0; s < segments; ++s) {
      uint8_t kind = 0;
      if (!ByteTo(kSegKind, &kind) || kind > 5) return false;
      bool ok = true;
      if (kind == 0 || kind == 3) {
        ok = LebTo(kSegLiteral);
      } else if (kind == 1) {
        ok = DeltaTo(kSegPart, &part) && ByteTo(kSegLevels) && ByteTo(kSegWindow) && LebTo(kSegDeflated);
      } else {
        if (kind == 5) {
          uint64_t parts = 0;
          ok = Count(&parts);
          if (ok) PutNumber(&Col(kSegCount), parts);
          for (uint64_t p = 0; ok && p < parts; ++p) ok = DeltaTo(kSegPart, &part);
        } else {
          ok = DeltaTo(kSegPart, &part);
        }
        ok = ok && LebTo(kSegDiff) && LebTo(kSegDeflated);
      }
      if (!ok) return false;
    }
  }
  return true;
}

// `file` carries over between streams, so a stream's first member is counted from the last member
// before it. Where the filter records sizes, they follow after all the members, one for each.
bool Analysis::Streams() {
  if (!Count(&m_.streams)) return false;
  uint64_t file = 0;
  for (uint64_t s = 0; s < m_.streams; ++s) {
    uint8_t filter = 0;
    uint64_t files = 0;
    if (!ByteTo(kStreamClass) || !ByteTo(kStreamFilter, &filter) || !Count(&files)) return false;
    PutNumber(&Col(kStreamMembers), files);
    for (uint64_t f = 0; f < files; ++f)
      if (!DeltaTo(kMemberDelta, &file)) return false;
    if (FilterRecordsSizes(filter))
      for (uint64_t f = 0; f < files; ++f)
        if (!LebTo(kFiltered)) return false;
  }
  return true;
}

bool Analysis::Blocks() {
  if (!BytesTo(kTablesCrc, 4) || !Count(&m_.blocks)) return false;
  uint64_t stream = 0, position = 0, packed = 0;
  for (uint64_t b = 0; b < m_.blocks; ++b) {
    uint64_t index = 0, raw = 0, size = 0, at = 0;
    if (!ByteTo(kBlockCodec) || !DeltaTo(kBlockStream, &stream, &index) || !Leb(&raw) || !Leb(&size) ||
        !BytesTo(kBlockCrc, 4) || !Leb(&at))
      return false;
    PutNumber(&Col(kBlockRaw), raw);
    PutNumber(&Col(kBlockSize), size);
    // Guesses that a block lies right behind the previous one, 5 bytes and three numbers further
    // on. With the previous block at 100 and 50 long, index 3, raw 1000 and size 200 give 100 + 50
    // + 5 + 1 + 2 + 2 = 160, so a block at 160 stores a correction of 0.
    const uint64_t predicted =
        position + packed + 5 + VarintLength(index) + VarintLength(raw) + VarintLength(size);
    PutNumber(&Col(kBlockPos), ZigZag(static_cast<int64_t>(at - predicted)));
    position = at;
    packed = size;
  }
  return true;
}

// Bytes left over after the last section fail the walk, because no column would hold them.
bool Analysis::Run(size_t start) {
  const uint8_t* skipped = nullptr;
  if (!in_.Bytes(start, &skipped) || !Entries() || !Recipes() || !Streams()) return false;
  m_.body_end = in_.Position();
  if (m_.end_record && !Blocks()) return false;
  return in_.Left() == 0;
}

// The bounded output of Synthesize: refuses every write that would pass the expected length.
class Out {
 public:
  Out(std::vector<uint8_t>* out, uint64_t limit) : out_(*out), limit_(limit) {}
  void U8(uint8_t b) { Put(&b, 1); }
  void Leb(uint64_t v) {
    uint8_t bytes[10];
    size_t n = 0;
    for (; v >= 0x80; v >>= 7) bytes[n++] = static_cast<uint8_t>(v | 0x80);
    bytes[n++] = static_cast<uint8_t>(v);
    Put(bytes, n);
  }
  void Put(const void* p, size_t n) {
    // Comparing with the room left avoids a sum that could wrap, provided the vector starts no
    // longer than the limit. One refusal is final, so callers may write on and check ok() later.
    if (!ok_ || n > limit_ - out_.size()) {
      ok_ = false;
      return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), bytes, bytes + n);
  }
  bool ok() const { return ok_; }

 private:
  std::vector<uint8_t>& out_;
  const uint64_t limit_;
  bool ok_ = true;
};

// Reads a byte column front to back.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(const Column& c) : data_(c.bytes.data()), size_(c.bytes.size()) {}
  bool Byte(uint8_t* v) {
    if (at_ >= size_) return false;
    *v = data_[at_++];
    return true;
  }
  bool Take(size_t n, const uint8_t** p) {
    if (size_ - at_ < n) return false;
    *p = data_ + at_;
    at_ += n;
    return true;
  }
  // The bytes up to the next 0 byte, which is skipped.
  bool UpToZero(const uint8_t** p, size_t* n) {
    if (at_ >= size_) return false;
    const void* zero = std::memchr(data_ + at_, 0, size_ - at_);
    if (!zero) return false;
    *p = data_ + at_;
    *n = static_cast<const uint8_t*>(zero) - *p;
    at_ += *n + 1;
    return true;
  }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;
};

// Reads a number column front to back, from its tokens and its bits.
class Numbers {
 public:
  Numbers() = default;
  explicit Numbers(const Column& c) : tokens_(c), bits_(c.bits.data()), bit_limit_(8 * uint64_t{c.bits.size()}) {}
  // Reverses PutNumber: token 26 gives k = 6 and 4 extra bits, and with those worth 4 the value is
  // ((2 + 4) << 4) | 4 = 100. The added 4 restores the leading one bit.
  bool Next(uint64_t* v) {
    uint8_t t = 0;
    if (!tokens_.Byte(&t)) return false;
    if (t < 16) {
      *v = t;
      return true;
    }
    const int k = t >> 2, extra = k - 2;
    if (bit_limit_ - bit_at_ < static_cast<uint64_t>(extra)) return false;
    uint64_t low = 0;
    for (int b = 0; b < extra;) {
      // Takes what the current byte still holds: 4 bits that start at bit 6 come as 2 and then 2.
      const int take = std::min<int>(extra - b, 8 - static_cast<int>(bit_at_ % 8));
      const uint64_t piece = (bits_[bit_at_ / 8] >> (bit_at_ % 8)) & ((1u << take) - 1);
      low |= piece << b;
      b += take;
      bit_at_ += take;
    }
    *v = (static_cast<uint64_t>((t & 3) + 4) << extra) | low;
    return true;
  }
  bool Delta(uint64_t* previous) {
    uint64_t z = 0;
    if (!Next(&z)) return false;
    *previous += static_cast<uint64_t>(UnZigZag(z));
    return true;
  }
  size_t size() const { return tokens_.size(); }

 private:
  Bytes tokens_;
  const uint8_t* bits_ = nullptr;
  uint64_t bit_limit_ = 0;
  uint64_t bit_at_ = 0;
};

// The mirror of Analysis: each section's method writes what the method of the same name reads
// there, and NextName and NextTime undo Name and Time. The loops test out_.ok() so that counts too
// large for the expected length stop early.
class Synthesis {
 public:
  Synthesis(const Model& model, uint64_t length, std::vector<uint8_t>* out)
      : m_(model), length_(length), out_(out, length) {
    for (int id = 0; id < kColumnCount; ++id) {
      bytes_[id] = Bytes(model.columns[id]);
      numbers_[id] = Numbers(model.columns[id]);
    }
  }
  bool Run();

 private:
  bool Entries();
  bool NextName();
  bool NextTime(uint64_t* m);
  bool Recipes();
  bool Streams();
  bool Blocks();
  bool Num(int id, uint64_t* v) { return numbers_[id].Next(v); }
  bool Byte(int id, uint8_t* v) { return bytes_[id].Byte(v); }
  bool CopyNum(int id) {
    uint64_t v = 0;
    if (!Num(id, &v)) return false;
    out_.Leb(v);
    return true;
  }
  bool CopyByte(int id) {
    uint8_t v = 0;
    if (!Byte(id, &v)) return false;
    out_.U8(v);
    return true;
  }
  bool CopyBytes(int id, size_t n) {
    const uint8_t* p = nullptr;
    if (!bytes_[id].Take(n, &p)) return false;
    out_.Put(p, n);
    return true;
  }

  // Borrowed: the readers below point into its columns, so the model must outlive this object.
  const Model& m_;
  const uint64_t length_;
  Out out_;
  Bytes bytes_[kColumnCount];
  Numbers numbers_[kColumnCount];

  std::string name_;
  std::vector<size_t> starts_;  // of name_; empty before the first entry
  RecentTimes recent_;
  std::vector<uint64_t> history_;
  uint64_t previous_new_ = 0;
};

bool Synthesis::NextName() {
  uint64_t p = 0;
  if (!Num(kNamePrefix, &p)) return false;
  const uint8_t* suffix = nullptr;
  size_t suffix_length = 0;
  if (!m_.component_names) {
    if (p > name_.size() || !bytes_[kNameSuffix].UpToZero(&suffix, &suffix_length)) return false;
    name_.resize(p);
  } else {
    const uint64_t count = starts_.size();
    if (p > count) {
      // Undoes the form without a suffix: 5 after a/b/c gives drop 1, and the cut falls before the
      // '/' of the third component, leaving a/b. At least one component must remain.
      const uint64_t drop = p - count - 1;
      if (drop >= count) return false;
      if (drop) name_.resize(starts_[count - drop] - 1);
    } else {
      const uint64_t keep = count - p;
      if (!bytes_[kNameSuffix].UpToZero(&suffix, &suffix_length)) return false;
      // This case comes first because before the first entry `count` is 0 too, and the last branch
      // would put a '/' in front of the name. That branch adds the '/' that a complete previous
      // name lacks; a shortened one still ends in its own.
      if (keep == 0)
        name_.clear();
      else if (keep < count)
        name_.resize(starts_[keep]);
      else
        name_.push_back('/');
    }
  }
  // The name is part of the output, so it cannot be longer than all of it; checking first bounds
  // the string's growth.
  if (name_.size() + suffix_length > length_) return false;
  name_.append(reinterpret_cast<const char*>(suffix), suffix_length);
  if (m_.component_names) Components(reinterpret_cast<const uint8_t*>(name_.data()), name_.size(), &starts_);
  return true;
}

bool Synthesis::NextTime(uint64_t* m) {
  uint8_t token = 0;
  if (!Byte(kMtimeToken, &token)) return false;
  // The list holds at most 64 times, so neither escape passes as a position. A position beyond the
  // times seen so far falls through to the failure below.
  if (token < recent_.size()) {
    *m = recent_[token];
    recent_.MoveToFront(token);
    return true;
  }
  uint64_t v = 0;
  if (token == kNewTime) {
    if (!Num(kMtimeNew, &v)) return false;
    previous_new_ += static_cast<uint64_t>(UnZigZag(v)) * m_.time_unit;
    *m = previous_new_;
    history_.push_back(*m);
  } else if (token == kFarTime) {
    if (!Num(kMtimeFar, &v) || v >= history_.size()) return false;
    *m = history_[history_.size() - 1 - v];
  } else {
    return false;
  }
  recent_.PushFront(*m);
  return true;
}

bool Synthesis::Entries() {
  // An entry writes at least one byte, and these three columns hold one token per entry, so a
  // count that disagrees is refused before any output.
  if (m_.entries > length_ || bytes_[kFlags].size() != m_.entries || numbers_[kNamePrefix].size() != m_.entries ||
      bytes_[kMtimeToken].size() != m_.entries)
    return false;
  out_.Leb(m_.entries);
  constexpr uint64_t kNoSize = ~0ull;
  std::vector<uint64_t> sizes;
  std::vector<uint8_t> predicted(4096, kNoClass);
  for (uint64_t i = 0; i < m_.entries && out_.ok(); ++i) {
    uint8_t flags = 0;
    uint64_t mtime = 0;
    if (!Byte(kFlags, &flags) || flags > 63 || !NextName() || !NextTime(&mtime)) return false;
    out_.U8(flags);
    out_.Leb(name_.size());
    out_.Put(name_.data(), name_.size());
    out_.Leb(mtime);
    if ((flags & 16) && !CopyNum(kMode)) return false;
    uint64_t size = kNoSize;
    if (flags & 32) {
      const uint8_t* target = nullptr;
      size_t length = 0;
      if (!bytes_[kLink].UpToZero(&target, &length)) return false;
      out_.Leb(length);
      out_.Put(target, length);
    } else if (!(flags & 1)) {
      uint64_t d = 0;
      if (flags & 2) {
        // d is a distance back, from 1 for the entry just before to i for the first one. Folders
        // and links have no size to take over.
        if (!Num(kDup, &d) || d < 1 || d > i || sizes[i - d] == kNoSize) return false;
        size = sizes[i - d];
      } else if (!Num(kSize, &size) || size == kNoSize) {
        return false;
      }
      uint8_t file_class = 0;
      if (!Byte(kClass, &file_class)) return false;
      uint8_t& slot = predicted[ClassSlot(reinterpret_cast<const uint8_t*>(name_.data()), name_.size())];
      if (file_class == kNoClass) file_class = slot;
      // The mark for a right prediction means nothing in a slot that has not been set yet.
      if (file_class == kNoClass) return false;
      slot = file_class;
      out_.Leb(size);
      out_.U8(file_class);
      if (flags & 2) out_.Leb(i - d);
    }
    sizes.push_back(size);
  }
  return out_.ok();
}

bool Synthesis::Recipes() {
  if (m_.recipes > length_ || numbers_[kRecipeEntry].size() != m_.recipes ||
      numbers_[kRecipeSkeleton].size() != m_.recipes || numbers_[kRecipeSegments].size() != m_.recipes ||
      bytes_[kRecipeCrc].size() != 4 * m_.recipes)
    return false;
  out_.Leb(m_.recipes);
  uint64_t target = 0, skeleton = 0, part = 0;
  for (uint64_t r = 0; r < m_.recipes && out_.ok(); ++r) {
    uint64_t segments = 0;
    if (!numbers_[kRecipeEntry].Delta(&target) || !numbers_[kRecipeSkeleton].Delta(&skeleton) ||
        !Num(kRecipeSegments, &segments))
      return false;
    out_.Leb(target);
    out_.Leb(skeleton);
    if (!CopyBytes(kRecipeCrc, 4)) return false;
    out_.Leb(segments);
    for (uint64_t s = 0; s < segments && out_.ok(); ++s) {
      uint8_t kind = 0;
      if (!Byte(kSegKind, &kind) || kind > 5) return false;
      out_.U8(kind);
      bool ok = true;
      if (kind == 0 || kind == 3) {
        ok = CopyNum(kSegLiteral);
      } else if (kind == 1) {
        ok = numbers_[kSegPart].Delta(&part);
        if (ok) out_.Leb(part);
        ok = ok && CopyByte(kSegLevels) && CopyByte(kSegWindow) && CopyNum(kSegDeflated);
      } else {
        // Kinds 2 and 4 have one part and no count in the output, so they share kind 5's loop but
        // skip its count.
        uint64_t parts = 1;
        if (kind == 5) {
          ok = Num(kSegCount, &parts) && parts <= length_;
          if (ok) out_.Leb(parts);
        }
        for (uint64_t p = 0; ok && p < parts && out_.ok(); ++p) {
          ok = numbers_[kSegPart].Delta(&part);
          if (ok) out_.Leb(part);
        }
        ok = ok && CopyNum(kSegDiff) && CopyNum(kSegDeflated);
      }
      if (!ok) return false;
    }
  }
  return out_.ok();
}

bool Synthesis::Streams() {
  if (m_.streams > length_ || bytes_[kStreamClass].size() != m_.streams ||
      bytes_[kStreamFilter].size() != m_.streams || numbers_[kStreamMembers].size() != m_.streams)
    return false;
  out_.Leb(m_.streams);
  uint64_t file = 0;
  for (uint64_t s = 0; s < m_.streams && out_.ok(); ++s) {
    uint8_t filter = 0;
    uint64_t files = 0;
    // The filter is read into a variable, not just copied, because it decides below whether sizes
    // follow.
    if (!CopyByte(kStreamClass) || !Byte(kStreamFilter, &filter) || !Num(kStreamMembers, &files) ||
        files > length_)
      return false;
    out_.U8(filter);
    out_.Leb(files);
    for (uint64_t f = 0; f < files && out_.ok(); ++f) {
      if (!numbers_[kMemberDelta].Delta(&file)) return false;
      out_.Leb(file);
    }
    if (FilterRecordsSizes(filter))
      for (uint64_t f = 0; f < files && out_.ok(); ++f)
        if (!CopyNum(kFiltered)) return false;
  }
  return out_.ok();
}

bool Synthesis::Blocks() {
  if (bytes_[kTablesCrc].size() != 4 || m_.blocks > length_ || bytes_[kBlockCodec].size() != m_.blocks ||
      numbers_[kBlockStream].size() != m_.blocks || numbers_[kBlockRaw].size() != m_.blocks ||
      numbers_[kBlockSize].size() != m_.blocks || numbers_[kBlockPos].size() != m_.blocks ||
      bytes_[kBlockCrc].size() != 4 * m_.blocks)
    return false;
  if (!CopyBytes(kTablesCrc, 4)) return false;
  out_.Leb(m_.blocks);
  uint64_t stream = 0, position = 0, packed = 0;
  for (uint64_t b = 0; b < m_.blocks && out_.ok(); ++b) {
    uint64_t raw = 0, size = 0, correction = 0;
    if (!CopyByte(kBlockCodec) || !numbers_[kBlockStream].Delta(&stream) || !Num(kBlockRaw, &raw) ||
        !Num(kBlockSize, &size) || !Num(kBlockPos, &correction))
      return false;
    out_.Leb(stream);
    out_.Leb(raw);
    out_.Leb(size);
    if (!CopyBytes(kBlockCrc, 4)) return false;
    // Until this sum `position` and `packed` describe the block before: 100 and 50 with index 3,
    // raw 1000, size 200 and correction 0 give 160. `packed` may change only afterwards.
    position += packed + 5 + VarintLength(stream) + VarintLength(raw) + VarintLength(size) +
                static_cast<uint64_t>(UnZigZag(correction));
    packed = size;
    out_.Leb(position);
  }
  return out_.ok();
}

bool Synthesis::Run() {
  if (m_.end_record) {
    out_.Put(kMagic, 4);
    out_.Put(m_.header, 3);
  }
  if (!Entries() || !Recipes() || !Streams()) return false;
  if (m_.end_record && !Blocks()) return false;
  return out_.ok();
}

}  // namespace

// Resets the model and fills it from the data; on failure it keeps what was read so far. With
// end_record the data must open with the magic and three header bytes, which are kept as they are,
// and blocks must follow the streams.
bool Analyze(const uint8_t* data, size_t n, bool end_record, bool component_names, Model* model) {
  *model = Model();
  model->end_record = end_record;
  model->component_names = component_names;
  size_t start = 0;
  if (end_record) {
    if (n < 7 || std::memcmp(data, kMagic, 4) != 0) return false;
    std::memcpy(model->header, data + 4, 3);
    start = 7;
  }
  return Analysis(data, n, model).Run(start);
}

// True only when the model yields exactly `length` bytes; otherwise `out` may hold a part of them.
// It is cleared first because Out measures its room from the vector's size.
bool Synthesize(const Model& model, uint64_t length, std::vector<uint8_t>* out) {
  out->clear();
  if (model.time_unit == 0) return false;
  return Synthesis(model, length, out).Run() && out->size() == length;
}

// Runs the whole analysis to learn where the streams end, counted from the start of the content,
// header included. Malformed content in any section, blocks too, gives false and leaves *body_end
// as it was.
bool CopyBodyEnd(const uint8_t* content, size_t n, uint64_t* body_end) {
  Model model;
  if (!Analyze(content, n, true, false, &model)) return false;
  *body_end = model.body_end;
  return true;
}

}  // namespace vorn::tables
