// The worksheet encoder: one walk over the markup that writes the skeleton and gathers the
// values into columns (as views into the input), then the column header and the values, each
// column coded plainly or as differences, whichever is shorter.
#include <charconv>
#include <cstring>

#include "filters/worksheet/worksheet_filter.h"
#include "filters/worksheet/worksheet_markup.h"

namespace vorn {
namespace worksheet {
namespace {

using Column = std::vector<std::string_view>;

// Splits worksheet XML into a skeleton and columns of values in one pass, then writes the counts
// and the coded columns. Encoder::Run steps from tag to text; Text and Attribute set key_, hand
// the value to Value and leave a marker in its place. The state that shortens references, row_ and
// the letters on the open element, must change at the same points as in the decoder, or the two
// would disagree. Columns are written only after the walk, because UsesDifferences needs a whole
// column to choose its coding. Markup that breaks the rules ends the pass with false.
bool Escaped(std::string_view v) { return !v.empty() && (v[0] == '!' || v[0] == '+' || v[0] == '=' || v[0] == '~'); }

// Bytes of a plain token with its separator, and one more for the ! of an escaped value: x costs 2
// and =x costs 4.
uint64_t TokenCost(std::string_view v) { return v.empty() ? 1 : v.size() + (Escaped(v) ? 2 : 1); }

uint64_t Digits(uint64_t v) {
  uint64_t n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

// Subtracts as unsigned, so a distance too wide for int64_t still comes out right.
uint64_t Magnitude(int64_t a, int64_t b) { return a >= b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a); }

// Whether the column is shorter coded as differences; ties stay plain.
bool UsesDifferences(const Column& values) {
  // Prices both codings by the choices WriteColumn makes, so the two must change together. The
  // values 1 to 9 cost 18 plainly and 2 + 8 * 3 = 26 as differences, so they stay plain.
  uint64_t plain = 0, differences = 0;
  int64_t before = 0;
  bool before_integer = false;
  for (size_t k = 0; k < values.size(); ++k) {
    int64_t v = 0;
    const bool integer = CanonicalInteger(values[k], &v);
    if (k > 0 && values[k] == values[k - 1]) {
      plain += 2;
      differences += 2;
    } else {
      plain += TokenCost(values[k]);
      // The 2 is the sign and the separator: 99990 after 100000 is ~10 and costs 4, against 6 for
      // the plain number.
      differences += k > 0 && integer && before_integer ? 2 + Digits(Magnitude(v, before)) : TokenCost(values[k]);
    }
    before = v;
    // Guards before, which means nothing after a value that is not an integer.
    before_integer = integer;
  }
  return plain > differences;
}

void Append(std::vector<uint8_t>* out, std::string_view s) { out->insert(out->end(), s.begin(), s.end()); }

void WriteColumn(const Column& values, std::vector<uint8_t>* out) {
  const bool differences = UsesDifferences(values);
  int64_t before = 0;
  bool before_integer = false;
  for (size_t k = 0; k < values.size(); ++k) {
    int64_t v = 0;
    const bool integer = CanonicalInteger(values[k], &v);
    // Repeats become = in either coding, and this test comes first so that an equal integer is
    // never written as +0.
    if (k > 0 && values[k] == values[k - 1]) {
      out->push_back('=');
    } else if (differences && k > 0 && integer && before_integer) {
      out->push_back(v >= before ? '+' : '~');
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, Magnitude(v, before)).ptr;
      Append(out, std::string_view(digits, end - digits));
    } else {
      // The first byte decides how the decoder reads a token, so a value starting like a token
      // gets a ! in front.
      if (Escaped(values[k])) out->push_back('!');
      Append(out, values[k]);
    }
    out->push_back(kSeparator);
    before = v;
    before_integer = integer;
  }
}

class Encoder {
 public:
  Encoder(std::string_view in, std::vector<uint8_t>* out) : in_(in), out_(out) {}

  bool Run() {
    while (at_ < in_.size()) {
      if (in_[at_] != '<') {
        Text();
        continue;
      }
      if (at_ + 1 >= in_.size()) return false;
      const size_t end = Special(in_, at_);
      if (end == kUnterminated) return false;
      if (end != 0) {
        Copy(end);
      } else if (!(in_[at_ + 1] == '/' ? Closing() : Opening())) {
        return false;
      }
    }
    out_->push_back(kSeparator);
    char count[24];
    for (const Column& c : columns_) {
      Append(out_, std::string_view(count, std::to_chars(count, count + sizeof count, c.size()).ptr - count));
      out_->push_back('\n');
    }
    out_->push_back(kSeparator);
    for (const Column& c : columns_) WriteColumn(c, out_);
    return true;
  }

 private:
  void Copy(size_t end) {
    Append(out_, in_.substr(at_, end - at_));
    at_ = end;
  }

  void Value(std::string_view value) {
    const uint32_t column = keys_.Find(key_);
    // A key not seen before gets the next free number, so its column is added at that moment.
    if (column == columns_.size()) columns_.emplace_back();
    columns_[column].push_back(value);
  }

