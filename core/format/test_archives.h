// Archives of many shapes for the container's tests and its mutation run, written with the
// container's own writers and the store, zstd and lzma codecs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/format/archive_reader.h"
#include "core/model.h"

namespace vorn::testarchive {

struct Shape {
  std::string name;
  uint8_t tier = 1;  // the header's tier byte; 255 for an explicit codec
  std::vector<Entry> entries;
  std::vector<Recipe> recipes;
  std::vector<StreamReport> streams;  // class, filter, files and, for filters 12 and 13, filtered sizes
  std::string codec = "store";        // codec of every block
  uint64_t block_size = 1 << 20;      // raw bytes per block; a stream's last block may be shorter
  bool padded = false;                // packed sizes in the nine-byte form
  uint8_t tables_codec = 0;  // codec id that packs the front's tables (bsc, zstd, lzma, tables); 0 keeps them plain
  uint8_t end_method = 0;    // codec id of the end record; 0 stores it
};

// The bytes of stream `index` of `size` bytes: text-like, different for every stream.
std::vector<uint8_t> StreamBytes(size_t index, uint64_t size);

// Writes the whole archive: header, blocks, end byte, end record and trailer. False when a
// writer refuses (with its message) or when a codec of the shape cannot be made.
bool Build(const Shape& shape, std::vector<uint8_t>* archive, std::string* error);

// The shape of an opened archive, with the coding choices (codec, block size, forms) of `like`.
Shape FromParsed(const Parsed& parsed, const Shape& like);

// Empty archive, folders only, links, duplicates, parts with recipes, filtered streams,
// many streams and blocks, an explicit codec with padded sizes, and real files.
std::vector<Shape> Shapes();

}  // namespace vorn::testarchive
