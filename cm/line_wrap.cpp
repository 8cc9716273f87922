/*
 * Runs both directions of the line-wrap layer; the constructor used decides which one an object
 * serves. On the encoder side the first read builds the layer stream from buffered text and the
 * verdict of analyze; later reads copy from that stream and, in passthrough, go on with the input
 * itself. On the decoder side the first byte written selects passthrough or collecting. Collected
 * data reaches the output only through finish, which therefore has to follow the last write.
 */
#include "cm/line_wrap.h"

#include <cstring>

#include "cm/arith.h"

namespace {

constexpr size_t kPiece = 65536;
constexpr size_t kOutputPiece = 0x100000;

// Low seven bits go first, with the top bit marking that more follow: 300 becomes 0xAC 0x02.
void put_varint(std::vector<uint8_t>* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out->push_back(uint8_t(v));
}

}  // namespace

LineWrapFilter::LineWrapFilter(qelflow::Input* in, uint64_t buffer_limit) : input_(in), buffer_limit_(buffer_limit) {}

LineWrapFilter::LineWrapFilter(qelflow::Output* out) : output_(out) {}

// Appends 64 KiB pieces until the buffer holds target bytes; true when the input ended first.
bool LineWrapFilter::fill(std::vector<uint8_t>* buffer, uint64_t target) {
  while (buffer->size() < target) {
    size_t old = buffer->size();
    buffer->resize(old + kPiece);
    size_t got = input_->read(buffer->data() + old, kPiece);
    // A short read only trims the buffer and the loop asks again; 0 bytes mean the end of the
    // input.
    buffer->resize(old + got);
    if (got == 0) return true;
  }
  return false;
}

void LineWrapFilter::build_stream() {
  prepared_ = true;
  std::vector<uint8_t> buffer(1, 0);  // passthrough mode byte, then the text
  bool crlf = false;
  uint8_t width = 0;
  std::vector<uint8_t> decisions;
  uint64_t breaks = 0, candidates = 0;

  if (!fill(&buffer, kFirstLook + 1)) {
    // Longer than the first look: decide on what is buffered before holding more.
    bool pays = analyze(buffer.data() + 1, buffer.size() - 1, &crlf, &width, &decisions, &breaks, &candidates);
    // The buffer also holds the mode byte, so this target is one text byte past the limit:
    // reaching it means the text is too long to transform.
    bool ended = pays && fill(&buffer, buffer_limit_ + 2);
    if (!ended || buffer.size() > buffer_limit_ + 1) {
      stream_ = std::move(buffer);
      passthrough_ = true;
      return;
    }
  }

  const uint8_t* text = buffer.data() + 1;
  const size_t n = buffer.size() - 1;
  if (!analyze(text, n, &crlf, &width, &decisions, &breaks, &candidates)) {
    // The input has ended by now, so the buffer is the whole stream and passthrough_ stays false.
    stream_ = std::move(buffer);
    return;
  }
  stream_.assign({1, width, uint8_t(crlf ? 1 : 0)});
  stream_.reserve(3 + 10 + decisions.size() + n);
  put_varint(&stream_, decisions.size());
  stream_.insert(stream_.end(), decisions.begin(), decisions.end());
  size_t done = 0;
  // Spaces and breaks alike become one space, so restore meets the candidates in the order in
  // which their decisions were coded.
  forEachCandidate(text, n, crlf, [&](size_t p, uint64_t, size_t len, bool) {
    stream_.insert(stream_.end(), text + done, text + p);
    stream_.push_back(' ');
    done = p + len;
  });
  stream_.insert(stream_.end(), text + done, text + n);
}

size_t LineWrapFilter::read(uint8_t* dst, size_t n) {
  if (!prepared_) build_stream();
  size_t k = std::min<uint64_t>(n, stream_.size() - read_position_);
  if (k != 0) std::memcpy(dst, stream_.data() + read_position_, k);
  read_position_ += k;
  while (passthrough_ && k < n) {
    size_t got = input_->read(dst + k, n - k);
    if (got == 0) break;
    k += got;
  }
  total_read_ += k;
  return k;
}

void LineWrapFilter::write(const uint8_t* src, size_t n) {
  total_written_ += n;
  if (passthrough_) {
    output_->write(src, n);
  } else if (received_.empty() && n != 0 && src[0] == 0) {
    passthrough_ = true;
    if (n > 1) output_->write(src + 1, n - 1);
  } else {
    received_.insert(received_.end(), src, src + n);
  }
}

void LineWrapFilter::finish() {
  if (finished_) return;
  finished_ = true;
  if (passthrough_ || received_.size() <= 3) return;  // a malformed stream writes nothing
  const uint8_t* r = received_.data();
  const size_t size = received_.size();
  qelflow::MemoryInput length_input(r + 3, size - 3);
  uint64_t length = 0;
  if (!qelflow::read_varint(length_input, &length)) return;
  const size_t at = 3 + size_t(length_input.total_read());
  // Comparing with the bytes left, rather than adding length to at, cannot overflow on a huge
  // length.
  if (length > size - at) return;
  restore(r + at, size_t(length), r + at + length, size - at - size_t(length), r[1], r[2] != 0);
  received_ = std::vector<uint8_t>();
}

void LineWrapFilter::restore(const uint8_t* decisions, size_t length, const uint8_t* text, size_t n, unsigned width,
                             bool crlf) {
  std::vector<uint8_t> out;
  // A round starts below kOutputPiece and adds at most two bytes, CR and LF, hence the 2.
  out.reserve(std::min<size_t>(n + n / 16, kOutputPiece + 2));
  DecisionModel model;
  qelarith::detail::DecPort<qelarith::MemorySource> port(decisions, length);
  qelarith::ArithDecoder<12, qelarith::MemorySource> coder(port);
  uint64_t column = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = text[i];
    if (c == ' ' && i > 0 && i + 1 < n && !is_space(text[i - 1]) && !is_space(text[i + 1])) {
      size_t word_end = i + 1;
      while (word_end < n && !is_space(text[word_end])) ++word_end;
      // This must equal the end column that forEachCandidate gives the encoder: 70 bytes on the
      // line, the space and a word of 9 make 80, which at width 78 is class 10.
      const int e = DecisionModel::class_of(column + 1 + (word_end - i - 1), width);
      // The probability is taken before the update, as in analyze; otherwise the two models would
      // drift apart and later decisions would decode wrongly.
      const unsigned is_break = coder.decode_bit(model.p(e));
      model.update(e, is_break);
      if (is_break) {
        if (crlf) out.push_back('\r');
        out.push_back('\n');
        column = 0;
      } else {
        out.push_back(' ');
        column += 1;
      }
    } else {
      out.push_back(c);
      column = c == '\n' ? 0 : column + 1;
    }
    if (out.size() >= kOutputPiece) {
      output_->write(out.data(), out.size());
      out.clear();
    }
  }
  if (!out.empty()) output_->write(out.data(), out.size());
}
