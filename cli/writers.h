// Entry writers of the extract command: the one that sends an archive's single file to standard
// output, and a wrapper that tells a writer's own failures from the archive's.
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

// Forwards to another writer and notes when that writer refused a call by itself (a disk or
// standard output that cannot be written), as opposed to a failure of the archive.
class WatchedWriter : public EntryWriter {
 public:
  explicit WatchedWriter(EntryWriter* inner) : inner_(inner) {}
  bool Directory(const Entry& entry, std::string* error) override { return Note(inner_->Directory(entry, error)); }
  bool Open(size_t index, const Entry& entry, std::string* error) override {
    return Note(inner_->Open(index, entry, error));
  }
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override {
    return Note(inner_->Write(index, data, n, error));
  }
  bool Close(size_t index, std::string* error) override { return Note(inner_->Close(index, error)); }
  bool Commit(size_t index, std::string* error) override { return Note(inner_->Commit(index, error)); }
  void Abort(size_t index) override { inner_->Abort(index); }
  bool Link(const Entry& entry, std::string* error) override { return Note(inner_->Link(entry, error)); }
  bool Finish(std::string* error) override { return Note(inner_->Finish(error)); }

  // The inner writer failed by itself.
  bool own_failure() const { return own_failure_; }

 private:
  bool Note(bool ok) {
    if (!ok) own_failure_ = true;
    return ok;
  }
  EntryWriter* inner_;
  bool own_failure_ = false;
};

// On standard error: the links the disk writer did not make, and why.
void ReportSkippedLinks(const DiskWriter& disk);

}  // namespace vorn::cli
