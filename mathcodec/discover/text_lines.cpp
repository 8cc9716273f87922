/*
 * Splits a text into lines and gives each line two small numbers, one for its key and one for its
 * shape, by which lines can be grouped. scan_lines must run first, as both key functions walk its
 * table. token_keys tokenises only one line per distinct byte image and lets the others reuse its
 * ids; markup_keys lexes every line. Both number their strings through Dict, so an id is also the
 * string's index in the list.
 */
#include "mathcodec/discover/text_lines.h"

#include <cstring>
#include <unordered_map>
#include <utility>

#include "mathcodec/discover/line_tokens.h"

namespace m2::dtx {

namespace {

constexpr std::array<uint8_t, 256> make_shape_table() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t m = static_cast<uint8_t>(c);
    if (c >= '0' && c <= '9') m = '0';
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') m = 'a';
    // Must follow the letter rule, which has just turned these two into 'a'. "2024T" becomes
    // "0000T", while a lower-case "t" becomes "a".
    if (c == 'T' || c == 'Z') m = static_cast<uint8_t>(c);
    t[static_cast<size_t>(c)] = m;
  }
  return t;
}

constexpr std::array<uint8_t, 256> kShapeTable = make_shape_table();

// Strings numbered in order of first appearance.
struct Dict {
  std::unordered_map<std::string, int> ids;
  mcvec<std::string>* list;

  // The id is the list's length before the push, so the list must start empty and grow only
  // through this method. The map keeps its own copy of the string, which leaves s free to be
  // moved.
  int id(std::string s) {
    const auto [it, added] = ids.try_emplace(s, static_cast<int>(list->size()));
    if (added) list->push_back(std::move(s));
    return it->second;
  }
};

// Four bytes, lowest first, whatever the value, so that each column takes the same room in a key.
void put_u32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

}  // namespace

// "ab\nc" gives one line from 0 to 2 and a tail of 3; an empty text gives no lines and a tail of
// 0.
Lines scan_lines(const uint8_t* data, uint64_t len) {
  Lines l;
  l.data = data;
  l.len = len;
  uint64_t pos = 0;
  while (pos < len) {
    const void* lf = std::memchr(data + pos, '\n', len - pos);
    if (!lf) break;
    const auto end = static_cast<uint64_t>(static_cast<const uint8_t*>(lf) - data);
    l.starts.push_back(pos);
    l.ends.push_back(end);
    pos = end + 1;
  }
  l.tail = pos;
  l.n = l.starts.size();
  return l;
}

const std::array<uint8_t, 256>& shape_table() { return kShapeTable; }

Keys token_keys(const Lines& lines, int delim) {
  Keys k;
  k.key_id.resize(lines.n);
  k.shape_id.resize(lines.n);
  Dict keys{{}, &k.key_str}, shapes{{}, &k.shape_str};
  std::unordered_map<std::string, std::pair<int, int>> by_image;
  mcvec<DTok> toks;
  std::string image;
  for (uint64_t i = 0; i < lines.n; ++i) {
    const std::string_view line = lines.line(i);
    image.resize(line.size());
    for (size_t j = 0; j < line.size(); ++j) image[j] = static_cast<char>(kShapeTable[static_cast<uint8_t>(line[j])]);
    auto [it, added] = by_image.try_emplace(image);
    if (added) {
      const auto* b = reinterpret_cast<const unsigned char*>(line.data());
      tokens_x(b, line.size(), delim, toks);
      std::string key, shape;
      for (const DTok& t : toks) {
        if (t.kind == 4) {
          shape += '\4';
          shape += static_cast<char>(b[t.start]);
        } else {
          shape += static_cast<char>(t.kind);
        }
        // Kind 3 tokens count in the shape but not in the key.
        if (t.kind == 3) continue;
        key += static_cast<char>(t.kind);
        // Kind 1 tokens are placed by their end, the others by their start: kind 1 tokens at
        // columns 5 to 8 and 7 to 8 add the same bytes to the key.
        put_u32(key, t.kind == 1 ? t.end : t.start);
        if (t.kind == 4) key += static_cast<char>(b[t.start]);
      }
      it->second = {keys.id(std::move(key)), shapes.id(std::move(shape))};
    }
    k.key_id[i] = it->second.first;
    k.shape_id[i] = it->second.second;
  }
  return k;
}

Keys markup_keys(const Lines& lines) {
  Keys k;
  k.key_id.resize(lines.n);
  k.shape_id.resize(lines.n);
  Dict keys{{}, &k.key_str};
  std::string key;
  for (uint64_t i = 0; i < lines.n; ++i) {
    const std::string_view line = lines.line(i);
    // The lexer's verdict is ignored, so lines it does not take for markup are keyed as well.
    lex_line(reinterpret_cast<const unsigned char*>(line.data()), line.size(), key, nullptr);
    k.key_id[i] = k.shape_id[i] = keys.id(key);
  }
  k.shape_str = k.key_str;
  return k;
}

}  // namespace m2::dtx
