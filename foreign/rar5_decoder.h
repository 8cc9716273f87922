// The RAR 5.0 decompressor: Huffman-coded LZ with a window kept across the files of a solid
// archive, and the delta, x86 (E8, E8E9) and ARM filters applied as the output leaves the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foreign/sevenzip_source.h"

namespace vorn::rar5 {

using sevenzip::Source;

class Decoder {
 public:
  // Starts one file's packed data. `window` is the dictionary size in bytes (a power of two);
  // `solid` keeps the window, the tables and the distances of the file before.
  // False when the window cannot be had.
  bool Start(Source* input, uint64_t unpacked_size, uint64_t window, bool solid);
  // Up to `want` bytes of the file's output; *got 0 at its end. False on damage, with a reason.
  bool Read(uint8_t* out, size_t want, size_t* got);
  const std::string& error() const { return error_; }

 private:
  struct Table {
    uint32_t size = 0, quick_bits = 0;
    uint32_t len[16] = {}, pos[16] = {};
    std::vector<uint16_t> num;
    std::vector<uint8_t> quick_len;
    std::vector<uint16_t> quick_num;
  };
  struct Filter {
    uint64_t start;  // in the output stream
    uint32_t length;
    uint8_t type, channels;
  };

  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  // Input bits.
  bool Refill();
  uint32_t Bits16();
  void Skip(uint32_t n);
  bool ReadBlockHeader();
  bool ReadTables();
  void MakeTable(const uint8_t* lengths, uint32_t size, Table* t);
  uint32_t Decode(const Table& t);
  uint32_t SlotToLength(uint32_t slot);
  uint32_t FilterNumber();
  bool ReadFilter();
  // Decodes until enough output waits or the file's data ends.
  bool Decode();
  void Copy(uint32_t length, uint64_t distance);
  void ApplyFilter(const Filter& f, uint8_t* data);
  bool GrowWindow(uint64_t size);

  Source* input_ = nullptr;
  std::string error_;
  std::vector<uint8_t> in_;
  size_t in_len_ = 0, byte_ = 0;
  uint32_t bit_ = 0;
  bool input_ended_ = false;
  uint64_t consumed_ = 0;  // input bytes dropped from the front of in_

  // Block.
  uint64_t block_end_ = 0;  // input offset of the block's last byte
  uint32_t block_bits_ = 0;
  bool last_block_ = false, tables_read_ = false, data_end_ = false, need_header_ = true;
  Table ld_, dd_, ldd_, rd_;

  // Window and output.
  std::vector<uint8_t> window_;
  uint64_t mask_ = 0;
  uint64_t pos_ = 0;       // bytes decoded into the window, over the whole solid stream
  uint64_t flushed_ = 0;   // bytes given out
  uint64_t file_start_ = 0, file_end_ = 0;
  uint64_t old_dist_[4] = {};
  uint32_t last_length_ = 0;
  std::vector<Filter> filters_;
  std::vector<uint8_t> filtered_;
  size_t filtered_pos_ = 0;
  uint64_t window_limit_ = 0;
};

}  // namespace vorn::rar5
