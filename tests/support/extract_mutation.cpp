/*
 * Builds a few small archives, damages copies of them and extracts each into a writer that keeps
 * nothing, checking the error text, heap peak and CPU time. RunExtractMutations takes the archives
 * from ExtractSeeds, extracts each one intact, then runs the mutated copies. ExtractAndCheck
 * handles a single extraction and adds its outcome to the ExtractTally passed through the whole
 * run. The heap and CPU figures belong to the process, so extractions are measured strictly one
 * after another.
 */
#include "tests/support/extract_mutation.h"

#include <algorithm>
#include <random>

#include "core/codec.h"
#include "core/crc32c.h"
#include "core/extract/decompress.h"
#include "core/format/archive_reader.h"
#include "core/memory_io.h"
#include "tests/support/archive_mutation.h"
#include "tests/support/reader_messages.h"
#include "tests/support/archive_builder.h"
#include "tests/support/cpu_time.h"
#include "tests/support/heap_meter.h"
#include "tests/support/pack.h"
#include "tests/support/test_data.h"

namespace vorn::testing {

namespace {

// Searching backwards from position 0 can match only at index 0, so the rest of the string is not
// scanned.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool EndsWith(const std::string& s, const std::string& suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a string shorter
  // than the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Only the two ends are compared, so whatever stands between "block " and the closing bracket may
// vary.
bool BlockMessage(const std::string& m) {
  return StartsWith(m, "block ") && (EndsWith(m, ") failed to decode") || EndsWith(m, ") checksum mismatch"));
}

// Every message that extracting a damaged archive may give: the reader's and extraction's own.
bool KnownMessage(const std::string& m) {
  static const char* const kExact[] = {
      "no copy of the header",
      "the copy of the header is damaged",
      "cannot read the archive",
      "a block holds more bytes than the stream's files",
      "the blocks end before the stream's files do",
      "bad filtered length",
      "a part holds more bytes than it should",
      "a part ends early",
      "a part twice",
      "a rebuilt file's parts are missing",
  };
  // Fixed texts must match whole; the messages below carry a variable part and are matched by
  // prefix or suffix.
  for (const char* e : kExact)
    if (m == e) return true;
  return testarchive::ReaderMessage(m) || BlockMessage(m) || StartsWith(m, "not enough memory to extract") ||
         EndsWith(m, " does not come back from its filter") || StartsWith(m, "cannot make ") ||
         EndsWith(m, " made again from its parts does not match its checksum");
}

// Duplicates, a link, empty files, a stored JPEG stream and a file rebuilt from its skeleton.
std::vector<uint8_t> Crafted() {
  // Entries, contents and streams refer to each other by the index that Add returns, so the order
  // of the calls here matters.
  ArchivePlan p;
  const uint32_t a = p.Add("a.txt", testdata::ReadFile("/usr/share/common-licenses/GPL-3", 9000));
  p.Add("empty", {});
  p.Add("a copy.txt", p.contents[a], a);
  Entry link;
  link.name = "link";
  link.link = "a.txt";
  p.entries.push_back(link);
  // The link has no bytes, but entries and contents share one index, so an empty item keeps later
  // files lined up.
  p.contents.emplace_back();
  const uint32_t jpg = p.Add("photo.jpg", testdata::Random(3000, 5));
  const uint32_t rebuilt = p.Add("r.bin", testdata::Random(2000, 6));
  // The skeleton holds the same bytes as the file it rebuilds, so one literal segment of the full
  // 2000 bytes describes the whole recipe.
  const uint32_t skeleton = p.Add("r.bin.parts/skeleton", p.contents[rebuilt]);
  p.entries[rebuilt].rebuilt = true;
  p.entries[skeleton].part = true;
  Recipe r;
  r.target = rebuilt;
  r.skeleton = skeleton;
  r.crc = Crc32c(p.contents[rebuilt].data(), p.contents[rebuilt].size());
  RecipeSegment literal;
  literal.length = p.contents[rebuilt].size();
  r.segments = {literal};
  p.recipes = {r};
  StreamReport text, photo, parts;
  text.files = {a};
  photo.files = {jpg};
  photo.filter = 13;
  // One leading zero byte plus the 3000 bytes of the photo; this must equal the size of the stored
  // vector made below.
  photo.filtered_sizes = {3001};
  std::vector<uint8_t> stored{0};
  stored.insert(stored.end(), p.contents[jpg].begin(), p.contents[jpg].end());
  parts.files = {skeleton};
  p.streams = {text, photo, parts};
  // Runs parallel to the streams: only the photo, second in both lists, brings its own stored
  // bytes.
  p.stored = {{}, stored, {}};
  p.codec = "zstd-1";
  p.block_size = 2048;
  std::vector<uint8_t> archive;
  std::string error;
  if (!BuildArchive(p, &archive, &error)) return {};
  return archive;
}

// The largest raw plus packed size of a block of the archive as it opens; 0 when it does not.
uint64_t LargestBlock(const std::vector<uint8_t>& archive) {
  MemoryArchive source(archive);
  Parsed parsed;
  std::string error;
  // A damaged archive often does not parse; the memory limit then simply gets no allowance for
  // blocks.
  if (!Parse(source, &parsed, &error)) return 0;
  uint64_t largest = 0;
  for (const Record& r : parsed.blocks) largest = std::max(largest, r.raw_size + r.packed_size);
  return largest;
}

void ExtractAndCheck(const std::vector<uint8_t>& archive, int threads, uint64_t budget, ExtractTally* tally) {
  ++tally->runs;
  MemoryArchive source(archive);
  NullWriter writer;
  std::string error;
  // Measured before the clock and the heap peak are reset, so this extra parse is not charged to
  // the extraction.
  const uint64_t largest = LargestBlock(archive);
  const double start = testsupport::ProcessCpuSeconds();
  ResetHeapPeak();
  const bool ok = Decompress(source, Resources{.threads = threads, .memory = budget}, writer, nullptr, &error, nullptr, nullptr);
  const uint64_t peak = HeapPeak();
  const double seconds = testsupport::ProcessCpuSeconds() - start;
  std::string fault;
  // A refusal is a normal outcome for damaged input; only a text outside the known set counts as a
  // fault.
  if (!ok && !KnownMessage(error)) fault = "unknown message: " + error;
  // The budget, the next block in order (always admitted, with its decoder's state) and the
  // archive's own tables.
  const uint64_t allowed = budget + 2 * largest + 64 * archive.size() + (32ull << 20);
  // With no budget, a 10000-byte archive and a largest block of 20000, the limit is 40000 + 640000
  // + 33554432 = 34234432 bytes. The checks share one string, so a run reports at most one fault,
  // the last one found.
  if (peak > allowed) fault = "held " + std::to_string(peak) + " bytes, allowed " + std::to_string(allowed);
  if (seconds > 10) fault = "took " + std::to_string(seconds) + " s of CPU";
  tally->largest_peak = std::max(tally->largest_peak, peak);
  tally->slowest = std::max(tally->slowest, seconds);
  if (ok) {
    ++tally->extracted;
  } else {
    ++tally->refused;
    // Block failures are a subset of the refusals, not a third outcome.
    if (BlockMessage(error)) ++tally->block_failures;
  }
  if (!fault.empty()) tally->faults.push_back(fault);
}

}  // namespace

// Gives up to five seeds: one for each codec that can be made and packs successfully, then the
// crafted archive if it builds.
std::vector<std::vector<uint8_t>> ExtractSeeds() {
  std::vector<std::vector<uint8_t>> files = {
      testdata::ReadFile("/usr/share/common-licenses/GPL-3", 30000), testdata::ReadFile("/bin/ls", 30000),
      testdata::Random(5000, 3), std::vector<uint8_t>(8000, 0), testdata::ReadFile("/usr/share/common-licenses/GPL-3", 700)};
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* codec : {"zstd-3", "lzma-1", "store", "bsc-e1"}) {
    if (!MakeCodec(codec)) continue;
    Settings settings;
    settings.codec = codec;
    // At 16384 bytes a block is smaller than the 30000 bytes asked for from each of the two
    // largest files.
    settings.block_size = 16 << 10;
    Packed packed = Pack(files, settings, [](size_t i) { return "f" + std::to_string(i); });
    if (packed.ok) seeds.push_back(packed.archive.bytes());
  }
  auto crafted = Crafted();
  if (!crafted.empty()) seeds.push_back(std::move(crafted));
  return seeds;
}

