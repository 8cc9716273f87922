/*
 * Finds the delimiter, quoting, line ending and column count of a segment by counting fields at
 * several places in it, then cuts a sample of rows. table_count is the row scanner behind both
 * steps; on a malformed row it returns 0 and the caller must skip ahead itself. table_blocks
 * supplies the starting points. These are merely positions after a '\n', so a block can open
 * inside a quoted cell that spans lines, and counts there can be off.
 */
#include "mathcodec/discover/table_layout.h"

#include <cstring>
#include <map>

namespace m2::dtx {

namespace {

constexpr uint64_t kFirstLine = 0x100000;  // the first line must end within this
constexpr uint64_t kMinBody = 0x800;       // bytes after the first line
constexpr double kAgreement = 0.9;

const unsigned char* find(const unsigned char* from, const unsigned char* end, unsigned char c) {
  return static_cast<const unsigned char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
}

// Past the next '\n' at or after `pos`, or `len`.
uint64_t past_line(const unsigned char* data, uint64_t len, uint64_t pos) {
  const unsigned char* nl = find(data + pos, data + len, '\n');
  return nl ? static_cast<uint64_t>(nl - data) + 1 : len;
}

// Whether a row may end at `p`: the terminator's length there, 0 when none is.
uint64_t terminator(const unsigned char* data, uint64_t len, uint64_t p, bool crlf) {
  // Reads data[p] unchecked, so p must be below len; table_count returns at the end of the data
  // before calling this.
  if (!crlf) return data[p] == '\n' ? 1 : 0;
  return data[p] == '\r' && p + 1 < len && data[p + 1] == '\n' ? 2 : 0;
}

}  // namespace

uint64_t table_count(const unsigned char* data, uint64_t len, uint64_t pos, int32_t delim, int32_t quote,
                     bool crlf, uint64_t& next) {
  const unsigned char* end = data + len;
  uint64_t p = pos;
  uint64_t count = 0;
  for (;;) {
    // A quote counts only as the first byte of a cell. In a"b,c it is ordinary text and the row
    // has two fields.
    if (quote != 0 && p < len && data[p] == static_cast<unsigned char>(quote)) {
      uint64_t q = p + 1;
      for (;;) {
        const unsigned char* k = q < len ? find(data + q, end, static_cast<unsigned char>(quote)) : nullptr;
        if (!k) return 0;
        const uint64_t at = static_cast<uint64_t>(k - data);
        // A doubled quote is content, so the search resumes behind the pair. In "a""b",c the cell
        // closes at the quote before the comma, giving two fields.
        if (at + 1 < len && data[at + 1] == static_cast<unsigned char>(quote)) {
          q = at + 2;
          continue;
        }
        p = at + 1;
        break;
      }
      ++count;
      if (p >= len) {
        next = len;
        return count;
      }
      if (data[p] == static_cast<unsigned char>(delim)) {
        // The loop goes round even when nothing follows, so a delimiter at the end of a row adds
        // one empty field.
        ++p;
        continue;
      }
      const uint64_t t = terminator(data, len, p, crlf);
      if (t == 0) return 0;
      next = p + t;
      return count;
    }
    uint64_t e = p;
    while (e < len && data[e] != static_cast<unsigned char>(delim) && data[e] != '\n') ++e;
    ++count;
    if (e == len) {
      next = len;
      return count;
    }
    if (data[e] == static_cast<unsigned char>(delim)) {
      p = e + 1;
      continue;
    }
    // In CR LF mode a bare '\n' makes the row malformed, and the '\r' must lie within this last
    // cell.
    if (crlf && !(e > p && data[e - 1] == '\r')) return 0;
    next = e + 1;
    return count;
  }
}

void table_blocks(const unsigned char* data, uint64_t len, uint64_t start, uint64_t count, mcvec<uint64_t>& out) {
  out.clear();
  out.push_back(start);
  for (uint64_t i = 1; i < count; ++i) {
    const double span = static_cast<double>(len - start);
    // With start 0, len 900 and count 9 the offsets are 100, 200 and so on, each then moved on to
    // the next line start.
    const uint64_t off = start + static_cast<uint64_t>(static_cast<double>(i) * span / static_cast<double>(count));
    if (off >= len) break;
    const unsigned char* nl = find(data + off, data + len, '\n');
    if (!nl) break;
    const uint64_t at = static_cast<uint64_t>(nl - data) + 1;
    if (at >= len) break;
    // Long lines can send several offsets to the same line start. Keeping only larger ones drops
    // the duplicates, so fewer than `count` starts may come back.
    if (at > out.back()) out.push_back(at);
  }
}

bool table_layout(const unsigned char* data, uint64_t len, TableLayout& out) {
  const uint64_t look = len < kFirstLine ? len : kFirstLine;
  const unsigned char* nl = find(data, data + look, '\n');
  if (!nl) return false;
  const uint64_t h = static_cast<uint64_t>(nl - data) + 1;
  if (len - h < kMinBody) return false;
  mcvec<uint64_t> starts;
  table_blocks(data, len, h, 8, starts);

  uint64_t lines = 0;
  uint64_t cr_lines = 0;
  for (uint64_t s : starts) {
    uint64_t p = s;
    for (int i = 0; i < 64 && p < len; ++i) {
      const unsigned char* e = find(data + p, data + len, '\n');
      if (!e) break;
      const uint64_t at = static_cast<uint64_t>(e - data);
      ++lines;
      if (at > p && data[at - 1] == '\r') ++cr_lines;
      p = at + 1;
    }
  }
  // A strict majority: 257 of 512 lines make it CR LF, while 256 leave it LF.
  const bool crlf = lines > 0 && 2 * cr_lines > lines;

  static constexpr int32_t kDelims[] = {',', ';', '\t', '|'};
  static constexpr int32_t kQuotes[] = {'"', 0};
  bool found = false;
  double best = 0;
  TableLayout win;
  for (int32_t delim : kDelims) {
    for (int32_t quote : kQuotes) {
      std::map<uint64_t, uint64_t> hist;
      uint64_t total = 0;
      for (uint64_t s : starts) {
        if (s >= len) continue;
        const bool first = s == h;
        const uint64_t budget = first ? 0x20000 : 0x4000;
        const uint64_t limit = first ? 200 : 50;
        uint64_t p = s;
        for (uint64_t rows = 0; rows < limit && p < len; ++rows) {
          // At least 16 rows are tried however long they are; after that the byte budget can end
          // the block early.
          if (rows >= 16 && p - s >= budget) break;
          uint64_t next = 0;
          const uint64_t n = table_count(data, len, p, delim, quote, crlf, next);
          // Malformed rows land under key 0 and still raise the total, so they lower the agreement
          // but can never win.
          ++hist[n];
          ++total;
          p = n == 0 ? past_line(data, len, p) : next;
        }
      }
      uint64_t count = 0;
      uint64_t most = 0;
      for (const auto& [n, rows] : hist) {
        // The map runs in ascending order and the test is strict, so a tie goes to the smaller
        // field count.
        if (n >= 2 && rows > most) {
          count = n;
          most = rows;
        }
      }
      if (count < 2) continue;
      const double agree = total ? static_cast<double>(most) / static_cast<double>(total) : 0.0;
      // Agreements within 1e-9 count as equal, and then more columns win: at 0.95 each, 7 columns
      // replace 3. On a full tie the earlier pair stays, so comma goes before semicolon and
      // quoting before none.
      const bool better = found ? agree > best + 1e-9 || (agree >= best - 1e-9 && agree <= best + 1e-9 && count > win.cols)
                                : agree > 0;
      if (!better) continue;
      found = true;
      best = agree;
      win.delim = delim;
      win.quote = quote;
      win.cols = count;
    }
  }
  if (!found || best < kAgreement) return false;
  win.crlf = crlf;
  win.header = h;
  win.agreement = best;
  out = win;
  return true;
}

uint64_t table_sample_size(uint64_t cols) {
  if (cols <= 16) return 4096;
  // 32 columns give 2048 rows, and from 64 columns on the floor of 1024 holds. The test against
  // 65536 also keeps the 32-bit cast from cutting off a larger count.
  const uint64_t share = cols > 65536 ? 0 : static_cast<uint32_t>(65536u / static_cast<uint32_t>(cols));
  return share > 1024 ? share : 1024;
}

void sample_rows(const unsigned char* body, uint64_t n, const TableLayout& layout, uint64_t rows, RowSample& out) {
  out.ranges.clear();
  out.bytes.clear();
  out.whole = false;
  mcvec<uint64_t> starts;
  table_blocks(body, n, 0, 9, starts);
  uint64_t held = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const uint64_t from = starts[i];
    const uint64_t to = i + 1 < starts.size() ? starts[i + 1] : n;
    // For 4096 rows the first block may take 2048 and the other eight 256 each, 4096 together.
    const uint64_t quota = i == 0 ? rows / 2 : (rows / 16 > 16 ? rows / 16 : 16);
    if (quota == 0 || from >= to) continue;
    uint64_t p = from;
    uint64_t taken = 0;
    uint64_t last = from;
    while (p < to && taken < quota) {
      uint64_t next = 0;
      if (table_count(body, n, p, layout.delim, layout.quote, layout.crlf, next) == 0) {
        p = past_line(body, n, p);
        continue;
      }
      // A row that runs into the next block is left out, which keeps the ranges from overlapping.
      if (next > to) break;
      ++taken;
      // Moves only past good rows, so malformed lines at the end of a block stay out, while those
      // between good rows are copied along without using up the quota.
      last = next;
      p = next;
    }
    if (taken > 0) {
      out.ranges.emplace_back(from, last);
      held += last - from;
    }
  }
  // Once the ranges cover 80% of the body, the whole body is taken instead.
  if (static_cast<double>(held) >= 0.8 * static_cast<double>(n)) {
    out.ranges.assign(1, {0, n});
    out.whole = true;
  }
  for (const auto& [from, to] : out.ranges) {
    out.bytes.insert(out.bytes.end(), body + from, body + to);
    // Only a row ended by the end of the body lacks its '\n'. Adding one makes a whole sample n +
    // 1 bytes long.
    if (to > from && body[to - 1] != '\n') out.bytes.push_back('\n');
  }
}

}  // namespace m2::dtx
