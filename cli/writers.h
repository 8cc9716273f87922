// Entry writers of the extract command: the one that sends an archive's single file to standard
// output.
#pragma once

#include "core/io.h"

namespace vorn {
class DiskWriter;
}

namespace vorn::cli {

// Sends the one regular file of an archive to the data stream; a second file fails.
class StdoutWriter : public EntryWriter {
 public:
  bool Directory(const Entry&, std::string*) override { return true; }
  bool Open(size_t index, const Entry& entry, std::string* error) override;
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override;
  bool Close(size_t index, std::string* error) override;
  bool Commit(size_t, std::string*) override { return true; }
  void Abort(size_t) override {}

 private:
  bool opened_ = false;
};

// On standard error: the links the disk writer did not make, and why.
void ReportSkippedLinks(const DiskWriter& disk);

}  // namespace vorn::cli
