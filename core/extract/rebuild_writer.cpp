/*
 * Drives each recipe from its last missing part to committed files. Commit counts the parts down
 * and queues the recipe at zero; Start then remakes it in the calling thread or hands it to a task
 * that Poll picks up. Remake produces the streams, and Finish sets them between the skeleton's
 * literal bytes and writes the result. The mutex covers just the job list and the done flags, so
 * calls to the writer must not overlap. With two or more threads, Poll with limit 0 has to follow
 * the last commit, or remade files stay unwritten.
 */
#include "core/extract/rebuild_writer.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "core/crc32c.h"
#include "core/exec/parallel_for.h"
#include "core/exec/pipeline.h"

namespace vorn {

namespace {

constexpr uint64_t kNoOwner = ~0ull;
constexpr uint64_t kReserveLimit = 64ull << 20;  // sizes come from the archive: reserve no more up front

// Where each segment's re-creation record starts in the skeleton, and how long each stream
// segment's remade stream must be (its own length and that of the continuations after it).
struct Layout {
  std::vector<uint64_t> record_at;
  std::vector<uint64_t> expected;
};

// Walks the segments in the order Finish uses. Literal 40, stream 12000 without a record, literal
// 8, continuation 8000 gives record_at 0, 40, 40, 48 and expected[1] = 20000.
Layout LayOut(const Recipe& recipe) {
  const auto& segments = recipe.segments;
  Layout layout;
  layout.record_at.resize(segments.size());
  layout.expected.resize(segments.size());
  uint64_t at = 0;
  size_t last_stream = segments.size();
  for (size_t i = 0; i < segments.size(); ++i) {
    const RecipeSegment& s = segments[i];
    layout.record_at[i] = at;
    if (s.continuation) {
      // A continuation with no stream before it adds nothing here; Finish refuses it.
      if (last_stream < segments.size()) layout.expected[last_stream] += s.length;
    } else if (s.stream) {
      last_stream = i;
      layout.expected[i] = s.length;
      if (s.by_record || s.preflate) at += s.record_size;
    } else {
      at += s.length;
    }
  }
  return layout;
}

}  // namespace

RebuildWriter::RebuildWriter(EntryWriter* out, const std::vector<Entry>& entries, const std::vector<Recipe>& recipes,
                             const DuplicateLists& duplicates, int threads, std::atomic<uint64_t>* progress,
                             const std::atomic<bool>* cancel, const StreamRemake& remake)
    : out_(out),
      entries_(entries),
      recipes_(recipes),
      duplicates_(duplicates),
      threads_(std::max(threads, 1)),
      progress_(progress),
      cancel_(cancel),
      remake_(remake),
      owner_(entries.size(), kNoOwner),
      missing_(recipes.size(), 0),
      collected_(entries.size()) {
  auto own = [&](size_t entry, size_t recipe) {
    if (entry >= owner_.size()) return;
    owner_[entry] = recipe;
    // Each part must be named once: a second naming raises a count again, but the entry has one
    // owner and one commit, so the first recipe to name it stays incomplete.
    ++missing_[recipe];
  };
  for (size_t r = 0; r < recipes.size(); ++r) {
    own(recipes[r].skeleton, r);
    for (const RecipeSegment& s : recipes[r].segments) {
      if (!s.stream) continue;
      if (s.parts.empty()) {
        own(s.part, r);
      } else {
        for (uint32_t p : s.parts) own(p, r);
      }
    }
  }
}

RebuildWriter::~RebuildWriter() {
  // Tasks reach collected_, the mutex and their Job through raw pointers, so they must end before
  // the members go.
  for (auto& job : jobs_)
    if (job->task.valid()) job->task.wait();
}

bool RebuildWriter::Open(size_t index, const Entry& entry, std::string* error) {
  if (!IsPart(index)) return out_->Open(index, entry, error);
  std::vector<uint8_t>& bytes = collected_[index];
  // Opening a part again starts it from empty, so bytes of a broken attempt do not remain.
  bytes.clear();
  bytes.reserve(static_cast<size_t>(std::min(entry.size, kReserveLimit)));
  return true;
}

bool RebuildWriter::Write(size_t index, const uint8_t* data, size_t n, std::string* error) {
  if (!IsPart(index)) return out_->Write(index, data, n, error);
  std::vector<uint8_t>& bytes = collected_[index];
  // The size held never exceeds the entry's size, so the subtraction cannot wrap, and a refused
  // write adds nothing.
  if (n > entries_[index].size - bytes.size()) {
    *error = "a part holds more bytes than it should";
    return false;
  }
  bytes.insert(bytes.end(), data, data + n);
  return true;
}

bool RebuildWriter::Close(size_t index, std::string* error) {
  if (!IsPart(index)) return out_->Close(index, error);
  if (collected_[index].size() < entries_[index].size) {
    *error = "a part ends early";
    return false;
  }
  return true;
}

void RebuildWriter::Abort(size_t index) {
  if (!IsPart(index)) return out_->Abort(index);
  // The swap gives the memory back, where clear() would keep the capacity.
  std::vector<uint8_t>().swap(collected_[index]);
}

bool RebuildWriter::RemakeFailed(size_t recipe, std::string* error) const {
  *error = "cannot make " + entries_[recipes_[recipe].target].name + " again from its parts";
  return false;
}

bool RebuildWriter::Commit(size_t index, std::string* error) {
  if (!IsPart(index)) return out_->Commit(index, error);
  const uint64_t recipe = owner_[index];
  // A part that no recipe names has no owner either and gets the same error.
  if (recipe == kNoOwner || missing_[recipe] == 0) {
    *error = "a part twice";
    return false;
  }
  owner_[index] = kNoOwner;  // a second commit of the same part is refused
  if (--missing_[recipe] != 0) return true;
  ready_.push_back(recipe);
  // A rebuilt file's duplicate may itself be a part of another recipe: that recipe waits in
  // the ready list for the outermost commit, so chains of recipes do not nest calls.
  if (draining_) return true;
  draining_ = true;
  bool ok = true;
  while (ok && !ready_.empty()) {
    const size_t next = ready_.front();
    ready_.pop_front();
    ok = Start(next, error);
  }
  draining_ = false;
  return ok;
}

bool RebuildWriter::Start(size_t recipe, std::string* error) {
  if (threads_ >= 2) {
    // Leaves room for one more task: with 4 threads it waits until at most 3 are left, then starts
    // the fourth.
    if (!Poll(error, static_cast<size_t>(threads_ - 1))) return false;
    try {
      Make(recipe);
    } catch (const std::system_error&) {
      short_of_memory_ = true;
      *error = kNoThreadError;
      return false;
    }
    return true;
  }
  std::vector<std::vector<uint8_t>> pieces;
  try {
    if (!Remake(recipe, &pieces)) return RemakeFailed(recipe, error);
  } catch (const std::bad_alloc&) {
    short_of_memory_ = true;
    *error = OutOfMemory(true, entries_[recipes_[recipe].target].size);
    return false;
  }
  return Finish(recipe, &pieces, error);
}

void RebuildWriter::Make(size_t recipe) {
  auto job = std::make_unique<Job>();
  job->recipe = recipe;
  Job* raw = job.get();
  raw->task = std::async(std::launch::async, [this, raw] {
    // Marks the job done even when the remake throws; the exception waits in the future.
    struct MarkDone {
      RebuildWriter* writer;
      Job* job;
      ~MarkDone() {
        // Setting the flag under the lock keeps Poll from missing the wake-up between its scan and
        // its wait.
        std::lock_guard<std::mutex> lock(writer->mutex_);
        job->done = true;
        writer->wake_.notify_one();
      }
    } mark{this, raw};
    raw->ok = Remake(raw->recipe, &raw->pieces);
  });
  // The task may be done before it is listed. No wake-up is lost, because Poll looks at the flags
  // before it waits.
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back(std::move(job));
}

bool RebuildWriter::Poll(std::string* error, size_t limit) {
  for (;;) {
    // The job is taken out under the lock but finished without it: Finish can commit a part that
    // starts another recipe, and Make locks the same mutex.
    std::unique_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Finished jobs are taken even when the limit is already met, the earliest started first.
      auto it = std::find_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->done; });
      if (it != jobs_.end()) {
        job = std::move(*it);
        jobs_.erase(it);
      } else if (jobs_.size() > limit) {
        wake_.wait(lock);
        continue;
      } else {
        return true;
      }
    }
    try {
      // The flag is set before the task has quite returned, so this may still wait a moment.
      // Afterwards ok and pieces can be read, and an exception of the remake comes out here.
      job->task.get();
    } catch (const std::bad_alloc&) {
      short_of_memory_ = true;
      *error = OutOfMemory(true, entries_[recipes_[job->recipe].target].size);
      return false;
    } catch (...) {
      // Other exceptions count as a fault of the bytes, so short_of_memory_ stays as it was.
      return RemakeFailed(job->recipe, error);
    }
    if (!job->ok) return RemakeFailed(job->recipe, error);
    // Jobs added during Finish are seen by the next round of the loop, so limit 0 also waits for
    // chained recipes.
    if (!Finish(job->recipe, &job->pieces, error)) return false;
  }
}

