/*
 * Shrinks the unwind data of an x64 PE image in place and restores it. The encoder replaces
 * records that can be derived from code or from a parent entry with placeholders, makes exception
 * data addresses relative, and packs the function table into three varint columns. It marks the
 * result in the header's version field, then runs the real decoder over it and keeps it only if
 * the original bytes come back. Two journals carry the overwritten bytes, one for encoding and one
 * for that trial decode, so a failed attempt can be rolled back.
 */
#include "filters/x64_unwind/filter_unwind.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "core/varint.h"
#include "filters/filter_stream.h"
#include "filters/x64_unwind/prologue.h"
#include "filters/x64_unwind/unwind_codes.h"
#include "filters/x64_unwind/unwind_passes.h"

namespace vorn {
namespace {

using unwind::Entry;
using unwind::Get32;
using unwind::Journal;
using unwind::Pe;

constexpr size_t kCandidateWindow = 4096;
constexpr uint32_t kMaxCode = 270;
constexpr int kTrialRecords = 256;

// kPredictable is provisional: WritePlaceholders turns it into kKept when the chosen mode does not
// reproduce the record.
enum Kind : uint8_t { kKept = 0, kPredictable = 1, kChainCopy = 2 };

struct Info {
  uint64_t first = 0;   // the first function-table record that points at it
  uint64_t offset = 0;  // file offset
  uint8_t kind = kKept;
  uint8_t frame = 0;
  uint8_t frameInfo = 0;
  uint64_t size = 0;
  unwind::Prologue prologue;
};

thread_local UnwindStats tStats;

// `enc` holds what the encoder overwrote, `dec` what the trial decode then overwrote.
struct Journals {
  Journal enc;
  Journal dec;
};

// One pair per thread outlives the calls, so it must be cleared before each encode.
Journals &ThreadJournals() {
  thread_local Journals journals;
  return journals;
}

// Whether one of the record's codes sets the frame register with a non-zero
// offset.
bool FrameOffsetCode(const uint8_t *record) {
  const uint32_t slots = record[2];
  for (uint32_t i = 0; i < slots;) {
    const uint8_t op = record[4 + 2 * i + 1] & 15;
    const uint8_t info = record[4 + 2 * i + 1] >> 4;
    if (op == unwind::kSetFpreg && info != 0) return true;
    switch (op) {
      case 1:
        i += info != 0 ? 3 : 2;
        break;
      case 4:
      case 7:
      case 8:
        i += 2;
        break;
      case 5:
      case 9:
        i += 3;
        break;
      default:
        i += 1;
        break;
    }
  }
  return false;
}

class Encoder {
 public:
  Encoder(uint8_t *data, size_t length, UnwindStats *stats, Journals *journals)
      : data_(data), length_(length), stats_(*stats), enc_(journals->enc), dec_(journals->dec) {}

  bool Run() {
    // The version field must be zero because it will hold the mark, and decoding sets it back to
    // zero.
    if (!pe_.Parse(data_, length_) || pe_.VersionValue(data_) != 0 || pe_.exceptionSize < 12) return false;
    count_ = pe_.exceptionSize / 12;
    tableBytes_ = 12 * count_;
    if (!pe_.Translate(pe_.exceptionRva, tableBytes_, &table_)) return false;
    ReadEntries();
    FindRecords();
    Classify();
    ChooseMode();
    // Comes before the placeholders, which erase the slot counts needed to find handler fields.
    unwind::EhPass(data_, pe_, entries_, true, &enc_, &stats_);
    WritePlaceholders();
    std::vector<uint8_t> streams;
    BuildStreams(&streams);
    // The columns must fit in the table they replace, as the image cannot grow.
    if (streams.size() > tableBytes_) {
      Undo();
      return false;
    }
    unwind::Save(&enc_, data_, table_, tableBytes_);
    std::memset(data_ + table_, 0, static_cast<size_t>(tableBytes_));
    std::memcpy(data_ + table_, streams.data(), streams.size());
    const uint64_t version = pe_.optionalHeaderOffset + unwind::kVersionValueOffset;
    unwind::Save(&enc_, data_, version, 4);
    unwind::Put32(data_ + version, unwind::kMark | static_cast<uint32_t>(mode_) << 16);
    stats_.applied = 1;
    if (!Check()) {
      Undo();
      return false;
    }
    // The trial decode left the original image in place; undoing it brings the encoded one back.
    dec_.Undo(data_);
    return true;
  }

