// fuzz_seeds DIR PINNED: writes the seed corpora of the fuzz targets into DIR/archive, DIR/decoder,
// DIR/decrypt, DIR/filter, DIR/recovery and DIR/record: small archives of every level and codec and
// of every streaming filter, one block of every codec (the mathcodec's of records, of an image, of
// a chain of length-prefixed records, of a delimited table, of a table whose number columns are
// printed binary64 values, of a meter log and of a grid of samples as an image2 region),
// encrypted archives (password "fuzz"), the filtered form of a sample for every filter, archives
// with a recovery record, and the records of zstd frames libzstd writes at several levels, of a
// cabinet's MSZIP folder and of deflate streams (zlib settings and the re-creation engine's
// difference data). Samples come from the committed known-answer inputs in PINNED (tests/pinned),
// whose archives are seeds of the archive target too. The tables codec takes only real header
// tables: the archive seeds hold its
// blocks.
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "core/codec.h"
#include "core/crypto/encrypting_sink.h"
#include "core/filter_table.h"
#include "core/memory_io.h"
#include "core/recovery/recovery_record.h"
#include "filters/deflate/find_deflate.h"
#include "filters/deflate/find_rebuild.h"
#include "filters/deflate/preflate.h"
#include "filters/deflate/records.h"
#include "filters/deflate/zlib_match.h"
#include "mathcodec/engine/mathcodec.h"
#include "mathcodec/regions/image2.h"
#include "tests/support/mathcodec/float_print_cells.h"
#include "tests/support/pinned_archives.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using vorn::testdata::Random;
using vorn::testdata::Words;

