// The worksheet decoder: reads the column header, then walks the skeleton by the encoder's rules
// and puts each column's next value in place of its marker. It trusts nothing in the encoded
// form and stops as soon as the output would pass its limit.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "filters/worksheet/worksheet_filter.h"
#include "filters/worksheet/worksheet_markup.h"

namespace vorn {
namespace worksheet {
namespace {

// Rebuilds the XML from the skeleton, the counts and the column values. Run splits the input at
// its first two separators, Header sets up one cursor per column, and Walk goes through the
// skeleton, where Text, Opening and Closing copy markup and fetch a value at each marker. Columns
// are numbered in the order their keys are first met, so key_ must be set before Value runs and
// keys must come up in the encoder's order. A false from any step ends the decoding, and out may
// then hold a partial result.
constexpr size_t kMaxCountDigits = 12;
// The widest step between two integers within kMaxInteger is 1999999999999999998, from one end of
// the range to the other, so this bound admits it.
constexpr uint64_t kMaxDifference = 2000000000000000000ull;
constexpr int64_t kMaxInteger = 999999999999999999ll;

// One column's read position and the value before it.
struct Cursor {
  size_t at = 0;
  uint64_t left = 0;
  // May point into this cursor's own digits, so a cursor must not move once values are read;
  // cursors_ gets its size in Header, before the walk.
  std::string_view previous;
  bool has_previous = false;
  bool integer = false;
  int64_t value = 0;
  char digits[24] = {};  // a value made by a difference
};

class Decoder {
 public:
  Decoder(std::string_view in, uint64_t limit, std::vector<uint8_t>* out) : in_(in), limit_(limit), out_(out) {}

  bool Run() {
    const size_t skeleton_end = in_.find(char(kSeparator));
    if (skeleton_end == std::string_view::npos) return false;
    const size_t header_end = in_.find(char(kSeparator), skeleton_end + 1);
    if (header_end == std::string_view::npos) return false;
    if (!Header(in_.substr(skeleton_end + 1, header_end - skeleton_end - 1), header_end + 1)) return false;
    skeleton_ = in_.substr(0, skeleton_end);
    if (!Walk()) return false;
    // Values left over mean the skeleton and columns do not match. A column with count 0 that no
    // key asks for is caught only by the key count.
    for (const Cursor& c : cursors_)
      if (c.left != 0) return false;
    return keys_.size() == cursors_.size();
  }

 private:
  // The value counts, and where each column's values start; the last must end the input.
  bool Header(std::string_view header, size_t values) {
    uint64_t total = 0;
    std::vector<uint64_t> counts;
    for (size_t p = 0; p < header.size();) {
      const size_t line = header.find('\n', p);
      // Twelve digits keep count below 10^12, and total is checked after each line, so neither can
      // wrap.
      if (line == std::string_view::npos || line == p || line - p > kMaxCountDigits) return false;
      uint64_t count = 0;
      for (size_t k = p; k < line; ++k) {
        if (header[k] < '0' || header[k] > '9') return false;
        count = count * 10 + uint64_t(header[k] - '0');
      }
      total += count;
      // A value takes at least its separator byte, so more values than input bytes cannot be
      // there.
      if (total > in_.size()) return false;
      counts.push_back(count);
      p = line + 1;
    }
    cursors_.resize(counts.size());
    size_t at = values;
    for (size_t c = 0; c < counts.size(); ++c) {
      cursors_[c].at = at;
      cursors_[c].left = counts[c];
      // Finding the separators now lets Value look for the end of a token without checking that
      // there is one.
      for (uint64_t k = 0; k < counts[c]; ++k) {
        const size_t end = in_.find(char(kSeparator), at);
        if (end == std::string_view::npos) return false;
        at = end + 1;
      }
    }
    return at == in_.size();
  }

  bool Put(std::string_view s) {
    // out_ never grows past limit_, so this subtraction cannot wrap.
    if (s.size() > limit_ - out_->size()) return false;
    out_->insert(out_->end(), s.begin(), s.end());
    return true;
  }

