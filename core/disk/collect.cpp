/*
 * Turns input paths into archive entries and a parallel list of the disk paths they came from,
 * both sorted by entry name. CollectInput settles the root and its name, lets walk_folder gather
 * what lies below, and sorts; CollectInputs runs it for each input, refuses clashing top-level
 * names and sorts the merged lists again. The caller's lists are written only at the very end, so
 * a failure or a cancel leaves them as they were.
 */
#include "core/disk/collect.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <system_error>
#include <utility>

#include "core/fs/files.h"
#include "core/io.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

// Entries and their paths at the same index, as the walk finds them.
struct Collected {
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
};

// Adds one object found at `path` under `name`; false with the message when it cannot be read.
bool add_object(const fs::path& path, const std::string& name, const fs::file_status& status,
                Collected* out, std::string* error) {
  Entry entry;
  entry.name = name;
  std::error_code ec;
  // A link keeps its target text and mode -1; its time and size are not read.
  if (fs::is_symlink(status)) {
    fs::path target = fs::read_symlink(path, ec);
    if (ec || target.empty()) {
      *error = "cannot read the link " + Utf8Name(path) + Reason(ec);
      return false;
    }
    entry.link = Utf8Name(target);
    entry.mode = -1;
  } else {
    entry.directory = fs::is_directory(status);
    entry.mode = FileMode(status);
    entry.mtime = FileMTime(path);
    if (fs::is_regular_file(status) && !FileSize(path, &entry.size, &ec)) {
      *error = "cannot read " + Utf8Name(path) + Reason(ec);
      return false;
    }
  }
  out->entries.push_back(std::move(entry));
  out->paths.push_back(path);
  return true;
}

// Sorts bytewise by name, carrying the paths along, and hands the result to the caller.
void sorted_into(Collected* work, std::vector<Entry>* entries, std::vector<fs::path>* paths) {
  // Sorting indexes instead of entries lets one order move both lists: names "b", "a" give order
  // {1, 0}. A folder comes before its contents, but not always directly: "docs", "docs-old",
  // "docs/a".
  std::vector<size_t> order(work->entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return work->entries[a].name < work->entries[b].name;
  });
  std::vector<Entry> sorted_entries;
  std::vector<fs::path> sorted_paths;
  sorted_entries.reserve(order.size());
  sorted_paths.reserve(order.size());
  for (size_t i : order) {
    sorted_entries.push_back(std::move(work->entries[i]));
    sorted_paths.push_back(std::move(work->paths[i]));
  }
  *entries = std::move(sorted_entries);
  *paths = std::move(sorted_paths);
}

bool cancelled(const std::atomic<bool>* cancel, std::string* error) {
  // A null `cancel` means the work cannot be cancelled. Relaxed order is enough, since the flag
  // publishes no other data.
  if (!cancel || !cancel->load(std::memory_order_relaxed)) return false;
  *error = kCancelledError;
  return true;
}

// Walks a folder below `root`, adding every file, folder and link; folder links are not
// followed. Folders are read one at a time with the system's own calls: the standard library's
// recursive iterator allocates inside functions that may not throw, so running out of memory
// there would end the program; here it throws to the caller like any other allocation.
bool walk_folder(const std::string& input, const fs::path& root, const std::string& base,
                 Collected* out, std::string* error, const std::atomic<bool>* cancel) {
  // Names are made by cutting this prefix off and putting `base` in its place: with root
  // "/data/docs" (10 bytes), "/data/docs/a/b.txt" becomes "docs/a/b.txt". The root must therefore
  // have no trailing slash.
  const size_t root_length = root.native().size();
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    if (cancelled(cancel, error)) return false;
    // The pointer closes the folder on every way out, exceptions included. Subfolders wait in
    // `pending`, so only one folder is open at a time however deep the tree is.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
      // Saved first, because building the message may change errno.
      const int reason = errno;
      *error = "cannot list " + (folder == root ? input : Utf8Name(folder)) + Reason(reason);
      return false;
    }
    for (;;) {
      if (cancelled(cancel, error)) return false;
      // readdir returns null both at the end and on an error; only errno tells them apart, so it
      // must be cleared before each call.
      errno = 0;
      const dirent* found = ::readdir(dir.get());
      if (!found) {
        const int reason = errno;
        if (reason == 0) break;
        *error = "cannot list " + Utf8Name(folder) + Reason(reason);
        return false;
      }
      if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
      const fs::path path = folder / found->d_name;
      std::error_code ec;
      // This must describe the link itself; otherwise a link to a parent folder would be walked in
      // circles.
      const fs::file_status status = PathStatus(path, false, &ec);
      if (ec) {
        *error = "cannot read " + Utf8Name(path) + Reason(ec);
        return false;
      }
      // Sockets, pipes and devices are passed over without an error, and so are links where
      // CanMakeLinks says no.
      const bool take = fs::is_regular_file(status) || fs::is_directory(status) ||
                        (fs::is_symlink(status) && CanMakeLinks());
      if (take && !add_object(path, base + Utf8Name(path).substr(root_length), status, out, error))
        return false;
      if (fs::is_directory(status)) pending.push_back(path);
    }
  }
  return true;
}

}  // namespace

