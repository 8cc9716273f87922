// The recovery record: Reed-Solomon redundancy appended to a finished archive file, after any
// encryption, so that damaged pieces of the file can be found and rebuilt. A 64-byte descriptor
// stands at both ends of the record and a table of block checksums twice inside it:
//
//   descriptor | checksum table | recovery blocks, group after group | checksum table | descriptor
//
// The table holds the CRC-32C of every data block (the last one padded with zeros) and then of
// every recovery block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/io.h"

namespace vorn::recovery {

extern const char* const kTooMuchDamageError;  // "too much of the archive is damaged to repair"

// The geometry of a record.
struct Layout {
  uint64_t data_size = 0;  // the protected bytes: the file in front of the record
  uint32_t block_size = 0;
  uint32_t percent = 0;
  uint64_t data_blocks = 0;
  uint64_t recovery_blocks = 0;
  uint32_t table_crc = 0;
  // The first data block of each group, then the number of data blocks.
  std::vector<uint64_t> group_bounds;
  // The first recovery block of each group, then the number of recovery blocks.
  std::vector<uint64_t> recovery_offsets;

  uint64_t groups() const { return group_bounds.empty() ? 0 : group_bounds.size() - 1; }
  uint64_t TableSize() const { return 4 * (data_blocks + recovery_blocks); }
  uint64_t RecordSize() const { return 128 + 2 * TableSize() + recovery_blocks * block_size; }
};

// What a check or a repair found.
struct Report {
  uint64_t damaged_data = 0;
  uint64_t damaged_recovery = 0;
  bool repairable = true;
  bool first_table_damaged = false;
};

// The geometry for a data size and percentage; false for data size 0 or a percent outside
// 1..100.
bool MakeLayout(uint64_t data_size, int percent, Layout* layout);

// Appends a record that protects everything the sink holds, reading it back through the sink.
bool Append(ArchiveSink& sink, int percent, std::string* error);

// Whether the last 64 bytes of a file of `file_size` bytes are a descriptor of a record that
// ends the file.
bool ReadEnd(ArchiveSource& source, uint64_t file_size, Layout* layout);

// A record at the end of the source, else one found by a backward scan (in a file cut short or
// with bytes appended). Only a descriptor standing where its record starts or ends counts, so
// a record of another archive stored inside this one is never taken.
bool Find(ArchiveSource& source, Layout* layout);

// Examines the archive and its record without writing; true with the report filled, however
// much is damaged. The source must expose the whole file.
bool Check(ArchiveSource& source, const Layout& layout, Report* report, std::string* error);

// Writes a repaired copy of the archive with a new record of the same percentage to `output`.
bool Repair(ArchiveSource& source, const Layout& layout, const std::string& output, Report* report,
            std::string* error);

}  // namespace vorn::recovery
