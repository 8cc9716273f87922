/*
 * Decides which stretches of markup count as one unit and which values have a form that can be
 * shortened, and numbers the value columns. A walk keeps a stack of Open elements, TextKey or
 * AttrKey builds a key from it in a caller's string, and KeyTable::Find turns that key into a
 * column number. Numbers follow the order of first use, so encoder and decoder must ask for keys
 * in the same order.
 */
#include "filters/worksheet/worksheet_markup.h"

namespace vorn::worksheet {

size_t Special(std::string_view text, size_t at) {
  std::string_view rest = text.substr(at + 1);
  auto after = [&](std::string_view end, size_t from) {
    const size_t found = text.find(end, from);
    return found == std::string_view::npos ? kUnterminated : found + end.size();
  };
  // The longer openings come before the plain "!", which would match them too and end a comment at
  // its first ">".
  if (rest.starts_with("!--")) return after("-->", at + 4);
  if (rest.starts_with("![CDATA[")) return after("]]>", at + 9);
  if (rest.starts_with("?")) return after("?>", at + 2);
  if (rest.starts_with("!")) return after(">", at + 2);
  return 0;
}

std::string_view CellColumn(std::string_view reference) {
  size_t letters = 0;
  // Counting runs to four so that a fourth capital is noticed and refused: "AB12" gives "AB",
  // "ABCD1" gives nothing.
  while (letters < reference.size() && letters < 4 && reference[letters] >= 'A' && reference[letters] <= 'Z')
    ++letters;
  if (letters == 0 || letters > 3 || letters == reference.size()) return {};
  for (size_t k = letters; k < reference.size(); ++k)
    if (reference[k] < '0' || reference[k] > '9') return {};
  return reference.substr(0, letters);
}

bool OnlyCapitals(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

bool CanonicalInteger(std::string_view text, int64_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  std::string_view digits = text.substr(negative ? 1 : 0);
  // Eighteen digits stay below 10^18, so the sum below cannot overflow int64_t.
  if (digits.empty() || digits.size() > 18) return false;
  // "007" and "-0" are refused because their number alone would not give the same text back.
  if (digits[0] == '0' && (digits.size() > 1 || negative)) return false;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = negative ? -v : v;
  return true;
}

void TextKey(const std::vector<Open>& stack, std::string* key) {
  key->clear();
  if (stack.empty()) return;
  key->append(stack.back().name);
  // A "v" inside a cell with reference "B7" gets the key "v#B".
  if (stack.size() >= 2 && stack[stack.size() - 2].letter_count != 0) {
    key->push_back('#');
    key->append(stack[stack.size() - 2].Letters());
  }
}

void AttrKey(std::string_view element, std::string_view attribute, std::string* key) {
  key->assign(element);
  key->push_back('@');
  key->append(attribute);
}

namespace {

uint64_t Hash(std::string_view key) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (char c : key) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001B3ull;
  }
  return h ^ (h >> 29);
}

}  // namespace

KeyTable::KeyTable() : slots_(64, 0) {}

std::string_view KeyTable::Key(uint32_t column) const {
  const uint32_t end = column + 1 < starts_.size() ? starts_[column + 1] : static_cast<uint32_t>(bytes_.size());
  return std::string_view(bytes_).substr(starts_[column], end - starts_[column]);
}

void KeyTable::Grow() {
  slots_.assign(slots_.size() * 2, 0);
  const size_t mask = slots_.size() - 1;
  for (uint32_t c = 0; c < starts_.size(); ++c) {
    size_t s = Hash(Key(c)) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = c + 1;
  }
}

uint32_t KeyTable::Find(std::string_view key) {
  const size_t mask = slots_.size() - 1;
  size_t s = Hash(key) & mask;
  for (; slots_[s] != 0; s = (s + 1) & mask)
    if (Key(slots_[s] - 1) == key) return slots_[s] - 1;
  const uint32_t column = static_cast<uint32_t>(starts_.size());
  starts_.push_back(static_cast<uint32_t>(bytes_.size()));
  bytes_.append(key);
  slots_[s] = column + 1;
  // Keeps over half the slots free, so probing always ends; the 32nd key doubles 64 slots to 128.
  if (slots_.size() < 2 * starts_.size() + 2) Grow();
  return column;
}

}  // namespace vorn::worksheet