bool CollectInput(const std::string& input, std::vector<Entry>* entries,
                  std::vector<fs::path>* paths, std::string* error,
                  const std::atomic<bool>* cancel) {
  std::error_code ec;
  fs::path root = fs::absolute(PathFromUtf8(input), ec);
  if (ec) {
    *error = "cannot find " + input;
    return false;
  }
  // Normalising can leave a trailing slash, as in "/data/docs/", which has no file name; the loop
  // strips it. "/" has no relative part, so it ends the loop and is refused below.
  root = root.lexically_normal();
  while (root.has_relative_path() && !root.has_filename()) root = root.parent_path();
  if (!root.has_filename()) {
    *error = "cannot archive " + input + " (give a file or a folder)";
    return false;
  }
  fs::file_status status = PathStatus(root, true, &ec);
  if (ec || !fs::exists(status)) {
    *error = "cannot find " + input;
    return false;
  }
  const std::string base = Utf8Name(root.filename());
  Collected work;
  if (fs::is_regular_file(status)) {
    if (!add_object(root, base, status, &work, error)) return false;
  } else if (fs::is_directory(status)) {
    // The folder itself becomes an entry, so an empty folder is kept too.
    if (!add_object(root, base, status, &work, error)) return false;
    if (!walk_folder(input, root, base, &work, error, cancel)) return false;
  } else {
    *error = input + " is neither a file nor a folder";
    return false;
  }
  sorted_into(&work, entries, paths);
  return true;
}

bool CollectInputs(const std::vector<std::string>& inputs, std::vector<Entry>* entries,
                   std::vector<fs::path>* paths, std::string* error,
                   const std::atomic<bool>* cancel) {
  if (inputs.size() == 1) return CollectInput(inputs[0], entries, paths, error, cancel);
  Collected all;
  // The pointers refer to elements of `inputs`, which does not change during the call.
  std::map<std::string, const std::string*> top_names;  // folded top-level name -> input
  for (const std::string& input : inputs) {
    std::vector<Entry> one_entries;
    std::vector<fs::path> one_paths;
    if (!CollectInput(input, &one_entries, &one_paths, error, cancel)) return false;
    // A successful CollectInput gives at least one entry, and the root's own sorts first because
    // the other names extend it.
    std::string top = one_entries.front().name.substr(0, one_entries.front().name.find('/'));
    // Only ASCII letters are folded: "Docs" and "docs" clash, as they would on a file system that
    // ignores case.
    for (char& c : top)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // On a clash emplace keeps the earlier input, which the message then names. Giving the same
    // input twice is refused this way too.
    auto [at, fresh] = top_names.emplace(top, &input);
    if (!fresh) {
      *error = "two inputs would have the same name in the archive: " + *at->second + " and " + input;
      return false;
    }
    for (size_t i = 0; i < one_entries.size(); ++i) {
      all.entries.push_back(std::move(one_entries[i]));
      all.paths.push_back(std::move(one_paths[i]));
    }
  }
  // Each input was sorted on its own, but the joined lists follow the order of the inputs. With no
  // inputs the result is two empty lists and success.
  sorted_into(&all, entries, paths);
  return true;
}

}  // namespace vorn
