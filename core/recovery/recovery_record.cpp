/*
 * Adds a Reed-Solomon record to an archive, finds it again, and checks or repairs the archive with
 * it. MakeLayout derives the whole geometry from data size and percentage, so a reader needs
 * little more than these two and the table's checksum. Append goes group by group: it reads the
 * data back, notes checksums, encodes and writes the recovery blocks, and fills in the front
 * descriptor and table last. Examine walks the same groups and compares checksums to learn which
 * blocks are lost; given a sink, it also decodes them and writes the data out, and Repair then
 * appends a fresh record.
 */
#include "core/recovery/recovery_record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/crc32c.h"
#include "core/fs/file_archive.h"
#include "core/recovery/erasure_code.h"
#include "core/varint.h"

namespace vorn::recovery {

const char* const kTooMuchDamageError = "too much of the archive is damaged to repair";

namespace {

// Layout::RecordSize counts the two descriptors as a fixed 128, so both numbers must change
// together.
constexpr size_t kDescriptorSize = 64;
constexpr uint8_t kMagic[8] = {'V', 'O', 'R', 'N', 'R', 'R', 0, 1};
constexpr uint64_t kScanWindow = uint64_t{1} << 20;

// Memory from aligned_alloc has to go back through free; the delete[] that unique_ptr uses by
// default does not match it.
struct FreeAligned {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Blocks = std::unique_ptr<uint8_t[], FreeAligned>;

// Zeroed room for `count` blocks, aligned to 64 bytes.
Blocks ZeroBlocks(uint64_t count, uint32_t size) {
  // aligned_alloc wants a size that is a multiple of the alignment, which holds because MakeLayout
  // picks powers of two from 64 to 4096. Asking for at least one block keeps the request from
  // being empty.
  size_t bytes = static_cast<size_t>(std::max<uint64_t>(count, 1) * size);
  Blocks b(static_cast<uint8_t*>(std::aligned_alloc(64, bytes)));
  if (b) memset(b.get(), 0, bytes);
  return b;
}

void Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes left unset stay zero and count in the checksum at 60, which must therefore be taken after
// the other fields are in place.
void MakeDescriptor(const Layout& layout, uint8_t* d) {
  memset(d, 0, kDescriptorSize);
  memcpy(d, kMagic, 8);
  Put(d + 8, layout.data_size, 8);
  Put(d + 16, layout.block_size, 4);
  d[20] = static_cast<uint8_t>(layout.percent);
  Put(d + 24, layout.RecordSize(), 8);
  Put(d + 32, layout.table_crc, 4);
  Put(d + 60, Crc32c(d, 60), 4);
}

// A valid descriptor whose data size is at most `max_data_size` (which bounds the layout built).
bool ParseDescriptor(const uint8_t* d, uint64_t max_data_size, Layout* layout) {
  if (memcmp(d, kMagic, 8) != 0 || GetFixed(d + 60, 4) != Crc32c(d, 60)) return false;
  uint64_t data_size = GetFixed(d + 8, 8);
  Layout l;
  // The size limit is tested before MakeLayout, whose group vectors grow with the data size.
  // Stored block and record sizes must equal the derived ones, so a record laid out by other rules
  // is refused.
  if (data_size > max_data_size || !MakeLayout(data_size, d[20], &l) || GetFixed(d + 16, 4) != l.block_size ||
      GetFixed(d + 24, 8) != l.RecordSize())
    return false;
  l.table_crc = static_cast<uint32_t>(GetFixed(d + 32, 4));
  *layout = std::move(l);
  return true;
}

// Reads n bytes at pos; the bytes past the end of the source read as zero. `*got` is how many
// came from the source.
bool ReadClamped(ArchiveSource& source, uint64_t pos, uint8_t* dst, uint64_t n, uint64_t* got) {
  // The subtraction is reached only when pos lies inside the source, so it cannot wrap. A short
  // source is no failure here; callers compare *got with what they need.
  uint64_t size = source.Size();
  *got = pos >= size ? 0 : std::min(n, size - pos);
  memset(dst + *got, 0, static_cast<size_t>(n - *got));
  return *got == 0 || source.ReadAt(pos, dst, static_cast<size_t>(*got));
}

bool WriteZeros(ArchiveSink& sink, uint64_t n) {
  std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(n, kScanWindow)), 0);
  while (n > 0) {
    size_t step = static_cast<size_t>(std::min<uint64_t>(n, zeros.size()));
    if (!sink.Write(zeros.data(), step)) return false;
    n -= step;
  }
  return true;
}

// The body Check and Repair share; `out` is null for a check.
bool Examine(ArchiveSource& source, const Layout& l, ArchiveSink* out, Report* report, std::string* error) {
  const uint64_t S = l.data_size, B = l.block_size, D = l.data_blocks;
  const uint64_t recovery_at = S + kDescriptorSize + l.TableSize();
  std::vector<uint8_t> table_bytes(static_cast<size_t>(l.TableSize()));
  uint64_t got = 0;
  // Either copy of the table will do if it matches the checksum from the descriptor; the second
  // starts right behind the last recovery block.
  if (!ReadClamped(source, S + kDescriptorSize, table_bytes.data(), l.TableSize(), &got) ||
      Crc32c(table_bytes.data(), table_bytes.size()) != l.table_crc) {
    report->first_table_damaged = true;
    if (!ReadClamped(source, recovery_at + l.recovery_blocks * B, table_bytes.data(), l.TableSize(), &got) ||
        Crc32c(table_bytes.data(), table_bytes.size()) != l.table_crc) {
      *error = "the recovery record is damaged (both copies of its table)";
      return false;
    }
  }
  auto table = [&](uint64_t i) { return static_cast<uint32_t>(GetFixed(table_bytes.data() + 4 * i, 4)); };

  uint64_t most_data = 0, most_recovery = 0;
  for (uint64_t g = 0; g < l.groups(); ++g) {
    most_data = std::max(most_data, l.group_bounds[g + 1] - l.group_bounds[g]);
    most_recovery = std::max(most_recovery, l.recovery_offsets[g + 1] - l.recovery_offsets[g]);
  }
  Blocks data = ZeroBlocks(most_data, l.block_size), recovery = ZeroBlocks(most_recovery, l.block_size);
  if (!data || !recovery) {
    *error = "not enough memory to check the recovery record";
    return false;
  }
  DecodeSpace space;
  for (uint64_t g = 0; g < l.groups(); ++g) {
    const uint64_t first = l.group_bounds[g], n = l.group_bounds[g + 1] - first;
    const uint64_t first_recovery = l.recovery_offsets[g], r = l.recovery_offsets[g + 1] - first_recovery;
    // The last group ends at S, not at a block boundary. With S = 5000 and B = 64 it has 79
    // blocks, 5056 bytes: 5000 are read and 56 must be zero, as they were when the checksum was
    // taken. The buffer may still hold the previous group, hence the memset.
    const uint64_t bytes = std::min(S, (first + n) * B) - first * B;
    memset(data.get() + bytes, 0, static_cast<size_t>(n * B - bytes));
    if (!ReadClamped(source, first * B, data.get(), bytes, &got)) {
      *error = "cannot read the archive";
      return false;
    }
    std::vector<bool> data_ok(n), recovery_ok(r);
    uint64_t damaged = 0, intact = 0;
    for (uint64_t i = 0; i < n; ++i) {
      // A block cut off by the end of the source was filled with zeros and could match its
      // checksum if it held zeros, so it must also have been read in full. For a short last block
      // that means up to the end of the data, not of the padding.
      data_ok[i] = std::min((i + 1) * B, bytes) <= got && Crc32c(data.get() + i * B, B) == table(first + i);
      if (!data_ok[i]) ++damaged;
    }
    if (!ReadClamped(source, recovery_at + first_recovery * B, recovery.get(), r * B, &got)) {
      *error = "cannot read the archive";
      return false;
    }
    for (uint64_t i = 0; i < r; ++i) {
      recovery_ok[i] = (i + 1) * B <= got && Crc32c(recovery.get() + i * B, B) == table(D + first_recovery + i);
      if (recovery_ok[i]) ++intact;
    }
    report->damaged_data += damaged;
    report->damaged_recovery += r - intact;
    // Each damaged data block needs one intact recovery block of its own group; spare ones
    // elsewhere do not help. The flag is only ever cleared here, so callers pass a fresh report.
    if (damaged > intact) report->repairable = false;
    if (!out) continue;

    if (!report->repairable) {
      *error = kTooMuchDamageError;
      return false;
    }
    if (damaged > 0) {
      if (!Decode(data.get(), data_ok, recovery.get(), recovery_ok, B, &space)) {
        *error = "the repair failed";
        return false;
      }
      // Only the rebuilt blocks need this test, since the others matched the table before
      // decoding.
      for (uint64_t i = 0; i < n; ++i)
        if (!data_ok[i] && Crc32c(data.get() + i * B, B) != table(first + i)) {
          *error = "the repair failed its check";
          return false;
        }
    }
    if (!out->Write(data.get(), static_cast<size_t>(bytes))) {
      *error = "cannot write the repaired archive";
      return false;
    }
  }
  return true;
}

}  // namespace

