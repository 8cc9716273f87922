/*
 * Turns blocks into stored form and back: a record of model set, level and content, a varint with
 * the coded length L, then the coder's bytes. Adapter classes put a memory block, a caller's
 * buffer or a core stream behind the coder's Input and Output flows, and a line-wrap layer, when
 * the record has one, sits between adapter and coder. Small blocks go through Encode and Decode
 * even when the caller streams; larger ones run straight from source to sink. Progress is counted
 * in raw bytes in both directions, and a cancelled run leaves an adapter as an exception and ends
 * as a false result.
 */
#include "cm/qelcm_codec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "cm/block_record.h"
#include "cm/driver.h"
#include "core/varint.h"

namespace vorn {
namespace {

constexpr uint64_t kStep = 0x10000;  // progress is reported in 64 KiB steps
constexpr size_t kSinkPiece = 0x10000;
constexpr size_t kSourcePiece = 4096;
constexpr uint64_t kPackedInMemoryLimit = 0x4000000;
// Bounds the byte-by-byte header read in DecodeStream, which would otherwise follow varint
// continuation bytes for as long as they came.
constexpr size_t kMaxStreamHeader = 64;

// Rounding both totals down to whole steps lets successive calls add up without gaps: going from
// 65000 to 70000 reports 65536, going on to 80000 reports nothing. The mask needs kStep to be a
// power of two.
void ReportSteps(Progress* progress, uint64_t t0, uint64_t t1) {
  const uint64_t d = (t1 & ~(kStep - 1)) - (t0 & ~(kStep - 1));
  if (progress && d) progress->Advance(d);
}

void CheckCancel(const Progress* progress) {
  if (progress) progress->ThrowIfCancelled();
}

// A block in memory as the coder's input.
class BlockInput final : public qelflow::Input {
 public:
  BlockInput(const uint8_t* data, size_t size, Progress* progress) : data_(data), size_(size), progress_(progress) {}
  size_t read(uint8_t* dst, size_t n) override {
    CheckCancel(progress_);
    // pos_ never passes size_, so the subtraction cannot wrap; once the block is used up, k and
    // the result are 0.
    const size_t k = std::min(n, size_ - pos_);
    if (k) std::memcpy(dst, data_ + pos_, k);
    ReportSteps(progress_, pos_, pos_ + k);
    pos_ += k;
    return k;
  }
  uint64_t total_read() const override { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  Progress* progress_;
  size_t pos_ = 0;
};

// The caller's buffer as the decoder's output; what does not fit is counted, not kept.
class BoundedOutput final : public qelflow::Output {
 public:
  BoundedOutput(uint8_t* buffer, uint64_t capacity, Progress* progress)
      : buffer_(buffer), capacity_(capacity), progress_(progress) {}
  void write(const uint8_t* src, size_t n) override {
    const uint64_t t0 = total_;
    // Only the part that fits is copied, while total_ takes in everything: with capacity 100 and
    // 90 bytes present, a write of 20 copies 10, moves total_ to 110 and sets overflow_ for good.
    if (t0 < capacity_) {
      const size_t k = size_t(std::min<uint64_t>(n, capacity_ - t0));
      if (k) std::memcpy(buffer_ + t0, src, k);
    }
    total_ += n;
    if (total_ > capacity_) overflow_ = true;
    CheckCancel(progress_);
    ReportSteps(progress_, t0, total_);
  }
  uint64_t total_written() const override { return total_; }
  bool overflow() const { return overflow_; }