bool RebuildWriter::Complete() const {
  // Counts committed parts, not written files: tasks may still be running when this is true.
  return std::all_of(missing_.begin(), missing_.end(), [](uint64_t m) { return m == 0; });
}

bool RebuildWriter::RemakeSegment(const Recipe& recipe, size_t segment, uint64_t record_at, uint64_t expected,
                                  std::vector<uint8_t>* piece) const {
  const RecipeSegment& s = recipe.segments[segment];
  // The stream's decompressed content: one part, or several joined in list order.
  std::vector<uint8_t> joined;
  const std::vector<uint8_t>* content = &collected_[s.part];
  if (!s.parts.empty()) {
    uint64_t total = 0;
    for (uint32_t p : s.parts) total += collected_[p].size();
    joined.reserve(static_cast<size_t>(total));
    for (uint32_t p : s.parts) joined.insert(joined.end(), collected_[p].begin(), collected_[p].end());
    content = &joined;
  }
  const std::vector<uint8_t>& skeleton = collected_[recipe.skeleton];
  const bool has_record = s.by_record || s.preflate;
  // The first test keeps the subtraction from wrapping. With a skeleton of 50 bytes and a record
  // at 45, a size of 6 is refused because 5 are left.
  if (has_record && (record_at > skeleton.size() || s.record_size > skeleton.size() - record_at)) return false;
  const uint8_t* record = skeleton.data() + record_at;
  bool ok = false;
  if (s.by_record) {
    // A function that was not supplied leaves ok false, so the segment fails instead of calling an
    // empty one.
    ok = remake_.rebuild && remake_.rebuild(*content, record, s.record_size, expected, piece, cancel_);
  } else if (s.preflate) {
    ok = remake_.preflate && remake_.preflate(*content, record, s.record_size, piece);
  } else if (remake_.redeflate) {
    ok = remake_.redeflate(content->data(), content->size(), s.params, [&](const uint8_t* data, size_t n) {
      // Stops an overlong stream before it is stored: with 20000 expected and 19996 held, a run of
      // 7 is refused.
      if (n > expected - piece->size()) return false;
      piece->insert(piece->end(), data, data + n);
      return true;
    });
  }
  // Catches streams that end short, and any wrong length from preflate, which is not told what to
  // expect.
  return ok && piece->size() == expected;
}