bool MakeLayout(uint64_t data_size, int percent, Layout* layout) {
  if (data_size == 0 || percent < 1 || percent > 100) return false;
  Layout l;
  l.data_size = data_size;
  l.percent = static_cast<uint32_t>(percent);
  const uint64_t S = data_size;
  // From 8192 to 262143 bytes the steps keep the archive at 64 to 128 blocks: 8192 / 128 = 64, and
  // 16383 / 128 rounds up to 128. Beyond that the block stays at 4096 and the count grows.
  l.block_size = S < 8192 ? 64 : S <= 16383 ? 128 : S <= 32767 ? 256 : S <= 65535 ? 512 : S <= 131071 ? 1024
               : S <= 262143 ? 2048 : 4096;
  // Rounded up without adding to S first, which could wrap for sizes near 2^64.
  l.data_blocks = S / l.block_size + (S % l.block_size ? 1 : 0);
  const uint64_t G = (l.data_blocks + kMaxGroupBlocks - 1) / kMaxGroupBlocks;
  l.group_bounds.resize(G + 1);
  l.recovery_offsets.resize(G + 1);
  for (uint64_t g = 1; g <= G; ++g) {
    // g * D fits: D is below 2^58 for any 64-bit size, G below 2^44; use 128 bits to be sure.
    l.group_bounds[g] = static_cast<uint64_t>(static_cast<unsigned __int128>(g) * l.data_blocks / G);
    uint64_t n = l.group_bounds[g] - l.group_bounds[g - 1];
    // The percentage is rounded up within each group: 79 blocks at 3 percent give (237 + 99) / 100
    // = 3.
    uint64_t r = std::min(n, std::max<uint64_t>(1, (static_cast<uint64_t>(percent) * n + 99) / 100));
    l.recovery_offsets[g] = l.recovery_offsets[g - 1] + r;
  }
  l.recovery_blocks = l.recovery_offsets[G];
  *layout = std::move(l);
  return true;
}