 private:
  void Undo() {
    // The decode changes lie on top of the encode changes, so they are taken back first.
    dec_.Undo(data_);
    enc_.Undo(data_);
    stats_.applied = 0;
  }

  void ReadEntries() {
    entries_.resize(count_);
    for (uint64_t j = 0; j < count_; ++j) {
      const uint8_t *p = data_ + table_ + 12 * j;
      entries_[j] = Entry{Get32(p), Get32(p + 4), Get32(p + 8)};
    }
    stats_.entries = static_cast<int32_t>(count_);
  }

  // Makes one Info per distinct record address and notes for each entry the nearest earlier entry
  // with an unchained record. An odd or unmapped address gets no Info and leaves the parent as it
  // was.
  void FindRecords() {
    parent_.assign(count_, -1);
    int64_t last = -1;
    for (uint64_t k = 0; k < count_; ++k) {
      // Stored before the update below, so an entry is never its own parent.
      parent_[k] = last;
      const uint32_t u = entries_[k].unwind;
      uint64_t at = 0;
      if ((u & 1) || !pe_.Translate(u, 4, &at)) continue;
      if (infoOf_.emplace(u, infos_.size()).second) {
        infos_.emplace_back();
        infos_.back().first = k;
        infos_.back().offset = at;
      }
      if (!(data_[at] & 0x20)) last = static_cast<int64_t>(k);
    }
    stats_.unwindInfos = static_cast<int32_t>(infos_.size());
  }

  // Judges each record by the first entry that uses it, as the decoder does. Whatever fails a test
  // simply stays kKept.
  void Classify() {
    std::vector<uint8_t> predicted;
    int trials = 0;
    for (Info &info : infos_) {
      const Entry &e = entries_[info.first];
      const uint64_t avail = pe_.Available(e.unwind);
      if (avail <= 3) continue;
      const uint8_t *r = data_ + info.offset;
      if (r[0] & 0x20) {
        const int64_t parent = parent_[info.first];
        // The decoder rebuilds exactly this form, so the leading bytes and all three parent fields
        // must match.
        if (r[0] == 0x21 && r[1] == 0 && r[2] == 0 && r[3] == 0 && avail >= 16 && parent >= 0) {
          const Entry &p = entries_[static_cast<size_t>(parent)];
          if (Get32(r + 4) == p.begin && Get32(r + 8) == p.end && Get32(r + 12) == p.unwind) info.kind = kChainCopy;
        }
        continue;
      }
      // Only version 1 qualifies, because the decoder always puts 1 back into the low bits.
      if ((r[0] & 7) != 1 || e.begin >= e.end) continue;
      const uint32_t len = std::min(e.end - e.begin, kMaxCode);
      uint64_t code = 0;
      if (!pe_.Translate(e.begin, len, &code)) continue;
      unwind::Simulate(data_ + code, len, &info.prologue);
      const uint64_t s = 4 + 2 * ((static_cast<uint64_t>(r[2]) + 1) & ~1ull);
      if (s > avail) continue;
      info.frame = (r[3] & 15) != 0 ? info.prologue.frameSet : 0;
      info.frameInfo = info.frame && FrameOffsetCode(r) ? 1 : 0;
      info.kind = kPredictable;
      // Only the first 256 candidates vote on the mode; later ones are still tested against the
      // winner in WritePlaceholders.
      if (trials++ < kTrialRecords) {
        for (int mode = 0; mode < 3; ++mode) {
          if (unwind::PredictRecord(info.prologue, info.frame, info.frameInfo, mode, r[0], &predicted) &&
              predicted.size() == s && std::memcmp(predicted.data(), r, s) == 0)
            ++matches_[mode];
        }
      }
    }
  }

  void ChooseMode() {
    // Ties go to the lower mode: 10, 12 and 12 matches give mode 1, and no matches at all give
    // mode 0.
    if (matches_[0] >= matches_[1] && matches_[0] >= matches_[2])
      mode_ = 0;
    else
      mode_ = matches_[1] < matches_[2] ? 2 : 1;
    stats_.mode = mode_;
  }

