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

}  // namespace vorn::testing
