// Not a test: speed and size of the mathcodec stream packer and its decoder on number columns
// cut from real files (delimited text columns, hexadecimal ids, time-zone transition times),
// beside zstd -19 and xz -9e of the same column text.
//   mathcodec_bench [folder=/work/corpus/structured] [min_values=500]
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mathcodec/engine/engine_base.h"
#include "mathcodec/engine/stream_packer.h"
#include "mathcodec/engine/stream_source.h"

using namespace mc;

namespace {

namespace fs = std::filesystem;

// Text holds the cells that the values were parsed from, so the packer and the two text
// compressors are measured on the same data.
struct Column {
  std::string name;
  std::string kind;
  std::vector<long long> values;
  std::string text;  // the cells, one a line
};

// A file that cannot be opened gives an empty string, which both callers drop by their size
// checks.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Quotes go with the blanks, so a quoted cell "12" followed by a carriage return becomes 12. A
// cell of nothing else becomes empty and later counts as missing.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\"");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\"");
  return s.substr(a, b - a + 1);
}

// A decimal integer or fixed-point number: digits and the count of decimals.
bool parse_decimal(const std::string& s, long long* digits, int* decimals) {
  // At most 18 characters keep the value below 10^18, so the sum in v cannot overflow a long long.
  if (s.empty() || s.size() > 18) return false;
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i == s.size()) return false;
  long long v = 0;
  int dec = -1;
  for (; i < s.size(); ++i) {
    // Only the first point is taken here; a second one falls to the digit test and refuses the
    // cell. "-12.50" gives digits -1250 and 2 decimals.
    if (s[i] == '.' && dec < 0) {
      dec = 0;
      continue;
    }
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (dec >= 0) ++dec;
  }
  *digits = s[0] == '-' ? -v : v;
  *decimals = dec < 0 ? 0 : dec;
  return true;
}

bool parse_hex(const std::string& s, long long* v) {
  // Fifteen hex digits are 60 bits, which fit a signed 64-bit value. Lower-case digits are refused
  // below.
  if (s.size() < 4 || s.size() > 15) return false;
  long long r = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    r = r * 16 + d;
  }
  *v = r;
  return true;
}

// Columns of a delimited text file: every field position whose cells all parse the same way.
void text_columns(const fs::path& p, const std::string& rel, size_t min_values, std::vector<Column>& out) {
  std::string data = read_file(p);
  std::vector<std::string> lines;
  std::istringstream in(data);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  // A line gives a field at most one value, so a file with fewer lines cannot fill a column.
  if (lines.size() < min_values) return;
  size_t counts[3] = {};
  const char delims[3] = {';', ',', '\t'};
  for (const std::string& l : lines)
    for (int d = 0; d < 3; ++d) counts[d] += std::count(l.begin(), l.end(), delims[d]);
  // The most frequent delimiter in the whole file wins. On a tie the earlier in delims is taken,
  // and a file with none of them becomes one column split on semicolons that never occur.
  const char delim = delims[std::max_element(counts, counts + 3) - counts];
  std::vector<std::vector<std::string>> cells;
  for (const std::string& l : lines) {
    std::vector<std::string> row;
    std::string cell;
    for (char c : l) {
      if (c == delim) {
        row.push_back(trim(cell));
        cell.clear();
      } else if (c == '#') {
        break;
      } else {
        cell += c;
      }
    }
    row.push_back(trim(cell));
    for (auto& c : row) {  // "0F00..0F3A" ranges: the first bound
      size_t dots = c.find("..");
      if (dots != std::string::npos) c = c.substr(0, dots);
    }
    cells.push_back(row);
  }
  for (size_t f = 0; f < 12; ++f) {
    // Both readings are gathered side by side because a cell such as 0041 fits either. With 0041,
    // 0042, 00A0 the decimal reading fails at the third cell and the hex one goes on with 0x41,
    // 0x42, 0xA0.
    Column dec{rel + " col " + std::to_string(f), "numbers", {}, ""};
    Column hex{rel + " col " + std::to_string(f), "hex ids", {}, ""};
    bool dec_ok = true, hex_ok = true;
    int decimals = -1;
    for (size_t ri = 0; ri < cells.size(); ++ri) {
      const auto& row = cells[ri];
      // Short rows and empty cells add neither a value nor a line of text, and do not disqualify
      // the column.
      if (f >= row.size() || row[f].empty()) continue;
      long long v;
      int d;
      // A first row of names is a header, not a cell.
      if (ri == 0 && !parse_decimal(row[f], &v, &d) && !parse_hex(row[f], &v)) continue;
      // The first number fixes the count of decimals. After 1.25, a cell 1.5 ends the decimal
      // reading, since 125 and 15 would stand for different scales.
      if (dec_ok && parse_decimal(row[f], &v, &d) && (decimals < 0 || d == decimals)) {
        decimals = d;
        dec.values.push_back(v);
      } else {
        dec_ok = false;
      }
      if (hex_ok && parse_hex(row[f], &v)) {
        hex.values.push_back(v);
      } else {
        hex_ok = false;
      }
      // A reading still valid at the end took a value from each cell that got here, so its text
      // has exactly one line per value.
      dec.text += row[f] + "\n";
      hex.text += row[f] + "\n";
    }
    // Decimal wins when both readings hold. A column that fits neither, or is too short, is
    // dropped.
    if (dec_ok && dec.values.size() >= min_values) {
      if (std::is_sorted(dec.values.begin(), dec.values.end())) dec.kind = "ids";
      out.push_back(std::move(dec));
    } else if (hex_ok && hex.values.size() >= min_values) {
      out.push_back(std::move(hex));
    }
  }
}

