/*
 * Passes the bytes of one extracted file to the stream that DataToStdout has to have set up
 * before, and reports the links a disk writer left out.
 */
#include "cli/writers.h"

#include <cstdio>

#include "cli/streams.h"
#include "core/disk/disk_writer.h"

namespace vorn::cli {

bool StdoutWriter::Open(size_t, const Entry& entry, std::string* error) {
  // opened_ is not reset by Close, so a second file is refused even after the first is complete.
  if (opened_) {
    *error = "it holds more than one file (" + entry.name + "): -so writes one";
    return false;
  }
  opened_ = true;
  return true;
}

bool StdoutWriter::Write(size_t, const uint8_t* data, size_t n, std::string* error) {
  if (n == 0) return true;
  FILE* out = DataStream();
  if (!out || fwrite(data, 1, n, out) != n) {
    *error = "cannot write to standard output";
    return false;
  }
  return true;
}

bool StdoutWriter::Close(size_t, std::string* error) {
  FILE* out = DataStream();
  // Written bytes may still be in the stdio buffer, so an error can first show here; the stream
  // stays open.
  if (!out || fflush(out) != 0) {
    *error = "cannot write to standard output";
    return false;
  }
  return true;
}

void ReportSkippedLinks(const DiskWriter& disk) {
  if (disk.links_not_supported > 0)
    fprintf(stderr, "  skipped %d symbolic link%s: links are made on Linux and macOS only\n",
            disk.links_not_supported, disk.links_not_supported == 1 ? "" : "s");
  for (const std::string& note : disk.link_notes) fprintf(stderr, "  skipped the link %s\n", note.c_str());
}

}  // namespace vorn::cli
