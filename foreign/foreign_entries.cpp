#include "foreign/foreign_entries.h"

#include <archive.h>
#include <archive_entry.h>

#include <iterator>
#include <map>
#include <set>

#include "core/crypto/decrypting_source.h"
#include "core/fs/names.h"
#include "foreign/foreign_names.h"
#include "foreign/foreign_reader.h"

namespace vorn {
namespace {

bool Cancelling(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

const char* RawName(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  return name ? name : archive_entry_pathname(entry);
}

const char* HardlinkName(archive_entry* entry) {
  const char* name = archive_entry_hardlink_utf8(entry);
  return name ? name : archive_entry_hardlink(entry);
}

const char* SymlinkName(archive_entry* entry) {
  const char* name = archive_entry_symlink_utf8(entry);
  return name ? name : archive_entry_symlink(entry);
}

// The name is made of "." and separators only.
bool OnlyDots(const char* name) {
  if (!name) return false;
  for (const char* p = name; *p; ++p) {
    if (*p != '.' && *p != '/' && *p != '\\') return false;
    if (p[0] == '.' && p[1] == '.') return false;
  }
  return true;
}

// The name of the one entry of a single compressed file: notes.txt.gz gives notes.txt, a
// compressed file named blob gives blob.out.
std::string RawStreamName(const std::string& path) {
  std::string name = FileName(path);
  if (!StripExtension(&name, kCompressionExtensions, std::size(kCompressionExtensions))) name += ".out";
  return SafeArchiveName(name) ? name : "";
}

void NoteFormat(ForeignReader& reader, ForeignReport* report) {
  if (!report->format.empty()) return;
  const char* format = reader.FormatName();
  report->format = reader.RawFormat() ? "compressed file" : format ? format : "archive";
  for (int i = 0; i < reader.FilterCount(); ++i) {
    const char* name = reader.FilterName(i);
    if (!name || std::string(name) == "none") continue;
    if (!report->filters.empty()) report->filters += '+';
    report->filters += name;
  }
}

// A hard link waiting for its target's bytes: its place in the entry vector and the archive
// position (header number) of the entry it copies.
struct Link {
  size_t index;
  uint64_t target_header;
};

class Walk {
 public:
  Walk(const std::string& path, EntryWriter* writer, std::vector<Entry>* entries, ForeignReport* report,
       Failure* error, const std::atomic<bool>* cancel, const std::string& password)
      : path_(path),
        writer_(writer),
        entries_(entries),
        report_(report),
        error_(error),
        cancel_(cancel),
        password_(password) {}

  bool Run();

 private:
  bool Fail(FailureKind kind, const std::string& text) { return error_->Set(kind, text); }
  bool Fail(const Failure& failure) { return Fail(failure.kind, failure.message); }
  // The writer refused: its message, as an output failure.
  bool Refused() { return Fail(FailureKind::kWrite, message_); }
  // The reader failed on an entry's data; `encrypted`: the entry's data is encrypted.
  bool DataFailed(ForeignReader& reader, const std::string& shown, bool encrypted);
  void Skip(const std::string& shown, const char* why) { report_->skipped.push_back(shown + why); }
  // Takes one header of the first reading.
  bool Take(ForeignReader& reader, archive_entry* header, uint64_t ordinal);
  bool TakeFile(ForeignReader& reader, archive_entry* header, Entry entry, const std::string& shown, uint64_t ordinal);
  // The second reading, which writes the hard links' bytes.
  bool WriteLinks();
  // A folder on the entry's path is a file or link taken before: the entry could not be made.
  bool PathBlocked(const std::string& name) const {
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      const auto known = index_.find(name.substr(0, slash));
      if (known != index_.end() && !(*entries_)[known->second].directory) return true;
    }
    return false;
  }
  void Append(Entry entry, uint64_t ordinal) {
    for (size_t slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', slash + 1))
      paths_.insert(entry.name.substr(0, slash));
    index_[entry.name] = entries_->size();
    headers_.push_back(ordinal);
    entries_->push_back(std::move(entry));
  }

  const std::string& path_;
  EntryWriter* writer_;
  std::vector<Entry>* entries_;
  ForeignReport* report_;
  Failure* error_;
  std::string message_;  // a writer's refusal
  const std::atomic<bool>* cancel_;
  const std::string& password_;
  std::string raw_name_;
  std::vector<uint8_t> buffer_;
  std::map<std::string, size_t> index_;  // stored name -> position in the entry vector
  std::set<std::string> paths_;          // the folders on the taken entries' paths
  std::vector<uint64_t> headers_;        // per entry: its header's number in the archive
  std::vector<Link> links_;
  bool password_opened_ = false;  // an encrypted entry was read whole with the password
};

bool Walk::DataFailed(ForeignReader& reader, const std::string& shown, bool encrypted) {
  Failure failure = reader.Failed();
  // Once the password has opened an entry, what the decrypting readers cannot tell from a wrong
  // password is damage. Before that, a zip's encrypted data that does not decode is taken for a
  // wrong password: its password check is one byte, which one wrong password in 256 passes.
  if (password_opened_ && reader.PasswordOrDamage())
    failure.Set(FailureKind::kDamage, "damaged data (the password opened the entries before it)");
  else if (!password_opened_ && encrypted && failure.kind == FailureKind::kDamage && reader.WeakPasswordCheck())
    failure.Set(FailureKind::kWrongPassword, kWrongPasswordError);
  return Fail(failure.kind, shown + ": " + failure.message);
}

bool Walk::Run() {
  entries_->clear();
  *report_ = ForeignReport();
  ForeignReader reader(password_);
  if (!reader.Open(path_)) return Fail(reader.Failed());
  raw_name_ = RawStreamName(path_);
  buffer_.resize(ForeignReader::kBlock);
  for (uint64_t ordinal = 0;; ++ordinal) {
    if (Cancelling(cancel_)) return Fail(FailureKind::kStopped, kCancelledError);
    archive_entry* header = nullptr;
    int r = reader.Next(&header);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Fail(reader.Failed());
    if (!Take(reader, header, ordinal)) return false;
  }
  if (!writer_) return true;
  if (!links_.empty() && !WriteLinks()) return false;
  return writer_->Finish(&message_) || Refused();
}

bool Walk::Take(ForeignReader& reader, archive_entry* header, uint64_t ordinal) {
  const char* raw = RawName(header);
  const std::string shown = raw ? raw : "(no name)";
  const bool raw_format = reader.RawFormat();
  Entry entry;
  entry.name = raw_format ? raw_name_ : SafeName(raw);
  if (archive_entry_mtime_is_set(header))
    entry.mtime = static_cast<int64_t>(archive_entry_mtime(header)) * 1000000000 + archive_entry_mtime_nsec(header);
  // This libarchive cannot tell unset permissions from none: both read as 0, which keeps no mode.
  int perm = static_cast<int>(archive_entry_perm(header)) & 07777;
  if (perm != 0) entry.mode = perm;

  auto type = archive_entry_filetype(header);
  if (entry.name.empty()) {
    // "." or "./", the folder an archive was made from, is the destination itself.
    if (NameTooLong(raw))
      Skip(shown, ": its name is too long");
    else if (type != AE_IFDIR || !OnlyDots(raw))
      Skip(shown, ": its name leaves the destination folder");
    return true;
  }
  // GNU ar's deterministic mode writes permissions without the file type.
  if (type == 0 && (reader.Format() & 0xFF0000) == ARCHIVE_FORMAT_AR) type = AE_IFREG;
  if (PathBlocked(entry.name)) {
    Skip(shown, ": a part of its path is not a folder");
    return true;
  }
  const auto known = index_.find(entry.name);
  if (type == AE_IFDIR && !raw_format) {
    if (known != index_.end()) return true;
    entry.directory = true;
    if (writer_ && !writer_->Directory(entry, &message_)) return Refused();
    Append(std::move(entry), ordinal);
    ++report_->folders;
    return true;
  }
  // A folder of that name was taken, or is on the path of an entry taken.
  if (known != index_.end() || paths_.count(entry.name)) {
    Skip(shown, ": a second entry of that name");
    return true;
  }
  if (const char* hardlink = HardlinkName(header)) {
    const auto target = index_.find(SafeName(hardlink));
    if (target == index_.end() || (*entries_)[target->second].directory) {
      Skip(shown, ": a hard link to an entry not taken");
      return true;
    }
    entry.size = (*entries_)[target->second].size;
    links_.push_back({entries_->size(), headers_[target->second]});
    if (!writer_) {
      ++report_->files;
      report_->bytes += entry.size;
    }
    Append(std::move(entry), ordinal);
    return true;
  }
  if (type == AE_IFREG || raw_format) return TakeFile(reader, header, std::move(entry), shown, ordinal);
  if (type == AE_IFLNK) {
    const char* target = SymlinkName(header);
    if (!target || !*target) {
      Skip(shown, ": a symbolic link without a target");
      return true;
    }
    entry.link = target;
    entry.mode = -1;
    if (writer_ && !writer_->Link(entry, &message_)) return Refused();
    Append(std::move(entry), ordinal);
    ++report_->links;
    return true;
  }
  Skip(shown, ": not a regular file");
  return true;
}

bool Walk::TakeFile(ForeignReader& reader, archive_entry* header, Entry entry, const std::string& shown,
                    uint64_t ordinal) {
  if (archive_entry_is_data_encrypted(header)) {
    ++report_->encrypted;
    if (writer_ && password_.empty()) return Fail(FailureKind::kPasswordNeeded, kPasswordNeededError);
  }
  NoteFormat(reader, report_);
  const size_t i = entries_->size();
  if (!writer_) {
    entry.size = archive_entry_size_is_set(header) ? static_cast<uint64_t>(archive_entry_size(header)) : 0;
  } else {
    if (!writer_->Open(i, entry, &message_)) return Refused();
    while (true) {
      la_ssize_t n = reader.Read(buffer_.data(), buffer_.size());
      const bool cancelled = Cancelling(cancel_);
      if (n < 0 || cancelled) {
        writer_->Abort(i);
        return cancelled ? Fail(FailureKind::kStopped, kCancelledError)
                         : DataFailed(reader, shown, archive_entry_is_data_encrypted(header));
      }
      if (n == 0) break;
      if (!writer_->Write(i, buffer_.data(), static_cast<size_t>(n), &message_)) {
        writer_->Abort(i);
        return Refused();
      }
      entry.size += static_cast<uint64_t>(n);
    }
    if (!writer_->Close(i, &message_) || !writer_->Commit(i, &message_)) {
      writer_->Abort(i);
      return Refused();
    }
    if (archive_entry_is_data_encrypted(header)) password_opened_ = true;
  }
  report_->bytes += entry.size;
  ++report_->files;
  Append(std::move(entry), ordinal);
  return true;
}

bool Walk::WriteLinks() {
  ForeignReader reader(password_);
  if (!reader.Open(path_)) return Fail(reader.Failed());
  for (uint64_t ordinal = 0; !links_.empty(); ++ordinal) {
    archive_entry* header = nullptr;
    int r = reader.Next(&header);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Fail(reader.Failed());
    std::vector<size_t> waiting;
    for (const Link& link : links_)
      if (link.target_header == ordinal) waiting.push_back(link.index);
    if (waiting.empty() || HardlinkName(header) || archive_entry_filetype(header) != AE_IFREG) continue;
    for (size_t index : waiting)
      if (!writer_->Open(index, (*entries_)[index], &message_)) return Refused();
    while (true) {
      la_ssize_t n = reader.Read(buffer_.data(), buffer_.size());
      if (n < 0) return DataFailed(reader, SafeName(RawName(header)), archive_entry_is_data_encrypted(header));
      if (n == 0) break;
      for (size_t index : waiting)
        if (!writer_->Write(index, buffer_.data(), static_cast<size_t>(n), &message_)) return Refused();
    }
    for (size_t index : waiting) {
      if (!writer_->Close(index, &message_) || !writer_->Commit(index, &message_)) return Refused();
      ++report_->files;
      report_->bytes += (*entries_)[index].size;
    }
    std::erase_if(links_, [&](const Link& link) { return link.target_header == ordinal; });
  }
  if (!links_.empty()) return Fail(FailureKind::kDamage, "a hard link's target could not be read");
  return true;
}

}  // namespace

bool ReadForeign(const std::string& path, EntryWriter& writer, std::vector<Entry>* entries, ForeignReport* report,
                 Failure* error, const std::atomic<bool>* cancel, const std::string& password) {
  return Walk(path, &writer, entries, report, error, cancel, password).Run();
}

bool ReadForeign(const std::string& path, EntryWriter& writer, std::vector<Entry>* entries, ForeignReport* report,
                 std::string* error, const std::atomic<bool>* cancel, const std::string& password) {
  Failure failure;
  return Told(ReadForeign(path, writer, entries, report, &failure, cancel, password), failure, error);
}

bool ListForeign(const std::string& path, std::vector<Entry>* entries, ForeignReport* report, Failure* error,
                 const std::atomic<bool>* cancel, const std::string& password) {
  return Walk(path, nullptr, entries, report, error, cancel, password).Run();
}

bool ListForeign(const std::string& path, std::vector<Entry>* entries, ForeignReport* report, std::string* error,
                 const std::atomic<bool>* cancel, const std::string& password) {
  Failure failure;
  return Told(ListForeign(path, entries, report, &failure, cancel, password), failure, error);
}

}  // namespace vorn