ExtractTally RunExtractMutations(uint64_t count, uint64_t seed, uint64_t budget) {
  std::mt19937_64 rng(seed);
  const std::vector<std::vector<uint8_t>> seeds = ExtractSeeds();
  ExtractTally tally;
  // Without this return, the modulo by the number of seeds below would divide by zero.
  if (seeds.empty()) {
    tally.faults.push_back("no seed archives");
    return tally;
  }
  for (const auto& intact : seeds) {
    ExtractAndCheck(intact, 2, budget, &tally);
    // Both counts are running totals, equal only while every intact seed so far has extracted.
    // This must stay ahead of the mutations, which are expected to be refused.
    if (tally.extracted != tally.runs) tally.faults.push_back("an intact seed does not extract");
  }
  for (uint64_t i = 0; i < count; ++i) {
    // Takes a copy, so damage never builds up in the seeds.
    std::vector<uint8_t> archive = seeds[i % seeds.size()];
    testarchive::MutateArchive(&archive, rng, 1);
    // Every third run uses one thread and the others three. With five seeds, seed 0 gets one
    // thread at i = 0 and three at i = 5.
    ExtractAndCheck(archive, i % 3 == 0 ? 1 : 3, budget, &tally);
  }
  return tally;
}

}  // namespace vorn::testing
