/*
 * Builds a folder's decoders as a graph of pull-driven sources, in which a Read on the output asks
 * the source behind it for bytes, back to the packed streams. FolderDecoder::Make starts at the
 * folder's main output, and MakeOutput and MakeInput call each other backwards along the bind
 * pairs, creating a decoder where one is needed. The graph is linked by raw pointers, while the
 * objects belong to the FolderDecoder, so it must outlive any use of its output. Through the whole
 * chain a Read that succeeds with zero bytes means the end, and a false one means that the reason
 * has already been set.
 */
#include "foreign/sevenzip_coders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foreign/sevenzip_ppmd.h"

namespace vorn::sevenzip {
namespace {

constexpr size_t kInBuffer = 1u << 16;

// A coder with one input and an output of known size.
class OneInput : public Source {
 public:
  OneInput(Errors* errors, Source* input, uint64_t out_size)
      : errors_(errors), input_(input), out_left_(out_size), in_(kInBuffer) {}

 protected:
  // Makes unread input available unless the input has ended; false on a read error.
  bool Fill() {
    // At the end of the input this still succeeds with nothing unread, so callers must look at
    // ended_ themselves to tell a truncated stream from one that merely needs another call.
    if (in_pos_ < in_len_ || ended_) return true;
    in_pos_ = in_len_ = 0;
    size_t got = 0;
    if (!input_->Read(in_.data(), in_.size(), &got)) return false;
    in_len_ = got;
    // A read of zero bytes is the end and is remembered, so the input is not asked again after it.
    ended_ = got == 0;
    return true;
  }
  bool Damaged() { return errors_->Set(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive"), false; }
  bool Truncated() { return errors_->Set(ARCHIVE_FATAL, kErrnoFormat, "Truncated 7-Zip file body"), false; }

  Errors* errors_;
  // Not owned: the FolderDecoder that built the graph keeps the input alive.
  Source* input_;
  // Output bytes still due by the header's size. At zero a Read reports the end, whatever input
  // remains.
  uint64_t out_left_;
  std::vector<uint8_t> in_;
  // The unread input is in_[in_pos_, in_len_); Fill replaces it only when the two meet.
  size_t in_pos_ = 0, in_len_ = 0;
  bool ended_ = false;
};

// Copy: the input itself, cut at the coder's size.
class CopyCoder : public OneInput {
 public:
  using OneInput::OneInput;
  bool Read(uint8_t* out, size_t want, size_t* got) override {
    *got = 0;
    if (out_left_ == 0) return true;
    if (!input_->Read(out, static_cast<size_t>(std::min<uint64_t>(want, out_left_)), got)) return false;
    // The input ended early. With a size of 10 and an input of 6 bytes, the first Read gives 6 and
    // leaves 4 due, and the next one gets nothing and fails here.
    if (*got == 0) return Truncated();
    out_left_ -= *got;
    return true;
  }
};

// Runs a liblzma raw decoder, which may hold a filter and an LZMA coder in one chain. Init must
// have succeeded before the first Read.
class LzmaCoder : public OneInput {
 public:
  using OneInput::OneInput;
  // lzma_end accepts a stream that is still LZMA_STREAM_INIT, so no flag is needed for a failed or
  // skipped Init.
  ~LzmaCoder() override { lzma_end(&strm_); }
  bool Init(const lzma_filter* filters) { return lzma_raw_decoder(&strm_, filters) == LZMA_OK; }
  bool Read(uint8_t* out, size_t want, size_t* got) override {
    *got = 0;
    if (out_left_ == 0) return true;
    want = static_cast<size_t>(std::min<uint64_t>(want, out_left_));
    strm_.next_out = out;
    strm_.avail_out = want;
    // Goes on until at least one byte comes out, because the caller would take a successful Read
    // of zero bytes for the end. The decoder may well consume input without giving output yet.
    while (strm_.avail_out == want) {
      if (!Fill()) return false;
      strm_.next_in = in_.data() + in_pos_;
      strm_.avail_in = in_len_ - in_pos_;
      const size_t before = strm_.avail_in;
      const lzma_ret r = lzma_code(&strm_, LZMA_RUN);
      // The decoder may leave input unused when the output is full; what it left stays in in_ for
      // the next call.
      in_pos_ += before - strm_.avail_in;
      // The stream ended while the header still promises bytes. An end that arrives together with
      // output passes, and those bytes are handed out first.
      if (r == LZMA_STREAM_END && strm_.avail_out == want) return Damaged();
      if (r != LZMA_OK && r != LZMA_STREAM_END) return Damaged();
      // liblzma answers a first call without progress with LZMA_OK and turns to LZMA_BUF_ERROR on
      // the next one, so an exhausted input is recognised here as truncation before it could count
      // as damage.
      if (strm_.avail_out == want && before == strm_.avail_in && ended_) return Truncated();
    }
    *got = want - strm_.avail_out;
    out_left_ -= *got;
    return true;
  }

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
};

class InflateCoder : public OneInput {
 public:
  using OneInput::OneInput;
  ~InflateCoder() override {
    // inflateEnd may follow only a successful inflateInit2, which ready_ records.
    if (ready_) inflateEnd(&z_);
  }
  // Negative window bits select raw Deflate, with no zlib header or checksum, and a window of 2^15
  // bytes.
  bool Init() { return ready_ = inflateInit2(&z_, -15) == Z_OK; }
  bool Read(uint8_t* out, size_t want, size_t* got) override {
    *got = 0;
    if (out_left_ == 0) return true;
    // zlib counts in uInt, so one call gives at most 1 GiB; a larger request is met by a short
    // read and the caller asks again.
    const uInt room = static_cast<uInt>(std::min<uint64_t>({want, out_left_, 1u << 30}));
    z_.next_out = out;
    z_.avail_out = room;
    while (z_.avail_out == room) {
      if (!Fill()) return false;
      z_.next_in = in_.data() + in_pos_;
      z_.avail_in = static_cast<uInt>(in_len_ - in_pos_);
      const uInt before = z_.avail_in;
      const int r = inflate(&z_, Z_NO_FLUSH);
      in_pos_ += before - z_.avail_in;
      if (r == Z_STREAM_END && z_.avail_out == room) return Damaged();
      // Z_BUF_ERROR only says that no progress was possible, so it is not damage by itself; the
      // two tests below sort it out.
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return Damaged();
      if (z_.avail_out == room && before == z_.avail_in && ended_) return Truncated();
      // No progress although there was both input and room: repeating the call with the same bytes
      // would loop forever.
      if (z_.avail_out == room && r == Z_BUF_ERROR && before != 0) return Damaged();
    }
    *got = room - z_.avail_out;
    out_left_ -= *got;
    return true;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
};

// Decodes one or more bzip2 streams laid end to end as a single output. Between calls to Read
// ready_ is true while bytes are still due, since each finished stream is followed by a fresh
// Init.
class Bzip2Coder : public OneInput {
 public:
  using OneInput::OneInput;
  ~Bzip2Coder() override {
    if (ready_) BZ2_bzDecompressEnd(&bz_);
  }
  bool Init() { return ready_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK; }
  bool Read(uint8_t* out, size_t want, size_t* got) override {
    *got = 0;
    if (out_left_ == 0) return true;
    const unsigned room = static_cast<unsigned>(std::min<uint64_t>({want, out_left_, 1u << 30}));
    bz_.next_out = reinterpret_cast<char*>(out);
    bz_.avail_out = room;
    while (bz_.avail_out == room) {
      if (!Fill()) return false;
      bz_.next_in = reinterpret_cast<char*>(in_.data() + in_pos_);
      bz_.avail_in = static_cast<unsigned>(in_len_ - in_pos_);
      const unsigned before = bz_.avail_in;
      const int r = BZ2_bzDecompress(&bz_);
      in_pos_ += before - bz_.avail_in;
      if (r == BZ_STREAM_END) {
        // Streams may follow one another: start the next one.
        BZ2_bzDecompressEnd(&bz_);
        // Cleared at once, so that the destructor does not end the same decoder twice if the next
        // Init fails.
        ready_ = false;
        // Bytes already produced are handed out first; the restart then happens after the loop.
        if (bz_.avail_out != room) break;
        if (!Init()) return Damaged();
        // The input after the finished stream is still in in_ from in_pos_ on, and the next pass
        // gives it to the new decoder.
        continue;
      }
      if (r != BZ_OK) return Damaged();
      if (bz_.avail_out == room && before == bz_.avail_in && ended_) return Truncated();
    }
    *got = room - bz_.avail_out;
    out_left_ -= *got;
    // Prepares the decoder for the next Read, but not after the last byte, when no further stream
    // is expected.
    if (!ready_ && out_left_ != 0 && !Init()) return Damaged();
    return true;
  }

 private:
  bz_stream bz_{};
  bool ready_ = false;
};

// PPMd: one symbol a byte, until the coder's size.
class PpmdCoder : public Source {
 public:
  PpmdCoder(Errors* errors, Source* input, uint64_t out_size, const PpmdProps& props)
      : errors_(errors), out_left_(out_size), props_(props), decoder_(input) {}
  // Must succeed before the first Read. It is apart from the constructor so that a failed
  // allocation can be reported by the caller.
  bool Reserve() { return decoder_.Reserve(props_.memory); }
  bool Read(uint8_t* out, size_t want, size_t* got) override {
    *got = 0;
    if (out_left_ == 0) return true;
    // The decoder is started by the first Read, so building the graph does not call Start.
    if (!started_) {
      started_ = true;
      if (!decoder_.Start(props_.order)) return Failed();
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want, out_left_));
    for (size_t i = 0; i < n; ++i) {
      const int symbol = decoder_.DecodeSymbol();
      // All three conditions are tested for each symbol, since a symbol that is not negative does
      // not show that the input held out. On failure *got stays 0, so bytes decoded earlier in
      // this call are not reported.
      if (symbol < 0 || decoder_.overread() || decoder_.input_failed()) return Failed();
      out[i] = static_cast<uint8_t>(symbol);
    }
    *got = n;
    out_left_ -= n;
    return true;
  }

 private:
  // The order matters: a failed input has set its own reason, which must not be overwritten, and
  // running past the input's end is told as truncation before anything is called damage.
  bool Failed() {
    if (decoder_.input_failed()) return false;  // the input said why
    if (decoder_.overread()) return errors_->Set(ARCHIVE_FATAL, kErrnoFormat, "Truncated 7z file data"), false;
    return errors_->Set(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive"), false;
  }

  Errors* errors_;
  uint64_t out_left_;
  PpmdProps props_;
  PpmdDecoder decoder_;
  bool started_ = false;
};

// Byte-wise reading of one BCJ2 input.
class ByteInput {
 public:
  explicit ByteInput(Source* s) : source_(s), buf_(kInBuffer) {}
  // -1 at the end, -2 on an error.
  int Next() {
    // pos_ and len_ change only after a read that gave bytes, so after an end or an error the next
    // call asks the source again.
    if (pos_ == len_) {
      size_t got = 0;
      if (!source_->Read(buf_.data(), buf_.size(), &got)) return -2;
      if (got == 0) return -1;
      pos_ = 0;
      len_ = got;
    }
    return buf_[pos_++];
  }

 private:
  Source* source_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
};

// The x86 branch converter with four inputs: main bytes, call targets, jump targets and the
// range-coded choice of which E8/E9/Jcc opcodes were converted.
class Bcj2Coder : public Source {
 public:
  Bcj2Coder(Errors* errors, Source* main, Source* call, Source* jump, Source* rc, uint64_t out_size)
      : errors_(errors), main_(main), call_(call), jump_(jump), rc_(rc), out_left_(out_size) {
    // Probabilities are out of 2048, so 1024 makes both choices equally likely at the start.
    std::fill(std::begin(probs_), std::end(probs_), 1024);
  }
  bool Read(uint8_t* out, size_t want, size_t* got) override {
    *got = 0;
    if (!started_) {
      started_ = true;
      // Five bytes go into a 32-bit value, so the first is shifted out and code_ holds the last
      // four.
      for (int i = 0; i < 5; ++i) {
        const int b = rc_.Next();
        if (b < 0) return Fail(b);
        code_ = (code_ << 8) | static_cast<uint32_t>(b);
      }
    }
    size_t n = 0;
    while (n < want && out_left_ > 0) {
      // A converted target is written from here byte by byte, so it may be split over two Reads.
      // As pending_len_ falls from 4 to 1 the index runs from 0 to 3.
      if (pending_len_ > 0) {
        out[n++] = pending_[4 - pending_len_--];
        --out_left_;
        continue;
      }
      const int b = main_.Next();
      if (b < 0) return Fail(b);
      out[n++] = static_cast<uint8_t>(b);
      --out_left_;
      ++position_;
      // E8 and E9 differ only in the lowest bit, hence the mask; the second half matches the
      // two-byte conditional jumps 0F 80 to 0F 8F.
      const bool jump = (b & 0xFE) == 0xE8 || (prev_ == 0x0F && (b & 0xF0) == 0x80);
      if (!jump) {
        prev_ = static_cast<uint8_t>(b);
        continue;
      }
      // Picks the adaptive probability: E8 has one for each possible preceding byte (0 to 255), E9
      // uses slot 256 and all conditional jumps share 257. prev_ must still hold the byte before
      // the opcode here, so it is updated only afterwards.
      uint16_t& prob = b == 0xE8 ? probs_[prev_] : b == 0xE9 ? probs_[256] : probs_[257];
      int bit;
      if (!DecodeBit(&prob, &bit)) return false;
      // Zero means that the operand was left alone; its bytes follow in the main stream like any
      // others.
      if (!bit) {
        prev_ = static_cast<uint8_t>(b);
        continue;
      }
      ByteInput& targets = b == 0xE8 ? call_ : jump_;
      // Targets are stored as absolute addresses, highest byte first.
      uint32_t src = 0;
      for (int i = 0; i < 4; ++i) {
        const int t = targets.Next();
        if (t < 0) return Fail(t);
        src = (src << 8) | static_cast<uint32_t>(t);
      }
      // Turns the absolute target back into a distance from the end of the instruction. With the
      // opcode at offset 0xFF, position_ is 0x100, so a stored 0x204 gives 0x204 - 0x104 = 0x100,
      // written as 00 01 00 00. Backward targets wrap modulo 2^32: a stored 0x100 gives FC FF FF
      // FF.
      const uint32_t dest = src - static_cast<uint32_t>(position_ + 4);
      for (int i = 0; i < 4; ++i) pending_[i] = static_cast<uint8_t>(dest >> (8 * i));
      pending_len_ = 4;
      // Counts the four operand bytes now, before they are written, because the pending branch
      // does not touch position_.
      position_ += 4;
      // The highest byte of the operand is the last one written, so it is what precedes the next
      // main byte; the pending branch leaves prev_ alone.
      prev_ = static_cast<uint8_t>(dest >> 24);
    }
    *got = n;
    return true;
  }

 private:
  // Takes the negative result of ByteInput::Next. For -2 the source has set the reason already, so
  // only the end of the input gets a text here.
  bool Fail(int code) {
    if (code == -1) errors_->Set(ARCHIVE_FATAL, kErrnoFormat, "Truncated 7-Zip file body");
    return false;
  }
  // Decodes one bit with an adaptive range decoder; *prob is the chance of a zero out of 2048.
  // From 1024 a zero moves it to 1056 and a one to 992. The shift by 5 stops it at 31 and 2017, so
  // neither part of the range can become empty.
  bool DecodeBit(uint16_t* prob, int* bit) {
    const uint32_t bound = (range_ >> 11) * *prob;
    if (code_ < bound) {
      range_ = bound;
      *prob = static_cast<uint16_t>(*prob + ((2048 - *prob) >> 5));
      *bit = 0;
    } else {
      range_ -= bound;
      code_ -= bound;
      *prob = static_cast<uint16_t>(*prob - (*prob >> 5));
      *bit = 1;
    }
    // Keeps range_ at 2^24 or more for the next bit. One byte is enough: the smallest part left is
    // (2^24 >> 11) * 31 = 253952, and eight more bits bring that above 2^24.
    if (range_ < (1u << 24)) {
      const int b = rc_.Next();
      if (b < 0) return Fail(b);
      range_ <<= 8;
      code_ = (code_ << 8) | static_cast<uint32_t>(b);
    }
    return true;
  }

  Errors* errors_;
  ByteInput main_, call_, jump_, rc_;
  uint64_t out_left_;
  uint16_t probs_[258];
  uint32_t range_ = 0xFFFFFFFF, code_ = 0;
  bool started_ = false;
  uint8_t prev_ = 0;
  uint64_t position_ = 0;
  uint8_t pending_[4] = {};
  int pending_len_ = 0;
};

// A stream framed as LZMA2 chunks of stored bytes, so that liblzma's branch and delta filters,
// which run only in front of an LZMA coder, can be had over any input.
class StoredLzma2 : public Source {
 public:
  explicit StoredLzma2(Source* input) : input_(input), chunk_(3 + kChunk) {}
  bool Read(uint8_t* out, size_t want, size_t* got) override {
    *got = 0;
    if (pos_ == len_) {
      if (ended_) return true;
      size_t n = 0;
      // Gathers short reads into a full chunk, so only the last chunk can be smaller than 64 KiB.
      while (n < kChunk) {
        size_t part = 0;
        if (!input_->Read(chunk_.data() + 3 + n, kChunk - n, &part)) return false;
        if (part == 0) break;
        n += part;
      }
      pos_ = 0;
      // A chunk cannot express a length of zero, so an input with nothing left becomes the
      // one-byte end marker; ended_ then makes the Read after it report the end.
      if (n == 0) {
        chunk_[0] = 0x00;  // the end of the LZMA2 stream
        len_ = 1;
        ended_ = true;
      } else {
        chunk_[0] = first_ ? 0x01 : 0x02;  // stored, the first one resetting the dictionary
        // The length is stored less one, high byte first. An input of 70000 bytes becomes 01 FF FF
        // with 65536 bytes, 02 11 6F with 4464, and then 00.
        chunk_[1] = static_cast<uint8_t>((n - 1) >> 8);
        chunk_[2] = static_cast<uint8_t>(n - 1);
        len_ = 3 + n;
        first_ = false;
      }
    }
    *got = std::min(want, len_ - pos_);
    std::memcpy(out, chunk_.data() + pos_, *got);
    pos_ += *got;
    return true;
  }

 private:
  static constexpr size_t kChunk = 1u << 16;
  Source* input_;
  std::vector<uint8_t> chunk_;
  size_t pos_ = 0, len_ = 0;
  bool first_ = true, ended_ = false;
};

bool IsBranchFilter(uint64_t id) {
  return id == kIdBcj || id == kIdPpc || id == kIdIa64 || id == kIdArm || id == kIdArmThumb || id == kIdSparc ||
         id == kIdArm64 || id == kIdDelta;
}

// Call it only with an id that IsBranchFilter accepts: anything not listed comes out as the delta
// filter, so an id added there needs a case here too.
lzma_vli LzmaFilterId(uint64_t id) {
  switch (id) {
    case kIdBcj: return LZMA_FILTER_X86;
    case kIdPpc: return LZMA_FILTER_POWERPC;
    case kIdIa64: return LZMA_FILTER_IA64;
    case kIdArm: return LZMA_FILTER_ARM;
    case kIdArmThumb: return LZMA_FILTER_ARMTHUMB;
    case kIdSparc: return LZMA_FILTER_SPARC;
    case kIdArm64: return LZMA_FILTER_ARM64;
    default: return LZMA_FILTER_DELTA;
  }
}

}  // namespace

// Looks at the properties for PPMd alone; for the other known coders the id decides, and their
// properties or stream counts can still be refused when the decoder is built.
bool CheckDecodable(Errors* errors, const Coder& coder, int fail_code) {
  const uint64_t id = coder.id;
  if (id == kIdPpmd) {
    PpmdProps props;
    if (ParsePpmdProps(coder.props.data(), coder.props.size(), &props)) return true;
    errors->Set(fail_code, kErrnoMisc, "Malformed 7-Zip PPMd properties");
    return false;
  }
  if (IsBranchFilter(id) || id == kIdCopy || id == kIdLzma || id == kIdLzma2 || id == kIdDeflate || id == kIdBzip2 ||
      id == kIdBcj2)
    return true;
  char text[96];
  std::snprintf(text, sizeof text, "Unsupported 7-Zip coder (0x%llX)", static_cast<unsigned long long>(id));
  errors->Set(fail_code, kErrnoMisc, text);
  return false;
}

// `taken` needs an entry for each coder and `inputs` one for each packed stream, as both are
// indexed without a check. The folder is kept by pointer, not copied. The members are filled
// before MakeOutput runs because the walk reads them.
std::unique_ptr<FolderDecoder> FolderDecoder::Make(Errors* errors, const Folder& folder,
                                                   const std::vector<bool>& taken,
                                                   std::vector<std::unique_ptr<Source>> inputs) {
  std::unique_ptr<FolderDecoder> d(new FolderDecoder());
  d->errors_ = errors;
  d->folder_ = &folder;
  d->taken_ = taken;
  d->inputs_ = std::move(inputs);
  d->output_ = d->MakeOutput(folder.MainOutput(), 0);
  if (!d->output_) return nullptr;
  return d;
}

// An input stream is fed either by another coder's output, through a bind pair, or by a packed
// stream; one with neither is refused. Depth grows only on crossing a bind pair.
Source* FolderDecoder::MakeInput(uint32_t in_stream, int depth) {
  for (const BindPair& b : folder_->binds)
    if (b.in == in_stream) return MakeOutput(b.out, depth + 1);
  for (size_t k = 0; k < folder_->packed.size(); ++k)
    if (folder_->packed[k] == in_stream) return inputs_[k].get();
  errors_->Set(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive");
  return nullptr;
}

Source* FolderDecoder::MakeOutput(uint32_t out_stream, int depth) {
  const Folder& f = *folder_;
  // Stops bind pairs that form a loop. A path without a loop through n coders crosses at most n -
  // 1 bind pairs, so a depth above n means that some coder was met again.
  if (depth > static_cast<int>(f.coders.size())) {
    errors_->Set(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive");
    return nullptr;
  }
  // The coder that gives this output, and the number of its first input stream.
  size_t c = 0;
  // Streams are numbered through the whole folder in coder order. With a BCJ2 coder (four inputs,
  // one output) before an LZMA coder, output 1 belongs to the LZMA coder and its first input is
  // stream 4.
  uint32_t first_in = 0, first_out = 0;
  for (; c < f.coders.size(); ++c) {
    if (out_stream < first_out + f.coders[c].out_streams) break;
    first_in += f.coders[c].in_streams;
    first_out += f.coders[c].out_streams;
  }
  if (c == f.coders.size() || f.coders[c].out_streams != 1) {
    errors_->Set(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive");
    return nullptr;
  }
  const Coder& coder = f.coders[c];
  const uint64_t size = f.unpack_sizes[out_stream];
  // The packed stream behind this coder is already decrypted, so the coder is passed over and its
  // input serves as its output.
  if (taken_[c]) return MakeInput(first_in, depth);
  auto unsupported = [&]() -> Source* {
    // When CheckDecodable refuses the coder it has set the reason itself. When it accepts, the
    // coder is known but cannot be used in this arrangement, and the general text is set instead.
    if (CheckDecodable(errors_, coder, ARCHIVE_FAILED)) {
      char text[96];
      std::snprintf(text, sizeof text, "Unsupported 7-Zip coder (0x%llX)", static_cast<unsigned long long>(coder.id));
      errors_->Set(ARCHIVE_FAILED, kErrnoMisc, text);
    }
    return nullptr;
  };
  // Takes ownership and returns the raw pointer that links the graph. The pointer stays valid as
  // owned_ grows, since the vector moves the unique_ptrs and not the sources.
  auto keep = [&](std::unique_ptr<Source> s) {
    owned_.push_back(std::move(s));
    return owned_.back().get();
  };
  if (coder.id == kIdBcj2) {
    if (coder.in_streams != 4) return unsupported();
    Source* in[4];
    for (uint32_t i = 0; i < 4; ++i)
      if (!(in[i] = MakeInput(first_in + i, depth))) return nullptr;
    return keep(std::make_unique<Bcj2Coder>(errors_, in[0], in[1], in[2], in[3], size));
  }
  if (coder.in_streams != 1) return unsupported();
  if (coder.id == kIdCopy) {
    Source* in = MakeInput(first_in, depth);
    return in ? keep(std::make_unique<CopyCoder>(errors_, in, size)) : nullptr;
  }
  if (coder.id == kIdPpmd) {
    PpmdProps props;
    if (!ParsePpmdProps(coder.props.data(), coder.props.size(), &props)) return unsupported();
    Source* in = MakeInput(first_in, depth);
    if (!in) return nullptr;
    auto ppmd = std::make_unique<PpmdCoder>(errors_, in, size, props);
    if (!ppmd->Reserve()) return errors_->Set(ARCHIVE_FATAL, ENOMEM, "No memory for 7-Zip decompression"), nullptr;
    return keep(std::move(ppmd));
  }
  if (coder.id == kIdDeflate || coder.id == kIdBzip2) {
    Source* in = MakeInput(first_in, depth);
    if (!in) return nullptr;
    if (coder.id == kIdDeflate) {
      auto z = std::make_unique<InflateCoder>(errors_, in, size);
      if (!z->Init()) return errors_->Set(ARCHIVE_FATAL, ENOMEM, "No memory for 7-Zip decompression"), nullptr;
      return keep(std::move(z));
    }
    auto bz = std::make_unique<Bzip2Coder>(errors_, in, size);
    if (!bz->Init()) return errors_->Set(ARCHIVE_FATAL, ENOMEM, "No memory for 7-Zip decompression"), nullptr;
    return keep(std::move(bz));
  }
  // LZMA or LZMA2, with at most one branch or delta filter in front of it; a filter over another
// coder runs over stored LZMA2 chunks.
  lzma_filter chain[3] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  // The chain points to this local, so it must live until Init has run below.
  lzma_options_delta delta{};
  const Coder* lz = &coder;
  Source* stored = nullptr;
  uint32_t lz_in = first_in;
  uint64_t lz_size = size;
  int at = 0;
  if (IsBranchFilter(coder.id)) {
    chain[at].id = LzmaFilterId(coder.id);
    if (coder.id == kIdDelta) {
      delta.type = LZMA_DELTA_TYPE_BYTE;
      // The property byte holds the distance less one: 3 means 4 bytes, and no property means 1.
      delta.dist = coder.props.empty() ? 1 : coder.props[0] + 1u;
      chain[at].options = &delta;
    }
    ++at;
    // Its input must come from an LZMA coder of the folder.
    const BindPair* bind = nullptr;
    for (const BindPair& b : f.binds)
      if (b.in == first_in) bind = &b;
    size_t lc = 0;
    uint32_t in_at = 0, out_at = 0;
    for (; bind && lc < f.coders.size(); ++lc) {
      if (bind->out < out_at + f.coders[lc].out_streams) break;
      in_at += f.coders[lc].in_streams;
      out_at += f.coders[lc].out_streams;
    }
    // An LZMA coder directly behind the filter joins its liblzma chain and gets no source of its
    // own. The lz variables then describe that coder, while `size` remains the size of the
    // filter's output.
    const bool behind_lzma = bind && lc < f.coders.size() && !taken_[lc] && f.coders[lc].in_streams == 1 &&
                             f.coders[lc].out_streams == 1 &&
                             (f.coders[lc].id == kIdLzma || f.coders[lc].id == kIdLzma2);
    if (behind_lzma) {
      lz = &f.coders[lc];
      lz_in = in_at;
      lz_size = f.unpack_sizes[bind->out];
    } else {
      // Any other input: its bytes as stored LZMA2 chunks.
      Source* in = MakeInput(first_in, depth);
      if (!in) return nullptr;
      stored = keep(std::make_unique<StoredLzma2>(in));
    }
  }
  if (!stored && lz->id != kIdLzma && lz->id != kIdLzma2) return unsupported();
  // LZMA2 property byte 0 stands for a 4 KiB dictionary, which is ample because stored chunks make
  // no references back.
  static const uint8_t kSmallestDictionary = 0;
  chain[at].id = !stored && lz->id == kIdLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2;
  const uint8_t* props = stored ? &kSmallestDictionary : lz->props.data();
  const size_t props_size = stored ? 1 : lz->props.size();
  // On success this allocates the options with malloc, so there must be no return between here and
  // the free below.
  if (lzma_properties_decode(&chain[at], nullptr, props, props_size) != LZMA_OK) {
    errors_->Set(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive");
    return nullptr;
  }
  // A dictionary larger than the data is never used: the data's size bounds the allocation.
  auto* options = static_cast<lzma_options_lzma*>(chain[at].options);
  // A declared 64 MiB dictionary over 1 MiB of data becomes 1 MiB, and over 100 bytes it becomes
  // the 4 KiB minimum. The inner max keeps the upper bound from falling below the lower one, which
  // std::clamp requires.
  options->dict_size = static_cast<uint32_t>(
      std::clamp<uint64_t>(lz_size, LZMA_DICT_SIZE_MIN, std::max<uint64_t>(options->dict_size, LZMA_DICT_SIZE_MIN)));
  if (!stored && lz->id == kIdLzma) {
    // LZMA told its size ends by itself, so that a filter in front lets its last bytes go.
    chain[at].id = LZMA_FILTER_LZMA1EXT;
    // An end marker is still accepted although the size is given. The size goes in as two halves:
    // 5 GiB is 0x40000000 low and 1 high.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<uint32_t>(lz_size);
    options->ext_size_high = static_cast<uint32_t>(lz_size >> 32);
  }
  Source* in = stored ? stored : MakeInput(lz_in, depth);
  std::unique_ptr<LzmaCoder> decoder;
  bool ready = false;
  if (in) {
    decoder = std::make_unique<LzmaCoder>(errors_, in, size);
    ready = decoder->Init(chain);
  }
  // Init is done with the options by now, and freeing them before the checks below covers the
  // failing paths as well.
  std::free(options);
  if (!in) return nullptr;
  if (!ready) return errors_->Set(ARCHIVE_FATAL, kErrnoMisc, "Damaged 7-Zip archive"), nullptr;
  return keep(std::move(decoder));
}

}  // namespace vorn::sevenzip
