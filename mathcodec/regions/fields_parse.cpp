/*
 * Parses flat tagged elements and brace objects into views over the input, and cuts a byte range
 * into such records and the gaps between them. The region cutter calls the single-record parser at
 * each candidate byte, which picks the element or object form by the first byte. Both forms run on
 * one cursor that only moves forward, and the place where it stops on failure is what the cutter
 * charges against its work budget. Nothing is copied, so the input must outlive the records and
 * gaps.
 */
#include "mathcodec/regions/fields_parse.h"

namespace m2 {

namespace {

bool letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool name_char(unsigned char c) {
  return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.' || c == '-';
}
bool blank(unsigned char c) { return c == ' ' || c == '\t'; }

// One parse attempt; `i` is where it stands, and where it stopped when it fails.
struct Parse {
  const unsigned char* d;
  uint64_t n;
  uint64_t i;

  // Needs a <= b <= n; nothing is checked here.
  std::string_view view(uint64_t a, uint64_t b) const {
    return {reinterpret_cast<const char*>(d) + a, static_cast<size_t>(b - a)};
  }
  // False at the end of the input, so it also serves as the bounds check before a read.
  bool is(unsigned char c) const { return i < n && d[i] == c; }
  void skip_blanks() {
    while (i < n && blank(d[i])) ++i;
  }
  // Returns the length of the name, 0 if there is none. Digits and punctuation may come first
  // here; `element` tests the first character of the record's name itself.
  uint64_t name() {
    const uint64_t s = i;
    while (i < n && name_char(d[i])) ++i;
    return i - s;
  }
  // "</" name ">" at the current position.
  bool end_tag(std::string_view name) {
    // The 3 counts '<', '/' and '>'. The length test comes first because it keeps the later reads
    // in bounds; on a mismatch `i` stays put.
    if (n - i < name.size() + 3 || d[i] != '<' || d[i + 1] != '/' || view(i + 2, i + 2 + name.size()) != name ||
        d[i + 2 + name.size()] != '>')
      return false;
    i += name.size() + 3;
    return true;
  }
  // Up to the next unescaped quote, the quote included; a line feed fails when `one_line`.
  bool quoted(bool one_line) {
    while (i < n && d[i] != '"') {
      if (one_line && d[i] == '\n') return false;
      if (d[i] == '\\') {
        // The escape skips the next byte unseen, so an escaped line feed has to be caught here.
        if (one_line && i + 1 < n && d[i + 1] == '\n') return false;
        ++i;
      }
      ++i;
    }
    // A backslash as the last byte leaves `i` at n + 1, hence >= and not ==.
    if (i >= n) return false;
    ++i;
    return true;
  }

  // Expects `i` on '<'. For <p x="1"/> the open text is <p, the one item is ( x=", 1, ") with its
  // leading space, and the close is />.
  bool element(PRec& rec) {
    const uint64_t start = i++;
    const uint64_t ns = i;
    if (name() == 0 || !(letter(d[ns]) || d[ns] == '_') || i >= n) return false;
    const std::string_view name_text = view(ns, i);
    // The first pass always sees this space, so at least one attribute is required, and <p /> is
    // refused.
    if (d[i] == ' ') {
      rec.open = view(start, i);
      for (;;) {
        if (i + 1 < n && d[i] == '/' && d[i + 1] == '>') {
          rec.close = view(i, i + 2);
          i += 2;
          return true;
        }
        if (!is(' ')) return false;
        const uint64_t a = i++;
        if (name() == 0 || !is('=')) return false;
        ++i;
        if (!is('"')) return false;
        const uint64_t vs = ++i;
        while (i < n && d[i] != '"') {
          if (d[i] == '<') return false;
          ++i;
        }
        if (i >= n) return false;
        rec.items.push_back({view(a, vs), view(vs, i), view(i, i + 1)});
        ++i;
      }
    }
    if (d[i] != '>') return false;
    rec.open = view(start, ++i);
    if (!is('<')) return false;
    for (;;) {
      if (i + 1 >= n) return false;
      // Each child's end tag is consumed below, so "</" here can only close the record. <p></p>
      // therefore parses with no items.
      if (d[i + 1] == '/') {
        const uint64_t c = i;
        if (!end_tag(name_text)) return false;
        rec.close = view(c, i);
        return true;
      }
      const uint64_t a = i++;
      const uint64_t cs = i;
      if (name() == 0 || !is('>')) return false;
      const std::string_view child = view(cs, i);
      const uint64_t ts = ++i;
      while (i < n && d[i] != '<') ++i;
      const uint64_t te = i;
      // The text ran to the next '<', so a nested element fails here instead of being entered.
      if (!end_tag(child)) return false;
      rec.items.push_back({view(a, ts), view(ts, te), view(te, i)});
      if (!is('<')) return false;
    }
  }

