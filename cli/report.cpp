/*
 * Turns an ArchiveInfo into the text the commands print. FormatInfo first walks the entries to
 * count them, then adds up packed sizes per stream from the blocks, and writes summary, stream and
 * block lines in that order through Append. It returns the text instead of printing it, so
 * PrintInfo is only a thin step on top and the wording can be compared as a string.
 */
#include "cli/report.h"

#include <cstdarg>
#include <cstdio>

#include "core/filter_table.h"

namespace vorn::cli {
namespace {

// The names reports give code kinds. The code-kind detection is not part of this build; this
// table gives way to its own when it comes.
const char* CodeKindLabel(uint8_t kind) {
  // The kind is the index into this table, so the order matters: 2 gives "x64". A kind past the
  // end gives "?".
  static const char* const kNames[] = {"unknown", "x86", "x64", ".NET", "ARM64", "ARM-Thumb", "ARM", "RISC-V", "other"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf returns the length the whole text would have had, so a longer one is cut to the 1023
// characters that fit in line. A negative result appends nothing.
void Append(std::string* out, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) out->append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

const char* Plural(uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace

std::string ShortCodecName(const std::string& codec) {
  // rfind with position 0 matches only at the start, and the dash is part of the match, so a plain
  // "bsc" stays as it is.
  return codec.rfind("bsc-", 0) == 0 ? "b-" + codec.substr(4) : codec;
}

std::string Sealed(bool encrypted) { return encrypted ? std::string(", ") + "encrypted" + " (AES-256)" : ""; }

std::string FormatInfo(const ArchiveInfo& report, bool blocks) {
  size_t files = 0, folders = 0, links = 0, duplicates = 0, part_duplicates = 0;
  uint64_t duplicate_bytes = 0, part_bytes = 0;
  for (const Entry& e : report.entries) {
    // Parts are kept out of the file, folder, link and duplicate counts; their sizes and
    // duplicates show only in the rebuilt line.
    if (e.part) {
      part_bytes += e.size;
      if (e.IsDuplicate()) ++part_duplicates;
      continue;
    }
    if (e.directory)
      ++folders;
    else if (e.IsLink())
      ++links;
    else
      ++files;
    // A duplicate is counted here on top of its count as a file above.
    if (e.IsDuplicate()) {
      ++duplicates;
      duplicate_bytes += e.size;
    }
  }
  std::string out;
  std::string link_words;
  if (links > 0) link_words = ", " + std::to_string(links) + (links == 1 ? " link" : " links");
  Append(&out, "  %zu file%s, %zu folder%s%s, %llu bytes, %zu stream%s, tier %s\n", files, Plural(files),
         folders, Plural(folders), link_words.c_str(), static_cast<unsigned long long>(report.input_bytes),
         report.streams.size(), Plural(report.streams.size()), report.level.c_str());
  if (duplicates > 0)
    Append(&out, "  %zu duplicate%s (%llu bytes) stored as references\n", duplicates, Plural(duplicates),
           static_cast<unsigned long long>(duplicate_bytes));
  if (!report.recipes.empty()) {
    size_t streams = 0;
    bool compressed = false;
    for (const Recipe& r : report.recipes)
      for (const RecipeSegment& s : r.segments) {
        // Counts only the segments that are streams, over all recipes, while a single by_record
        // segment sets the word for the whole line.
        streams += s.stream ? 1 : 0;
        compressed = compressed || s.by_record;
      }
    Append(&out, "  %zu file%s rebuilt from %zu %s stream%s (%llu bytes as parts, %zu of them duplicates)\n",
           report.recipes.size(), Plural(report.recipes.size()), streams, compressed ? "compressed" : "deflate",
           Plural(streams), static_cast<unsigned long long>(part_bytes), part_duplicates);
  }
  std::vector<uint64_t> packed(report.streams.size(), 0);
  // A stream's packed size is the sum over its blocks; a block that names a stream outside the
  // table is left out.
  for (const BlockReport& b : report.blocks)
    if (b.stream < packed.size()) packed[b.stream] += b.packed_size;
  for (size_t i = 0; i < report.streams.size(); ++i) {
    const StreamReport& s = report.streams[i];
    std::string filter = s.filter != 0 ? std::string(" + ") + FilterName(s.filter) : "";
    // The singular gets a space in place of the "s" so that the columns after it stay aligned.
    Append(&out, "  stream %3zu %-10s %6zu file%s %12llu -> %12llu  %s%s", i, FileClassName(s.file_class),
           s.files.size(), s.files.size() == 1 ? " " : "s", static_cast<unsigned long long>(s.raw_size),
           static_cast<unsigned long long>(packed[i]), ShortCodecName(s.codec).c_str(), filter.c_str());
    if (s.file_class == kClassExecutable && s.kind != 0) Append(&out, "  [%s]", CodeKindLabel(s.kind));
    if (s.long_range) {
      // The window in KiB is 256 doubled s.window times: 0 gives 256 KiB, 2 gives 1024 and so
      // prints as 1 MiB. The mask keeps the shift below the width of the type.
      uint64_t window = 256ull << (s.window & 31);
      if (window < 1024)
        Append(&out, "  [long range, %llu KiB window]", static_cast<unsigned long long>(window));
      else
        Append(&out, "  [long range, %llu MiB window]", static_cast<unsigned long long>(window / 1024));
    }
    out += '\n';
  }
  if (blocks) {
    for (size_t j = 0; j < report.blocks.size(); ++j) {
      const BlockReport& b = report.blocks[j];
      // A block with no packed bytes shows a ratio of 0 instead of dividing by zero.
      double ratio = b.packed_size ? static_cast<double>(b.raw_size) / static_cast<double>(b.packed_size) : 0.0;
      Append(&out, "    block %3zu stream %3zu @%11zu %11zu -> %11zu  x%7.3f  %-13s", j,
             static_cast<size_t>(b.stream), static_cast<size_t>(b.offset), static_cast<size_t>(b.raw_size),
             static_cast<size_t>(b.packed_size), ratio, ShortCodecName(b.codec).c_str());
      if (b.seconds > 0) Append(&out, "  %7.2f s", b.seconds);
      out += '\n';
    }
  }
  return out;
}

// fputs writes the text as it stands, so a percent sign in it is not read as a format.
void PrintInfo(const ArchiveInfo& report, bool blocks) { fputs(FormatInfo(report, blocks).c_str(), stdout); }

}  // namespace vorn::cli
