/*
 * Makes the header tables and end content of archives without compressing anything: entries come
 * from generated lists, ready-made shapes or a real folder, and the blocks have invented sizes.
 * Samples feeds each list of entries through StreamsByClass, except for the shapes, which bring
 * their own streams, and hands the result to MakeTables. That writes the header first, because the
 * block positions from SampleBlocks start at its length and the end content is built from both.
 * Streams and duplicates refer to entries by index, so a list must not be reordered after they are
 * set.
 */
#include "tests/support/table_samples.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/codec.h"
#include "core/crc32c.h"
#include "core/format/container.h"
#include "core/varint.h"
#include "tests/support/archive_shapes.h"

namespace vorn::testtables {

namespace {

// Times are in nanoseconds since 1970 here, as in TreeEntries.
Entry File(const std::string& name, uint64_t size, int64_t mtime, uint8_t file_class) {
  Entry e;
  e.name = name;
  e.size = size;
  e.mtime = mtime;
  e.mode = 0644;
  e.file_class = file_class;
  return e;
}

Entry Folder(const std::string& name, int64_t mtime) {
  Entry e;
  e.name = name;
  e.directory = true;
  e.mode = 0755;
  e.mtime = mtime;
  return e;
}

// Goes by what follows the last dot, case included: a.tar.gz counts as gz, while libc.so.6 ends in
// 6 and is binary. A dot before the last slash belongs to a folder, so v1.2/readme has no
// extension.
uint8_t ClassOf(const std::string& name) {
  static const std::map<std::string, uint8_t> kByExtension = {
      {"h", kClassCode}, {"hpp", kClassCode}, {"c", kClassCode},      {"txt", kClassText},
      {"md", kClassText}, {"png", kClassMedia}, {"gz", kClassCompressed}, {"so", kClassExecutable}};
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return kClassBinary;
  auto found = kByExtension.find(name.substr(dot + 1));
  return found == kByExtension.end() ? uint8_t{kClassBinary} : found->second;
}

// Folders nested five deep, ten to a folder, with files at the bottom; every time a whole second.
std::vector<Entry> DeepFolders() {
  std::vector<Entry> entries;
  const int64_t second = 1000000000;
  std::vector<std::string> level = {""};
  // Three rounds make 4, then 24, then 144 folder names, each ending in a slash. Only the last 144
  // get entries, one for the folder and five for its files, 864 in all; their parents appear only
  // inside names.
  for (int depth = 0; depth < 3; ++depth) {
    std::vector<std::string> next;
    for (const std::string& parent : level)
      for (int i = 0; i < (depth == 0 ? 4 : 6); ++i) next.push_back(parent + "dir" + std::to_string(i) + "/");
    level = next;
  }
  for (const std::string& folder : level) {
    entries.push_back(Folder(folder.substr(0, folder.size() - 1), 1600000000 * second));
    for (int f = 0; f < 5; ++f)
      entries.push_back(File(folder + "part" + std::to_string(f) + (f % 2 ? ".txt" : ".h"), 100 + f * 37 + folder.size(),
                             (1600000000 + f * 3600) * second, f % 2 ? kClassText : kClassCode));
  }
  // A folder still comes before its files, as its name is a prefix of theirs.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Long names that share most of their bytes, duplicates of earlier files, times from a
// small set (recent), times seen long ago (far) and times before 1970.
std::vector<Entry> SharedPrefixes() {
  std::vector<Entry> entries;
  const std::string prefix = "home/someone/projects/" + std::string(180, 'q') + "/build/output/generated/";
  for (int i = 0; i < 400; ++i) {
    // Files 0 to 99 have a time each, 100 to 299 share five, and 300 to 399 share three before
    // 1970.
    int64_t mtime = i < 100 ? 1700000000123456789ll + i * 7919ll : i < 300 ? 1700000000123456789ll + (i % 5) * 7919ll
                                                                             : -1234567890123ll * (i % 3 + 1);
    // Files 194, 291 and 388 get the time of file 3.
    if (i % 97 == 0 && i > 100) mtime = 1700000000123456789ll + 3 * 7919ll;  // seen long ago
    Entry e = File(prefix + "object_" + std::to_string(i / 10) + "/file_" + std::to_string(i) + ".o", 500 + i % 7,
                   mtime, kClassExecutable);
    if (i % 4 == 3) e.mode = -1;
    entries.push_back(e);
  }
  // Name order is not number order: object_10 sorts before object_2, so files 100 to 199 come
  // ahead of file 20 and the groups of times are interleaved.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // Duplicates of earlier files of the same size.
  for (size_t i = 1; i < entries.size(); ++i)
    for (size_t j = 0; j < i && i % 3 == 0; ++j)
      if (!entries[j].IsDuplicate() && entries[j].size == entries[i].size) {
        // An index into the sorted list, so this pass has to follow the sort. The target lies
        // earlier and is not itself a duplicate, so no chains form. With just seven sizes, 500 to
        // 506, matches are frequent.
        entries[i].duplicate_of = static_cast<uint32_t>(j);
        break;
      }
  return entries;
}

}  // namespace

// Leaves out entries that bring no content of their own: folders, links, duplicates, rebuilt files
// and empty files. Each file_class must be below kClassCount, as it indexes the vector.
std::vector<StreamReport> StreamsByClass(const std::vector<Entry>& entries) {
  std::vector<StreamReport> streams(kClassCount);
  for (int c = 0; c < kClassCount; ++c) streams[c].file_class = static_cast<uint8_t>(c);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.directory || e.IsLink() || e.IsDuplicate() || e.rebuilt || e.size == 0) continue;
    streams[e.file_class].files.push_back(static_cast<uint32_t>(i));
  }
  // Has to wait until the loop is done, since up to then a stream's position is its class.
  std::erase_if(streams, [](const StreamReport& s) { return s.files.empty(); });
  return streams;
}