  size_t NameEnd(size_t from, std::string_view stops) const {
    while (from < in_.size() && !IsSpace(in_[from]) && stops.find(in_[from]) == std::string_view::npos) ++from;
    return from;
  }

  size_t SpaceEnd(size_t from) const {
    while (from < in_.size() && IsSpace(in_[from])) ++from;
    return from;
  }

  void Text() {
    size_t end = in_.find('<', at_);
    if (end == std::string_view::npos) end = in_.size();
    const std::string_view run = in_.substr(at_, end - at_);
    bool blank = true;
    for (char c : run) blank = blank && IsSpace(c);
    // White space between tags stays in the skeleton, which spares a marker and a value for each
    // indent.
    if (blank) return Copy(end);
    TextKey(stack_, &key_);
    Value(run);
    out_->push_back(kMarker);
    at_ = end;
  }

  bool Closing() {
    const size_t name_end = NameEnd(at_ + 2, "<>");
    const std::string_view name = in_.substr(at_ + 2, name_end - at_ - 2);
    const size_t close = SpaceEnd(name_end);
    if (name.empty() || close >= in_.size() || in_[close] != '>') return false;
    // The decoder fills in shortened names from its stack, so a closing tag must match the
    // innermost open element.
    if (stack_.empty() || stack_.back().name != name) return false;
    // Without white space before > the name can be dropped; otherwise the tag is copied so its
    // spacing survives.
    if (close == name_end) {
      Append(out_, "</>");
      at_ = close + 1;
    } else {
      Copy(close + 1);
    }
    stack_.pop_back();
    return true;
  }

  bool Opening() {
    const size_t name_end = NameEnd(at_ + 1, "/<>");
    Open element;
    element.name = in_.substr(at_ + 1, name_end - at_ - 1);
    if (element.name.empty()) return false;
    Copy(name_end);
    for (;;) {
      const size_t space = at_;
      Copy(SpaceEnd(at_));
      if (at_ >= in_.size()) return false;
      if (in_[at_] == '/') {
        if (at_ + 1 >= in_.size() || in_[at_ + 1] != '>') return false;
        Copy(at_ + 2);
        return true;
      }
      if (in_[at_] == '>') {
        Copy(at_ + 1);
        stack_.push_back(element);
        return true;
      }
      // No white space was copied, so this attribute touches what came before it.
      if (at_ == space) return false;
      if (!Attribute(&element)) return false;
    }
  }

  bool Attribute(Open* element) {
    const size_t name_end = NameEnd(at_, "=/<>");
    const std::string_view name = in_.substr(at_, name_end - at_);
    size_t p = SpaceEnd(name_end);
    if (name.empty() || p >= in_.size() || in_[p] != '=') return false;
    p = SpaceEnd(p + 1);
    if (p >= in_.size() || (in_[p] != '"' && in_[p] != '\'')) return false;
    const char quote = in_[p];
    const size_t close = in_.find(quote, p + 1);
    if (close == std::string_view::npos) return false;
    std::string_view value = in_.substr(p + 1, close - p - 1);
    Copy(p + 1);
    if (element->name == kCell && name == kRef) {
      // A reference such as AB would gain a row number in decoding, so the input is refused.
      if (OnlyCapitals(value)) return false;
      const std::string_view letters = CellColumn(value);
      element->SetLetters(letters);
      // In row 7, B7 is stored as B; in row 8 it stays B7. Shortened references repeat down a
      // column and so turn into = tokens more often.
      if (!letters.empty() && has_row_ && value.substr(letters.size()) == row_) value = letters;
    } else if (element->name == kRow && name == kRef) {
      row_ = value;
      has_row_ = true;
    }
    AttrKey(element->name, name, &key_);
    Value(value);
    out_->push_back(kMarker);
    out_->push_back(static_cast<uint8_t>(quote));
    // Skips the value and its closing quote, which is already written after the marker.
    at_ = close + 1;
    return true;
  }

  std::string_view in_;
  std::vector<uint8_t>* out_;
  size_t at_ = 0;
  std::vector<Open> stack_;
  std::string_view row_;
  bool has_row_ = false;
  std::string key_;
  KeyTable keys_;
  // The views point into the input, which must stay in place until Run has written the columns.
  std::vector<Column> columns_;
};

}  // namespace
}  // namespace worksheet

bool XlsxEncode(const uint8_t* data, size_t length, std::vector<uint8_t>* out) {
  out->clear();
  // These bytes serve as marker and separator, so input holding either would be ambiguous. The
  // length test keeps memchr from a null pointer on empty input.
  if (length > 0 && (std::memchr(data, worksheet::kMarker, length) || std::memchr(data, worksheet::kSeparator, length)))
    return false;
  out->reserve(length / 2 + 64);
  return worksheet::Encoder(worksheet::View(data, length), out).Run();
}

}  // namespace vorn
