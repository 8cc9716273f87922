// The entry writer that extracts into a folder on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/fs/temporaries.h"
#include "core/io.h"

namespace vorn {

// The staging folders of an extraction are named this prefix + the process id + "-" + a number.
extern const char* const kStagingPrefix;  // ".vorn-extract-"

// Removes the staging folders in `folder` that extractions of processes now gone left behind.
void RemoveStaleStaging(const std::filesystem::path& folder);

// Files are written by up to eight workers into a hidden staging folder inside the destination
// (noted as a temporary of the process; stale ones of processes that are gone are removed when a
// new one is made) and renamed into place once complete and committed. Files whose case-folded names meet wait
// for each other. The first failure in archive order wins: outputs opened before it are still
// placed, later ones are dropped, and every later call reports it. Links and folder modes are
// applied by Finish. Nothing is ever written outside the destination: names must be safe, no
// file, folder or link is made through a symbolic link on disk, and links must point inside.
class DiskWriter : public EntryWriter {
 public:
  struct Out;
  class Queue;

  DiskWriter(const std::string& folder, bool force);
  ~DiskWriter() override;
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;

  // The number of disk workers, limited to 1..8; 1 writes on the caller's thread. Called before
  // the first file.
  void set_threads(int n);

  bool Directory(const Entry& entry, std::string* error) override;
  bool Open(size_t index, const Entry& entry, std::string* error) override;
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override;
  bool Close(size_t index, std::string* error) override;
  bool Commit(size_t index, std::string* error) override;
  void Abort(size_t index) override;
  bool Link(const Entry& entry, std::string* error) override;
  bool Finish(std::string* error) override;

  // Wait until no output is in flight, then count files placed, and files and links that
  // replaced an existing object.
  int files() const;
  int replaced() const;

  // Set and read by the front ends.
  std::string zone;                     // download-zone mark given to every placed file
  std::vector<std::string> link_notes;  // one per link that Finish skipped
  int links_made = 0;
  int links_not_supported = 0;

 private:
  // Holds the caller back while too many bytes wait for the workers; `lock` holds the queue's
  // mutex.
  void BackPressure(std::unique_lock<std::mutex>& lock);
  // Makes one recorded link, or notes why it is skipped; false on a failure.
  bool MakeLink(const std::string& name, const std::string& target, std::string* error);
  bool MakeStaging(std::string* error);
  std::filesystem::path Under(const std::string& name) const;

  std::string destination_;
  std::filesystem::path root_;
  bool force_;
  std::filesystem::path staging_;
  TemporaryNote staging_note_;
  std::map<size_t, std::shared_ptr<Out>> open_;
  std::unique_ptr<Queue> queue_;
  std::vector<std::pair<std::string, int>> folder_modes_;
  std::vector<std::pair<std::string, std::string>> links_;
  int links_replaced_ = 0;
};

}  // namespace vorn