  bool Copy(size_t end) {
    const bool ok = Put(skeleton_.substr(at_, end - at_));
    at_ = end;
    return ok;
  }

  // The next value of the column of key_, decoded from its token and written out.
  bool Value(std::string_view* written) {
    const uint32_t column = keys_.Find(key_);
    if (column >= cursors_.size()) return false;
    Cursor& c = cursors_[column];
    if (c.left == 0) return false;
    const size_t end = in_.find(char(kSeparator), c.at);
    std::string_view token = in_.substr(c.at, end - c.at);
    c.at = end + 1;
    --c.left;
    // A repeat leaves integer and value as they were, so in 99995, =, ~5 the last token still
    // gives 99990.
    if (token == "=") {
      if (!c.has_previous) return false;
      *written = c.previous;
      return Put(c.previous);
    }
    if (!token.empty() && (token[0] == '+' || token[0] == '~')) {
      // At most 19 digits can follow the sign; the first 18 stay below 10^18, so multiplying by
      // ten cannot wrap before the bound is checked.
      if (!c.has_previous || !c.integer || token.size() < 2 || token.size() > 20) return false;
      uint64_t magnitude = 0;
      for (size_t k = 1; k < token.size(); ++k) {
        if (token[k] < '0' || token[k] > '9') return false;
        magnitude = magnitude * 10 + uint64_t(token[k] - '0');
        if (magnitude > kMaxDifference) return false;
      }
      const int64_t m = static_cast<int64_t>(magnitude);
      // For example, ~10 after 100000 gives 99990, and ~99995 after 99990 gives -5.
      const int64_t v = token[0] == '+' ? c.value + m : c.value - m;
      if (v > kMaxInteger || v < -kMaxInteger) return false;
      const char* digits_end = std::to_chars(c.digits, c.digits + sizeof c.digits, v).ptr;
      c.previous = std::string_view(c.digits, digits_end - c.digits);
      c.integer = true;
      c.value = v;
    } else {
      // Only one ! is dropped, so !! yields ! and !+12 yields +12.
      if (!token.empty() && token[0] == '!') token.remove_prefix(1);
      c.previous = token;
      c.integer = CanonicalInteger(token, &c.value);
    }
    c.has_previous = true;
    *written = c.previous;
    return Put(c.previous);
  }

  size_t NameEnd(size_t from, std::string_view stops) const {
    while (from < skeleton_.size() && !IsSpace(skeleton_[from]) && stops.find(skeleton_[from]) == std::string_view::npos)
      ++from;
    return from;
  }

  size_t SpaceEnd(size_t from) const {
    while (from < skeleton_.size() && IsSpace(skeleton_[from])) ++from;
    return from;
  }

  bool Walk() {
    while (at_ < skeleton_.size()) {
      if (skeleton_[at_] != '<') {
        if (!Text()) return false;
        continue;
      }
      if (at_ + 1 >= skeleton_.size()) return false;
      const size_t end = Special(skeleton_, at_);
      if (end == kUnterminated) return false;
      // A nonzero end closes a stretch such as a comment or CDATA section, which holds no markers
      // and is copied whole.
      if (end != 0) {
        if (!Copy(end)) return false;
      } else if (!(skeleton_[at_ + 1] == '/' ? Closing() : Opening())) {
        return false;
      }
    }
    return true;
  }

  bool Text() {
    size_t end = skeleton_.find('<', at_);
    if (end == std::string_view::npos) end = skeleton_.size();
    const std::string_view run = skeleton_.substr(at_, end - at_);
    // A marker stands for the whole run up to the next <, so one mixed with other bytes is refused
    // below.
    if (run.size() == 1 && run[0] == char(kMarker)) {
      TextKey(stack_, &key_);
      at_ = end;
      std::string_view written;
      return Value(&written);
    }
    if (run.find(char(kMarker)) != std::string_view::npos) return false;
    return Copy(end);
  }

