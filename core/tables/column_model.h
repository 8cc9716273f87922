// The column model of the archive's own tables: the serialised header tables (or an end
// record) walked field by field into 35 columns of like values, each made predictable (name
// prefixes shared with the previous entry, times as move-to-front tokens and scaled
// differences, classes predicted from the extension, indices as differences, block positions
// as corrections to a prediction), and the exact bytes rebuilt from the columns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::tables {

// The columns in coding order. The last seven exist only for an end record.
enum ColumnId {
  kFlags,
  kNamePrefix,
  kNameSuffix,
  kMtimeToken,
  kMtimeNew,
  kMtimeFar,
  kMode,
  kLink,
  kSize,
  kDup,
  kClass,
  kRecipeEntry,
  kRecipeSkeleton,
  kRecipeSegments,
  kRecipeCrc,
  kSegKind,
  kSegLevels,
  kSegWindow,
  kSegPart,
  kSegCount,
  kSegDiff,
  kSegLiteral,
  kSegDeflated,
  kStreamClass,
  kStreamFilter,
  kStreamMembers,
  kMemberDelta,
  kFiltered,
  kTablesCrc,
  kBlockCodec,
  kBlockStream,
  kBlockRaw,
  kBlockSize,
  kBlockCrc,
  kBlockPos,
  kColumnCount
};
constexpr int kFirstEndColumn = kTablesCrc;

struct ColumnKind {
  const char* name;
  bool numbers;  // a column of 64-bit numbers rather than of bytes
};
extern const ColumnKind kColumnKinds[kColumnCount];

// One column. A byte column holds its bytes. A number column holds one token per number in
// `bytes`: a number up to 15 is its own token; a larger one with its highest set bit at k is
// the token 4k + its next two bits, and its k - 2 lower bits go to `bits`, least significant
// first, packed from each byte's lowest bit up.
struct Column {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> bits;
  uint64_t bit_count = 0;
};

// Appends a number to a number column.
void PutNumber(Column* column, uint64_t v);
// The number of extra bits the tokens of a number column call for.
uint64_t TokenBits(const uint8_t* tokens, size_t n);

struct Model {
  bool end_record = false;
  bool component_names = true;  // names by components (else by bytes)
  uint8_t header[3] = {};       // end record: version, flags and tier of the copied header
  uint64_t entries = 0;
  uint64_t recipes = 0;
  uint64_t streams = 0;
  uint64_t blocks = 0;     // end record only
  uint64_t time_unit = 1;  // the common divisor of the new-time differences
  uint64_t body_end = 0;   // where the stream table ends in the analysed input
  std::array<Column, kColumnCount> columns;
};

// Fills the model from the header tables body (or, with `end_record`, an end record's
// content). False when the input is not exactly that layout, written in shortest LEB128 forms.
bool Analyze(const uint8_t* data, size_t n, bool end_record, bool component_names, Model* model);

// Rebuilds the bytes into `out`; true only when exactly `length` bytes came out. Never writes
// more than `length` bytes, whatever the model holds.
bool Synthesize(const Model& model, uint64_t length, std::vector<uint8_t>* out);

// The length of an end record's copy of the header tables without its CRC field.
bool CopyBodyEnd(const uint8_t* content, size_t n, uint64_t* body_end);

}  // namespace vorn::tables
