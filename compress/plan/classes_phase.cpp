/*
 * Gives each entry its class, class source and content kind in two passes. A serial pass settles
 * what the name alone can decide and queues the other entries. A parallel pass then samples the
 * queued files and may replace the class by a look into a tar archive. Each worker writes only to
 * its own entry and its own slots in the two result vectors, so no lock is needed. Duplicates are
 * filled in last, because they copy finished results.
 */
#include "compress/plan/classes_phase.h"

#include <algorithm>

#include "compress/plan/classify.h"
#include "compress/plan/content_tests.h"
#include "core/code_detect.h"
#include "core/exec/parallel_for.h"
#include "core/filter_table.h"

namespace vorn {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

bool Classifiable(const Entry& e) { return !e.directory && !e.IsDuplicate() && !e.rebuilt && !e.IsLink(); }

// The extension pass: true when the entry still needs a look at its content.
bool ByName(Entry& e, uint8_t* kind) {
  FileClass c;
  if (!ClassByExtension(e.name, &c)) return true;
  // A file named as a whole-file filter's files is of their class, and its content is looked at.
  const FilterRow* named = BuiltFilters().Naming(e.name);
  e.file_class = named ? named->detector.file_class : static_cast<uint8_t>(c);
  e.class_source = kSourceExtension;
  // Media is settled by name alone. An executable still needs its content, since the extension
  // does not tell the machine kind, and other classes need it only when a filter named the file.
  switch (e.file_class) {
    case kClassMedia: *kind = MediaKindByExtension(e.name); return false;
    case kClassExecutable: return true;
    default: return named != nullptr;
  }
}

// The content look at one file; false when it cannot be read.
bool ByContent(Entry& e, EntryReader::Handle& file, uint8_t* kind) {
  // ByName sets this source only for a listed extension, so an entry it left alone must arrive
  // with some other source or it would be treated as named here.
  const bool named = e.class_source == kSourceExtension;
  const FilterRow* detector = BuiltFilters().Detecting(e.file_class);
  const uint64_t want = !named ? kMiB : detector ? detector->detector.head : 4096;
  std::vector<uint8_t> sample(std::min(want, e.size), 0);
  if (!sample.empty() && !file.ReadAt(0, sample.data(), sample.size())) return false;
  const uint64_t size = e.size;
  ReadMore more = [&file, size](uint64_t offset, uint8_t* buffer, size_t length) {
    // The offset is tested first, so size - offset cannot wrap below zero.
    return offset <= size && length <= size - offset && file.ReadAt(offset, buffer, length);
  };
  const uint8_t* data = sample.data();
  const size_t len = sample.size();

  if (!named) {
    ClassSource source;
    e.file_class = Classify(e.name, data, len, &source);
    e.class_source = source;
  }
  if (e.part && e.file_class == kClassText && (e.name == "pdf stream" || e.name == "object")) e.file_class = kClassCode;
  // Executable members win over text and code. `textish` is tested even when no single class
  // reaches half, as with 40 % text, 30 % code and 30 % executable bytes, which gives the code
  // class.
  if (e.class_source != kSourceExtension && e.file_class != kClassCompressed && IsTar(data, len)) {
    FileClass major;
    bool textish = false;
    bool found = TarMajorityClass(size, more, &major, &textish);
    if (found && major == kClassExecutable) {
      e.file_class = kClassExecutable;
      e.class_source = kSourceMembers;
    } else if (textish) {
      e.file_class = kClassCode;
      e.class_source = kSourceMembers;
    }
  }
  switch (e.file_class) {
    case kClassMedia: *kind = DetectMediaKind(data, len); break;
    case kClassExecutable: *kind = DetectCode(data, len, more); break;
    default:
      // Looked up again because the class may have changed since the sample size was chosen.
      detector = BuiltFilters().Detecting(e.file_class);
      if (detector) *kind = detector->detector.detect(e.name, data, std::min(len, detector->detector.head)) == 1;
      break;
  }
  return true;
}

}  // namespace

bool ClassifyEntries(std::vector<Entry>& entries, EntryReader& reader, int threads, const std::atomic<bool>* cancel,
                     std::vector<uint8_t>* kinds, std::string* error) {
  kinds->assign(entries.size(), 0);
  std::vector<uint32_t> sniff;
  for (uint32_t i = 0; i < entries.size(); ++i)
    if (Classifiable(entries[i]) && ByName(entries[i], &(*kinds)[i])) sniff.push_back(i);

  // One byte per entry, not vector<bool>, whose packed bits would make neighbouring workers write
  // the same memory.
  std::vector<uint8_t> unreadable(entries.size(), 0);
  ParallelFor(sniff.size(), threads, [&](size_t k) {
    if (cancel && cancel->load()) return false;
    const uint32_t i = sniff[k];
    std::unique_ptr<EntryReader::Handle> file = reader.OpenFile(i);
    if (!file || !ByContent(entries[i], *file, &(*kinds)[i])) unreadable[i] = 1;
    return true;
  });
  if (cancel && cancel->load()) {
    *error = kCancelledError;
    return false;
  }
  // `sniff` is in ascending order, so the entry reported does not depend on thread timing.
  for (uint32_t i : sniff) {
    if (unreadable[i]) {
      *error = "cannot read " + entries[i].name;
      return false;
    }
  }
  for (Entry& e : entries) {
    // Only the class and its source are copied; the kind of a duplicate stays 0.
    if (e.IsDuplicate() && e.duplicate_of < entries.size()) {
      e.file_class = entries[e.duplicate_of].file_class;
      e.class_source = entries[e.duplicate_of].class_source;
    }
  }
  return true;
}

}  // namespace vorn
