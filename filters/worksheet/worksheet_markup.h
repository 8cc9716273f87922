// What the worksheet encoder and decoder share: the markup rules they both walk by, the keys of
// the value columns and the integers that columns code as differences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::worksheet {

constexpr uint8_t kMarker = 0x01;     // a value's place in the skeleton
constexpr uint8_t kSeparator = 0x03;  // ends the skeleton, the header and every value
constexpr size_t kUnterminated = SIZE_MAX;

// The cell-reference and row-number attributes whose values the cell rule shortens.
constexpr std::string_view kCell = "c", kRow = "row", kRef = "r";

inline bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::string_view View(const uint8_t* data, size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

// At a "<": 0 when no comment, CDATA section, processing instruction or other "<!" declaration
// starts there, else the offset just past its end, or kUnterminated when it never ends.
size_t Special(std::string_view text, size_t at);

// The column letters of a cell reference: its 1 to 3 leading capitals when at least one digit
// and nothing else follows them, else empty.
std::string_view CellColumn(std::string_view reference);

// A non-empty value made only of the capitals A to Z.
bool OnlyCapitals(std::string_view value);

// A value that the difference coding may take: an optional "-" and 1 to 18 digits without a
// leading zero, "0" alone unsigned; its value goes to `value`.
bool CanonicalInteger(std::string_view text, int64_t* value);

// An element on the walk's stack: its name and the column letters its cell reference gave it
// (copied: the decoder's output, where they come from, moves as it grows).
struct Open {
  std::string_view name;
  char letters[3] = {};
  uint8_t letter_count = 0;

  std::string_view Letters() const { return {letters, letter_count}; }
  void SetLetters(std::string_view v) {
    letter_count = static_cast<uint8_t>(v.size());
    for (size_t k = 0; k < v.size(); ++k) letters[k] = v[k];
  }
};

// The key of the next text value: the innermost element's name, with "#" and the column letters
// of the element around it when it has any; empty outside every element.
void TextKey(const std::vector<Open>& stack, std::string* key);

// The key of an attribute's values: the element name, "@", the attribute name.
void AttrKey(std::string_view element, std::string_view attribute, std::string* key);

// Column numbers of keys in order of first use: an open-addressing table over one string of
// key bytes.
class KeyTable {
 public:
  KeyTable();
  // The key's column number, the next free one for a key not seen before.
  uint32_t Find(std::string_view key);
  uint32_t size() const { return static_cast<uint32_t>(starts_.size()); }

 private:
  std::string_view Key(uint32_t column) const;
  void Grow();

  std::string bytes_;
  std::vector<uint32_t> starts_;  // per column, where its key starts in bytes_ (and ends at the next)
  std::vector<uint32_t> slots_;   // column number + 1, 0 for a free slot
};

}  // namespace vorn::worksheet