// Transition times of every TZif file below a folder, as one column.
void tz_column(const fs::path& root, Column& col) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  // Directory iteration has no fixed order; sorting makes the joined column the same from run to
  // run.
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    std::string d = read_file(p);
    if (d.size() < 44 || d.compare(0, 4, "TZif") != 0) continue;
    // The casts to unsigned char stop bytes above 0x7F from being sign-extended into the higher
    // bits.
    auto be32 = [&](size_t o) {
      return static_cast<uint32_t>(static_cast<unsigned char>(d[o])) << 24 |
             static_cast<uint32_t>(static_cast<unsigned char>(d[o + 1])) << 16 |
             static_cast<uint32_t>(static_cast<unsigned char>(d[o + 2])) << 8 |
             static_cast<unsigned char>(d[o + 3]);
    };
    uint32_t isut = be32(20), isstd = be32(24), leap = be32(28), time = be32(32), type = be32(36), chars = be32(40);
    // The first block has 32-bit times, so it is skipped: 5 bytes per transition (time and type
    // index), 6 per type, 8 per leap second. With 2 transitions, 3 types, 8 name characters and
    // the rest zero, the second header starts at 44 + 10 + 18 + 8 = 80.
    size_t v1 = 44 + time * 5 + type * 6 + chars + leap * 8 + isstd + isut;
    // Version 1 files have no second block with 64-bit times. The size test also covers the header
    // read next.
    if (d[4] < '2' || d.size() < v1 + 44) continue;
    size_t h = v1;
    uint32_t times = be32(h + 32);
    size_t at = h + 44;
    if (d.size() < at + times * 8ull) continue;
    for (uint32_t i = 0; i < times; ++i) {
      // The halves are joined unsigned and then cast to signed, so times before 1970 come out
      // negative.
      uint64_t t = static_cast<uint64_t>(be32(at + 8 * i)) << 32 | be32(at + 8 * i + 4);
      col.values.push_back(static_cast<long long>(t));
      col.text += std::to_string(static_cast<long long>(t)) + "\n";
    }
  }
}

size_t zstd_size(const std::string& s) {
  // A buffer of the bound's size lets the one-shot compression fit even when the text does not
  // shrink.
  std::vector<char> out(ZSTD_compressBound(s.size()));
  return ZSTD_compress(out.data(), out.size(), s.data(), s.size(), 19);
}