namespace {

void Put(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Writes a small archive of three files at a level or with one codec into `sink`.
bool Write(const char* level, const std::string& codec, vorn::ArchiveSink& sink) {
  const std::vector<std::vector<uint8_t>> files = {Words(6000, 1), Random(500, 2), std::vector<uint8_t>(900, 0)};
  std::vector<vorn::Entry> entries;
  for (size_t i = 0; i < files.size(); ++i) {
    vorn::Entry e;
    e.name = "dir/f" + std::to_string(i);
    e.size = files[i].size();
    e.mtime = 1700000000;
    entries.push_back(e);
  }
  vorn::MemoryReader reader(&files);
  vorn::Settings settings;
  settings.tier = vorn::FindTier(level);
  settings.codec = codec;
  std::string error;
  if (vorn::Compress(entries, reader, settings, sink, nullptr, &error)) return true;
  std::fprintf(stderr, "%s %s: %s\n", level, codec.c_str(), error.c_str());
  return false;
}

std::vector<uint8_t> Archive(const char* level, const std::string& codec) {
  vorn::MemoryArchive archive;
  return Write(level, codec, archive) ? archive.bytes() : std::vector<uint8_t>{};
}

// The inputs of a known-answer case.
vorn::pinned::Inputs Inputs(const fs::path& pinned, const char* folder) {
  vorn::pinned::Case c{};
  c.inputs = folder;
  return vorn::pinned::ReadInputs(pinned, c);
}

std::vector<uint8_t> First(const fs::path& pinned, const char* folder) {
  vorn::pinned::Inputs inputs = Inputs(pinned, folder);
  if (inputs.files.empty()) {
    std::fprintf(stderr, "fuzz_seeds: no input in %s/inputs/%s\n", pinned.c_str(), folder);
    std::exit(1);
  }
  return inputs.files[0];
}

// Length-prefixed records of a single-precision reading, a text that prints it ("t=203.5 C")
// and a place name: the mathcodec codes them as a tuple region with a template and a float
// field predicted from the text.
std::vector<uint8_t> Readings(size_t rows) {
  static const char* places[] = {"Oslo", "Lima", "Quito", "Accra", "Hanoi"};
  std::vector<uint8_t> out;
  for (size_t i = 0; i < rows; ++i) {
    const int tenths = 2000 + static_cast<int>(3 * i % 5000 + i * i % 3);
    const float reading = static_cast<float>(tenths) / 10.0f;
    std::vector<uint8_t> body(4);
    std::memcpy(body.data(), &reading, 4);
    for (const std::string& text : {"t=" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " C",
                                    std::string(places[i * 7 % 5])}) {
      body.push_back(static_cast<uint8_t>(text.size()));
      body.insert(body.end(), text.begin(), text.end());
    }
    out.push_back(static_cast<uint8_t>(body.size()));
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// A delimited table with a header: ids, quoted names that hold the delimiter, a doubled quote
// and a line feed, prices, empty cells and words: the mathcodec codes it as a table region.
std::vector<uint8_t> Sheet(size_t rows) {
  static const char* words[] = {"tools", "garden", "kitchen", "books", "toys"};
  std::string s = "id,name,price,qty,category\n";
  uint32_t x = 777;
  for (size_t i = 0; i < rows; ++i) {
    x = x * 1103515245u + 12345u;
    s += std::to_string(5000 + i) + ",";
    s += i % 9 == 0 ? "\"crate, \"\"big\"\"\nlot " + std::to_string(i % 6) + "\"" : "item " + std::to_string(x % 60);
    s += "," + std::to_string((x >> 8) % 500) + "." + std::to_string(10 + (x >> 4) % 90) + ",";
    s += (i % 6 ? std::to_string(1 + (x >> 20) % 9) : "") + "," + words[(x >> 12) % 5] + "\n";
  }
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A meter log: business dates, a counter that steps by hundreds, then tens, a price in quarters,
// the previous line's price and a running total: the mathcodec codes it as a text region whose
// number columns take the class planner's stages (weekdays, quantum levels, ticks, expressions).
std::vector<uint8_t> Meter(size_t rows) {
  std::string s;
  uint32_t x = 4242;
  long long counter = 0, total = 0;
  int quarters = 400, day = -1;
  for (size_t i = 0; i < rows; ++i) {
    x = x * 1103515245u + 12345u;
    day += i % 5 == 0 && i > 0 ? 3 : 1;
    const int prev = quarters;
    quarters += static_cast<int>((x >> 10) % 9) - 4;
    counter += (i / 64 % 2 ? 10 : 100) * static_cast<long long>(1 + (x >> 16) % 5);
    total += quarters;
    const time_t when = 1704067200 + static_cast<time_t>(day) * 86400;  // from Monday 2024-01-01
    struct tm date;
    gmtime_r(&when, &date);
    char line[160];
    std::snprintf(line, sizeof line, "%04d-%02d-%02d meter=%lld price=%.2f prev=%.2f total=%lld\n", 1900 + date.tm_year,
                  1 + date.tm_mon, date.tm_mday, counter, quarters / 4.0, prev / 4.0, total);
    s += line;
  }
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A 16-bit grid of 61 samples to a row, a slope with noise and a flat patch, coded as one image2
// region (median predictor, four activity buckets with biases, run mode): the planner proposes
// image2 only for far larger grids, so the region is handed to the encoder directly.
std::vector<uint8_t> Grid(size_t rows) {
  std::vector<uint8_t> out;
  uint32_t x = 99;
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < 61; ++c) {
      x = x * 1103515245u + 12345u;
      const uint32_t v = c > 40 && r > 10 ? 500 : static_cast<uint32_t>(900 + 25 * r + 9 * c + (x >> 16) % 7);
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  out.push_back(0x5A);  // a tail byte
  return out;
}

m2::Prog GridProgram(const unsigned char*, uint64_t n) {
  auto f = std::make_shared<m2::FI2>();
  f->width = 61;
  f->sample_bytes = 2;
  f->predictor = 4;
  f->flags = 3;
  f->edges.assign({0, 8, 40});
  f->biases.assign({0, 1, -2, 0});
  m2::Region r;
  r.length = n;
  r.kind = 3;
  r.params = f;
  m2::Prog prog;
  prog.push_back(r);
  return prog;
}

// Appends the low `bytes` bytes of `value`, lowest first.
void PutLittle(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A record target seed: the content's length, the content, the expected length, the record.
std::vector<uint8_t> RecordSeed(const std::vector<uint8_t>& content, uint64_t length, const std::vector<uint8_t>& record) {
  std::vector<uint8_t> seed;
  seed.reserve(6 + content.size() + record.size());
  PutLittle(&seed, content.size(), 3);
  seed.insert(seed.end(), content.begin(), content.end());
  PutLittle(&seed, length, 3);
  seed.insert(seed.end(), record.begin(), record.end());
  return seed;
}

// A filter target seed: the id, the original size (whole-file) or piece length (streaming), the
// filtered bytes.
std::vector<uint8_t> FilterSeed(uint8_t id, uint64_t number, const std::vector<uint8_t>& filtered) {
  std::vector<uint8_t> seed;
  seed.reserve(4 + filtered.size());
  seed.push_back(id);
  PutLittle(&seed, number, 3);
  seed.insert(seed.end(), filtered.begin(), filtered.end());
  return seed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR PINNED\n");
    return 1;
  }
  const fs::path root = argv[1];
  const fs::path pinned = argv[2];
  const char* codecs[] = {"store",     "zstd-3",      "lzma-1",   "bsc-e0",   "bsc-e1",  "bsc-e2",
                          "qelcm-bal", "qelcm-max",   "qelcm-super", "qelbin-f", "qelbin-b", "qelbin-m"};
  for (const char* level : {"fast", "balanced", "max", "supermax"}) Put(root / "archive", level, Archive(level, ""));
  for (const char* codec : codecs) Put(root / "archive", codec, Archive("balanced", codec));
  for (const fs::directory_entry& e : fs::directory_iterator(pinned))
    if (e.path().extension() == ".qel" && e.path().stem() != "password")
      Put(root / "archive", e.path().stem().string(), vorn::testdata::ReadFile(e.path().string()));

  const std::vector<uint8_t> raw = Words(3000, 5);
  for (const char* name : codecs) {
    std::unique_ptr<vorn::Codec> codec = vorn::MakeCodec(name);
    if (!codec) continue;
    std::vector<uint8_t> block = {codec->Id(), static_cast<uint8_t>(raw.size()), static_cast<uint8_t>(raw.size() >> 8), 0};
    if (codec->Encode(raw.data(), raw.size(), vorn::BlockHint{}, &block)) Put(root / "decoder", name, block);
  }
  const std::string trades = mctest::trade_log(700, 40);  // a table of float-print columns
  for (const char* folder : {"records", "bmp", "tuples", "table", "float-print-table", "meter", "image2"}) {
    const std::string kind = folder;
    const std::vector<uint8_t> structured =
        kind == "tuples"              ? Readings(1200)
        : kind == "table"             ? Sheet(700)
        : kind == "float-print-table" ? std::vector<uint8_t>(trades.begin(), trades.end())
        : kind == "meter"             ? Meter(1500)
        : kind == "image2"            ? Grid(40)
                                      : First(pinned, folder);
    if (kind == "image2") m2::set_discover(GridProgram);
    std::unique_ptr<vorn::Codec> codec = vorn::MakeCodec("mathcodec");
    std::vector<uint8_t> block = {codec->Id(), static_cast<uint8_t>(structured.size()),
                                  static_cast<uint8_t>(structured.size() >> 8), static_cast<uint8_t>(structured.size() >> 16)};
    if (codec->Encode(structured.data(), structured.size(), vorn::BlockHint{}, &block))
      Put(root / "decoder", std::string("mathcodec-") + folder, block);
    m2::set_discover(nullptr);
  }

  // Every filter's forward form of a sample it is made for.
  const struct {
    uint8_t id;
    const char* folder;
  } samples[] = {{1, "code"}, {2, "code"},  {3, "dotnet"}, {4, "arm64"}, {5, "armt"},  {6, "arm"},  {7, "wav"},
                 {8, "bmp"},  {9, "float"}, {10, "utf16"}, {11, "riscv"}, {12, "xlsx"}, {13, "jpeg"}, {14, "x64pe"}};
  for (const auto& sample : samples) {
    const vorn::FilterRow* row = vorn::BuiltFilters().Find(sample.id);
    if (!row) continue;
    std::vector<uint8_t> data = First(pinned, sample.folder);
    const uint64_t size = data.size();
    const std::string name = std::string("filter-") + sample.folder + "-" + std::to_string(sample.id);
    if (row->streaming) {
      row->pass(true)->Process(data.data(), data.size(), true);
      Put(root / "filter", name, FilterSeed(sample.id, 1000, data));
    } else if (row->forward(&data)) {
      Put(root / "filter", name, FilterSeed(sample.id, size, data));
    }
  }

  for (const char* level : {"fast", "balanced"}) {
    vorn::MemoryArchive file;
    vorn::EncryptingSink sealed(&file, "fuzz", 1);
    if (!Write(level, "", sealed) || !sealed.Finish()) continue;
    Put(root / "decrypt", level, file.bytes());
  }

  for (int percent : {1, 10}) {
    vorn::MemoryArchive file(Archive("fast", ""));
    std::string error;
    if (vorn::recovery::Append(file, percent, &error)) Put(root / "recovery", "rr" + std::to_string(percent), file.bytes());
  }

  std::vector<uint8_t> content = vorn::testdata::Skewed(15000, 3);
  const std::vector<uint8_t> words = Words(3000, 6);
  content.insert(content.end(), words.begin(), words.end());
  for (int level : {1, 5, 19}) {
    std::vector<uint8_t> frame(ZSTD_compressBound(content.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), level));
    std::vector<vorn::DeflateStream> found;
    if (!vorn::FindRebuildStreams(frame.data(), frame.size(), 1024, &found, nullptr)) continue;
    const vorn::DeflateStream& s = found[0];
    std::vector<uint8_t> seed = {static_cast<uint8_t>(s.data.size()), static_cast<uint8_t>(s.data.size() >> 8),
                                 static_cast<uint8_t>(s.data.size() >> 16)};
    seed.insert(seed.end(), s.data.begin(), s.data.end());
    seed.insert(seed.end(), {static_cast<uint8_t>(s.length), static_cast<uint8_t>(s.length >> 8),
                             static_cast<uint8_t>(s.length >> 16)});
    seed.insert(seed.end(), s.record.begin(), s.record.end());
    Put(root / "record", "zstd" + std::to_string(level), seed);
  }

  // The MSZIP record of a cabinet's folder.
  const std::vector<uint8_t> cab = First(pinned, "cab");
  std::vector<vorn::DeflateStream> folders;
  if (vorn::FindRebuildStreams(cab.data(), cab.size(), 1024, &folders, nullptr))
    Put(root / "record", "mszip", RecordSeed(folders[0].data, folders[0].length, folders[0].record));

  // Deflate records of the zip members: by zlib settings, and by the engine's difference data.
  const vorn::pinned::Inputs zips = Inputs(pinned, "zip");
  for (size_t z = 0; z < zips.files.size(); ++z) {
    const std::vector<uint8_t>& zip = zips.files[z];
    std::vector<vorn::DeflateStream> streams;
    if (!vorn::FindDeflateStreams(zip.data(), zip.size(), 1024, &streams, false, nullptr)) continue;
    const vorn::DeflateStream& s = streams[0];
    const uint8_t* packed = zip.data() + s.offset;
    vorn::DeflateParams params;
    if (vorn::MatchParams(s.data.data(), s.data.size(), packed, s.length, false, vorn::DeflateParams{}, &params, 15)) {
      Put(root / "record", "deflate-zlib-" + std::to_string(z), RecordSeed(s.data, s.length, vorn::DeflateRebuildRecord(&params, {}, nullptr, 0)));
      continue;
    }
    std::vector<uint8_t> diff;
    if (vorn::PreflateSplit(packed, s.length, s.data, &diff))
      Put(root / "record", "deflate-engine-" + std::to_string(z), RecordSeed(s.data, s.length, vorn::DeflateRebuildRecord(nullptr, diff, nullptr, 0)));
  }
  return 0;
}