 private:
  uint8_t* buffer_;
  uint64_t capacity_;
  Progress* progress_;
  uint64_t total_ = 0;
  bool overflow_ = false;
};

// A core byte source read in 4 KiB pieces.
class SourceInput final : public qelflow::Input {
 public:
  SourceInput(ByteSource* source, uint64_t n, Progress* progress)
      : source_(source), remaining_(n), progress_(progress) {}
  size_t read(uint8_t* dst, size_t n) override {
    if (n == 0) return 0;
    if (pos_ == buffered_) {
      if (remaining_ == 0) return 0;
      CheckCancel(progress_);
      // The piece reported here is the one just used up, so progress follows what the coder
      // consumed, not what was fetched.
      if (progress_ && buffered_) progress_->Advance(buffered_);
      const size_t got = source_->Read(buffer_, size_t(std::min<uint64_t>(remaining_, kSourcePiece)));
      pos_ = buffered_ = 0;
      if (got == 0) {
        // Makes an early end of the source permanent: later calls return 0 without reading again,
        // and EncodeStream sees the shortfall because total_read() stays below n.
        remaining_ = 0;
        return 0;
      }
      remaining_ -= got;
      fetched_ += got;
      buffered_ = got;
    }
    const size_t k = std::min(n, buffered_ - pos_);
    std::memcpy(dst, buffer_ + pos_, k);
    pos_ += k;
    return k;
  }
  // Bytes handed out, not bytes fetched: with 100 bytes taken from a first piece of 4096, this is
  // 4096 - 4096 + 100 = 100.
  uint64_t total_read() const override { return fetched_ - buffered_ + pos_; }

 private:
  ByteSource* source_;
  uint64_t remaining_;
  Progress* progress_;
  uint8_t buffer_[kSourcePiece];
  size_t buffered_ = 0;
  size_t pos_ = 0;
  uint64_t fetched_ = 0;
};

// A core byte sink written in 64 KiB pieces; bytes beyond the limit are counted, not kept.
class SinkOutput final : public qelflow::Output {
 public:
  SinkOutput(ByteSink* sink, uint64_t limit, Progress* progress) : sink_(sink), limit_(limit), progress_(progress) {
    piece_.reserve(kSinkPiece);
  }
  void write(const uint8_t* src, size_t n) override {
    const uint64_t t0 = total_;
    size_t keep = n;
    // Testing t0 first keeps limit_ - t0 from wrapping, and subtracting instead of adding n to t0
    // cannot overflow even with the all-ones limit that EncodeStream passes.
    if (t0 >= limit_) {
      keep = 0;
    } else if (limit_ - t0 < n) {
      keep = size_t(limit_ - t0);
    }
    if (keep < n) overflow_ = true;
    total_ += n;
    while (keep > 0) {
      const size_t k = std::min(keep, kSinkPiece - piece_.size());
      piece_.insert(piece_.end(), src, src + k);
      src += k;
      keep -= k;
      if (piece_.size() == kSinkPiece) {
        // The first failed write is final: later pieces are dropped while the coder runs on, so
        // the caller has to ask ok(), and only after flush(), which may fail too.
        if (ok_) ok_ = sink_->Write(piece_.data(), piece_.size());
        piece_.clear();
      }
    }
    CheckCancel(progress_);
    ReportSteps(progress_, t0, total_);
  }
  uint64_t total_written() const override { return total_; }
  // Writes the last partial piece.
  void flush() {
    if (ok_ && !piece_.empty()) ok_ = sink_->Write(piece_.data(), piece_.size());
    piece_.clear();
  }
  bool ok() const { return ok_; }
  bool overflow() const { return overflow_; }

