// The stream sample that the probes load once per stream, and the cheap tests they run on it:
// which machine-code filter pays, whether a stream is worth coding at all, and whether a text
// or code stream is made of records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/io.h"
#include "core/model.h"

namespace vorn {

// Loads the sample of a stream into `sample` unless it already holds one: the whole stream up
// to 4 MiB, else four 1 MiB pieces spread evenly from its start to its end. False with
// "cannot read " and the entry's name when a read fails.
bool LoadStreamSample(const StreamReport& stream, EntryReader& reader, const std::vector<Entry>& entries,
                      std::vector<uint8_t>* sample, std::string* error);

// Applies a machine-code filter (1 x86, 2 x64) in place to a copy of the data and returns its
// length; null when this build has no such filter, and PickFilter then has nothing to try.
using ProbeFilterFn = size_t (*)(uint8_t filter, uint8_t* data, size_t n);

// The machine-code filter (0 none, 1 x86, 2 x64) that saves at least 0.5 % of the sample's
// coded size; x64 must also beat x86 when x86 qualified.
uint8_t PickFilter(const std::vector<uint8_t>& sample, ProbeFilterFn apply);

// True when the stream should be stored: a sample of at least 64 KiB with a nearly flat byte
// distribution that the probe codec shrinks by less than 0.5 %. A sample of 1 MiB or more that
// is flat in every 64 KiB and whose glance (the 32 KiB heads of its quarters) does not shrink
// at all is taken as it is, without coding it whole.
// Of a sample above 512 KiB, the probe codec codes 16 pieces of 32 KiB spread evenly over it.
// The probe codec codes 128 KiB at a time, the groups on up to `threads` threads; the answer
// does not depend on `threads`.
bool LooksIncompressible(const std::vector<uint8_t>& sample, int threads);

// True when the probe codec shrinks the sample to at most `percent` per cent; false at once
// (below 100 per cent) for a sample that is flat throughout and whose glance does not shrink.
// Of a sample above 512 KiB, the probe codec codes 16 pieces of 32 KiB spread evenly over it,
// 128 KiB at a time, the groups on up to `threads` threads.
bool ProbeSaves(const std::vector<uint8_t>& sample, int percent, int threads);

// The pieces of n bytes that the store decisions code: up to 16 of 32 KiB spread evenly over
// them, joined; all of the bytes when they are fewer.
std::vector<uint8_t> ProbePieces(const uint8_t* data, size_t n);

// The size `codec` codes n bytes to, estimated from their probe pieces (`pieces`, made by
// ProbePieces and perhaps filtered since) coded as one block, scaled to n; n when the codec
// fails.
uint64_t EstimatedCodedSize(const Codec& codec, const std::vector<uint8_t>& pieces, size_t n);

// Whether data fed piece by piece is degenerate: runs of one byte, or a short pattern over and
// over, so that nearly every byte is the one that last followed the same three bytes. Such data
// codes to almost nothing under any codec, and the context-mixing codecs would spend as long on
// it as on anything else.
class DegenerateTest {
 public:
  // `total`: the bytes that will be added, in any number of pieces.
  explicit DegenerateTest(uint64_t total);
  void Add(const uint8_t* data, size_t n);
  // True when something was added and at most one byte in 16384 of the total did not follow
  // from its context.
  bool Holds() const { return !failed_ && added_; }

 private:
  std::vector<uint8_t> next_ = std::vector<uint8_t>(size_t{1} << 16);
  uint32_t context_ = 0;
  const uint64_t allowed_;
  uint64_t misses_ = 0;
  bool added_ = false, failed_ = false;
};

// True when the lines of the data look like records: rows with the same count of a delimiter,
// of one or two lengths, or with the same leading tag. `starts` are the offsets at which further
// files begin; `tags_only` limits the test to leading tags.
bool LooksLikeRecords(const uint8_t* data, size_t len, const std::vector<uint64_t>& starts, bool tags_only);

}  // namespace vorn
