/*
 * Presents the files of one stream as a single run of bytes, before or after the stream's content
 * filter. Joined reads the raw files in order, and StreamInput sits on top and settles in its
 * constructor on one of four ways: direct, file by file, framed, or through a streaming pass.
 * StreamInput::Read hands out the bytes between pos_ and ready_ and refills the buffer when the
 * two meet. A failure looks like an early end; its cause stays in failed_ or refused_.
 */
#include "compress/stream_sources.h"

#include <algorithm>
#include <cstring>

namespace vorn {

// Tells a file that shrank from one that cannot be read. Reading zero bytes tests only whether it
// opens; if it does but its last planned byte is gone, no entry is blamed.
uint32_t Joined::Blame(uint32_t e) const {
  // A read the system refused is a file that cannot be read, whatever its size says now.
  if (!reader_.Failure(e).empty()) return e;
  uint64_t size = entries_[e].size;
  uint8_t probe = 0;
  bool opens = reader_.ReadAt(e, 0, &probe, 0);
  bool shrank = opens && size > 0 && !reader_.ReadAt(e, size - 1, &probe, 1);
  return shrank ? kNoFailedEntry : e;
}

std::string Joined::FailureText() const {
  if (failed_ == kNoFailedEntry) return "a file changed while being read";
  return "cannot read " + entries_[failed_].name + reader_.Failure(failed_);
}

size_t Joined::Read(uint8_t* data, size_t n) {
  size_t delivered = 0;
  while (delivered < n && index_ < files_.size()) {
    uint32_t e = files_[index_];
    uint64_t size = entries_[e].size;
    if (offset_ >= size) {
      ++index_;
      offset_ = 0;
      continue;
    }
    uint64_t k = std::min<uint64_t>(size - offset_, n - delivered);
    bool ok = random_access_ ? reader_.ReadAt(e, offset_, data + delivered, k)
                             : reader_.Read(e, offset_, data + delivered, k);
    if (!ok) {
      if (failed_ == kNoFailedEntry) failed_ = Blame(e);
      // Moves to the end, so later calls deliver nothing instead of continuing after a gap.
      index_ = files_.size();
      break;
    }
    offset_ += k;
    delivered += static_cast<size_t>(k);
  }
  return delivered;
}

// Leaves the position of Read untouched. With files of 10 and 20 bytes, offset 12 becomes offset 2
// in the second. Running past the last file returns false without blaming an entry.
bool Joined::ReadAt(uint64_t offset, uint8_t* data, size_t n) {
  size_t i = 0;
  while (i < files_.size() && offset >= entries_[files_[i]].size) offset -= entries_[files_[i++]].size;
  size_t done = 0;
  for (; done < n && i < files_.size(); ++i, offset = 0) {
    uint32_t e = files_[i];
    uint64_t k = std::min<uint64_t>(entries_[e].size - offset, n - done);
    if (k == 0) continue;
    if (!reader_.ReadAt(e, offset, data + done, k)) {
      if (failed_ == kNoFailedEntry) failed_ = Blame(e);
      return false;
    }
    done += static_cast<size_t>(k);
  }
  return done == n;
}

// The filter's buffer: 1 MiB of new bytes beside a held-back tail.
constexpr size_t kFilterBuffer = 0x110000;

// Files above a whole-file filter's limit pass through it unchanged, in pieces of 1 MiB.
constexpr uint64_t kPassPiece = 1ull << 20;

// The last four initialisers use one another, so the class must declare row_, direct_, framed_ and
// per_file_ in this order.
StreamInput::StreamInput(EntryReader& reader, const std::vector<Entry>& entries, const StreamReport& stream,
                         bool random_access)
    : entries_(entries),
      stream_(stream),
      files_(stream.files),
      joined_(reader, entries, stream.files, random_access),
      row_(stream.filter != 0 ? BuiltFilters().Find(stream.filter) : nullptr),
      direct_(!row_ || (row_->streaming ? !row_->pass : !row_->forward)),
      framed_(!direct_ && !row_->streaming && row_->resized),
      per_file_(!direct_ && !row_->streaming && !framed_) {
  if (direct_ || per_file_ || framed_) return;
  pass_ = row_->pass(true);
  buffer_.assign(kFilterBuffer, 0);
}

// Makes the whole buffer ready, or, at the end or after a failure, moves past the last file so
// that every later load ends too.
bool StreamInput::Loaded(bool more) {
  if (!more) {
    file_ = files_.size();
    buffer_.clear();
  }
  pos_ = 0;
  ready_ = filled_ = buffer_.size();
  return more;
}

bool StreamInput::LoadFile() {
  for (; file_ < files_.size(); ++file_, file_done_ = 0) {
    const uint32_t e = files_[file_];
    const uint64_t size = entries_[e].size;
    if (file_done_ >= size) continue;
    const bool big = size > row_->limit;
    // A file of 2.5 MiB above the limit comes in pieces of 1, 1 and 0.5 MiB; a smaller one must be
    // whole for the filter.
    const uint64_t want = big ? std::min(size - file_done_, kPassPiece) : size;
    buffer_.resize(static_cast<size_t>(want));
    const size_t got = joined_.Read(buffer_.data(), buffer_.size());
    if (got < want) break;
    if (!big && !row_->forward(&buffer_)) {
      refused_ = e;
      break;
    }
    file_done_ += want;
    return Loaded(true);
  }
  return Loaded(false);
}

// Each call loads one piece. A file flagged 1 is its transformed bytes, starting with 1; any other
// is a single 0 byte and then the file unchanged, size + 1 bytes in all. A length that differs
// from the recorded one is refused.
bool StreamInput::LoadFramed() {
  while (file_ < files_.size()) {
    const uint32_t e = files_[file_];
    const uint64_t size = entries_[e].size;
    const uint64_t recorded = file_ < stream_.filtered_sizes.size() ? stream_.filtered_sizes[file_] : 0;
    if (passing_) {
      buffer_.resize(static_cast<size_t>(std::min(size - file_done_, kPassPiece)));
      // Read by position, because files taken from kept data are never read and a running position
      // would fall behind.
      if (!joined_.ReadAt(file_start_ + file_done_, buffer_.data(), buffer_.size())) break;
      file_done_ += buffer_.size();
      if (file_done_ == size) {
        passing_ = false;
        file_start_ += size;
        ++file_;
      }
    } else if (file_ < stream_.file_flags.size() && stream_.file_flags[file_] == 1) {
      const auto* kept = file_ < stream_.file_data.size() ? stream_.file_data[file_].get() : nullptr;
      if (kept) {
        buffer_ = *kept;
      } else {
        // Transformed again with the check: a file whose transform does not come back now gets
        // frame 00, whose length differs from the recorded one, and is refused.
        buffer_.resize(static_cast<size_t>(size));
        if (!joined_.ReadAt(file_start_, buffer_.data(), buffer_.size())) break;
        if (!row_->forward(&buffer_)) buffer_.clear();
      }
      if (buffer_.size() != recorded || buffer_.empty() || buffer_[0] != 1) {
        refused_ = e;
        break;
      }
      file_start_ += size;
      ++file_;
    } else {
      if (recorded != size + 1) {
        refused_ = e;
        break;
      }
      buffer_.assign(1, 0);
      file_done_ = 0;
      passing_ = size > 0;
      if (!passing_) ++file_;
    }
    return Loaded(true);
  }
  return Loaded(false);
}

// Works in pieces of 1 MiB so that stop is noticed between them. An end before n bytes counts as
// failure.
bool StreamInput::ReadAll(uint8_t* data, uint64_t n, const std::atomic<bool>* stop) {
  constexpr uint64_t kPiece = 1ull << 20;
  for (uint64_t done = 0; done < n;) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    const size_t got = Read(data + done, static_cast<size_t>(std::min(n - done, kPiece)));
    if (got == 0) return false;
    done += got;
  }
  return true;
}

size_t StreamInput::Read(uint8_t* data, size_t n) {
  if (direct_) return joined_.Read(data, n);
  if (per_file_ && pos_ == ready_ && !LoadFile()) return 0;
  if (framed_ && pos_ == ready_ && !LoadFramed()) return 0;
  // Loops because a pass may hold everything back. The held tail must stay smaller than the
  // buffer: with no room left, the read would return 0 and be taken for the end.
  while (pos_ == ready_) {
    if (eof_) return 0;
    const size_t tail = filled_ - ready_;
    std::memmove(buffer_.data(), buffer_.data() + ready_, tail);
    filled_ = tail;
    pos_ = ready_ = 0;
    const size_t got = joined_.Read(buffer_.data() + filled_, buffer_.size() - filled_);
    eof_ = got == 0;
    filled_ += got;
    ready_ = pass_->Process(buffer_.data(), filled_, eof_);
  }
  const size_t k = std::min(ready_ - pos_, n);
  std::memcpy(data, buffer_.data() + pos_, k);
  pos_ += k;
  return k;
}

}  // namespace vorn
