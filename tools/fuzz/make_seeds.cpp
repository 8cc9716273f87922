// fuzz_seeds DIR: writes the seed corpora of the fuzz targets into DIR/archive, DIR/decoder,
// DIR/decrypt, DIR/recovery and DIR/record: small archives of every level and codec, one block of
// every codec, encrypted archives (password "fuzz"), archives with a recovery record, and the
// zstd records of frames libzstd writes at several levels. The tables codec takes only real
// header tables: the archive seeds hold its blocks.
#include <zstd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "core/codec.h"
#include "core/crypto/encrypting_sink.h"
#include "core/memory_io.h"
#include "core/recovery/recovery_record.h"
#include "filters/deflate/find_rebuild.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 1;
  }
  const fs::path root = argv[1];
  const char* codecs[] = {"store", "zstd-3", "lzma-1", "bsc-e0", "bsc-e1", "bsc-e2", "qelcm-bal", "qelcm-max1", "qelbin-f"};
  for (const char* level : {"fast", "balanced", "max"}) Put(root / "archive", level, Archive(level, ""));
  for (const char* codec : codecs) Put(root / "archive", codec, Archive("balanced", codec));

  const std::vector<uint8_t> raw = Words(3000, 5);
  for (const char* name : codecs) {
    std::unique_ptr<vorn::Codec> codec = vorn::MakeCodec(name);
    if (!codec) continue;
    std::vector<uint8_t> block = {codec->Id(), static_cast<uint8_t>(raw.size()), static_cast<uint8_t>(raw.size() >> 8), 0};
    if (codec->Encode(raw.data(), raw.size(), vorn::BlockHint{}, &block)) Put(root / "decoder", name, block);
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

  std::vector<uint8_t> content = vorn::testdata::Skewed(150000, 3);
  const std::vector<uint8_t> words = Words(20000, 6);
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
  return 0;
}
