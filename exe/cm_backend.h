// The context-mixing back end: one block coded bit by bit with the models of exe/cm_model.h and
// a binary arithmetic coder of 14-bit precision.
//
// Payload: N (1..8 context kinds), table bits (10..24), learning rate (1..31), flags (bit 0 x64,
// bit 1 mixer selector 1, bit 2 direct, bit 3 per-kind table bits follow the kind bytes, bit 4
// mixer selector 2), hash bits (10..26), flag length, the N kind bytes, with bit 3 N table-bit
// bytes (0 = the kind's default, else 10..24), then the coder's 32-bit little-endian words. The
// payload holds no length and no check: the decoder is told the block's size, and damage yields
// wrong bytes of the right length, which the container's caller catches by its checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "exe/qbin.h"

namespace qelbin {

// Thrown when the hooks ask to stop; the message is "qelbin: cancelled".
class QelCancelled : public std::runtime_error {
 public:
  QelCancelled() : std::runtime_error("qelbin: cancelled") {}
};

// The settings of one compress call.
struct Config {
  std::vector<uint8_t> kinds;      // 1..8 context kind bytes
  std::vector<uint8_t> kind_bits;  // empty, or per kind 0 (default) or 10..24
  int table_bits = 18;
  int learning_rate = 20;
  int hash_bits = 22;
  int flag_length = 48;
  bool x64 = true;
  bool direct = true;
  int mixer_select = 1;
};

// The options and the QELBIN_CM_ variables to a Config. Throws
// "qelbin: QELBIN_CM_CTX needs 1..8 kinds".
Config make_config(const QelCodecOptions& options);

// A context list ("1,2,3,x1,x2,m1") as kind bytes; empty items are skipped.
std::vector<uint8_t> parse_kinds(const std::string& list);

// Appends the payload of `len` bytes to `out`. With `options.costs` set, the cost of every byte
// in 1/256 bit is stored there too.
void qelbin_cm_compress(const uint8_t* data, size_t len, const QelCodecOptions& options, std::vector<uint8_t>& out);
void qelbin_cm_compress(const uint8_t* data, size_t len, const Config& config, const QelHooks* hooks,
                        uint16_t* costs, std::vector<uint8_t>& out);
// Decodes exactly `out_len` bytes. Throws "qelbin: cm stream too short", "qelbin: bad cm
// header", QelCancelled or std::bad_alloc.
void qelbin_cm_decompress(const uint8_t* data, size_t len, uint8_t* out, size_t out_len, const QelHooks* hooks);

// Writes the per-byte costs of one call as raw 16-bit little-endian numbers; a file that cannot
// be opened is skipped. Calls are serialised, so concurrent calls leave one whole dump.
void write_cost_dump(const char* path, const std::vector<uint16_t>& costs);

// The bytes of model memory one block of `n` bytes needs under `config` (the models' tables,
// weights and match model).
uint64_t cm_model_bytes(uint64_t n, const Config& config);
// The same from a payload header; 0 when the header is not sound.
uint64_t cm_payload_model_bytes(const uint8_t* data, size_t len, uint64_t n);

}  // namespace qelbin