bool Append(ArchiveSink& sink, int percent, std::string* error) {
  const uint64_t S = sink.Tell();
  Layout l;
  if (!MakeLayout(S, percent, &l)) {
    *error = "nothing to protect";
    return false;
  }
  const uint64_t B = l.block_size;
  const char* const kCannotWrite = "cannot write the recovery record";
  // The front descriptor and table depend on checksums known only after encoding, so zeros hold
  // their place until WriteAt replaces them at the end.
  if (!WriteZeros(sink, kDescriptorSize + l.TableSize())) {
    *error = kCannotWrite;
    return false;
  }
  std::vector<uint8_t> table(static_cast<size_t>(l.TableSize()));
  // One work space for all groups, as large as the largest needs.
  uint64_t most = 0;
  for (uint64_t g = 0; g < l.groups(); ++g)
    most = std::max<uint64_t>(most, EncodeRoom(l.group_bounds[g + 1] - l.group_bounds[g],
                                               l.recovery_offsets[g + 1] - l.recovery_offsets[g]));
  Blocks blocks = ZeroBlocks(most, l.block_size);
  if (!blocks) {
    *error = "not enough memory to make the recovery record";
    return false;
  }
  for (uint64_t g = 0; g < l.groups(); ++g) {
    const uint64_t first = l.group_bounds[g], n = l.group_bounds[g + 1] - first;
    const uint64_t first_recovery = l.recovery_offsets[g], r = l.recovery_offsets[g + 1] - first_recovery;
    const uint64_t bytes = std::min(S, (first + n) * B) - first * B;
    memset(blocks.get() + bytes, 0, static_cast<size_t>(EncodeRoom(n, r) * B - bytes));
    if (!sink.ReadBack(first * B, blocks.get(), static_cast<size_t>(bytes))) {
      *error = "cannot read the archive back";
      return false;
    }
    // Data checksums come before Encode, which leaves the recovery blocks at the start of the same
    // buffer, over the data.
    for (uint64_t i = 0; i < n; ++i) Put(table.data() + 4 * (first + i), Crc32c(blocks.get() + i * B, B), 4);
    Encode(blocks.get(), n, r, B);
    for (uint64_t i = 0; i < r; ++i)
      Put(table.data() + 4 * (l.data_blocks + first_recovery + i), Crc32c(blocks.get() + i * B, B), 4);
    if (!sink.Write(blocks.get(), static_cast<size_t>(r * B))) {
      *error = kCannotWrite;
      return false;
    }
  }
  l.table_crc = Crc32c(table.data(), table.size());
  uint8_t descriptor[kDescriptorSize];
  MakeDescriptor(l, descriptor);
  if (!sink.Write(table.data(), table.size()) || !sink.Write(descriptor, kDescriptorSize) ||
      !sink.WriteAt(S, descriptor, kDescriptorSize) || !sink.WriteAt(S + kDescriptorSize, table.data(), table.size())) {
    *error = kCannotWrite;
    return false;
  }
  return true;
}