  void WritePlaceholders() {
    std::vector<uint8_t> predicted;
    for (Info &info : infos_) {
      uint8_t *r = data_ + info.offset;
      if (info.kind == kChainCopy) {
        info.size = 16;
        unwind::Save(&enc_, data_, info.offset, 16);
        std::memset(r, 0, 16);
        r[0] = 0xFF;
        ++stats_.chained;
        continue;
      }
      // Taken before the record is erased, since BuildStreams needs the real size to expect the
      // next address.
      info.size = unwind::RecordSize(r);
      if (info.kind == kPredictable) {
        const uint64_t s = 4 + 2 * ((static_cast<uint64_t>(r[2]) + 1) & ~1ull);
        if (unwind::PredictRecord(info.prologue, info.frame, info.frameInfo, mode_, r[0], &predicted) &&
            predicted.size() == s && std::memcmp(predicted.data(), r, s) == 0) {
          unwind::Save(&enc_, data_, info.offset, s);
          // The flags stay and the version bits become zero: 0x19 is stored as 0x18, and the
          // decoder sets the 1 again. Handler fields lie behind these `s` bytes and are not
          // cleared.
          const uint8_t first = r[0] & 0xF8;
          std::memset(r, 0, static_cast<size_t>(s));
          r[0] = first;
          r[1] = static_cast<uint8_t>(info.frameInfo * 2 + info.frame);
          ++stats_.predicted;
          continue;
        }
        info.kind = kKept;
      }
      ++stats_.kept;
    }
  }

  // Writes the columns that DecodeFile reads, with the same expectations updated at the same
  // points. Keeping starts, lengths and unwind codes apart puts like values side by side.
  void BuildStreams(std::vector<uint8_t> *out) {
    std::vector<uint8_t> starts;
    std::vector<uint8_t> lengths;
    std::vector<uint8_t> unwinds;
    std::unordered_map<uint32_t, uint64_t> lastUse;
    uint64_t expected = 0;
    for (uint64_t j = 0; j < count_; ++j) {
      const Entry &e = entries_[j];
      const uint64_t previous = j > 0 ? unwind::SkipPad(data_, pe_, entries_[j - 1].end) : 0;
      PutVarint(&starts, ZigZag(static_cast<int64_t>(e.begin) - static_cast<int64_t>(previous)));
      PutVarint(&lengths, ZigZag(static_cast<int64_t>(e.end) - static_cast<int64_t>(e.begin)));
      const uint32_t u = e.unwind;
      auto use = lastUse.find(u);
      auto info = infoOf_.find(u);
      // A repeated record is given as a distance to its latest use, so a record shared with the
      // entry just before costs the single byte 5. The decoder also relies on this to rebuild each
      // record only at its first use.
      if (use != lastUse.end()) {
        PutVarint(&unwinds, (j - use->second) * 4 + 1);
      } else if (!(u & 1) && info != infoOf_.end()) {
        PutVarint(&unwinds, ZigZag(static_cast<int64_t>(u) - static_cast<int64_t>(expected)) * 4);
        expected = (u + infos_[info->second].size + 3) & ~3ull;
      } else {
        PutVarint(&unwinds, static_cast<uint64_t>(u) * 4 + 2);
      }
      lastUse[u] = j;
    }
    out->clear();
    out->insert(out->end(), starts.begin(), starts.end());
    out->insert(out->end(), lengths.begin(), lengths.end());
    out->insert(out->end(), unwinds.begin(), unwinds.end());
  }

  // Decodes the transformed image again and compares: only when every changed
  // region comes back exactly is the result kept.
  bool Check() {
    std::vector<size_t> order(enc_.offsets.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return enc_.offsets[a] < enc_.offsets[b]; });
    // Overlapping regions are refused: a later save would hold bytes that were already changed,
    // not the original ones.
    for (size_t i = 1; i < order.size(); ++i)
      if (enc_.offsets[order[i]] < enc_.offsets[order[i - 1]] + enc_.lengths[order[i - 1]]) return false;
    Pe pe;
    if (!pe.Parse(data_, length_)) return false;
    const uint32_t version = pe.VersionValue(data_);
    if (!unwind::Marked(version) || ((version >> 16) & 0xFF) >= 3) return false;
    if (!unwind::DecodeFile(data_, pe, static_cast<int>((version >> 16) & 0xFF), &dec_)) return false;
    for (size_t i = 0; i < dec_.offsets.size(); ++i) {
      const uint64_t start = dec_.offsets[i];
      // Finds the last encoder region starting at or before this write, which must contain it
      // entirely. Together with the comparison below, this shows that nothing outside the saved
      // regions differs from the original.
      auto it = std::upper_bound(order.begin(), order.end(), start,
                                 [&](uint64_t v, size_t k) { return v < enc_.offsets[k]; });
      if (it == order.begin()) return false;
      const size_t k = *(it - 1);
      if (enc_.offsets[k] + enc_.lengths[k] < start + dec_.lengths[i]) return false;
    }
    for (size_t i = 0; i < enc_.offsets.size(); ++i) {
      if (std::memcmp(data_ + enc_.offsets[i], enc_.bytes.data() + enc_.starts[i],
                      static_cast<size_t>(enc_.lengths[i])) != 0)
        return false;
    }
    return true;
  }

