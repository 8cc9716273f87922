// A writer in front of another that stops an extraction before it fills the disk: an archive that
// unpacks to far more than it holds (a "zip bomb") ends with a clear message, not a full disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/io.h"

namespace vorn {

class SpaceGuard : public EntryWriter {
 public:
  // Space kept free on the destination's file system.
  static constexpr uint64_t kReserve = 64ull << 20;
  // Bytes written between two looks at the free space.
  static constexpr uint64_t kLookEvery = 4ull << 20;

  // `free_bytes` tells the free space of the folder's file system; by default the system's
  // figure for an unprivileged user.
  SpaceGuard(EntryWriter* inner, const std::filesystem::path& folder,
             std::function<uint64_t()> free_bytes = nullptr);

  bool Directory(const Entry& entry, std::string* error) override;
  bool Open(size_t index, const Entry& entry, std::string* error) override;
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override;
  bool Close(size_t index, std::string* error) override;
  bool Commit(size_t index, std::string* error) override;
  void Abort(size_t index) override { inner_->Abort(index); }
  bool Link(const Entry& entry, std::string* error) override;
  bool Finish(std::string* error) override;

  // The failure came from this side of the extraction: the inner writer refused a call, or the
  // space ran out.
  bool failed() const { return failed_; }

 private:
  bool Room(uint64_t more, std::string* error);
  bool Track(bool ok) { return ok || (failed_ = true, false); }

  EntryWriter* inner_;
  std::filesystem::path folder_;
  std::function<uint64_t()> free_bytes_;
  uint64_t since_look_ = 0;
  bool failed_ = false;
};

}  // namespace vorn
