/*
 * Feeds altered copies of well-formed archives to the reader and judges each result. RunMutations
 * takes the seed archives in turn, has a copy altered and passes it to OpenAndCheck, which parses
 * it under a CPU clock and the heap meter. A parse that succeeds is then cross-checked by
 * Inconsistency and compared with what List reports. Outcomes add up in one MutationTally, and a
 * fault is recorded there without stopping the run.
 */
#include "tests/support/open_mutation.h"


#include "core/format/archive_reader.h"
#include "core/memory_io.h"
#include "tests/support/archive_mutation.h"
#include "tests/support/reader_messages.h"
#include "tests/support/archive_shapes.h"
#include "tests/support/cpu_time.h"
#include "tests/support/heap_meter.h"

namespace vorn::testarchive {

namespace {

// What is wrong with an opened archive, or an empty string.
std::string Inconsistency(const Parsed& p, uint64_t size) {
  // Raw bytes seen so far per stream. A block's offset must equal this sum, so a stream's blocks
  // follow one another without gap or overlap: raw sizes 10 and 5 need offsets 0 and 10, and a
  // stream raw_size of 15.
  std::vector<uint64_t> filled(p.streams.size());
  uint64_t previous = 0;
  for (const Record& r : p.blocks) {
    // The range test comes first because r.stream indexes `filled` below. Stream numbers may
    // repeat or rise from block to block, but not fall.
    if (r.stream >= p.streams.size() || r.stream < previous) return "block of a bad stream";
    // Compared by subtraction, since position + packed_size could wrap around in 64 bits; the
    // first test keeps size - position from going below zero.
    if (r.position > size || r.packed_size > size - r.position) return "block outside the file";
    if (r.offset != filled[r.stream]) return "block offset";
    filled[r.stream] += r.raw_size;
    previous = r.stream;
  }
  for (size_t i = 0; i < p.streams.size(); ++i) {
    // A stream without blocks passes only when its raw_size is 0.
    if (filled[i] != p.streams[i].raw_size) return "stream not covered";
    for (uint32_t f : p.streams[i].files)
      if (f >= p.entries.size()) return "stream file out of range";
  }
  for (const Entry& e : p.entries)
    if (e.IsDuplicate() && e.duplicate_of >= p.entries.size()) return "duplicate out of range";
  for (const Recipe& r : p.recipes)
    if (r.target >= p.entries.size() || r.skeleton >= p.entries.size()) return "recipe out of range";
  return std::string();
}

}  // namespace

std::vector<std::vector<uint8_t>> MutationSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (const testing::ArchivePlan& shape : testing::Shapes()) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (testing::BuildArchive(shape, &bytes, &error)) seeds.push_back(std::move(bytes));
  }
  return seeds;
}

void OpenAndCheck(const std::vector<uint8_t>& archive, MutationTally* tally) {
  ++tally->runs;
  MemoryArchive source(archive);
  Parsed parsed;
  std::string error;
  const double start = testsupport::ProcessCpuSeconds();
  // Reset right before Parse and read right after it, so the peak leaves out the checks and the
  // listing below.
  testing::ResetHeapPeak();
  bool ok = Parse(source, &parsed, &error);
  uint64_t peak = testing::HeapPeak();
  const double seconds = testsupport::ProcessCpuSeconds() - start;

  std::string fault;
  if (!ok && !ReaderMessage(error)) fault = "unknown message: " + error;
  if (ok) fault = Inconsistency(parsed, archive.size());
  // Coded tables may ask for up to 1024 times their length plus 1 MiB, and their decoder
  // for its fixed working memory (the block-sorting coder's models take about 5 MiB);
  // everything else must stay within a small multiple of the file.
  const uint64_t allowed = 64 * archive.size() + (3ull << 20) + (8ull << 20);
  // A 1000-byte file may hold 64000 bytes plus 11 MiB. This and the later checks overwrite
  // `fault`, so a run reports one fault at most, the last one found.
  if (peak > allowed) fault = "held " + std::to_string(peak) + " bytes for a file of " + std::to_string(archive.size());
  if (seconds > 5) fault = "took " + std::to_string(seconds) + " s of CPU";
  if (ok) {
    ArchiveInfo info;
    std::string list_error;
    if (!List(source, &info, &list_error) || info.blocks.size() != parsed.blocks.size() ||
        info.from_copy != parsed.from_copy)
      fault = "listing differs from parsing";
  }
  tally->largest_peak = std::max(tally->largest_peak, peak);
  // An empty archive has no ratio, as its size is the divisor.
  if (!archive.empty())
    tally->largest_ratio = std::max(tally->largest_ratio, static_cast<double>(peak) / archive.size());
  // Exactly one of the three counters rises per run, whether or not a fault was found, so together
  // they equal `runs`.
  if (!ok) ++tally->refused;
  if (ok && parsed.from_copy) ++tally->from_copy;
  if (ok && !parsed.from_copy) ++tally->opened;
  if (!fault.empty()) tally->faults.push_back(fault);
}

MutationTally RunMutations(uint64_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::vector<uint8_t>> seeds = MutationSeeds();
  MutationTally tally;
  for (uint64_t i = 0; i < count; ++i) {
    // A fresh copy each time, so changes don't pile up across runs; with 3 seeds, run 4 starts
    // from seed 1 again.
    std::vector<uint8_t> archive = seeds[i % seeds.size()];
    MutateArchive(&archive, rng, 2);
    OpenAndCheck(archive, &tally);
  }
  return tally;
}

}  // namespace vorn::testarchive
