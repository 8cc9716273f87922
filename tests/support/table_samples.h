// Header tables of many shapes for the tests of the tables codec: each as the header tables
// body and as an end record's content, written with the container's own writers.
#pragma once

#include <string>
#include <vector>

#include "core/model.h"

namespace vorn::testtables {

struct Tables {
  std::string name;
  std::vector<uint8_t> header;       // the plain header: 7 header bytes, body, CRC
  std::vector<uint8_t> body;         // the header tables body
  std::vector<uint8_t> end_content;  // the plain header followed by a block table
};

// Blocks of at most `block_size` raw bytes covering every stream, placed one after the other from
// `position` on, with made-up packed sizes and checksums.
std::vector<BlockReport> SampleBlocks(const std::vector<Entry>& entries, const std::vector<StreamReport>& streams,
                                      uint64_t block_size, uint64_t position);

// The tables of the given entries, recipes and streams, with a block table whose blocks of at
// most `block_size` raw bytes cover every stream.
bool MakeTables(const std::string& name, const std::vector<Entry>& entries, const std::vector<Recipe>& recipes,
                const std::vector<StreamReport>& streams, uint64_t block_size, Tables* out);

// The entries of a real folder tree (sorted names, real sizes, times and modes, links), at
// most `limit` of them, each file in a stream of its own class; empty when the folder is
// missing.
std::vector<Entry> TreeEntries(const std::string& root, size_t limit);
std::vector<StreamReport> StreamsByClass(const std::vector<Entry>& entries);

// Empty, folders only, links, duplicates, parts with recipes, filtered streams, many
// streams, deep folders, long shared prefixes, repeated and negative times, and a slice of a
// real system tree.
std::vector<Tables> Samples();

}  // namespace vorn::testtables
