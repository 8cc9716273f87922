/*
 * Turns a row of the case table into an archive and checks what an archive holds against its row.
 * ReadInputs loads the files of a case and gives them entries whose order, times and modes do not
 * depend on the checkout. Write compresses those entries into memory, through an encrypting sink
 * if there is a password, and then adds the recovery record. MissingContent works from an
 * archive's report and names the first thing the case asks for that is absent.
 */
#include "tests/support/pinned_archives.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "compress/compress.h"
#include "core/crypto/encrypting_sink.h"
#include "core/memory_io.h"
#include "core/recovery/recovery_record.h"

namespace vorn::pinned {

namespace fs = std::filesystem;

// Rows with filter -1 but a stream filter set, such as filter-dotnet with 3, demand that the
// choice made per stream lands on that filter. Where both are set, as in filter-x86, the filter is
// requested and its use is checked. The table is built on the first call and kept, so references
// to its cases stay valid between calls.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // name                input      level       codec          filter  rr  password         filter codec          remade  earlier
      {"level-fast",         "mixed",   "fast",     "",            -1,     0,  nullptr,         -1,    "",            false, false},
      {"level-balanced",     "mixed",   "balanced", "",            -1,     0,  nullptr,         -1,    "",            false, false},
      {"level-max",          "mixed",   "max",      "",            -1,     0,  nullptr,         -1,    "",            false, false},
      {"level-supermax",     "mixed",   "supermax", "",            -1,     0,  nullptr,         -1,    "",            false, false},
      {"password",           "mixed",   "balanced", "",            -1,     0,  "pinned secret", -1,    "",            false, false},
      {"recovery",           "mixed",   "fast",     "",            -1,     5,  nullptr,         -1,    "",            false, false},
      {"filter-x86",         "code",    "fast",     "",            1,      0,  nullptr,         1,     "",            false, false},
      {"filter-x64",         "code",    "fast",     "",            2,      0,  nullptr,         2,     "",            false, false},
      {"filter-arm64",       "arm64",   "fast",     "",            4,      0,  nullptr,         4,     "",            false, false},
      {"filter-armt",        "armt",    "fast",     "",            5,      0,  nullptr,         5,     "",            false, false},
      {"filter-arm",         "arm",     "fast",     "",            6,      0,  nullptr,         6,     "",            false, false},
      {"filter-riscv",       "riscv",   "fast",     "",            11,     0,  nullptr,         11,    "",            false, false},
      {"filter-wav",         "wav",     "fast",     "",            7,      0,  nullptr,         7,     "",            false, false},
      {"filter-bmp",         "bmp",     "fast",     "",            8,      0,  nullptr,         8,     "",            false, false},
      {"filter-float",       "float",   "fast",     "",            9,      0,  nullptr,         9,     "",            false, false},
      {"filter-utf16",       "utf16",   "fast",     "",            10,     0,  nullptr,         10,    "",            false, false},
      {"filter-dotnet",      "dotnet",  "fast",     "",            -1,     0,  nullptr,         3,     "",            false, false},
      {"filter-xlsx",        "xlsx",    "fast",     "",            -1,     0,  nullptr,         12,    "",            false, false},
      {"filter-jpeg",        "jpeg",    "fast",     "",            -1,     0,  nullptr,         13,    "",            false, false},
      {"filter-x64unwind",   "x64pe",   "fast",     "",            -1,     0,  nullptr,         14,    "",            false, false},
      {"mathcodec-records",  "records", "max",      "mathcodec",   -1,     0,  nullptr,         -1,    "mathcodec",   false, true},
      {"mathcodec-image",    "bmp",     "max",      "mathcodec",   0,      0,  nullptr,         -1,    "mathcodec",   false, true},
      {"qelbin-f",           "code",    "fast",     "qelbin-f",    -1,     0,  nullptr,         -1,    "qelbin",      false, false},
      {"qelbin-b",           "code",    "balanced", "qelbin-b",    -1,     0,  nullptr,         -1,    "qelbin",      false, false},
      {"qelbin-m",           "code",    "max",      "qelbin-m",    -1,     0,  nullptr,         -1,    "qelbin",      false, false},
      {"remade-zip",         "zip",     "balanced", "",            -1,     0,  nullptr,         -1,    "",            true, false},
      {"remade-gz",          "gz",      "balanced", "",            -1,     0,  nullptr,         -1,    "",            true, false},
      {"remade-cab",         "cab",     "balanced", "",            -1,     0,  nullptr,         -1,    "",            true, false},
      {"remade-zstd",        "zstd",    "balanced", "",            -1,     0,  nullptr,         -1,    "",            true, false},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Entry i describes files[i], which is how Write's reader matches them. A missing folder gives
// empty inputs, not an error, and a failure during the walk keeps the files found up to then.
Inputs ReadInputs(const fs::path& folder, const Case& c) {
  const fs::path root = folder / "inputs" / c.inputs;
  std::vector<fs::path> paths;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file()) paths.push_back(it->path());
  // Directory iteration has no defined order, and the archive's bytes depend on the order of its
  // entries. Paths compare component by component, so a/b comes before a.txt, although as plain
  // strings they would sort the other way.
  std::sort(paths.begin(), paths.end());
  Inputs inputs;
  for (const fs::path& path : paths) {
    std::ifstream in(path, std::ios::binary);
    inputs.files.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Entry e;
    // The name starts with the case's input folder and uses forward slashes, as in mixed/sub/file,
    // wherever the pinned folder itself lies.
    e.name = (fs::path(c.inputs) / path.lexically_relative(root)).generic_string();
    e.size = inputs.files.back().size();
    // Made from the position, not read from the disk, because a checkout sets its own file times
    // and the archive must come out byte for byte the same. The third file gets 1700000002. The
    // mode is fixed for the same reason.
    e.mtime = 1700000000 + static_cast<int64_t>(inputs.entries.size());
    e.mode = 0644;
    inputs.entries.push_back(e);
  }
  return inputs;
}

