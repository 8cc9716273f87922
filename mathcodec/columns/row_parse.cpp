/*
 * Matches a line against the parts of a class from left to right. Literals must match byte for
 * byte; for a slot, slot_extent first fixes how many bytes belong to it, and take_token or
 * value_of then judges those bytes. An extent is final: no shorter or longer one is tried when a
 * later part fails. A number counts as a value only if printing it gives the same bytes again;
 * otherwise the text becomes an exception or the row is refused.
 */
#include "mathcodec/columns/row_parse.h"

#include <cstring>

#include "mathcodec/columns/slot_values.h"

namespace tv {

namespace {

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

bool is_number_byte(uint8_t c) {
  return is_digit(c) || c == '+' || c == '-' || c == '.' || c == ':' || c == 'E' || c == 'T' || c == 'Z' || c == 'e';
}

bool allows_exc(const Slot& s) { return s.exc != 0 && s.kind != 3; }

// A fixed pattern of `size` bytes with non-digits at the given offsets and digits elsewhere.
bool fixed_pattern(const uint8_t* p, uint64_t left, uint64_t size, std::initializer_list<uint64_t> seps) {
  if (left < size) return false;
  for (uint64_t i = 0; i < size; ++i) {
    bool sep = false;
    for (uint64_t s : seps) sep |= s == i;
    // Fails for a digit at a separator or a non-digit elsewhere. Which separator stands there is
    // not looked at: 12-31-2024 passes for {2, 5}, and parse_date later refuses it as a value.
    if (sep == is_digit(p[i])) return false;
  }
  return true;
}

// The length of the slot's text at p (left bytes remain); false when the row cannot match.
bool slot_extent(const Cls& cls, size_t part, const Slot& s, const uint8_t* p, uint64_t left, uint64_t& n) {
  n = 0;
  // These layouts contain '/' or a space, which is_number_byte does not accept. On a mismatch with
  // exceptions allowed n stays 0, so the slot becomes an empty exception.
  if (s.kind == 6 && s.style == 1) {
    if (fixed_pattern(p, left, 10, {2, 5})) n = 10;
    return n > 0 || allows_exc(s);
  }
  if (s.kind == 7 && (s.style == 2 || s.style == 3)) {
    const uint64_t size = s.style == 2 ? 16 : 19;
    if (s.style == 2 ? fixed_pattern(p, left, size, {4, 7, 10, 13}) : fixed_pattern(p, left, size, {4, 7, 10, 13, 16}))
      n = size;
    return n > 0 || allows_exc(s);
  }
  // Takes the longest run of number bytes without checking its form; value_of decides whether it
  // is a value. This comes before the width test, so a slot with exceptions is not cut at its
  // width.
  if ((s.kind >= 4 && s.kind <= 7) || allows_exc(s)) {
    while (n < left && is_number_byte(p[n])) ++n;
    return true;
  }
  if (s.width != 0 && s.kind <= 3) {
    n = static_cast<uint64_t>(s.width);
    return n <= left;
  }
  switch (s.kind) {
    case 0: {
      uint64_t i = 0;
      if (i < left && (p[i] == '+' || p[i] == '-')) ++i;
      const uint64_t first = i;
      while (i < left && is_digit(p[i])) ++i;
      n = i;
      return i > first;
    }
    case 1: {
      uint64_t i = 0;
      if (i < left && (p[i] == '+' || p[i] == '-')) ++i;
      while (i < left && is_digit(p[i])) ++i;
      if (i >= left || p[i] != '.') return false;
      ++i;
      // Exactly dec digits are taken after the point: with dec 2, "1.234" yields "1.23" and leaves
      // the "4" to the next part.
      for (int32_t d = 0; d < s.dec; ++d, ++i)
        if (i >= left || !is_digit(p[i])) return false;
      n = i;
      return true;
    }
    case 3: {
      while (n < left && (is_digit(p[n]) || (s.style == 1 ? (p[n] >= 'A' && p[n] <= 'F') : (p[n] >= 'a' && p[n] <= 'f'))))
        ++n;
      return n > 0;
    }
    case 2: {
      const bool last = part + 1 >= cls.parts.size();
      if (last || !cls.parts[part + 1].lit || cls.parts[part + 1].text.empty()) {
        n = left;
        return true;
      }
      const std::string& lit = cls.parts[part + 1].text;
      // The token ends at the first occurrence of the next literal and may be empty: before a
      // literal ",", the text "a,b,c" gives "a".
      for (uint64_t at = 0; at + lit.size() <= left; ++at)
        if (std::memcmp(p + at, lit.data(), lit.size()) == 0) {
          n = at;
          return true;
        }
      return false;
    }
    default:
      return false;
  }
}

// A token's text without its padding; false when the padding does not print back.
bool take_token(const Slot& s, const uint8_t* p, uint64_t n, std::string& tok) {
  uint64_t from = 0, to = n;
  const bool pads = s.width != 0 && s.align != 2;
  if (pads && s.align == 1)
    while (to > from && p[to - 1] == ' ') --to;
  if (pads && (s.align == 0 || s.align == 3))
    while (from < to && p[from] == ' ') ++from;
  tok.assign(reinterpret_cast<const char*>(p + from), to - from);
  if (static_cast<uint64_t>(s.width) + tok.size() + 8 > 1023) return true;
  std::string again = tok;
  // Pads the token again as printing would and compares: width 5 with align 1 turns "ab   " into
  // "ab" and back.
  if (pads && again.size() < static_cast<uint64_t>(s.width)) {
    const std::string fill(static_cast<uint64_t>(s.width) - again.size(), ' ');
    again = s.align == 1 ? again + fill : fill + again;
  }
  return again.size() == n && std::memcmp(again.data(), p, n) == 0;
}

bool plain_integer(const Slot& s, const uint8_t* p, uint64_t n, int64_t& v) {
  if (s.kind != 0 || s.width != 0 || s.zero_pad || s.plus) return false;
  const bool neg = n > 0 && p[0] == '-';
  const uint64_t digits = n - (neg ? 1 : 0);
  if (digits < 1 || digits > 18) return false;
  const uint8_t* d = p + (neg ? 1 : 0);
  // Refusing "007" and "-0" leaves only texts that print back unchanged, so value_of can skip its
  // printing check. At most 18 digits also keep acc within int64_t.
  if (d[0] == '0' && (digits > 1 || neg)) return false;
  int64_t acc = 0;
  for (uint64_t i = 0; i < digits; ++i) {
    if (!is_digit(d[i])) return false;
    acc = acc * 10 + (d[i] - '0');
  }
  v = neg ? -acc : acc;
  return true;
}

bool value_of(const Slot& s, const uint8_t* p, uint64_t n, Cell& cell) {
  int64_t v = 0;
  if (plain_integer(s, p, n, v)) {
    cell.value = v;
    return true;
  }
  if (n > 192) return false;
  bool neg_zero = false;
  if (!parse_val(s, p, n, v, neg_zero)) return false;
  if (neg_zero && !s.nz) return false;  // without marks the decoder would print it unsigned
  uint8_t buf[1024];
  // The parser accepts more than the printer writes: with dec 2 and no lead0, "0.50" parses to 50
  // but prints as ".50", so it is no value.
  const uint8_t* end = render_value(s, v, neg_zero, buf);
  if (static_cast<uint64_t>(end - buf) != n || std::memcmp(buf, p, n) != 0) return false;
  cell.value = v;
  cell.neg_zero = neg_zero;
  return true;
}

}  // namespace

bool parse_row(const Cls& cls, const uint8_t* data, uint64_t len, mcvec<Cell>& cells, mcvec<std::string>& toks,
               mcvec<std::string>& excs) {
  uint64_t pos = 0;
  size_t s_no = 0;
  for (size_t part = 0; part < cls.parts.size(); ++part) {
    const Part& pt = cls.parts[part];
    if (pt.lit) {
      // Testing the size first keeps memcmp inside the line; pos never exceeds len, so the
      // subtraction cannot wrap.
      if (pt.text.size() > len - pos || std::memcmp(data + pos, pt.text.data(), pt.text.size()) != 0) return false;
      pos += pt.text.size();
      continue;
    }
    const Slot& s = pt.slot;
    toks[s_no].clear();
    excs[s_no].clear();
    Cell& cell = cells[s_no];
    cell = Cell{};
    uint64_t n = 0;
    if (!slot_extent(cls, part, s, data + pos, len - pos, n)) return false;
    const uint8_t* p = data + pos;
    if (s.kind == 2) {
      if (!take_token(s, p, n, toks[s_no])) return false;
    } else if (!value_of(s, p, n, cell)) {
      // value_of writes the cell only on success, so an exception keeps value 0.
      if (!allows_exc(s)) return false;
      cell.state = 1;
      excs[s_no].assign(reinterpret_cast<const char*>(p), n);
    }
    pos += n;
    ++s_no;
  }
  return pos == len;
}

}  // namespace tv
