// Per-byte text state from which the drivers hash their word and structure
// contexts: recent bytes, words and stems, brackets, character-kind runs,
// line facts and, with a ring of past bytes, the byte above in the last line.
#pragma once

#include <cstdint>
#include <vector>

// The byte contexts' state apart from the ring: small enough to copy, so that
// a driver can let it take a byte on trial and go back.
struct QelByteState {
  uint64_t recent = 0;      // last eight bytes, newest lowest
  uint64_t word = 0;        // hash of the current word's letters, 0 outside a word
  uint8_t words_on = 0;
  uint8_t stems_on = 0;
  uint8_t after_word = 0;   // the last word ended at a space or line feed
  uint32_t letters = 0;
  uint64_t prefixes[4] = {};  // word hash before letter n, at n mod 4
  uint64_t last_word = 0;   // stem hash of the last finished word
  uint64_t word_before = 0;
  uint8_t brackets[16] = {};
  uint8_t depth = 0;
  uint8_t since_bracket = 0;
  uint32_t count = 0;
  uint64_t runs = 0;        // one kind byte per run of character kinds
  uint8_t indent = 0;
  uint8_t line_start = 0;
  uint32_t line_at = 0;
  uint32_t prev_line_at = 0;
  uint64_t kinds_a = 0;     // 12 kind nibbles
  uint64_t kinds_b = 0;     // 8 kind nibbles
  uint64_t byte_kinds = 0;  // 8 nibbles
  uint64_t column = 0;

  // The kinds of the last eight bytes once b has joined them.
  uint64_t byte_kinds_after(uint8_t b) const;
};

struct QelContexts : QelByteState {
  static constexpr uint32_t kRingBytes = 0x400000;

  // Called once per coded byte with the real byte, after it is stored in the history.
  void Update(uint8_t b);

  // What Update(b) makes of the word hash, of the runs and of the innermost
  // open bracket (0 for none), known before b is taken.
  uint64_t word_after(uint8_t b) const;
  uint64_t runs_after(uint8_t b) const;
  uint8_t bracket_after(uint8_t b) const;

  // Empty, or kRingBytes past bytes; only then is the column computed.
  std::vector<uint8_t> ring;

 private:
  void update_brackets(uint8_t b);
  void update_words(uint8_t b);
  uint64_t stem_hash() const;
  void update_lines(uint8_t b);
};