// The archive is assigned only after every step has succeeded, so on failure the caller's vector
// keeps its old content. The error pointer must not be null, since a failed seal writes through
// it.
bool Write(const Case& c, const Inputs& inputs, std::vector<uint8_t>* archive, std::string* error) {
  Settings settings;
  settings.tier = FindTier(c.level);
  settings.codec = c.codec;
  settings.filter = c.filter;
  // Fixed numbers keep the result from resting on the cores and memory of the machine at hand.
  settings.resources.threads = 2;
  settings.resources.memory = 1ull << 30;
  std::vector<Entry> entries = inputs.entries;  // the compression fills in their classes
  MemoryReader reader(&inputs.files);
  MemoryArchive file;
  if (c.password) {
    // Compress writes to the sink, which passes its output on to file. Finish has to succeed
    // before file is used as a complete archive.
    EncryptingSink sealed(&file, c.password, 1000);
    if (!Compress(entries, reader, settings, sealed, nullptr, error)) return false;
    if (!sealed.Finish()) {
      *error = "cannot seal the archive";
      return false;
    }
  } else if (!Compress(entries, reader, settings, file, nullptr, error)) {
    return false;
  }
  // Comes last because the record is made over the finished archive; with a password that means
  // the encrypted bytes.
  if (c.recovery > 0 && !recovery::Append(file, c.recovery, error)) return false;
  *archive = file.bytes();
  return true;
}

// The checks run in the order filter, codec, recipes, and the first that fails gives the message.
// They ask only for presence: other filters, codecs or recipes in the archive are not refused.
std::string MissingContent(const Case& c, const ArchiveInfo& info) {
  if (c.stream_filter >= 0 &&
      std::none_of(info.streams.begin(), info.streams.end(),
                   [&](const StreamReport& s) { return s.filter == c.stream_filter; }))
    return "no stream with filter " + std::to_string(c.stream_filter);
  // A prefix is enough, so the qelbin asked for by three cases also accepts a reported name that
  // goes on after it, such as qelbin-m. A report without blocks fails.
  if (*c.block_codec && std::none_of(info.blocks.begin(), info.blocks.end(), [&](const BlockReport& b) {
        return b.codec.compare(0, std::string(c.block_codec).size(), c.block_codec) == 0;
      }))
    return std::string("no block of codec ") + c.block_codec;
  if (c.remade && info.recipes.empty()) return "no file rebuilt from parts";
  return "";
}

}  // namespace vorn::pinned
