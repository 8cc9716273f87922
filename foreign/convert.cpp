#include "foreign/convert.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "core/disk/disk_reader.h"
#include "core/disk/disk_writer.h"
#include "core/disk/space_guard.h"
#include "core/extract/decompress.h"
#include "core/fs/archive_files.h"
#include "core/fs/files.h"
#include "core/fs/machine.h"
#include "core/fs/temporaries.h"
#include "core/memory_io.h"

namespace vorn {
namespace {

uint64_t MemoryBudget(const Settings& settings) {
  if (settings.switches.convert_memory) return *settings.switches.convert_memory;
  return AvailableMemory() / 4;
}

constexpr const char* kStagingSuffix = ".vorn-convert";

bool Cancelling(const Settings& settings) { return settings.cancel && settings.cancel->load(); }

// Removes the temporary folder on every way out of a conversion.
struct Cleanup {
  std::filesystem::path folder;
  TemporaryNote note;  // a process ended while converting removes the folder too
  ~Cleanup() {
    if (!folder.empty()) RemoveTree(folder);
  }
};

// Writes the temporary copy with the default permissions: a read-only folder or a file without
// read permission from the archive must neither stop the compression from reading it nor the
// clean-up from removing it. The entries keep their own modes for the new archive.
class DefaultModes : public EntryWriter {
 public:
  explicit DefaultModes(EntryWriter* inner) : inner_(inner) {}
  bool Directory(const Entry& entry, std::string* error) override { return inner_->Directory(Plain(entry), error); }
  bool Open(size_t index, const Entry& entry, std::string* error) override {
    return inner_->Open(index, Plain(entry), error);
  }
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override {
    return inner_->Write(index, data, n, error);
  }
  bool Close(size_t index, std::string* error) override { return inner_->Close(index, error); }
  bool Commit(size_t index, std::string* error) override { return inner_->Commit(index, error); }
  void Abort(size_t index) override { inner_->Abort(index); }
  bool Link(const Entry& entry, std::string* error) override { return inner_->Link(entry, error); }
  bool Finish(std::string* error) override { return inner_->Finish(error); }

 private:
  static Entry Plain(Entry entry) {
    entry.mode = -1;
    return entry;
  }
  EntryWriter* inner_;
};

// The comparing writer of the check, which also makes sure that every file of the conversion
// came back: a decoder that silently drops a file would otherwise pass.
class CheckWriter : public EntryWriter {
 public:
  CheckWriter(EntryReader* original, const std::vector<Entry>& entries)
      : compare_(original), entries_(entries), seen_(entries.size(), false) {}
  bool Open(size_t index, const Entry& entry, std::string* error) override {
    return compare_.Open(index, entry, error);
  }
  bool Write(size_t index, const uint8_t* data, size_t n, std::string* error) override {
    return compare_.Write(index, data, n, error);
  }
  bool Close(size_t index, std::string* error) override { return compare_.Close(index, error); }
  bool Commit(size_t index, std::string* error) override {
    if (index < seen_.size()) seen_[index] = true;
    return compare_.Commit(index, error);
  }
  void Abort(size_t index) override { compare_.Abort(index); }
  bool Finish(std::string* error) override {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (!seen_[i] && !entries_[i].directory && !entries_[i].IsLink()) {
        *error = "MISMATCH in " + entries_[i].name + " (missing)";
        return false;
      }
    }
    return compare_.Finish(error);
  }

 private:
  CompareWriter compare_;
  const std::vector<Entry>& entries_;
  std::vector<bool> seen_;
};

// Decompresses the archive written so far (`path`, the sink's partial file) and compares every
// file with the input.
bool CheckArchive(const std::string& path, const std::vector<Entry>& entries, EntryReader& input,
                  const Settings& settings, const std::string& password, std::string* error) {
  ArchiveFileInput archive;
  Failure failure;
  if (archive.Open(path, &failure) && archive.Unlock(password, &failure)) {
    CheckWriter check(&input, entries);
    if (Decompress(archive.source(), settings.resources, check, nullptr, &failure, settings.progress, settings.cancel))
      return true;
  }
  *error = archive.Why(failure).message;
  return false;
}

// Compresses into the destination's partial file, checks it and only then moves it into place,
// so that a failure at any step leaves an older file of that name as it was.
bool WriteArchive(const std::string& destination, std::vector<Entry>& entries, EntryReader& input,
                  const Settings& settings, const std::string& password, ArchiveInfo* info, std::string* error) {
  ArchiveFileOutput output;
  Failure failure;
  const auto failed = [&] {
    *error = failure.message;
    return false;
  };
  if (!output.Open(destination, password, &failure)) return failed();
  if (!Compress(entries, input, settings, output.sink(), info, error)) {
    failure = output.CompressionFailed(*error);
    if (failure.kind != FailureKind::kWrite && !Cancelling(settings)) failure.message = "compression failed: " + *error;
    return failed();
  }
  if (!output.Finish(settings.recovery_percent, &failure)) return failed();
  if (!CheckArchive(output.file().partial_path(), entries, input, settings, password, error)) {
    if (!Cancelling(settings)) *error = "the check of " + destination + " failed, so it was removed: " + *error;
    return false;
  }
  return output.Commit(&failure) || failed();
}

}  // namespace

bool ConvertArchive(const std::string& source, const std::string& destination, const Settings& settings,
                    const std::string& password, ForeignReport* report, ArchiveInfo* info, std::string* error,
                    std::atomic<uint64_t>* total) {
  const std::filesystem::path target = PathFromUtf8(destination);
  RemoveStaleTemporaries(target.parent_path(), Utf8Name(target.filename()) + ".", kStagingSuffix, true);
  Cleanup cleanup;
  std::vector<Entry> entries;
  std::vector<std::filesystem::path> paths;
  std::unique_ptr<MemoryCollector> collected;
  std::unique_ptr<EntryReader> input;

  collected = std::make_unique<MemoryCollector>(MemoryBudget(settings));
  {
    CountingWriter counting(collected.get(), settings.progress);
    bool read = ReadForeign(source, counting, &entries, report, error, settings.cancel, password);
    if (!read && !collected->overflow()) return false;
    if (read) {
      input = std::make_unique<MemoryReader>(&collected->files());
    } else {
      if (settings.progress) settings.progress->fetch_sub(counting.total());
      collected.reset();
    }
  }
  if (!input) {
    // The process id makes the folder this run's own: one of that name was left by a run that died.
    cleanup.folder = PathFromUtf8(destination + "." + std::to_string(::getpid()) + kStagingSuffix);
    RemoveTree(cleanup.folder);
    cleanup.note.Note(cleanup.folder, true);
    {
      DiskWriter disk(Utf8Name(cleanup.folder), false);
      SpaceGuard room(&disk, cleanup.folder);
      DefaultModes plain(&room);
      CountingWriter counting(&plain, settings.progress);
      if (!ReadForeign(source, counting, &entries, report, error, settings.cancel, password)) return false;
    }
    paths.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
      if (!entries[i].directory) paths[i] = cleanup.folder / PathFromUtf8(entries[i].name);
    input = std::make_unique<DiskReader>(&paths);
  }
  if (total) total->store(report->bytes);

  if (!WriteArchive(destination, entries, *input, settings, password, info, error)) return false;
  if (settings.mark_of_the_web) MarkZone(PathFromUtf8(destination), ZoneIdentifier(PathFromUtf8(source)));
  return true;
}

}  // namespace vorn