  bool Closing() {
    if (stack_.empty()) return false;
    const std::string_view open = stack_.back().name;
    stack_.pop_back();
    if (skeleton_.substr(at_, 3) == "</>") {
      at_ += 3;
      return Put("</") && Put(open) && Put(">");
    }
    const size_t name_end = NameEnd(at_ + 2, "<>");
    const size_t close = SpaceEnd(name_end);
    // Only a closing tag with white space before its > is accepted in full, since the encoder
    // shortens the others.
    if (close == name_end || close >= skeleton_.size() || skeleton_[close] != '>') return false;
    if (skeleton_.substr(at_ + 2, name_end - at_ - 2) != open) return false;
    return Copy(close + 1);
  }

  bool Opening() {
    const size_t name_end = NameEnd(at_ + 1, "/<>");
    Open element;
    element.name = skeleton_.substr(at_ + 1, name_end - at_ - 1);
    if (element.name.empty() || !Copy(name_end)) return false;
    for (;;) {
      const size_t space = at_;
      if (!Copy(SpaceEnd(at_))) return false;
      if (at_ >= skeleton_.size()) return false;
      if (skeleton_[at_] == '/') {
        if (at_ + 1 >= skeleton_.size() || skeleton_[at_ + 1] != '>') return false;
        // A self-closing element never goes on the stack, as no closing tag follows it.
        return Copy(at_ + 2);
      }
      if (skeleton_[at_] == '>') {
        stack_.push_back(element);
        return Copy(at_ + 1);
      }
      if (at_ == space || !Attribute(&element)) return false;
    }
  }

  bool Attribute(Open* element) {
    const size_t name_end = NameEnd(at_, "=/<>");
    const std::string_view name = skeleton_.substr(at_, name_end - at_);
    size_t p = SpaceEnd(name_end);
    if (name.empty() || p >= skeleton_.size() || skeleton_[p] != '=') return false;
    p = SpaceEnd(p + 1);
    if (p + 2 >= skeleton_.size() || (skeleton_[p] != '"' && skeleton_[p] != '\'')) return false;
    if (skeleton_[p + 1] != char(kMarker) || skeleton_[p + 2] != skeleton_[p]) return false;
    const char quote = skeleton_[p];
    if (!Copy(p + 1)) return false;
    AttrKey(element->name, name, &key_);
    // An offset rather than a pointer, because writing the value may move the buffer of out_.
    const size_t reference_start = out_->size();
    std::string_view written;
    if (!Value(&written)) return false;
    if (element->name == kCell && name == kRef) {
      // Capitals alone mean the encoder cut off the row number: with row 7 current, B becomes B7.
      // Without a row read before it, the form is refused.
      if (OnlyCapitals(written)) {
        if (!has_row_ || !Put(row_)) return false;
      }
      // Read back from the output, since written lacks the row number just added.
      element->SetLetters(CellColumn(std::string_view(reinterpret_cast<const char*>(out_->data()) + reference_start,
                                                      out_->size() - reference_start)));
    } else if (element->name == kRow && name == kRef) {
      // Copied, because written may view a cursor's digits, which a later difference overwrites.
      row_.assign(written);
      has_row_ = true;
    }
    at_ = p + 3;
    return Put(std::string_view(&quote, 1));
  }

  std::string_view in_;
  uint64_t limit_;
  std::vector<uint8_t>* out_;
  std::string_view skeleton_;
  size_t at_ = 0;
  std::vector<Cursor> cursors_;
  KeyTable keys_;
  std::string key_;
  std::vector<Open> stack_;
  std::string row_;
  bool has_row_ = false;
};

}  // namespace
}  // namespace worksheet

bool XlsxDecode(const uint8_t* data, size_t length, uint64_t limit, std::vector<uint8_t>* out) {
  out->clear();
  // Capped by limit and by twice the input, so a short input with a huge limit reserves little.
  out->reserve(static_cast<size_t>(std::min<uint64_t>(limit, 2 * uint64_t(length))));
  return worksheet::Decoder(worksheet::View(data, length), limit, out).Run();
}

}  // namespace vorn
