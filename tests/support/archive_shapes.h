// Archives of many shapes for the container's tests, its mutation run and the tables codec's
// samples, built with the fixture builder: blocks coded with store, zstd or lzma, tables and
// end records plain or packed.
#pragma once

#include <vector>

#include "core/format/archive_reader.h"
#include "tests/support/archive_builder.h"

namespace vorn::testing {

// The plan of an opened archive, with the coding choices (codec, block size, forms) of `like`.
ArchivePlan FromParsed(const Parsed& parsed, const ArchivePlan& like);

// Empty archive, folders only, links, duplicates, parts with recipes, filtered streams,
// many streams and blocks, an explicit codec with padded sizes, and real files.
std::vector<ArchivePlan> Shapes();

}  // namespace vorn::testing
