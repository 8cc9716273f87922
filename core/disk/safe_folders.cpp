#include "core/disk/safe_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/files.h"
#include "core/fs/temporaries.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

// Closes the descriptor it holds when it goes.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  void Reset(int next) {
    if (fd >= 0) ::close(fd);
    fd = next;
  }
};

int open_folder(const fs::path& root) {
  return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

FolderWalk MakeFoldersBelow(const fs::path& root, const std::string& relative, bool* created,
                            std::error_code* error) {
  Descriptor at;
  at.fd = open_folder(root);
  if (at.fd < 0 && errno == ENOENT) {
    bool made = false;
    if (!MakeOutputFolders(root, error, &made)) return FolderWalk::kFailed;
    if (made) *created = true;
    at.fd = open_folder(root);
  }
  if (at.fd < 0) {
    *error = std::error_code(errno, std::generic_category());
    return FolderWalk::kFailed;
  }
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    const bool last = end == relative.size();
    const fs::path below = root / PathFromUtf8(relative.substr(0, end));
    if (MakeOutputFolder(below, [&] { return ::mkdirat(at.fd, part.c_str(), 0777) == 0; })) {
      *created = true;
    } else if (errno != EEXIST) {
      *error = std::error_code(errno, std::generic_category());
      return FolderWalk::kFailed;
    }
    int next = ::openat(at.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int failure = errno;
      struct stat st;
      if (::fstatat(at.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return last ? FolderWalk::kLinkAtEnd : FolderWalk::kLinkOnWay;
      *error = std::error_code(failure, std::generic_category());
      return FolderWalk::kFailed;
    }
    at.Reset(next);
    start = end + 1;
  }
  return FolderWalk::kMade;
}

bool ThroughLink(const fs::path& root, const std::string& name) {
  fs::path path = root;
  size_t start = 0;
  for (size_t end; (end = name.find('/', start)) != std::string::npos; start = end + 1) {
    path /= PathFromUtf8(name.substr(start, end - start));
    std::error_code ec;
    if (fs::is_symlink(PathStatus(path, false, &ec))) return true;
  }
  return false;
}

std::string FolderOf(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

}  // namespace vorn
