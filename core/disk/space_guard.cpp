#include "core/disk/space_guard.h"

#include <sys/statvfs.h>

namespace vorn {

namespace {

uint64_t FreeBytes(const std::filesystem::path& folder) {
  // The folder may not exist yet: the nearest existing folder above it tells.
  std::filesystem::path at = folder.empty() ? "." : folder;
  struct statvfs facts {};
  while (statvfs(at.c_str(), &facts) != 0) {
    if (!at.has_relative_path()) return UINT64_MAX;
    at = at.parent_path();
    if (at.empty()) at = ".";
  }
  return uint64_t(facts.f_bavail) * facts.f_frsize;
}

}  // namespace

SpaceGuard::SpaceGuard(EntryWriter* inner, const std::filesystem::path& folder, std::function<uint64_t()> free_bytes)
    : inner_(inner), folder_(folder), free_bytes_(std::move(free_bytes)) {
  if (!free_bytes_) free_bytes_ = [this] { return FreeBytes(folder_); };
}

bool SpaceGuard::Room(uint64_t more, std::string* error) {
  const uint64_t free = free_bytes_();
  if (free >= kReserve && free - kReserve >= more) return true;
  *error = "not enough free space in " + folder_.string() + ": the extraction stopped before the disk was full";
  failed_ = true;
  return false;
}

bool SpaceGuard::Directory(const Entry& entry, std::string* error) { return Track(inner_->Directory(entry, error)); }

bool SpaceGuard::Open(size_t index, const Entry& entry, std::string* error) {
  // A file that declares more than the disk holds is refused before any of it is written.
  return Room(entry.size, error) && Track(inner_->Open(index, entry, error));
}

bool SpaceGuard::Write(size_t index, const uint8_t* data, size_t n, std::string* error) {
  since_look_ += n;
  if (since_look_ >= kLookEvery) {
    since_look_ = 0;
    if (!Room(0, error)) return false;
  }
  return Track(inner_->Write(index, data, n, error));
}

bool SpaceGuard::Close(size_t index, std::string* error) { return Track(inner_->Close(index, error)); }
bool SpaceGuard::Commit(size_t index, std::string* error) { return Track(inner_->Commit(index, error)); }
bool SpaceGuard::Link(const Entry& entry, std::string* error) { return Track(inner_->Link(entry, error)); }
bool SpaceGuard::Finish(std::string* error) { return Track(inner_->Finish(error)); }

}  // namespace vorn
