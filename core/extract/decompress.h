// Extraction: one whole archive is read from a source and every entry handed to the caller's
// entry writer. Extracting to disk, testing, writing to standard output, benchmarking and the
// check after a conversion all come here with different writers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/filter_table.h"
#include "core/extract/stream_remake.h"
#include "core/io.h"
#include "core/model.h"

namespace vorn {

// The types that belong to an extraction (its block job is Decompress::Job). The operation
// itself is the function of the same name below.
struct Decompress {
  struct Job;
};

// Parses the archive, hands folders, then links and empty files, then the files of every
// stream (each followed by its duplicates) and the files rebuilt from parts to `writer`, and
// calls its Finish. A file is committed only once the bytes it came from passed their
// checksum. `resources.threads` below 2 decodes on the calling thread; `resources.memory` 0
// derives the budget from the free memory. `progress` grows by the raw bytes decoded and the duplicates written;
// `cancel` stops the work with "cancelled". `info` is filled only on success. On failure
// `error` holds the first failure's kind and message; files already committed stay committed.
// The kind is kWrite when the caller's writer refused, kStopped when `cancel` stopped it.
bool Decompress(ArchiveSource& source, const Resources& resources, EntryWriter& writer, ArchiveInfo* info,
                Failure* error, std::atomic<uint64_t>* progress, const std::atomic<bool>* cancel);
// The same for callers that need only the message.
bool Decompress(ArchiveSource& source, const Resources& resources, EntryWriter& writer, ArchiveInfo* info,
                std::string* error, std::atomic<uint64_t>* progress, const std::atomic<bool>* cancel);

struct Parsed;
// The number of files with bytes in each block of a parsed archive (an empty file counts in the
// block where it stands; a file across blocks counts in each).
std::vector<uint64_t> FilesPerBlock(const Parsed& parsed);

// What the writers keep for a file from its opening until it is committed (the stream
// writer's lists, the disk writer's output with its name and its place among the open
// outputs). A block decoded as a stream commits its files only once its end has passed the
// check, and a block of a million small files holds far more in these than in its bytes.
constexpr uint64_t kHeldPerFile = 320;
uint64_t HeldPerFile(const Entry& entry);  // kHeldPerFile + the name's length
// Per block, with each file counted together with its duplicates: what all the files it holds
// bytes of keep at once, and the most that one of them keeps.
struct BlockHeld {
  uint64_t all = 0;
  uint64_t one = 0;
};
std::vector<BlockHeld> HeldPerBlock(const Parsed& parsed);

// The same with the given filter and re-creation operations in place of those of this build.
bool DecompressWith(const FilterTable& filters, const StreamRemake& remake, ArchiveSource& source,
                    const Resources& resources, EntryWriter& writer, ArchiveInfo* info, Failure* error,
                    std::atomic<uint64_t>* progress, const std::atomic<bool>* cancel);
bool DecompressWith(const FilterTable& filters, const StreamRemake& remake, ArchiveSource& source,
                    const Resources& resources, EntryWriter& writer, ArchiveInfo* info, std::string* error,
                    std::atomic<uint64_t>* progress, const std::atomic<bool>* cancel);

}  // namespace vorn
