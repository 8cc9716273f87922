// Byte interfaces of the context-mixing engine: a pull input and a push output,
// plus the small helpers every coder shares (write buffer, varint reader,
// memory-backed input and vector-backed output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelflow {

class Input {
 public:
  virtual ~Input() = default;
  // Delivers up to n bytes; 0 only when the input is exhausted.
  virtual size_t read(uint8_t* dst, size_t n) = 0;
  virtual uint64_t total_read() const = 0;
};

class Output {
 public:
  virtual ~Output() = default;
  // Takes all n bytes; an implementation that cannot keep them records that itself.
  virtual void write(const uint8_t* src, size_t n) = 0;
  virtual uint64_t total_written() const = 0;
};

// Write buffer in front of an Output, used by the decoders to emit bytes.
template <size_t N>
class ByteWriter {
 public:
  explicit ByteWriter(Output* out) : out_(out) {}
  void put(uint8_t byte) {
    buffer_[count_++] = byte;
    if (count_ == N) send();
  }
  // After the last byte.
  void flush() {
    if (count_ != 0) send();
  }
  void send() {
    size_t n = count_;
    count_ = 0;
    out_->write(buffer_, n);
  }

 private:
  Output* out_;
  size_t count_ = 0;
  uint8_t buffer_[N];
};

// Unsigned LEB128, one byte at a time, at most ten bytes (the tenth gives bit 63).
// The value is stored only on success.
bool read_varint(Input& in, uint64_t* value);

class MemoryInput final : public Input {
 public:
  MemoryInput(const uint8_t* data, size_t n) : cur_(data), end_(data + n) {}
  size_t read(uint8_t* dst, size_t n) override;
  uint64_t total_read() const override { return total_; }

 private:
  const uint8_t* cur_;
  const uint8_t* end_;
  uint64_t total_ = 0;
};

class VectorOutput final : public Output {
 public:
  explicit VectorOutput(std::vector<uint8_t>* out) : out_(out) {}
  void write(const uint8_t* src, size_t n) override;
  uint64_t total_written() const override { return total_; }

 private:
  std::vector<uint8_t>* out_;
  uint64_t total_ = 0;
};

}  // namespace qelflow