// The limit cuts the walk before the sort, so which paths remain depends on the order the file
// system lists them. Entries can be fewer still, because paths that fail lstat or have an
// unsupported type are dropped. An unreadable root gives an empty list.
std::vector<Entry> TreeEntries(const std::string& root, size_t limit) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end && paths.size() < limit; it.increment(ec))
    paths.push_back(it->path().lexically_relative(root).generic_string());
  std::sort(paths.begin(), paths.end());
  std::vector<Entry> entries;
  for (const std::string& relative : paths) {
    const std::string path = root + "/" + relative;
    struct stat st;
    // lstat describes a link itself; stat would follow it and the link branch would never be
    // taken.
    if (lstat(path.c_str(), &st) != 0) continue;
    Entry e;
    e.name = relative;
    e.mtime = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
    // Keeps the nine permission bits and drops set-user-ID, set-group-ID and sticky.
    e.mode = st.st_mode & 0777;
    if (S_ISLNK(st.st_mode)) {
      std::error_code link_error;
      e.link = fs::read_symlink(path, link_error).string();
      if (link_error || e.link.empty() || e.link.size() > 4096) continue;
    } else if (S_ISDIR(st.st_mode)) {
      e.directory = true;
    } else if (S_ISREG(st.st_mode)) {
      e.size = st.st_size;
      e.file_class = ClassOf(relative);
    } else {
      // Devices, sockets and pipes have no entry form here.
      continue;
    }
    entries.push_back(e);
  }
  return entries;
}

// Cuts each stream into blocks and lays them one after another from position. A stream of 2500
// bytes with blocks of 1000 gives raw sizes 1000, 1000 and 500 and packed sizes 334, 334 and 167.
// The block size must be above zero, since the loop advances by it.
std::vector<BlockReport> SampleBlocks(const std::vector<Entry>& entries, const std::vector<StreamReport>& streams,
                                      uint64_t block_size, uint64_t position) {
  std::vector<BlockReport> blocks;
  for (size_t s = 0; s < streams.size(); ++s) {
    uint64_t size = 0;
    // For these two filters the stream's length is the sum of its filtered sizes, not of its
    // files' sizes.
    if (streams[s].filter == 12 || streams[s].filter == 13)
      for (uint64_t f : streams[s].filtered_sizes) size += f;
    else
      for (uint32_t f : streams[s].files) size += entries[f].size;
    for (uint64_t at = 0; at < size; at += block_size) {
      BlockReport b;
      b.stream = s;
      b.raw_size = std::min(block_size, size - at);
      b.packed_size = b.raw_size / 3 + 1;
      b.codec_id = kCodecZstd;
      // There is no content to sum, so the offset is used; the first blocks of all streams
      // therefore share one value.
      b.crc = Crc32c(&at, sizeof at);
      // Points at the block's content, past 5 bytes and three varints. The packed size has to be
      // set before this, as its varint length counts too.
      b.position = position + 5 + VarintLength(s) + VarintLength(b.raw_size) + VarintLength(b.packed_size);
      position = b.position + b.packed_size;
      blocks.push_back(b);
    }
  }
  return blocks;
}

// On failure the output may be partly filled and the error text is dropped, so a caller should use
// it only after true.
bool MakeTables(const std::string& name, const std::vector<Entry>& entries, const std::vector<Recipe>& recipes,
                const std::vector<StreamReport>& streams, uint64_t block_size, Tables* out) {
  out->name = name;
  std::string error;
  out->header.clear();
  if (!WriteHeaderTables(&out->header, Settings(), &Tiers()[1], entries, recipes, streams, &error)) return false;
  // The body is the header without its first kHeaderBytes and its last 4 bytes.
  out->body.assign(out->header.begin() + kHeaderBytes, out->header.end() - 4);
  const std::vector<BlockReport> blocks = SampleBlocks(entries, streams, block_size, out->header.size());
  out->end_content.clear();
  return BuildEndContent(out->header, blocks, &out->end_content, &error);
}

std::vector<Tables> Samples() {
  std::vector<Tables> samples;
  auto add = [&](const std::string& name, const std::vector<Entry>& entries, const std::vector<Recipe>& recipes,
                 const std::vector<StreamReport>& streams, uint64_t block_size) {
    Tables t;
    // A list the writers refuse is left out without notice, so the number of samples can vary.
    if (MakeTables(name, entries, recipes, streams, block_size, &t)) samples.push_back(std::move(t));
  };
  for (const testing::ArchivePlan& shape : testing::Shapes())
    add(shape.name, shape.entries, shape.recipes, shape.streams, shape.block_size);
  std::vector<Entry> deep = DeepFolders();
  // The code files add up to 81648 bytes and the text files to 54432, which makes 82 and 55
  // blocks.
  add("deep folders", deep, {}, StreamsByClass(deep), 1000);
  std::vector<Entry> shared = SharedPrefixes();
  add("long shared prefixes", shared, {}, StreamsByClass(shared), 3000);
  // Depends on the machine: its content differs between systems, and without the folder there is
  // no such sample.
  std::vector<Entry> tree = TreeEntries("/usr/include", 2500);
  if (!tree.empty()) add("system tree", tree, {}, StreamsByClass(tree), 1 << 20);
  return samples;
}

}  // namespace vorn::testtables
