/*
 * Exercises the recovery record end to end: its geometry, repair up to and beyond what the record
 * can restore, the search for a record in altered files, and random damage. Protect makes a
 * protected file and its layout, DamageBlocks or single flipped bytes spoil a copy, and Check runs
 * on it in memory. RunRepair goes through files in a temporary folder, because Repair writes to a
 * path. The random generators have fixed seeds, so a failing run can be repeated.
 */
#include "core/recovery/recovery_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/fs/file_archive.h"
#include "tests/support/temp_folder.h"
#include "core/memory_io.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"

namespace vorn::recovery {
namespace {

namespace fs = std::filesystem;
using testfiles::Slurp;
using testfiles::Spill;

TEST(RecoveryLayout, Geometry) {
  // The rows stand on both sides of block-size steps and of the group split. 8191 bytes make 128
  // blocks of 64, one byte more makes 64 of 128. (64 << 20) + 1 bytes make 16385 blocks, split
  // into 8192 and 8193, and 30 percent of either, 2457.6 and 2457.9, rounds up to 2458.
  struct Case {
    uint64_t size;
    int percent;
    uint32_t block;
    std::vector<uint64_t> groups;    // data blocks per group
    std::vector<uint64_t> recovery;  // recovery blocks per group
  } cases[] = {
      {5000, 3, 64, {79}, {3}},
      {1, 1, 64, {1}, {1}},
      {8191, 50, 64, {128}, {64}},
      {8192, 50, 128, {64}, {32}},
      {262143, 3, 2048, {128}, {4}},
      {262144, 3, 4096, {64}, {2}},
      {262144, 100, 4096, {64}, {64}},
      {100 << 20, 3, 4096, {12800, 12800}, {384, 384}},
      {(64 << 20) + 1, 30, 4096, {8192, 8193}, {2458, 2458}},
      {uint64_t{1} << 30, 100, 4096, std::vector<uint64_t>(16, 16384), std::vector<uint64_t>(16, 16384)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes at " << c.percent << "%");
    Layout l;
    ASSERT_TRUE(MakeLayout(c.size, c.percent, &l));
    EXPECT_EQ(l.block_size, c.block);
    ASSERT_EQ(l.groups(), c.groups.size());
    // Running sums of the expected counts, which give the start of each group and, after the loop,
    // the totals.
    uint64_t d = 0, r = 0;
    for (size_t g = 0; g < c.groups.size(); ++g) {
      EXPECT_EQ(l.group_bounds[g], d);
      EXPECT_EQ(l.recovery_offsets[g], r);
      EXPECT_EQ(l.group_bounds[g + 1] - l.group_bounds[g], c.groups[g]) << g;
      EXPECT_EQ(l.recovery_offsets[g + 1] - l.recovery_offsets[g], c.recovery[g]) << g;
      d += c.groups[g];
      r += c.recovery[g];
    }
    EXPECT_EQ(l.data_blocks, d);
    EXPECT_EQ(l.recovery_blocks, r);
  }
  Layout l;
  ASSERT_TRUE(MakeLayout(5000, 3, &l));
  // 79 data and 3 recovery blocks need 82 checksums of 4 bytes in each of two tables: 128 + 656 +
  // 192 = 976.
  EXPECT_EQ(l.RecordSize(), 976u);  // 128 + 8 * 82 + 3 * 64
  for (auto [size, percent] : {std::pair<uint64_t, int>{0, 3}, {5000, 0}, {5000, 101}, {5000, -1}})
    EXPECT_FALSE(MakeLayout(size, percent, &l)) << size << " " << percent;
  MemoryArchive empty;
  std::string error;
  EXPECT_FALSE(Append(empty, 3, &error));
  EXPECT_EQ(error, "nothing to protect");
  MemoryArchive some(std::vector<uint8_t>(10, 1));
  // Append has one message for every layout MakeLayout refuses, so a bad percentage reads like an
  // empty archive. The refusal comes before the first write, which is why the size stays 10.
  for (int percent : {0, 101}) {
    EXPECT_FALSE(Append(some, percent, &error));
    EXPECT_EQ(error, "nothing to protect");
  }
  EXPECT_EQ(some.bytes().size(), 10u);
}

std::vector<uint8_t> Protect(const std::vector<uint8_t>& archive, int percent, Layout* layout) {
  MemoryArchive file(archive);
  std::string error;
  EXPECT_TRUE(Append(file, percent, &error)) << error;
  EXPECT_TRUE(ReadEnd(file, file.Size(), layout));
  EXPECT_EQ(file.Size(), archive.size() + layout->RecordSize());
  return file.bytes();
}

// Damages `count` distinct data blocks of the archive part.
void DamageBlocks(std::vector<uint8_t>* file, const Layout& l, std::vector<uint64_t> blocks, std::mt19937_64* rng) {
  // The exclusive or is with 1 to 255, never 0, so a hit changes its byte; a block listed twice
  // could have the change undone.
  for (uint64_t b : blocks) {
    uint64_t at = b * l.block_size + (*rng)() % l.block_size;
    // The last block may be short: at 5000 bytes block 78 starts at 4992, and an offset past 4999
    // would fall into the record, so it is pulled back to the last data byte.
    at = std::min(at, l.data_size - 1);
    (*file)[at] ^= static_cast<uint8_t>(1 + (*rng)() % 255);
  }
}

struct Repaired {
  bool ok;
  std::string error;
  Report report;
  std::vector<uint8_t> bytes;
};

Repaired RunRepair(const std::vector<uint8_t>& file, const Layout& layout) {
  TempFolder dir;
  Spill(dir / "damaged.qel", std::string(file.begin(), file.end()));
  // The true exposes the whole file; without it the source would hide the record that Repair
  // reads.
  FileArchiveSource source((dir / "damaged.qel").string(), true);
  Repaired r;
  r.ok = Repair(source, layout, (dir / "repaired.qel").string(), &r.report, &r.error);
  if (fs::exists(dir / "repaired.qel")) {
    std::string s = Slurp(dir / "repaired.qel");
    r.bytes.assign(s.begin(), s.end());
  }
  // Input and output both end in .qel, so a leftover file with another extension fails here.
  for (const auto& item : fs::directory_iterator(dir.path()))
    EXPECT_EQ(item.path().extension(), ".qel") << "left behind: " << item.path();
  return r;
}

// Random damage within each group's limit is repaired byte for byte, over archives of several
// sizes and shapes; a new record follows the repaired archive. (Archives of several groups, up
// to 200 MiB, are repaired by recovery_bench trials.)
TEST(RecoveryRecord, RandomDamageWithinTheLimitIsRepaired) {
  struct Case {
    const char* what;
    std::vector<uint8_t> archive;
    int percent;
  } cases[] = {
      {"the worked example", testdata::Random(5000, 1), 3},
      {"text, one block", testdata::Words(50, 2), 1},
      {"binary, 10 %", testdata::ReadFile("/bin/ls", 300000), 10},
      {"text, all", testdata::Words(70000, 3), 100},
  };
  std::mt19937_64 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout layout;
    const std::vector<uint8_t> protected_file = Protect(c.archive, c.percent, &layout);
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<uint8_t> file = protected_file;
      std::vector<uint64_t> blocks;
      uint64_t total = 0;
      for (uint64_t g = 0; g < layout.groups(); ++g) {
        uint64_t first = layout.group_bounds[g], n = layout.group_bounds[g + 1] - first;
        uint64_t r = layout.recovery_offsets[g + 1] - layout.recovery_offsets[g];
        std::vector<uint64_t> pick(n);
        for (uint64_t i = 0; i < n; ++i) pick[i] = first + i;
        std::shuffle(pick.begin(), pick.end(), rng);
        // The first trial spoils exactly as many blocks as the group has recovery blocks, the
        // later ones between 1 and that many. Cutting a shuffled list keeps the blocks distinct.
        pick.resize(trial == 0 ? r : 1 + rng() % r);
        blocks.insert(blocks.end(), pick.begin(), pick.end());
        total += pick.size();
      }
      DamageBlocks(&file, layout, blocks, &rng);
      MemoryArchive damaged(file);
      Report report;
      std::string error;
      ASSERT_TRUE(Check(damaged, layout, &report, &error)) << error;
      EXPECT_EQ(report.damaged_data, total);
      EXPECT_EQ(report.damaged_recovery, 0u);
      EXPECT_TRUE(report.repairable);
      Repaired r = RunRepair(file, layout);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_TRUE(r.bytes == protected_file);  // the new record is the one Append makes
    }
  }
}

TEST(RecoveryRecord, BeyondTheLimit) {
  Layout layout;
  const std::vector<uint8_t> archive = testdata::Words(200000, 6);
  std::vector<uint8_t> file = Protect(archive, 3, &layout);
  // 200000 bytes in blocks of 2048 are 98 blocks, and 3 percent of them, 2.94, rounds up to 3.
  ASSERT_EQ(layout.recovery_blocks, 3u);
  // Three damaged data blocks and one damaged recovery block: two recovery blocks for three.
  std::mt19937_64 rng(7);
  DamageBlocks(&file, layout, {3, 40, 90}, &rng);
  // Past the data, the front descriptor and the first table, this is byte 5 of the first recovery
  // block.
  file[layout.data_size + 64 + layout.TableSize() + 5] ^= 1;
  MemoryArchive damaged(file);
  Report report;
  std::string error;
  // Damage beyond repair is a finding and not a failure, so Check still returns true, while Repair
  // fails and leaves no output.
  ASSERT_TRUE(Check(damaged, layout, &report, &error));
  EXPECT_EQ(report.damaged_data, 3u);
  EXPECT_EQ(report.damaged_recovery, 1u);
  EXPECT_FALSE(report.repairable);
  Repaired r = RunRepair(file, layout);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "too much of the archive is damaged to repair");
  EXPECT_TRUE(r.bytes.empty());
}

