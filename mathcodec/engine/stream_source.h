// Reading the streams of a packed block back, one after another, in the order they were stored:
// the header bits give each stream's mode and plan, the values come from the header itself, the
// shared eight-state rANS section, the raw bits or an external block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mathcodec/engine/bit_io.h"

namespace tv {

struct Src {
  // A plan a later stream may reuse (mode 1 constant, 2 symbols, 3 buckets).
  struct RecPlan {
    int mode = 0;
    long long value = 0;
    uint64_t count = 0;
    int log = 0;
    int lo = 0;
    std::shared_ptr<mcvec<unsigned long long>> table;  // decode table of 2^log entries
    std::shared_ptr<mcvec<long long>> alphabet;
  };

  // Where the sections of a block lie. The buffer must stay readable up to buffer_end, with at
  // least 8 spare bytes after the last section.
  struct Sections {
    const unsigned char* a = nullptr;
    uint64_t a_size = 0;
    const unsigned char* b = nullptr;
    uint64_t b_size = 0;
    const unsigned char* c = nullptr;
    uint64_t c_size = 0;
    const unsigned char* buffer_end = nullptr;
    uint64_t budget = 0;  // values all streams may have together
    const unsigned char* ext_data[2] = {};
    uint64_t ext_size[2] = {};
  };

  BR hdr;
  const unsigned char* rans_pos = nullptr;
  uint32_t states[8] = {};
  BR raw;
  const unsigned char* rans_end = nullptr;  // null: no end tests
  uint64_t hdr_limit = ~0ull;
  uint64_t raw_limit = ~0ull;
  uint64_t budget = ~0ull;
  uint64_t used = 0;
  mcvec<RecPlan> plans;  // most recent first, at most 16
  const unsigned char* ext_data[2] = {};
  uint64_t ext_size[2] = {};
  uint64_t ext_pos[2] = {};

  // Unbounded reading of a payload the encoder has just built in memory.
  Src(const unsigned char* a, const unsigned char* b, const unsigned char* c);
  // Bounded reading of a stored block; fails "truncated rANS states" or "bad rANS state".
  explicit Src(const Sections& s);

  // One element of the name path that labels the streams taken while it lives: `text`, followed
  // by `number` in decimal unless it is negative. The text must outlive the element.
  class Name {
   public:
    Name(Src& src, const char* text, long long number = -1);
    ~Name();
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

   private:
    Src& src_;
  };

  // The next stream's values. The name only labels it: a failure while the stream is read names
  // it by its full label.
  mcvec<long long> get(const char* name);
  // The same for a stream of bytes: every value must lie in 0..255.
  mcvec<unsigned char> get_bytes(const char* name);
  // A stream's label: every element of the name path followed by ".", then the name.
  std::string full(const char* name) const;

  void remember(RecPlan p);

  // Fails "damaged streams" unless every section has been read within its bounds.
  void check_end() const;
  // Whether both external blocks have been read exactly to their ends.
  bool ext_done() const { return ext_pos[0] == ext_size[0] && ext_pos[1] == ext_size[1]; }

  template <class T>
  void decode_sym(T* out, uint64_t n, const unsigned long long* table, int log, const mcvec<long long>& alphabet);
  template <class T>
  void decode_bucket(T* out, uint64_t n, const unsigned long long* table, int lo);

 private:
  struct Element {
    const char* text;
    long long number;
  };
  mcvec<Element> path_;

  template <class T>
  mcvec<T> read_stream();
  template <class T>
  mcvec<T> labelled(const char* name);
  void charge(uint64_t count);
  template <class Emit>
  void rans_run(uint64_t n, const unsigned long long* table, int log, Emit&& emit);
};

// The decode table of a frequency table: entry j is (symbol << 32) | (freq << 16) | offset.
std::shared_ptr<mcvec<unsigned long long>> decode_table(const mcvec<unsigned int>& freqs, int log);

}  // namespace tv
