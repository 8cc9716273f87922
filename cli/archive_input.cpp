#include "cli/archive_input.h"

#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "core/format/archive_reader.h"

namespace vorn::cli {
namespace {

// The file can be sized and opened for reading, as an archive source needs.
bool Readable(const std::string& name) {
  uint64_t size = 0;
  std::error_code ec;
  if (!FileSize(PathFromUtf8(name), &size, &ec)) return false;
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

}  // namespace

bool IsQelArchive(const std::string& name) {
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return false;
  char magic[4];
  bool ok = fread(magic, 1, 4, f) == 4 && memcmp(magic, "VORN", 4) == 0;
  fclose(f);
  return ok;
}

bool OpenQel(const Args&, const std::string& name, QelInput* input, std::string* error) {
  input->file = std::make_unique<FileArchiveSource>(name, false);
  if (!Readable(name)) {
    *error = "cannot read it";
    return false;
  }
  return true;
}

std::string OneFileError(uint64_t count) {
  return "it holds " + std::to_string(count) +
         " files: -so writes an archive of one file (for a folder, pipe a tar through vorn)";
}

void SuggestRepair(const std::string& archive, const std::string& error) {
  if (error.rfind("unsupported", 0) == 0 || error.find("newer version") != std::string::npos ||
      error == kTestVersionError || error.rfind("not enough memory to ", 0) == 0)
    return;
  // A file that cannot be opened at all is missing or unreadable, not damaged.
  if (!Readable(archive)) return;
  FileArchiveSource whole(archive, true);
  if (whole.recovery_percent() > 0) {
    fprintf(stderr, "  it has a recovery record: vorn repair %s\n", archive.c_str());
    return;
  }
  if (error == kNotArchiveError) return;
  fprintf(stderr, "  the archive is damaged and cannot be repaired: it was made without a recovery record (-rr)\n");
}

void ReportFailure(const std::string& shown, const std::string& archive, const std::string& error) {
  fprintf(stderr, "%s: %s\n", shown.c_str(), error.c_str());
  SuggestRepair(archive, error);
}

void NoteFromCopy() { puts("  the archive's start is damaged: its tables were read from the copy at its end"); }

}  // namespace vorn::cli