  uint8_t *data_;
  size_t length_;
  UnwindStats &stats_;
  Journal &enc_;
  Journal &dec_;
  Pe pe_;
  uint64_t count_ = 0;
  uint64_t tableBytes_ = 0;
  uint64_t table_ = 0;
  std::vector<Entry> entries_;
  std::vector<int64_t> parent_;
  std::vector<Info> infos_;
  std::unordered_map<uint32_t, size_t> infoOf_;
  int matches_[3] = {};
  int mode_ = 0;
};

}  // namespace

// Answers 1 for an unmarked image with a function table, 0 for one that does not qualify, and -1
// when the header lies beyond `length` or the image is already marked.
int UnwindCandidate(const uint8_t *data, size_t length) {
  if (length < 64 || data[0] != 'M' || data[1] != 'Z') return 0;
  const uint64_t l = Get32(data + 60);
  if (length < l + 80) return -1;
  const uint8_t *nt = data + l;
  if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0) return 0;
  if (unwind::Get16(nt + 4) == 0x8664 && unwind::Get16(nt + 24) == 0x20B &&
      unwind::Marked(Get32(nt + 24 + unwind::kVersionValueOffset)))
    return -1;
  Pe pe;
  if (!pe.Parse(data, length)) return 0;
  return pe.VersionValue(data) == 0 && pe.exceptionSize >= 12 ? 1 : 0;
}

// Looks for a candidate in the first 4096 bytes, but encodes with the full length. An attempt that
// was rolled back answers 0.
int UnwindStepFile(uint8_t *data, size_t length) {
  const int candidate = UnwindCandidate(data, std::min(length, kCandidateWindow));
  if (candidate != 1) return candidate;
  return UnwindEncodeChecked(data, length) ? 1 : 0;
}

bool UnwindEncodeChecked(uint8_t *data, size_t length) {
  Journals &journals = ThreadJournals();
  journals.enc.Clear();
  journals.dec.Clear();
  tStats = UnwindStats{};
  return Encoder(data, length, &tStats, &journals).Run();
}

// An image without a mark, or with a mode above 2, is left alone and counts as success; false
// means that a marked image failed to decode.
bool UnwindDecode(uint8_t *data, size_t length) {
  Pe pe;
  if (!pe.Parse(data, length)) return true;
  const uint32_t version = pe.VersionValue(data);
  const int mode = static_cast<int>((version >> 16) & 0xFF);
  if (!unwind::Marked(version) || mode >= 3) return true;
  return unwind::DecodeFile(data, pe, mode, nullptr);
}

size_t X64PeEncodeFile(uint8_t *data, size_t length) {
  // Runs before the x64 filter because prologues and padding are read from the code bytes. Its
  // result can be ignored, since a failed attempt restores the image and the mark tells the
  // decoder whether there is anything to undo.
  if (UnwindCandidate(data, std::min(length, kCandidateWindow)) == 1) UnwindEncodeChecked(data, length);
  return FilterEncode(kFilterX64, data, length);
}

bool X64PeDecodeFile(uint8_t *data, size_t length) {
  // Reverses the order of encoding, so that the code bytes are back before prologues are
  // simulated.
  FilterDecode(kFilterX64, data, length);
  return UnwindDecode(data, length);
}

// Covers the calling thread's latest encode attempt; a file that was no candidate leaves the
// earlier numbers standing.
UnwindStats LastUnwindStats() { return tStats; }

}  // namespace vorn
