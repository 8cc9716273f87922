// The .qel container: its fixed values and the writers of its pieces.
//
// An archive is, front to back: the header (7 header bytes, the three header tables, their
// CRC-32C; or the packed form of the same), the block records, the end byte 0xFF, the end
// record (a coded copy of the plain header plus the block table) and the 16-byte trailer.
// The compression driver decides between the plain and the packed forms and writes the
// pieces into its sink; the functions here build their bytes. Each writer refuses, with a
// message, anything that the archive reader would refuse, so a written archive always opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/model.h"

namespace vorn {

extern const char kArchiveMagic[4];  // "VORN", the first bytes of every archive
extern const char kIndexMagic[4];    // "VORT", the last bytes of the trailer

constexpr uint8_t kFormatVersion = 1;
constexpr uint8_t kPackedTablesFlag = 2;     // header flags: the tables are packed
constexpr uint8_t kExplicitCodecTier = 255;  // tier byte of an archive made with an explicit codec
constexpr uint8_t kEndByte = 0xFF;           // stands where the next block record's codec byte would
constexpr size_t kHeaderBytes = 7;           // magic, version, flags, tier
constexpr size_t kTrailerSize = 16;          // end-record offset (U64), end-record CRC (U32), "VORT"
constexpr size_t kPaddedVarintSize = 9;      // the fixed-length LEB128 form of a patchable size
constexpr uint64_t kLimitedBlockMax = 1ull << 30;  // largest raw block of a codec with a block limit
constexpr uint64_t kMaxTablesLength = 4ull << 30;  // largest decoded header tables or end-record content

// Appends v as a nine-byte LEB128: eight bytes of seven bits with bit 7 set, then bits 56 to
// 63. For values below 2^63 it reads as any other LEB128 (bit 63 would stand where the
// ninth byte's continuation bit is read), and it can be overwritten in place.
void PutPaddedVarint(std::vector<uint8_t>* out, uint64_t v);

// The plain header: "VORN", version 1, flags 0, the tier byte (255 when settings.codec is
// not empty, else the position of `preset` in Tiers()), the entries, recipes and streams
// tables, and the CRC-32C of all of it. False with a message when the tables break a rule
// that the reader enforces (the message is the reader's, prefixed "cannot write the tables: ").
bool WriteHeaderTables(std::vector<uint8_t>* out, const Settings& settings, const Tier* preset,
                       const std::vector<Entry>& entries, const std::vector<Recipe>& recipes,
                       const std::vector<StreamReport>& streams, std::string* error);

// Builds the packed form of a plain header from the coded tables `payload` (the plain
// header's bytes between the 7 header bytes and the CRC, coded by the codec of id `codec`):
// the 7 header bytes with flags 2, the codec byte, LEB128 raw length, LEB128 payload length,
// the payload and the CRC-32C of all of that. `plain` is changed to the copy that the end
// record carries: its flags byte becomes 2 and its CRC field the packed form's CRC.
// False (and nothing changed) when no decoder exists for `codec`, or when the lengths are
// outside what a reader accepts.
bool PackHeader(std::vector<uint8_t>* plain, uint8_t codec, const std::vector<uint8_t>& payload,
                std::vector<uint8_t>* packed, std::string* error);

// Appends the head of one block record: codec byte, LEB128 stream index, LEB128 raw size,
// the packed size (LEB128, or the nine-byte padded form when `padded`), and the U32 CRC-32C
// of the raw bytes. The packed bytes follow the head in the archive. With `padded` the
// packed size occupies the 9 bytes before the CRC, and the CRC is always the head's last 4
// bytes, so both can be patched after the packed bytes are written.
// False when `codec` has no decoder or is the tables codec (10), or when the raw size is
// above 1 GiB for a codec with a block limit, or a padded packed size not below 2^63.
bool PutBlockHead(std::vector<uint8_t>* out, uint8_t codec, uint64_t stream, uint64_t raw_size,
                  uint64_t packed_size, uint32_t crc, bool padded, std::string* error);

// The end record's content before coding: `plain_header` (the plain header as it stands
// after the header was written, flags 2 and the packed CRC when the front is packed), the
// LEB128 block count, and per block: codec byte, LEB128 stream, raw size and packed size,
// U32 CRC and LEB128 position of the packed bytes. Fields come from `blocks` (`codec_id`,
// `stream`, `raw_size`, `packed_size`, `crc`, `position`), in block order.
// False when the blocks break a rule of the reader: against the streams of the header
// (stream order, sizes adding up to each stream) and in their positions (ascending, not
// overlapping).
bool BuildEndContent(const std::vector<uint8_t>& plain_header, const std::vector<BlockReport>& blocks,
                     std::vector<uint8_t>* content, std::string* error);

// Appends the end record and the trailer: the method byte (0 when `data` is the content
// itself, else the id of the codec that coded it), LEB128 `content_length`, `data`, then the
// trailer: `end_offset` (the archive position of the method byte, just after the end byte)
// as U64, the CRC-32C of the end record as U32, and "VORT".
// False when the method has no decoder, when method 0 is given data of another length, or
// when the content length is beyond what a reader accepts for an end record of this size.
bool BuildEndRecord(uint8_t method, uint64_t content_length, const std::vector<uint8_t>& data,
                    uint64_t end_offset, std::vector<uint8_t>* out, std::string* error);

}  // namespace vorn