  // Expects `i` on '{'. For {"a": 1, "b": 2 } the open text is the brace, the values are 1 and 2,
  // `sep` is a comma and a space, and the close is a space and the brace.
  bool object(PRec& rec) {
    const uint64_t start = i++;
    skip_blanks();
    if (i >= n) return false;
    if (d[i] == '}') {
      rec.open = view(start, i);
      rec.close = view(i, i + 1);
      ++i;
      return true;
    }
    rec.open = view(start, i);
    for (;;) {
      if (!is('"')) return false;
      const uint64_t key = i++;
      if (!quoted(false)) return false;
      skip_blanks();
      if (!is(':')) return false;
      ++i;
      skip_blanks();
      if (i >= n || d[i] == '[' || d[i] == '{') return false;
      uint64_t value_end;
      if (d[i] == '"') {
        const uint64_t vs = ++i;
        if (!quoted(true)) return false;
        value_end = i;
        rec.items.push_back({view(key, vs), view(vs, i - 1), view(i - 1, i)});
      } else {
        // A bare value is not checked to be a number or literal; it runs to a blank, control byte,
        // comma or closing bracket.
        const uint64_t vs = i;
        while (i < n && d[i] >= 0x21 && d[i] != ',' && d[i] != ']' && d[i] != '}') ++i;
        if (i == vs) return false;
        value_end = i;
        rec.items.push_back({view(key, vs), view(vs, i), view(i, i)});
      }
      skip_blanks();
      if (i >= n) return false;
      if (d[i] == '}') {
        // Starts at the value's end so that blanks before the brace stay in the record's text.
        rec.close = view(value_end, ++i);
        return true;
      }
      if (d[i] != ',') return false;
      ++i;
      skip_blanks();
      const std::string_view sep = view(value_end, i);
      // The first separator sets the pattern and later ones must match it byte for byte, since the
      // record stores only one.
      if (rec.items.size() == 1)
        rec.sep = sep;
      else if (sep != rec.sep)
        return false;
    }
  }
};

}  // namespace

// A failed attempt may leave `rec` partly filled, so its contents count only when true is
// returned.
bool parse_rec(const unsigned char* data, uint64_t len, uint64_t& pos, PRec& rec, uint64_t* reach) {
  rec.open = rec.close = rec.sep = {};
  rec.items.clear();
  Parse p{data, len, pos};
  bool ok = false;
  if (pos < len && data[pos] == '<')
    ok = p.element(rec);
  else if (pos < len && data[pos] == '{')
    ok = p.object(rec);
  if (reach) *reach = p.i;
  if (ok) pos = p.i;
  return ok;
}

bool parse_region_gaps(const unsigned char* data, uint64_t len, mcvec<PRec>& recs, mcvec<std::string_view>& gaps,
                       double min_share) {
  recs.clear();
  gaps.clear();
  uint64_t pos = 0;
  PRec rec;
  if (!parse_rec(data, len, pos, rec)) return false;
  recs.push_back(std::move(rec));
  const uint64_t spare = 8 * len + (1u << 16);
  uint64_t examined = 0, covered = 0;
  for (;;) {
    const uint64_t gap = pos;
    uint64_t at = pos, next = pos;
    bool found = false;
    for (; at < len; ++at) {
      if (data[at] != '{' && data[at] != '<') continue;
      uint64_t reach = at;
      next = at;
      found = parse_rec(data, len, next, rec, &reach);
      if (found) break;
      // Only failed attempts are charged, since a successful one moves the search past its bytes.
      examined += reach - at + 1;
      if (examined > spare) return false;
    }
    // Stored before the `found` test so that the tail after the last record is kept too; on
    // success there are as many gaps as records.
    gaps.push_back({reinterpret_cast<const char*>(data) + gap, static_cast<size_t>(at - gap)});
    if (!found) return true;
    covered += next - at;
    // `covered` leaves out the first record. With a share of 0.5 and `next` at 1000000, a covered
    // count of 400000 is refused.
    if (min_share > 0 && next > 0x40000 && static_cast<double>(next) * min_share > static_cast<double>(covered))
      return false;
    pos = next;
    // `rec` is reused after the move; parse_rec resets it at the start of each attempt.
    recs.push_back(std::move(rec));
  }
}

}  // namespace m2
