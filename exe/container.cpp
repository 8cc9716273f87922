/*
 * Reads and writes the variable-length numbers of the container, maps filter and codec names to
 * ids, and checks a container's header before its blocks are used. parse_container goes through
 * the fixed eight bytes, three sizes and the block table in stream order, with get_varint moving
 * one shared position along. Every failure is thrown as a runtime_error, so a returned layout has
 * passed all the checks.
 */
#include "exe/container.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "exe/container_rows.h"

namespace qelbin {
namespace {

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

}  // namespace

// Seven bits go out per byte, lowest first, with the top bit set on all but the last: 300 becomes
// AC 02, and 0 is a single zero byte.
void put_varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

uint64_t get_varint(const uint8_t* data, size_t len, size_t& pos) {
  uint64_t v = 0;
  for (int k = 0; k < 10; ++k) {
    if (pos >= len) Fail("qelbin: truncated header");
    const uint8_t b = data[pos++];
    // Nine bytes carry 63 bits, so the tenth supplies just bit 63 and may not announce another.
    if (k == 9) {
      if (b & 0x80) Fail("qelbin: malformed varint");
      return v | (uint64_t{b} & 1) << 63;
    }
    v |= uint64_t{b & 0x7Fu} << (7 * k);
    if (!(b & 0x80)) return v;
  }
  return v;
}

int qelbin_filter_id(const std::string& name) {
  for (const FilterRow& row : kFilters)
    if (name == row.name) return row.id;
  return -1;
}

int qelbin_codec_id(const std::string& name) {
  for (const CodecRow& row : kCodecs)
    if (name == row.name) return row.id;
  return -1;
}

// The id serves as the row index here, whereas the lookups by name return row.id, so each row must
// stand at the place its id names.
const char* qelbin_filter_name(uint8_t id) { return id < kFilterCount ? kFilters[id].name : "?"; }
const char* qelbin_codec_name(uint8_t id) { return id < kCodecCount ? kCodecs[id].name : "?"; }

std::string qelbin_filter_choices() {
  std::string s;
  for (const FilterRow& row : kFilters) s += (s.empty() ? "" : ", ") + std::string(row.name);
  return s;
}

std::string qelbin_codec_choices() {
  std::string s;
  for (const CodecRow& row : kCodecs) s += (s.empty() ? "" : ", ") + std::string(row.name);
  return s;
}

void check_magic(const uint8_t* data, size_t len) {
  // Eight bytes cover the magic and the version, filter, codec and flag bytes, which lets
  // parse_container read data[4] to data[7] without further length checks.
  if (len < 8 || std::memcmp(data, "QBIN", 4) != 0) Fail("qelbin: bad magic");
}

uint64_t qelbin_decoded_size(const uint8_t* data, size_t len) {
  check_magic(data, len);
  size_t pos = 8;
  return get_varint(data, len, pos);
}

ContainerLayout parse_container(const uint8_t* data, size_t len, uint64_t out_len) {
  check_magic(data, len);
  if (data[4] != kVersion) Fail("qelbin: unsupported version " + std::to_string(data[4]));
  if (data[5] >= kFilterCount) Fail("qelbin: unknown filter id " + std::to_string(data[5]));
  if (data[6] >= kCodecCount) Fail("qelbin: unknown codec id " + std::to_string(data[6]));
  if (data[7] != 0) Fail("qelbin: unsupported flags");
  ContainerLayout c;
  c.filter = data[5];
  c.codec = data[6];
  size_t pos = 8;
  const uint64_t raw = get_varint(data, len, pos);
  const uint64_t filtered = get_varint(data, len, pos);
  const uint64_t count = get_varint(data, len, pos);
  // Filtered data must be as long as the raw data, and both must match the size the caller
  // expects.
  if (raw != out_len || filtered != out_len) Fail("qelbin: decoded size mismatch");
  if (count < 1 || count > kMaxBlocks) Fail("qelbin: bad block count");
  c.raw_size = raw;
  c.blocks = static_cast<size_t>(count);
  uint64_t raw_sum = 0, payload_sum = 0;
  for (size_t b = 0; b < c.blocks; ++b) {
    c.raw[b] = get_varint(data, len, pos);
    c.payload[b] = get_varint(data, len, pos);
    // Comparing with what is left avoids a sum that could wrap: with out_len 100 and 60 already
    // taken, an entry of 41 is refused because it exceeds 40.
    if (c.raw[b] > out_len - raw_sum || c.payload[b] > len - payload_sum) Fail("qelbin: bad block table");
    raw_sum += c.raw[b];
    payload_sum += c.payload[b];
  }
  // The payloads must fill exactly the bytes after the table; this can be tested only now, since
  // pos moves with each entry.
  if (raw_sum != out_len || payload_sum != len - pos) Fail("qelbin: block table size mismatch");
  c.header_bytes = pos;
  return c;
}

}  // namespace qelbin
