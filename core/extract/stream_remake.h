// The re-creation operations extraction calls to remake the compressed streams of a file that
// was stored as parts. A member left null is a re-creation this build does not have: a file
// that needs it fails with "cannot make <name> again from its parts".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/model.h"

namespace vorn {

struct StreamRemake {
  // Re-creates a stream from its record and decompressed content (by-record segments).
  bool (*rebuild)(const std::vector<uint8_t>& content, const uint8_t* record, size_t record_size,
                  uint64_t expected, std::vector<uint8_t>* out, const std::atomic<bool>* cancel) = nullptr;
  // Re-creates a deflate stream from its content and preflate difference record.
  bool (*preflate)(const std::vector<uint8_t>& content, const uint8_t* record, size_t record_size,
                   std::vector<uint8_t>* out) = nullptr;
  // Deflates the content with zlib and the given parameters, handing each produced piece to
  // the consumer; a consumer that returns false stops it.
  bool (*redeflate)(const uint8_t* content, size_t n, const DeflateParams& params,
                    const std::function<bool(const uint8_t*, size_t)>& consumer) = nullptr;
};

// The re-creation operations of this build: those the re-creation code linked into the program
// registered, all null when none is.
const StreamRemake& BuiltStreamRemake();

// The re-creation code registers its operations from a static object in the file that holds
// the link anchor of its library (see AVELOR_LINK_ANCHOR in core/codec.h), so that every
// program that links it can extract what it remakes:
//
//   const StreamRemakeRegistration kRemake({.rebuild = RebuildStream, ...});
struct StreamRemakeRegistration {
  explicit StreamRemakeRegistration(const StreamRemake& remake);
};

}  // namespace vorn
