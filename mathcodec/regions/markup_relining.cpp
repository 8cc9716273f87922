/*
 * Re-lines a text in one of two ways, trying the block join first and the carriage return rewrite
 * second. For the join, a sample of lines must look like markup; the text is then cut into
 * classified lines, open lines are paired with close lines by indentation, and the blocks are
 * grouped by element. The group covering the most bytes wins, and the line feeds inside its blocks
 * become the substitute. Each attempt builds its result in a local buffer and hands it over only
 * on success, so a failed first attempt leaves nothing behind for the second.
 */
#include "mathcodec/regions/markup_relining.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string_view>
#include <tuple>

#include "mathcodec/regions/line_sample.h"

namespace m2::dtx {

namespace {

constexpr size_t kMinInput = 4096;
constexpr size_t kMinLines = 64;
// Caps how far block_close looks ahead, so that many unclosed open lines cannot make the pairing
// quadratic in the line count.
constexpr size_t kScanLines = 4096;
constexpr uint64_t kMinBlocks = 16;

enum LineKind { kContent = 0, kOpen = 1, kClose = 2, kBlank = 3 };

// One line of the input; it ends just before the next line's start (at its line feed), or at the
// input's end.
struct LInfo {
  uint64_t start = 0;
  int64_t indent = 0;     // leading blanks count 1, leading tabs 4
  std::string_view name;  // open and close lines: the element name or the bracket, in the input
  int kind = kContent;
};

// Both members are line indexes, not byte offsets.
struct Blk {
  uint64_t open = 0;
  uint64_t close = 0;
};

// The blocks of one element (bracket flag, name, indentation).
struct Cand {
  // Only `count` and `bytes` decide which element is chosen; `blocks` is kept for the rewrite.
  uint64_t count = 0;
  uint64_t bytes = 0;
  mcvec<Blk> blocks;
};

using CandKey = std::tuple<int, std::string_view, int64_t>;

bool name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

// The first value of the preference list that the input does not hold, or -1.
int pick_substitute(const uint8_t* data, size_t len) {
  std::array<bool, 256> seen{};
  for (size_t i = 0; i < len; ++i) seen[data[i]] = true;
  // Tab, line feed and carriage return are left out, as are 0, 11, 12 and 27; a text holding all
  // 25 listed values cannot be re-lined.
  static constexpr uint8_t kPreference[] = {2,  1,  3,  4,  5,  6,  7,  8,  14, 15, 16, 17, 18,
                                            19, 20, 21, 22, 23, 24, 25, 26, 28, 29, 30, 31};
  for (uint8_t b : kPreference)
    if (!seen[b]) return b;
  return -1;
}

bool counts_as_markup(const uint8_t* data, size_t len) {
  mcvec<std::string_view> sample;
  if (!pick_sample(data, len, sample, nullptr)) return false;
  size_t counted = 0;
  for (std::string_view l : sample) {
    const size_t first = l.find_first_not_of(" \t");
    if (first != std::string_view::npos && std::strchr("\"<[]{}", l[first]) != nullptr) ++counted;
  }
  // Blank lines stay in the total and so count against the text: of 100 sampled lines, 60 must
  // start with one of the characters above.
  return static_cast<double>(counted) >= 0.6 * static_cast<double>(sample.size());
}

// Classifies the trimmed text t of a line (no indentation, no trailing blanks, tabs or carriage
// returns, at least one byte).
void classify(std::string_view t, LInfo& line) {
  if (t[0] == '<') {
    const size_t gt = t.find('>');
    // Past this test gt is at least 1, because t[0] is '<', so t[1] and t[gt - 1] exist. A line
    // such as <a>x</a> stops here, its first '>' being inside the line.
    if (gt != t.size() - 1) return;  // no '>', or one before the end: content
    if (t[1] == '/') {
      line.kind = kClose;
      line.name = t.substr(2, gt - 2);
      return;
    }
    const auto c = static_cast<unsigned char>(t[1]);
    const bool starts_name = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    // Self-closing tags, comments and declarations stay content, since no close line would follow
    // them.
    if (!starts_name || t[gt - 1] == '/') return;
    size_t n = 1;
    while (n < gt && name_byte(static_cast<unsigned char>(t[n]))) ++n;
    // Attributes are dropped from the name, so <item id="3"> and <item id="4"> fall into the same
    // group.
    line.kind = kOpen;
    line.name = t.substr(1, n - 1);
    return;
  }
  // A trailing comma is accepted only after a closing bracket, as between the objects of a JSON
  // array.
  if (t.size() == 2 && (t[0] == '}' || t[0] == ']') && t[1] == ',') {
    line.kind = kClose;
    line.name = t.substr(0, 1);
  } else if (t.size() == 1 && (t[0] == '[' || t[0] == '{')) {
    line.kind = kOpen;
    line.name = t.substr(0, 1);
  } else if (t.size() == 1 && (t[0] == ']' || t[0] == '}')) {
    line.kind = kClose;
    line.name = t.substr(0, 1);
  }
}

mcvec<LInfo> cut_lines(const uint8_t* data, size_t len) {
  mcvec<LInfo> lines;
  lines.reserve(len / 40 + 16);
  for (size_t pos = 0; pos < len;) {
    const void* lf = std::memchr(data + pos, '\n', len - pos);
    const size_t end = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - data) : len;
    LInfo line;
    line.start = pos;
    size_t i = pos;
    for (; i < end && (data[i] == ' ' || data[i] == '\t'); ++i) line.indent += data[i] == '\t' ? 4 : 1;
    size_t e = end;
    while (e > i && (data[e - 1] == ' ' || data[e - 1] == '\t' || data[e - 1] == '\r')) --e;
    if (e == i)
      line.kind = kBlank;
    else
      classify({reinterpret_cast<const char*>(data + i), e - i}, line);
    lines.push_back(line);
    // After a last line without a line feed this is len + 1, which also ends the loop.
    pos = end + 1;
  }
  return lines;
}

// The offset of the line feed that ends line i, or the input length for a last line without one.
uint64_t line_end(const mcvec<LInfo>& lines, uint64_t i, const uint8_t* data, size_t len) {
  if (i + 1 < lines.size()) return lines[i + 1].start - 1;
  return data[len - 1] == '\n' ? len - 1 : len;
}

// The close line of the open line at g, or 0 when it has no block.
uint64_t block_close(const mcvec<LInfo>& lines, uint64_t g) {
  const LInfo& open = lines[g];
  const uint64_t last = std::min<uint64_t>(g + kScanLines, lines.size() - 1);
  // A close tag carries the same name as its open tag, while a bracket needs its counterpart.
  const std::string_view expected = open.name == "{" ? "}" : open.name == "[" ? "]" : open.name;
  for (uint64_t c = g + 1; c <= last; ++c) {
    const LInfo& line = lines[c];
    // A blank line inside a block rules the block out.
    if (line.kind == kBlank) return 0;
    // Deeper lines belong to the block; the first line at the open line's indentation or less
    // decides the outcome.
    if (line.indent > open.indent) continue;
    const bool closes = line.kind == kClose && line.indent == open.indent && line.name == expected;
    // A close line directly after the open line encloses nothing and is refused. A real close
    // index is at least 2, which frees 0 to mean no block.
    return closes && c > g + 1 ? c : 0;
  }
  return 0;
}

bool relining_mode1(const uint8_t* data, size_t len, mcvec<unsigned char>& out, int& substitute) {
  uint64_t line_feeds = 0, bare = 0;
  for (size_t i = 0; i < len; ++i) {
    line_feeds += data[i] == '\n';
    bare += data[i] == '\r' && (i + 1 == len || data[i + 1] != '\n');
  }
  // Bare carriage returns must number at least 64 and a twentieth of the line feeds: 100 of them
  // suffice for up to 2000 line feeds.
  if (bare < kMinLines || 20 * bare < line_feeds) return false;
  const int s = pick_substitute(data, len);
  if (s < 0) return false;
  mcvec<unsigned char> o;
  o.reserve(len + line_feeds + bare);
  for (size_t i = 0; i < len; ++i) {
    // The mark goes before an original line feed and the new line feed after a bare carriage
    // return: "a\rb\n" becomes "a\r\nb", the substitute, "\n".
    if (data[i] == '\n') o.push_back(static_cast<unsigned char>(s));
    o.push_back(data[i]);
    if (data[i] == '\r' && (i + 1 == len || data[i + 1] != '\n')) o.push_back('\n');
  }
  out = std::move(o);
  substitute = s;
  return true;
}

}  // namespace