bool ReadEnd(ArchiveSource& source, uint64_t file_size, Layout* layout) {
  uint8_t d[kDescriptorSize];
  Layout l;
  // ParseDescriptor has made sure that data_size is at most file_size, so the difference cannot
  // wrap; testing it first also keeps the sum after it from overflowing.
  if (file_size < kDescriptorSize || !source.ReadAt(file_size - kDescriptorSize, d, kDescriptorSize) ||
      !ParseDescriptor(d, file_size, &l) || l.RecordSize() > file_size - l.data_size ||
      l.data_size + l.RecordSize() != file_size)
    return false;
  *layout = std::move(l);
  return true;
}

bool Find(ArchiveSource& source, Layout* layout) {
  const uint64_t size = source.Size();
  if (ReadEnd(source, size, layout)) return true;
  std::vector<uint8_t> window;
  uint64_t end = size;
  while (end > 0) {
    const uint64_t start = end > kScanWindow ? end - kScanWindow : 0;
    // Each window reaches up to 63 bytes into the one scanned before, so a descriptor across the
    // border is seen whole, yet no position is tried twice.
    const uint64_t stop = std::min(end + kDescriptorSize - 1, size);
    window.resize(static_cast<size_t>(stop - start));
    if (!source.ReadAt(start, window.data(), window.size())) return false;
    for (uint64_t p = stop - start; p-- > 0;) {
      if (p + kDescriptorSize > window.size()) continue;
      const uint8_t* d = window.data() + p;
      Layout l;
      if (d[0] != kMagic[0] || memcmp(d, kMagic, 8) != 0 || !ParseDescriptor(d, size, &l)) continue;
      const uint64_t at = start + p;
      // The position must agree with the descriptor's own sizes, as the front one or the tail one.
      // A record of a 300000-byte archive stored at offset 1000 has its front descriptor at
      // 301000, so it is passed over.
      if (at == l.data_size || at + kDescriptorSize == l.data_size + l.RecordSize()) {
        *layout = std::move(l);
        return true;
      }
    }
    end = start;
  }
  return false;
}

bool Check(ArchiveSource& source, const Layout& layout, Report* report, std::string* error) {
  return Examine(source, layout, nullptr, report, error);
}

bool Repair(ArchiveSource& source, const Layout& layout, const std::string& output, Report* report,
            std::string* error) {
  FileArchiveSink sink(output);
  if (!sink.file.is_open()) {
    *error = "cannot write " + output;
    return false;
  }
  // Examine writes exactly data_size bytes and Append protects what the sink holds by then, so the
  // new record gets the old geometry. Commit comes last and is not reached after a failure.
  if (!Examine(source, layout, &sink, report, error) || !Append(sink, static_cast<int>(layout.percent), error))
    return false;
  if (!sink.Commit()) {
    *error = "cannot write " + output;
    return false;
  }
  return true;
}

}  // namespace vorn::recovery

namespace vorn {

bool ReadRecoveryEnd(ArchiveSource& source, uint64_t file_size, uint64_t* data_size, int* percent) {
  recovery::Layout layout;
  if (!recovery::ReadEnd(source, file_size, &layout)) return false;
  *data_size = layout.data_size;
  *percent = static_cast<int>(layout.percent);
  return true;
}

}  // namespace vorn