// Finding the record: at the end, after appended bytes, in a file cut inside its record, with
// a damaged first table; never a record of another archive stored inside this one.
TEST(RecoveryRecord, FindAndTables) {
  Layout layout;
  const std::vector<uint8_t> archive = testdata::Random(300000, 8);
  const std::vector<uint8_t> file = Protect(archive, 5, &layout);
  const uint64_t record = layout.RecordSize();

  auto appended = file;
  appended.insert(appended.end(), 5000, 0x77);
  auto cut = file;
  // For 300000 bytes the record is 17136 long: 128 for the descriptors, two tables of 312 and four
  // blocks of 4096. Half of it, 8568, keeps the front descriptor, the first table and two of the
  // four blocks.
  cut.resize(archive.size() + record / 2);
  auto first_table = file;
  first_table[archive.size() + 64 + 17] ^= 1;
  auto both_tables = first_table;
  // Counted back from the end, past the 64-byte descriptor, this hits the last checksum of the
  // second table.
  both_tables[archive.size() + record - 64 - 3] ^= 1;
  // An archive that stores a protected archive (with a recovery record) in the middle of its
  // bytes, and has no record of its own.
  auto carrier = testdata::Random(1 << 21, 9);
  // The carrier's 2 MiB exceed the 1 MiB scan window, so Find has to cross a window border. The
  // stored front descriptor lands at 301000 but names 300000 data bytes, so its position does not
  // fit.
  std::copy(file.begin(), file.end(), carrier.begin() + 1000);

  struct Case {
    const char* what;
    const std::vector<uint8_t>& bytes;
    bool found;
    bool at_end;  // ReadEnd finds it too
  } cases[] = {
      {"intact", file, true, true},
      {"bytes appended", appended, true, false},
      {"cut inside the record", cut, true, false},
      {"first table damaged", first_table, true, true},
      {"a record inside the archive", carrier, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryArchive source(c.bytes);
    Layout found, at_end;
    EXPECT_EQ(ReadEnd(source, source.Size(), &at_end), c.at_end);
    ASSERT_EQ(Find(source, &found), c.found);
    if (!c.found) continue;
    EXPECT_EQ(found.data_size, layout.data_size);
    EXPECT_EQ(found.table_crc, layout.table_crc);
    EXPECT_EQ(found.RecordSize(), record);
  }

  Report report;
  std::string error;
  MemoryArchive damaged_table(first_table);
  ASSERT_TRUE(Check(damaged_table, layout, &report, &error)) << error;
  EXPECT_TRUE(report.first_table_damaged);
  EXPECT_EQ(report.damaged_data + report.damaged_recovery, 0u);

  // Examine adds to the counters and never resets the flags, so each check starts from a new
  // report.
  report = Report();
  MemoryArchive no_table(both_tables);
  EXPECT_FALSE(Check(no_table, layout, &report, &error));
  EXPECT_EQ(error, "the recovery record is damaged (both copies of its table)");

  // Cut inside the record: the lost recovery blocks are damaged, the archive is sound.
  report = Report();
  MemoryArchive cut_source(cut);
  Layout cut_layout;
  // Only the front descriptor is left in the cut file, so the layout comes from there.
  ASSERT_TRUE(Find(cut_source, &cut_layout));
  ASSERT_TRUE(Check(cut_source, cut_layout, &report, &error)) << error;
  EXPECT_EQ(report.damaged_data, 0u);
  EXPECT_GT(report.damaged_recovery, 0u);
  Repaired r = RunRepair(cut, cut_layout);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.bytes == file);
}

