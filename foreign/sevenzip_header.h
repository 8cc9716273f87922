// The structure of a 7-Zip archive as its header describes it: packed streams, folders with
// their coders and bind pairs, substreams and files, parsed with every count and size checked
// against the bytes that hold them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::sevenzip {

constexpr uint64_t kIdCopy = 0x00, kIdLzma = 0x030101, kIdLzma2 = 0x21, kIdPpmd = 0x030401, kIdBcj = 0x03030103,
                   kIdBcj2 = 0x0303011B, kIdPpc = 0x03030205, kIdIa64 = 0x03030401, kIdArm = 0x03030501,
                   kIdArmThumb = 0x03030701, kIdSparc = 0x03030805, kIdArm64 = 0x0A, kIdDelta = 0x03,
                   kIdDeflate = 0x040108, kIdBzip2 = 0x040202, kIdAes = 0x06F10701, kIdOtherCipher1 = 0x06F10101,
                   kIdOtherCipher2 = 0x06F10303;

struct Coder {
  uint64_t id = 0;
  uint32_t in_streams = 1, out_streams = 1;
  std::vector<uint8_t> props;
};

struct BindPair {
  uint32_t in = 0, out = 0;  // the input stream takes its data from the output stream
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<BindPair> binds;
  std::vector<uint32_t> packed;        // the input streams read from the archive, in archive order
  std::vector<uint64_t> unpack_sizes;  // one per output stream
  uint64_t first_pack = 0;             // index of its first packed stream in the archive's list
  std::optional<uint32_t> crc;
  uint32_t in_total = 0, out_total = 0;

  // The output stream no bind pair takes: the folder's result.
  uint32_t MainOutput() const;
  uint64_t UnpackSize() const { return unpack_sizes.empty() ? 0 : unpack_sizes[MainOutput()]; }
};

// The streams of one header section: packed streams, folders and their substreams.
struct Streams {
  uint64_t pack_pos = 0;  // offset of the first packed stream after the signature header
  std::vector<uint64_t> pack_sizes;
  std::vector<uint64_t> pack_offsets;  // absolute file offsets, filled by the parser
  std::vector<Folder> folders;
  std::vector<uint32_t> substreams;  // per folder
  std::vector<uint64_t> sub_sizes;   // all substreams, folder by folder
  std::vector<std::optional<uint32_t>> sub_crcs;
};

struct File {
  std::string name;  // UTF-8
  bool has_stream = true, directory = false, anti = false;
  std::optional<uint64_t> mtime;  // FILETIME (100 ns since 1601)
  std::optional<uint32_t> attributes;
  uint64_t size = 0;
  std::optional<uint32_t> crc;
  int folder = -1;       // the folder holding its data
  uint64_t offset = 0;   // where its data starts in the folder's output
};

struct Archive {
  Streams streams;
  std::vector<File> files;
};

// Reads a header section; false with a reason on any inconsistency.
class HeaderParser {
 public:
  HeaderParser(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  // A header (its leading id already read): archive properties, main streams, files.
  bool ParseHeader(Archive* out);
  // Streams information, as it follows the encoded-header id.
  bool ParseStreams(Streams* out);
  bool ReadByte(uint8_t* b);
  const std::string& error() const { return error_; }

 private:
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  bool Number(uint64_t* v);
  bool Count(uint64_t* v, uint64_t per_item_bytes_at_least = 1);
  bool Skip(uint64_t n);
  bool Bits(size_t count, std::vector<bool>* bits);
  bool Digests(size_t count, std::vector<std::optional<uint32_t>>* out);
  bool PackInfo(Streams* s);
  bool UnpackInfo(Streams* s);
  bool ParseFolder(Folder* f);
  bool SubStreamsInfo(Streams* s);
  bool FilesInfo(Archive* a);
  size_t Left() const { return static_cast<size_t>(end_ - p_); }

  const uint8_t* p_;
  const uint8_t* end_;
  std::string error_;
};

// Finishes the streams: pack offsets (checked against the size of the archive, which starts at
// `base` in its file) and, when no substream information was given, one substream per folder.
bool PlaceStreams(Streams* s, uint64_t base, uint64_t file_size, std::string* error);
// Maps the files with data onto the substreams of the folders.
bool PlaceFiles(Archive* a, std::string* error);

}  // namespace vorn::sevenzip