bool markup_join(const uint8_t* data, size_t len, mcvec<unsigned char>& out, int& substitute) {
  const mcvec<LInfo> lines = cut_lines(data, len);
  if (lines.size() < kMinLines) return false;
  std::map<CandKey, Cand> cands;
  for (uint64_t g = 0; g < lines.size(); ++g) {
    const LInfo& open = lines[g];
    if (open.kind != kOpen) continue;
    const uint64_t c = block_close(lines, g);
    if (c == 0) continue;
    Cand& cand = cands[{open.name == "{" || open.name == "[" ? 1 : 0, open.name, open.indent}];
    ++cand.count;
    cand.bytes += line_end(lines, c, data, len) - open.start;
    cand.blocks.push_back({g, c});
  }
  const Cand* chosen = nullptr;
  // On equal bytes the first in key order stays, so the choice depends on the input alone and can
  // be repeated by a later run.
  for (const auto& [key, cand] : cands)
    if (cand.count >= kMinBlocks && (!chosen || cand.bytes > chosen->bytes)) chosen = &cand;
  if (!chosen || static_cast<double>(chosen->bytes) < 0.3 * static_cast<double>(len)) return false;
  const int s = pick_substitute(data, len);
  if (s < 0) return false;
  mcvec<unsigned char> o(data, data + len);
  // Blocks of one group cannot overlap, since every line between open and close is indented deeper
  // than the open line. The close line keeps its line feed, which ends the joined record.
  for (const Blk& b : chosen->blocks)
    for (uint64_t i = b.open; i < b.close; ++i) o[line_end(lines, i, data, len)] = static_cast<unsigned char>(s);
  out = std::move(o);
  substitute = s;
  return true;
}

bool markup_transform(const uint8_t* data, size_t len, mcvec<unsigned char>& out, int& substitute, int& mode) {
  if (len < kMinInput) return false;
  if (counts_as_markup(data, len) && markup_join(data, len, out, substitute)) {
    mode = 0;
    return true;
  }
  if (!relining_mode1(data, len, out, substitute)) return false;
  mode = 1;
  return true;
}

}  // namespace m2::dtx