// The archive file source hides a record unless asked for the whole file.
TEST(RecoveryRecord, FileSourceHidesTheRecord) {
  TempFolder dir;
  Layout layout;
  const std::vector<uint8_t> archive = testdata::Words(40000, 10);
  const std::vector<uint8_t> file = Protect(archive, 7, &layout);
  Spill(dir / "a.qel", std::string(file.begin(), file.end()));
  Spill(dir / "b.qel", std::string(archive.begin(), archive.end()));
  // The whole flag changes only the size seen; the percentage is reported either way and is 0
  // without a record.
  struct Case {
    const char* name;
    bool whole;
    uint64_t size;
    int percent;
  } cases[] = {
      {"a.qel", false, archive.size(), 7},
      {"a.qel", true, file.size(), 7},
      {"b.qel", false, archive.size(), 0},
      {"b.qel", true, archive.size(), 0},
  };
  for (const Case& c : cases) {
    FileArchiveSource source((dir / c.name).string(), c.whole);
    EXPECT_EQ(source.Size(), c.size) << c.name << c.whole;
    EXPECT_EQ(source.recovery_percent(), c.percent) << c.name << c.whole;
  }
}

// Damage anywhere in archive or record, also more than the record stands for: Check and
// Repair end cleanly, and a repair that succeeds gives the original bytes.
TEST(RecoveryRecord, MutationRuns) {
  Layout layout;
  const std::vector<uint8_t> archive = testdata::Words(30000, 11);
  const std::vector<uint8_t> file = Protect(archive, 10, &layout);
  std::mt19937_64 rng(12);
  int repaired = 0;
  for (int trial = 0; trial < 60; ++trial) {
    auto bad = file;
    int hits = 1 + static_cast<int>(rng() % 12);
    // Hits may fall on data, tables, recovery blocks or descriptors, and two may strike the same
    // byte.
    for (int h = 0; h < hits; ++h) bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    // Every sixth trial also cuts the file, possibly down to nothing, for which Find returns
    // false.
    if (trial % 6 == 0) bad.resize(rng() % bad.size());
    MemoryArchive source(bad);
    Layout found;
    if (!Find(source, &found)) continue;
    Report report;
    std::string error;
    if (!Check(source, found, &report, &error)) continue;
    if (!report.repairable) continue;
    Repaired r = RunRepair(bad, found);
    if (r.ok) {
      ++repaired;
      // Only the archive's bytes are compared; the record behind them is left out.
      EXPECT_TRUE(std::equal(archive.begin(), archive.end(), r.bytes.begin())) << trial;
    }
  }
  // Trials can be skipped at several points above, so this floor shows that enough repairs were
  // really carried out.
  EXPECT_GT(repaired, 10);
}

}  // namespace
}  // namespace vorn::recovery
