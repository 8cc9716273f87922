// The plain records passed around the core and the compression pipeline:
// entries, compression requests, level presets, reports and recipes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/switches.h"

namespace vorn {

// Content classes.
enum FileClass : uint8_t {
  kClassText = 0,
  kClassExecutable = 1,
  kClassMedia = 2,
  kClassCompressed = 3,
  kClassBinary = 4,
  kClassCode = 5,
};
constexpr int kClassCount = 6;
const char* FileClassName(uint8_t file_class);

// How an entry's class was decided.
enum ClassSource : uint8_t {
  kSourceExtension = 0,
  kSourceMagic = 1,
  kSourceScan = 2,
  kSourceMembers = 3,
};

constexpr uint32_t kNotDuplicate = 0xFFFFFFFFu;

struct Entry {
  std::string name;
  bool directory = false;
  uint64_t size = 0;
  int64_t mtime = 0;
  int32_t mode = -1;
  std::string link;
  uint8_t file_class = kClassBinary;
  uint32_t duplicate_of = kNotDuplicate;
  bool part = false;
  bool rebuilt = false;
  uint8_t class_source = kSourceScan;

  bool IsLink() const { return !link.empty(); }
  bool IsDuplicate() const { return duplicate_of != kNotDuplicate; }
};

struct Tier {
  std::string name;
  int64_t block_size = -1;
  int32_t probe_percent = 0;
  std::array<std::vector<std::string>, kClassCount> codecs;
  bool split_cm_only = false;
  bool png = false;
  std::array<std::vector<std::string>, 3> media_codecs;
  uint64_t media_skip_from = 0;
  bool split_streams = false;
  bool order = false;
  std::string long_range_codec;
  bool mathcodec = false;
  std::string second_codec;
};

// The four presets in tier-byte order: "fast", "balanced", "max", "supermax".
const std::vector<Tier>& Tiers();
// The preset whose name equals `name` exactly; null when none does.
const Tier* FindTier(const std::string& name);

// The cores and memory of one command, resolved once where the command line or the window sets
// up the cores (ResolveResources) and handed down: the phases, the block scheduler and the
// codecs' thread needs read them here and ask the machine nothing more.
struct Resources {
  int32_t threads = 1;           // worker threads
  uint64_t memory = 0;           // bytes for blocks in flight; 0 takes the default for `threads`
  int32_t threads_per_core = 1;  // hardware threads that share a core
  bool all_cores = false;        // `threads` covers every core the command may use
};

struct Settings {
  const Tier* tier = nullptr;
  std::string codec;
  uint64_t block_size = 0;
  Resources resources;
  int32_t filter = -1;
  std::atomic<uint64_t>* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  bool mark_of_the_web = false;
  int32_t recovery_percent = 0;
  Switches switches = ProcessSwitches();  // the process's as the settings are made
};

// The first codec name of the request that the registry cannot make; empty when all can be made.
std::string UnknownCodec(const Settings& request);

// Parameters of a zlib deflate stream: level, memLevel, windowBits, zlib-wrapper flag.
struct DeflateParams {
  uint8_t level = 6;
  uint8_t mem_level = 8;
  uint8_t window_bits = 15;
  uint8_t zlib = 0;
};

struct RecipeSegment {
  bool stream = false;
  bool preflate = false;
  bool by_record = false;
  uint32_t part = 0;
  std::vector<uint32_t> parts;
  DeflateParams params;
  uint64_t record_size = 0;
  uint64_t length = 0;
  bool continuation = false;

  // The segment kind 0 to 5 these flags describe, the flags taken in this order: continuation,
  // parts, by_record, preflate, stream.
  int Kind() const;
};

struct Recipe {
  uint32_t target = 0;
  uint32_t skeleton = 0;
  uint32_t crc = 0;
  std::vector<RecipeSegment> segments;
};

struct ContentMember {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string name;
};

struct StreamReport {
  uint8_t file_class = kClassBinary;
  uint8_t filter = 0;
  uint8_t kind = 0;
  uint8_t exempt = 0;
  bool long_range = false;
  uint8_t window = 0;
  std::vector<uint32_t> files;
  uint64_t raw_size = 0;
  std::vector<uint64_t> filtered_sizes;
  std::vector<uint8_t> file_flags;
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> file_data;
  std::string codec;
};

struct BlockReport {
  uint64_t stream = 0;
  uint64_t offset = 0;
  uint64_t raw_size = 0;
  uint64_t packed_size = 0;
  std::string codec;
  double seconds = 0;
  uint8_t codec_id = 0;
  uint32_t crc = 0;
  uint64_t position = 0;
};

struct ArchiveInfo {
  std::string level;
  bool from_copy = false;
  uint64_t input_bytes = 0;
  std::vector<Entry> entries;
  std::vector<StreamReport> streams;
  std::vector<BlockReport> blocks;
  std::vector<Recipe> recipes;
  double planning = 0, reading = 0, duplicates = 0, deflate = 0, classes = 0, groups = 0,
         probes = 0, members = 0, order = 0, reuse = 0;
  double first_block = 0;   // seconds from the start to the first block's encode
  uint64_t early_blocks = 0;  // blocks whose encode began while the planning still ran
};

}  // namespace vorn
