// An entry writer for tests that records what reaches it and can refuse one operation.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/io.h"

namespace vorn::testing {

class RecordingWriter : public EntryWriter {
 public:
  // Operations in order, as "open 3", "close 3", "commit 3", "abort 3", "dir name", "link name".
  std::vector<std::string> log;
  std::map<size_t, std::vector<uint8_t>> files;
  std::set<size_t> committed;
  // An operation ("open 3", "write 3", "close 3", "commit 3", "finish") to refuse with
  // `refusal` as its message.
  std::string refuse;
  std::string refusal = "refused";
  bool finished = false;

  bool Directory(const Entry& entry, std::string* error) override { return Note("dir " + entry.name, error); }
  bool Link(const Entry& entry, std::string* error) override { return Note("link " + entry.name, error); }
  bool Open(size_t index, const Entry&, std::string* error) override {
    if (!Note("open " + std::to_string(index), error)) return false;
    files[index].clear();
    return true;
  }
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override {
    if (refuse == "write " + std::to_string(index)) return Refuse(error);
    files[index].insert(files[index].end(), data, data + n);
    return true;
  }
  bool Close(size_t index, std::string* error) override { return Note("close " + std::to_string(index), error); }
  bool Commit(size_t index, std::string* error) override {
    if (!Note("commit " + std::to_string(index), error)) return false;
    committed.insert(index);
    return true;
  }
  void Abort(size_t index) override { log.push_back("abort " + std::to_string(index)); }
  bool Finish(std::string* error) override {
    if (refuse == "finish") return Refuse(error);
    finished = true;
    return true;
  }

  size_t Count(const std::string& op) const {
    size_t n = 0;
    for (const auto& line : log) n += line == op;
    return n;
  }

 private:
  bool Refuse(std::string* error) {
    *error = refusal;
    return false;
  }
  bool Note(const std::string& op, std::string* error) {
    if (op == refuse) return Refuse(error);
    log.push_back(op);
    return true;
  }
};

// Forwards every call to another writer and notes the order of folders, links and opened files
// and which files were committed or aborted.
class TrackingWriter : public EntryWriter {
 public:
  explicit TrackingWriter(EntryWriter* inner) : inner_(inner) {}
  std::vector<std::string> order;  // "dir name", "link name", "file index"
  std::set<size_t> committed, aborted;
  bool finished = false;

  bool Directory(const Entry& entry, std::string* error) override {
    order.push_back("dir " + entry.name);
    return inner_->Directory(entry, error);
  }
  bool Link(const Entry& entry, std::string* error) override {
    order.push_back("link " + entry.name);
    return inner_->Link(entry, error);
  }
  bool Open(size_t index, const Entry& entry, std::string* error) override {
    order.push_back("file " + std::to_string(index));
    return inner_->Open(index, entry, error);
  }
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override {
    return inner_->Write(index, data, n, error);
  }
  bool Close(size_t index, std::string* error) override { return inner_->Close(index, error); }
  bool Commit(size_t index, std::string* error) override {
    if (!inner_->Commit(index, error)) return false;
    committed.insert(index);
    return true;
  }
  void Abort(size_t index) override {
    aborted.insert(index);
    inner_->Abort(index);
  }
  bool Finish(std::string* error) override {
    finished = true;
    return inner_->Finish(error);
  }

 private:
  EntryWriter* inner_;
};

}  // namespace vorn::testing