bool RebuildWriter::Remake(size_t recipe, std::vector<std::vector<uint8_t>>* pieces) const {
  const Recipe& r = recipes_[recipe];
  const size_t n = r.segments.size();
  const Layout layout = LayOut(r);
  pieces->assign(n, {});
  // Bytes rather than vector<bool>, whose neighbouring flags share storage: parallel bodies each
  // write their own element without a lock.
  std::vector<uint8_t> failed(n, 0);
  auto body = [&](size_t i) {
    if (!r.segments[i].stream) return true;
    if (!RemakeSegment(r, i, layout.record_at[i], layout.expected[i], &(*pieces)[i])) failed[i] = 1;
    return failed[i] == 0;
  };
  if (threads_ >= 2 && n >= 2) {
    ParallelFor(n, threads_, body);
  } else {
    for (size_t i = 0; i < n; ++i)
      if (!body(i)) break;
  }
  return std::none_of(failed.begin(), failed.end(), [](uint8_t f) { return f != 0; });
}

bool RebuildWriter::Finish(size_t recipe, std::vector<std::vector<uint8_t>>* pieces, std::string* error) {
  const Recipe& r = recipes_[recipe];
  std::vector<uint32_t> outputs{r.target};
  outputs.insert(outputs.end(), duplicates_[r.target].begin(), duplicates_[r.target].end());
  // Returns false so that callers can return its result directly.
  auto abort_from = [&](size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) Abort(outputs[i]);
    return false;
  };
  auto remake_failed = [&] {
    abort_from(0, outputs.size());
    return RemakeFailed(recipe, error);
  };
  // When output i fails to open, just those before it are aborted.
  for (size_t i = 0; i < outputs.size(); ++i)
    if (!Open(outputs[i], entries_[outputs[i]], error)) return abort_from(0, i);

  const std::vector<uint8_t>& skeleton = collected_[r.skeleton];
  uint64_t skeleton_at = 0;
  size_t last_stream = r.segments.size();
  uint64_t stream_at = 0;  // bytes of the last stream segment's piece already placed
  uint32_t crc = 0;
  for (size_t i = 0; i < r.segments.size(); ++i) {
    const RecipeSegment& s = r.segments[i];
    const uint8_t* bytes = nullptr;
    if (s.continuation) {
      if (last_stream == r.segments.size()) return remake_failed();
      const std::vector<uint8_t>& piece = (*pieces)[last_stream];
      // Continuations take up where the stream left off: after 12000 placed bytes of a 20000 byte
      // piece, at most 8000 remain.
      if (stream_at > piece.size() || s.length > piece.size() - stream_at) return remake_failed();
      bytes = piece.data() + stream_at;
      stream_at += s.length;
    } else if (s.stream) {
      // No continuation can refer to the earlier stream once a new one starts, so its memory goes
      // now.
      if (last_stream < r.segments.size()) std::vector<uint8_t>().swap((*pieces)[last_stream]);
      last_stream = i;
      const std::vector<uint8_t>& piece = (*pieces)[i];
      if (s.length > piece.size()) return remake_failed();
      bytes = piece.data();
      stream_at = s.length;
      // The record lies in the skeleton but not in the file, so it is stepped over.
      if (s.by_record || s.preflate) skeleton_at += s.record_size;
    } else {
      if (skeleton_at > skeleton.size() || s.length > skeleton.size() - skeleton_at) return remake_failed();
      bytes = skeleton.data() + skeleton_at;
      skeleton_at += s.length;
    }
    crc = Crc32c(crc, bytes, static_cast<size_t>(s.length));
    for (uint32_t o : outputs)
      if (!Write(o, bytes, static_cast<size_t>(s.length), error)) return abort_from(0, outputs.size());
  }
  pieces->clear();
  for (uint32_t o : outputs)
    if (!Close(o, error)) return abort_from(0, outputs.size());
  // The outputs are written and closed by now but not committed, so a mismatch can still withdraw
  // all of them.
  if (crc != r.crc) {
    abort_from(0, outputs.size());
    *error = entries_[r.target].name + " made again from its parts does not match its checksum";
    return false;
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    // Outputs before a failed commit stay committed; this one and the later ones are aborted. A
    // duplicate that is itself a part may complete another recipe here.
    if (!Commit(outputs[i], error)) return abort_from(i, outputs.size());
    // Only duplicates add to the progress here, not the target at index 0.
    if (i > 0 && progress_) progress_->fetch_add(entries_[outputs[i]].size, std::memory_order_relaxed);
  }
  // Frees this recipe's own parts once its outputs are committed. A duplicate kept as a part of
  // another recipe is left for that recipe.
  std::vector<uint8_t>().swap(collected_[r.skeleton]);
  for (const RecipeSegment& s : r.segments) {
    if (!s.stream) continue;
    if (s.parts.empty()) std::vector<uint8_t>().swap(collected_[s.part]);
    for (uint32_t p : s.parts) std::vector<uint8_t>().swap(collected_[p]);
  }
  return true;
}

}  // namespace vorn