 private:
  ByteSink* sink_;
  uint64_t limit_;
  Progress* progress_;
  std::vector<uint8_t> piece_;
  uint64_t total_ = 0;
  bool ok_ = true;
  bool overflow_ = false;
};

// The largest coded length a block of n bytes may claim: a line-wrap stream can
// be somewhat longer than its text.
uint64_t LengthBound(uint64_t n, bool line_wrap) { return line_wrap ? n + n / 2 + 64 : n; }

// An estimate that doubles its main term with each level and stops growing with n at 64 MiB. Level
// 6 with a 1 MiB block gives 224 + 2 + 40 = 266 MiB; the super set adds 8 + 16 MiB to that.
uint64_t MemoryFor(int level, bool super, uint64_t n) {
  uint64_t m = (uint64_t(0x380000) << level) + 2 * std::min<uint64_t>(n, 0x4000000) + 0x2800000;
  if (super) m += (uint64_t(0x20000) << level) + 0x1000000;
  return m;
}

// The record and coded length at the start of a stored block. Records that no
// codec writes (a level above the names' range, an unknown model set) are refused
// here, before any model memory is allocated.
struct Header {
  // A placeholder until ReadHeader parses the stored record; the fields are meaningful only after
  // it has returned true.
  qeldrive::BlockRecord record{qelcoder::ModelSet::bal, 0, qelcoder::Content::binary};
  uint64_t length = 0;  // L
  size_t size = 0;      // bytes of record and length
};

// Finds the record's end by skipping five bytes and one varint, then reads L from the next varint.
// On success h->size is the offset of the first coded byte and never exceeds len, which the
// callers rely on when they subtract it.
bool ReadHeader(const uint8_t* data, size_t len, uint64_t n, Header* h) {
  if (len < 5) return false;
  ByteReader reader(data + 5, len - 5);
  uint64_t unused = 0;
  if (!reader.Varint(&unused)) return false;
  const size_t record_end = 5 + reader.Position();
  if (!reader.Varint(&h->length)) return false;
  h->size = 5 + reader.Position();
  // The input stops at record_end, so parsing the record cannot run on into the length that
  // follows.
  qelflow::MemoryInput in(data, record_end);
  h->record = qeldrive::BlockRecord(&in);
  if (!h->record.valid() || h->record.level() > QelcmCodec::kMaxLevel) return false;
  if (!qeldrive::model_set_available(qelcoder::ModelSet(h->record.model_set()))) return false;
  // L comes from the stored data, so it is held to what raw size n can explain: for n = 1000 at
  // most 1000, or 1000 + 500 + 64 = 1564 with line wrap.
  return h->length <= LengthBound(n, h->record.line_wrap());
}

// Runs the block's decoder from `input` into `output`, through the record's
// line-wrap layer when it has one; false when the record has no decoder in
// this build or the run was cancelled.
bool DecodeBlock(const Header& h, qelflow::Input* input, qelflow::Output* output) {
  std::unique_ptr<qelcoder::Layer> layer = h.record.new_layer(output);
  std::unique_ptr<qelcoder::Coder> coder = h.record.new_coder();
  if (!coder) return false;
  try {
    coder->decode(input, layer ? static_cast<qelflow::Output*>(layer.get()) : output, h.length);
    // Finishing comes after the whole coded length has been decoded, and stays inside the try
    // because whatever the layer still writes to output can raise Cancelled.
    if (layer) layer->finish();
  } catch (const Cancelled&) {
    return false;
  }
  return true;
}

}  // namespace

uint64_t QelcmCodec::EncodeMemory(uint64_t n) const {
  return MemoryFor(level_, set_ == qelcoder::ModelSet::super, n);
}

// Reads the level and model set straight from the first two packed bytes, without validating the
// record. A byte that is not there counts as the costliest case (level 11, super), and clamping
// the level also keeps the shift in MemoryFor within range.
uint64_t QelcmCodec::DecodeMemory(const uint8_t* packed, size_t packed_size, uint64_t raw_size) const {
  const int level = packed_size >= 1 ? std::min<int>(packed[0], kMaxLevel) : kMaxLevel;
  const bool super = packed_size < 2 || packed[1] == uint8_t(qelcoder::ModelSet::super);
  return MemoryFor(level, super, raw_size);
}

int QelcmCodec::ThreadsFor(uint64_t, int threads_per_core) const { return threads_per_core; }

// Super is the one set rated slower on text than on binary data.
double QelcmCodec::Speed(bool text) const {
  switch (set_) {
    case qelcoder::ModelSet::bal: return text ? 5.0 : 3.5;
    case qelcoder::ModelSet::max: return text ? 3.5 : 2.5;
    case qelcoder::ModelSet::super: return text ? 1.4 : 1.7;
  }
  return 1.0;
}

// Appends to out, and on failure after the record is stored cuts it back to its earlier size, so
// the caller's bytes before the block survive. An empty block is refused.
bool QelcmCodec::Encode(const uint8_t* data, size_t n, const BlockHint& hint, std::vector<uint8_t>* out) const {
  if (n == 0) return false;
  qeldrive::BlockRecord record(set_, unsigned(level_), hint.text ? qelcoder::Content::text : qelcoder::Content::binary);
  // Must come before store(): the decoder rebuilds layer and coder from the stored record, so it
  // has to hold the same settings as the one used below.
  record.fit_to_block(n);
  const size_t s0 = out->size();
  qelflow::VectorOutput head(out);
  record.store(&head);

  BlockInput input(data, n, hint.progress);
  std::unique_ptr<qelcoder::Layer> layer = record.new_layer(&input);
  qelflow::Input* coder_input = layer ? static_cast<qelflow::Input*>(layer.get()) : &input;
  // Coded bytes are gathered apart from out because L precedes them in the block but is known only
  // once the coder has drained its input.
  std::vector<uint8_t> coded;
  coded.reserve(n / 3 + 1024);
  qelflow::VectorOutput coded_out(&coded);
  std::unique_ptr<qelcoder::Coder> coder = record.new_coder();
  if (!coder) {
    out->resize(s0);
    return false;
  }
  try {
    coder->encode(coder_input, &coded_out);
  } catch (const Cancelled&) {
    out->resize(s0);
    return false;
  }
  if (input.total_read() != n) {
    out->resize(s0);
    return false;
  }
  // L counts what the coder read, which is the layer's output when there is one, and so may differ
  // from n.
  PutVarint(out, coder_input->total_read());
  out->insert(out->end(), coded.begin(), coded.end());
  return true;
}

// Succeeds only if exactly raw_size bytes come out; after a false result dst may already be partly
// overwritten.
bool QelcmCodec::Decode(const uint8_t* packed, size_t packed_size, uint8_t* dst, size_t raw_size,
                        Progress* progress) const {
  Header h;
  if (!ReadHeader(packed, packed_size, raw_size, &h)) return false;
  qelflow::MemoryInput input(packed + h.size, packed_size - h.size);
  BoundedOutput output(dst, raw_size, progress);
  if (!DecodeBlock(h, &input, &output)) return false;
  return !output.overflow() && output.total_written() == raw_size;
}

// On failure the sink may already hold the header and some coded bytes, since a larger block is
// written as it is produced.
bool QelcmCodec::EncodeStream(ByteSource* source, uint64_t n, const BlockHint& hint, ByteSink* sink) const {
  if (n <= kInMemoryLimit) {
    std::vector<uint8_t> block(n);
    // Read may deliver less than asked, so it is repeated until the block is full; 0 bytes before
    // that means the source ended early.
    for (size_t at = 0; at < n;) {
      const size_t got = source->Read(block.data() + at, n - at);
      if (got == 0) return false;
      at += got;
    }
    std::vector<uint8_t> packed;
    if (!Encode(block.data(), n, hint, &packed)) return false;
    return sink->Write(packed.data(), packed.size());
  }

  qeldrive::BlockRecord record(set_, unsigned(level_), hint.text ? qelcoder::Content::text : qelcoder::Content::binary);
  record.fit_to_block(n);
  std::vector<uint8_t> header;
  qelflow::VectorOutput head(&header);
  record.store(&head);
  // A line-wrap layer passes text above its buffer limit untransformed, behind one 0 byte.
  const uint64_t length = record.line_wrap() ? n + 1 : n;
  // The sink takes bytes in order, so L has to be written before coding starts. It is therefore
  // predicted here and compared with the real count in the final return.
  PutVarint(&header, length);
  if (!sink->Write(header.data(), header.size())) return false;

  SourceInput input(source, n, hint.progress);
  std::unique_ptr<qelcoder::Layer> layer = record.new_layer(&input);
  qelflow::Input* coder_input = layer ? static_cast<qelflow::Input*>(layer.get()) : &input;
  // No progress here, because SourceInput already reports the raw side; passing it twice would
  // count the block twice.
  SinkOutput output(sink, ~uint64_t(0), nullptr);
  std::unique_ptr<qelcoder::Coder> coder = record.new_coder();
  if (!coder) return false;
  try {
    coder->encode(coder_input, &output);
  } catch (const Cancelled&) {
    return false;
  }
  output.flush();
  return output.ok() && input.total_read() == n && coder_input->total_read() == length;
}

// Picks the in-memory path by raw_size against the same limit EncodeStream applies to n. Both
// paths read the same layout.
bool QelcmCodec::DecodeStream(ByteSource* source, uint64_t packed_size, ByteSink* sink, uint64_t raw_size,
                              Progress* progress) const {
  if (raw_size <= kInMemoryLimit) {
    if (packed_size > kPackedInMemoryLimit) return false;
    std::vector<uint8_t> packed(packed_size);
    for (size_t at = 0; at < packed_size;) {
      const size_t got = source->Read(packed.data() + at, packed_size - at);
      if (got == 0) return false;
      at += got;
    }
    std::vector<uint8_t> raw(raw_size);
    if (!Decode(packed.data(), packed.size(), raw.data(), raw.size(), progress)) return false;
    return sink->Write(raw.data(), raw.size());
  }

  // The header ends with the second varint that ends at or after byte 6.
  std::vector<uint8_t> header;
  int ends = 0;
  while (ends < 2) {
    // Asks for at least one coded byte after the header: with packed_size 8, the header may take 7
    // bytes at most.
    if (header.size() >= kMaxStreamHeader || header.size() + 1 >= packed_size) return false;
    uint8_t b = 0;
    if (source->Read(&b, 1) != 1) return false;
    header.push_back(b);
    // The first five bytes may have any value, so a clear top bit counts as a varint's end only
    // from the sixth on. With a one-byte and then a two-byte varint, the ends fall at bytes 6 and
    // 8. Reading singly leaves the coded bytes in the source.
    if ((b & 0x80) == 0 && header.size() >= 6) ++ends;
  }
  Header h;
  // The loop and ReadHeader find the header's end separately; they must agree, or decoding would
  // start at the wrong byte.
  if (!ReadHeader(header.data(), header.size(), raw_size, &h) || h.size != header.size()) return false;

  SourceInput input(source, packed_size - header.size(), nullptr);
  SinkOutput output(sink, raw_size, progress);
  if (!DecodeBlock(h, &input, &output)) return false;
  output.flush();
  return output.ok() && !output.overflow() && output.total_written() == raw_size;
}

// "qelcm-max9" gives set 15 and level 9, "qelcm-bal" set 14 and level 6; "qelcm-super12" is
// refused. The outputs are written only on success.
bool ParseQelcmName(const std::string& name, int* model_set, int* level) {
  struct Base {
    const char* name;
    int model_set;
    int level;
  };
  static const Base kBases[] = {{"qelcm-bal", 14, 6}, {"qelcm-max", 15, 6}, {"qelcm-super", 16, 8}};
  for (const Base& b : kBases) {
    std::string base = b.name;
    if (name.compare(0, base.size(), base) != 0) continue;
    std::string digits = name.substr(base.size());
    if (digits.size() > 2) return false;
    int value = b.level;
    if (!digits.empty()) {
      value = 0;
      for (char c : digits) {
        // The cast matters: isdigit is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
      }
      if (value > 11) return false;
    }
    *model_set = b.model_set;
    *level = value;
    return true;
  }
  return false;
}

// Also null when the model set is not available in this build. The codec keeps the name as given,
// so "qelcm-bal" and "qelcm-bal6" code alike under different names.
std::unique_ptr<Codec> MakeQelcmCodec(const std::string& name) {
  int set = 0, level = 0;
  if (!ParseQelcmName(name, &set, &level)) return nullptr;
  if (!qeldrive::model_set_available(qelcoder::ModelSet(set))) return nullptr;
  return std::make_unique<QelcmCodec>(name, qelcoder::ModelSet(set), level);
}

}  // namespace vorn
