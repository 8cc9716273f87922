// An input that hands its bytes out in chunks of the given sizes, in turn, for
// the tests of encoders that look at the bytes ahead of the one they code.
#pragma once

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "cm/flow.h"

class ChunkedInput final : public qelflow::Input {
 public:
  ChunkedInput(const std::vector<uint8_t>& data, std::vector<size_t> chunks) : data_(data), chunks_(std::move(chunks)) {}
  size_t read(uint8_t* dst, size_t n) override {
    const size_t k = std::min({n, chunks_[turn_++ % chunks_.size()], data_.size() - at_});
    std::memcpy(dst, data_.data() + at_, k);
    at_ += k;
    return k;
  }
  uint64_t total_read() const override { return at_; }

 private:
  const std::vector<uint8_t>& data_;
  std::vector<size_t> chunks_;
  size_t at_ = 0;
  size_t turn_ = 0;
};