size_t xz_size(const std::string& s) {
  std::vector<uint8_t> out(s.size() + s.size() / 2 + 4096);
  size_t pos = 0;
  lzma_easy_buffer_encode(9 | LZMA_PRESET_EXTREME, LZMA_CHECK_CRC64, nullptr,
                          reinterpret_cast<const uint8_t*>(s.data()), s.size(), out.data(), &pos, out.size());
  return pos;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// Returns 2 when the folder is missing, 1 as soon as a column does not decode to its own values,
// and 0 otherwise.
int main(int argc, char** argv) {
  const fs::path root = argc > 1 ? argv[1] : "/work/corpus/structured";
  const size_t min_values = argc > 2 ? std::stoul(argv[2]) : 500;
  if (!fs::exists(root)) {
    std::fprintf(stderr, "no folder %s\n", root.c_str());
    return 2;
  }
  std::vector<Column> cols;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().string().find("zoneinfo") == std::string::npos) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) text_columns(p, fs::relative(p, root).string(), min_values, cols);
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory() && e.path().filename() == "zoneinfo") {
      Column tz{"zoneinfo transition times", "timestamps", {}, ""};
      tz_column(e.path(), tz);
      if (tz.values.size() >= min_values) cols.push_back(std::move(tz));
      // Only the first zoneinfo folder met is used.
      break;
    }

  std::printf("%-62s %-10s %8s %9s %9s %9s %9s %8s %8s %8s %8s\n", "column", "kind", "values", "text", "packed",
              "zstd-19", "xz-9e", "enc Mv/s", "enc MB/s", "dec Mv/s", "dec MB/s");
  std::map<std::string, std::array<double, 8>> sums;
  for (const Column& c : cols) {
    mcvec<mcvec<long long>> streams(1);
    streams[0].assign(c.values.begin(), c.values.end());
    const mcvec<unsigned char> prog = {'M', 'C', 'P', '2', 0};
    mcvec<unsigned char> payload;
    // Repeat until each timing covers at least 0.2 s.
    int reps = 0;
    auto t0 = std::chrono::steady_clock::now();
    // The body runs at least once, so a column slower than the limit is still timed.
    do {
      payload = tv::pack_vec(prog, streams, c.values.size(), nullptr, nullptr, nullptr);
      ++reps;
    } while (seconds_since(t0) < 0.2);
    const double enc = seconds_since(t0) / reps;
    std::vector<unsigned char> buf(payload.begin(), payload.end());
    // The padding comes before any pointer into buf is taken, since growing the vector may move
    // its bytes. Section sizes still use the payload's own size.
    buf.resize(buf.size() + 64);
    Rd r{buf.data() + 4, buf.data() + payload.size()};
    r.uv();
    // The right side is evaluated first, so the skip starts after the length just read.
    r.cur += r.uv();
    const uint64_t a = r.uv(), b = r.uv();
    const unsigned char* A = r.cur;
    int dreps = 0;
    t0 = std::chrono::steady_clock::now();
    bool same = true;
    do {
      // The three sections lie back to back and the last takes what remains: with a = 100, b = 40
      // and 300 bytes from A on, c_size is 160.
      tv::Src::Sections s;
      s.a = A;
      s.a_size = a;
      s.b = A + a;
      s.b_size = b;
      s.c = A + a + b;
      s.c_size = static_cast<uint64_t>(buf.data() + payload.size() - s.c);
      s.buffer_end = buf.data() + buf.size();
      s.budget = 8 * c.values.size() + (1 << 20);
      tv::Src src(s);
      mcvec<long long> back = src.get("s");
      src.check_end();
      // Compared on the first pass only, to keep the check's share of the timing small. Differing
      // lengths also count as a failure.
      if (dreps == 0) same = std::equal(back.begin(), back.end(), c.values.begin(), c.values.end());
      ++dreps;
    } while (seconds_since(t0) < 0.2);
    const double dec = seconds_since(t0) / dreps;
    ResetState();
    const size_t z = zstd_size(c.text), x = xz_size(c.text);
    // The MB/s figures count bytes of column text, in units of 10^6, although the packer is given
    // numbers.
    const double n = static_cast<double>(c.values.size()), mb = static_cast<double>(c.text.size()) / 1e6;
    std::printf("%-62.62s %-10s %8zu %9zu %9zu %9zu %9zu %8.1f %8.1f %8.1f %8.1f%s\n", c.name.c_str(), c.kind.c_str(),
                c.values.size(), c.text.size(), payload.size(), z, x, n / enc / 1e6, mb / enc, n / dec / 1e6, mb / dec,
                same ? "" : "  ROUND TRIP FAILED");
    // A kind seen for the first time starts with all sums at zero.
    auto& s = sums[c.kind];
    s[0] += n;
    s[1] += static_cast<double>(c.text.size());
    s[2] += static_cast<double>(payload.size());
    s[3] += static_cast<double>(z);
    s[4] += static_cast<double>(x);
    s[5] += enc;
    s[6] += dec;
    if (!same) return 1;
  }
  std::printf("\n%-10s %9s %10s %9s %9s %9s %8s %8s %8s %8s\n", "kind", "values", "text", "packed", "zstd-19",
              "xz-9e", "enc Mv/s", "enc MB/s", "dec Mv/s", "dec MB/s");
  // Rates are total size over total time, not a mean of the columns' rates: a million values in
  // 0.1 s and another in 0.3 s give 5 Mv/s, not 6.7.
  for (const auto& [k, s] : sums)
    std::printf("%-10s %9.0f %10.0f %9.0f %9.0f %9.0f %8.1f %8.1f %8.1f %8.1f\n", k.c_str(), s[0], s[1], s[2], s[3],
                s[4], s[0] / s[5] / 1e6, s[1] / s[5] / 1e6, s[0] / s[6] / 1e6, s[1] / s[6] / 1e6);
  return 0;
}
