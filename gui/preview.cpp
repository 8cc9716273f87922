/*
 * Lists an archive on a background thread and turns its entries into a sorted tree for the view.
 * LoadArchive leads to QelApp::load_preview, whose thread picks ListForeign or ListQel; either one
 * fills a private ArchivePreview and calls BuildTree on success. The result is published under
 * preview_mutex only while its generation is still the newest. CurrentPreview hands out a shared
 * pointer, so a listing stays alive for its reader after a newer request drops it.
 */
#include "gui/preview.h"

#include <algorithm>
#include <cctype>

#include "core/format/archive_reader.h"
#include "core/fs/archive_files.h"
#include "core/fs/file_archive.h"
#include "foreign/foreign_entries.h"
#include "foreign/foreign_reader.h"
#include "gui/plat.h"
#include "gui/qel_app.h"
#include "gui/screens.h"

namespace {

std::string g_dec_loaded;  // the archive the preview was last asked for

constexpr const char* kNotOurs = "Not an Avelor archive";

// Names that differ only in case compare equal, which leaves their order to std::sort; a shorter
// name comes before a longer one it begins, as "a" before "ab". The casts matter because tolower
// is undefined for negative char values.
bool Before(const std::unique_ptr<TreeNode>& a, const std::unique_ptr<TreeNode>& b) {
  if (a->folder != b->folder) return a->folder;
  const std::string &x = a->name, &y = b->name;
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const int cx = std::tolower(static_cast<unsigned char>(x[i])), cy = std::tolower(static_cast<unsigned char>(y[i]));
    if (cx != cy) return cx < cy;
  }
  return x.size() < y.size();
}

}  // namespace

const std::string& LoadedArchive() { return g_dec_loaded; }
void SetLoadedArchive(const std::string& path) { g_dec_loaded = path; }

std::shared_ptr<ArchivePreview> CurrentPreview() {
  std::lock_guard<std::mutex> lock(g_app.preview_mutex);
  return g_app.preview;
}

void LoadArchive(const std::string& path) {
  // A typed password belongs to the archive it was typed for.
  if (path != g_dec_loaded) plat::SecureZero(g_dec_pw, sizeof g_dec_pw);
  g_dec_loaded = path;
  g_app.load_preview(path, "");
  // The reset empties the log, so it comes before the "Found archive" line; while a job runs, its
  // counters and log are left alone.
  if (!g_app.busy) g_app.reset_outcome();
  if (!path.empty()) g_app.log("Found archive: " + FileName(path));
}

// The rows point into the tree, so they are valid only as long as the preview that owns it.
void FlattenTree(TreeNode* node, int depth, std::vector<Row>* rows) {
  rows->push_back(Row{node, depth});
  if (!node->folder || !node->open) return;
  for (const auto& child : node->children) FlattenTree(child.get(), depth + 1, rows);
}

std::string FileName(const std::string& path) {
  std::string p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  const size_t sep = p.find_last_of("/\\");
  return sep == std::string::npos ? p : p.substr(sep + 1);
}

bool IsForeign(const std::string& path) { return !vorn::IsOwnArchiveFile(path) && vorn::IsForeignArchive(path); }

bool QelApp::stop_preview() {
  // load_preview makes a new flag for each listing, so setting this one cannot stop a later
  // listing.
  if (preview_cancel) preview_cancel->store(true);
  if (preview_thread.joinable()) {
    // Joined when it has ended (it is about to, once it no longer counts); else left to finish
    // on its own.
    if (preview_threads == 0) {
      preview_thread.join();
    } else {
      preview_thread.detach();
    }
  }
  return preview_threads > 0;
}

void QelApp::load_preview(const std::string& path, const std::string& password) {
  stop_preview();
  // The generation moves on before the reset below. An older thread that passed its check just
  // before has its result cleared by that reset, and one that checks later finds a different
  // number and publishes nothing.
  const int32_t gen = ++preview_generation;
  {
    std::lock_guard<std::mutex> lock(preview_mutex);
    preview.reset();
  }
  if (path.empty()) {
    preview_busy = false;
    return;
  }
  // Set after the reset under the lock, so an older thread that was just publishing cannot switch
  // the flag off again.
  preview_busy = true;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  preview_cancel = cancel;
  // Counted before the thread starts, so there is no moment at which a started listing goes
  // uncounted.
  ++preview_threads;
  // The password is captured through a fresh std::string because a plain copy of a const reference
  // would be const, and Wipe needs to write to it.
  preview_thread = std::thread([this, path, password = std::string(password), gen, cancel]() mutable {
    auto listing = std::make_shared<ArchivePreview>();
    listing->path = path;
    if (IsForeign(path)) {
      ListForeign(listing.get(), cancel.get(), password);
    } else {
      ListQel(listing.get(), password);
    }
    plat::Wipe(password);
    {
      std::lock_guard<std::mutex> lock(preview_mutex);
      if (gen == preview_generation) {
        preview = std::move(listing);
        preview_busy = false;
      }
    }
    // The thread's last use of this object: stop_preview joins and the destructor goes on once the
    // count is zero.
    --preview_threads;
  });
}

bool QelApp::PasswordError(vorn::FailureKind kind) {
  return kind == vorn::FailureKind::kPasswordNeeded || kind == vorn::FailureKind::kWrongPassword;
}

namespace {

// What a failure leaves in the preview.
void Failed(ArchivePreview* p, const vorn::Failure& failure) {
  p->error = failure.message;
  p->error_kind = failure.kind;
  p->password_error = QelApp::PasswordError(failure.kind);
}

}  // namespace

void QelApp::ListQel(ArchivePreview* p, const std::string& password) {
  vorn::ArchiveFileInput input;
  vorn::Failure failure;
  if (!input.Open(p->path, &failure)) {
    p->error = "Cannot read " + p->path;
    p->error_kind = failure.kind;
    return;
  }
  // Every encrypted archive of this format is sealed with a password.
  p->encrypted = input.encrypted();
  // A missing or wrong password ends here with the error alone; only a failure of kind kDamage
  // also looks for a recovery record.
  if (!input.Unlock(password, &failure)) {
    Failed(p, failure);
    if (!NotDamage(failure.kind)) {
      p->damaged = true;
      p->repair_state = RepairStateOf(p->path);
    }
    return;
  }
  vorn::ArchiveInfo info;
  if (vorn::List(input.source(), &info, &failure)) {
    // Such an archive is both listed and damaged: the tree is shown and the repair state is known
    // as well.
    if (info.from_copy) {
      p->damaged = true;
      p->repair_state = RepairStateOf(p->path);
    }
    p->listed = true;
    p->kind = "Avelor Archive";
    p->tier = info.level;
    p->unpacked = info.input_bytes;
    BuildTree(p, info.entries);
    return;
  }
  failure = input.Why(failure);
  if (failure.message.empty()) failure.Set(vorn::FailureKind::kNotArchive, kNotOurs);
  Failed(p, failure);
  // Other kinds of failure say nothing about the file's content, so the repair state stays unknown
  // for them.
  if (failure.kind != vorn::FailureKind::kDamage && failure.kind != vorn::FailureKind::kNotArchive) return;
  const int32_t rs = RepairStateOf(p->path);
  p->repair_state = rs;
  if (failure.kind == vorn::FailureKind::kDamage) {
    p->damaged = true;
  } else {
    // A file that does not read as an archive but carries a recovery record is one that Repair
    // can rebuild.
    p->damaged = rs == kRepairable;
    if (rs != kRepairable) p->repair_state = kRepairUnknown;
  }
}

void QelApp::ListForeign(ArchivePreview* p, const std::atomic<bool>* cancel, const std::string& password) {
  std::vector<vorn::Entry> entries;
  vorn::ForeignReport report;
  vorn::Failure failure;
  if (!vorn::ListForeign(p->path, &entries, &report, &failure, cancel, password)) return Failed(p, failure);
  p->listed = true;
  p->kind = report.format;
  if (!report.filters.empty()) p->kind += ", " + report.filters;
  p->unpacked = report.bytes;
  p->encrypted = report.encrypted != 0;
  BuildTree(p, entries);
}

void QelApp::BuildTree(ArchivePreview* p, const std::vector<vorn::Entry>& entries) {
  p->root.folder = true;
  for (const vorn::Entry& e : entries) {
    // Parts and links get no node and count neither as files nor as folders.
    if (e.part || e.IsLink()) continue;
    TreeNode* node = &p->root;
    const std::string& name = e.name;
    for (size_t from = 0; from < name.size();) {
      size_t end = name.find('/', from);
      if (end == std::string::npos) end = name.size();
      // An empty piece between two slashes is skipped: "x//y" gives x and then y.
      if (end > from) {
        const std::string piece = name.substr(from, end - from);
        // Only slashes may follow the last piece, so "a/" ends at a. Pieces before it become
        // folders even when the archive has no entry for them.
        const bool last = name.find_first_not_of('/', end) == std::string::npos;
        auto found = node->index.find(piece);
        TreeNode* child = found == node->index.end() ? nullptr : found->second;
        if (!child) {
          auto made = std::make_unique<TreeNode>();
          made->name = piece;
          made->folder = last ? e.directory : true;
          child = made.get();
          node->index.emplace(piece, child);
          node->children.push_back(std::move(made));
        }
        node = child;
        if (last && !e.directory) node->size = e.size;
      }
      from = end + 1;
    }
    // Counts entries, not nodes: "a/b/c.txt" alone makes two folder nodes but adds nothing to
    // folders.
    ++(e.directory ? p->folders : p->files);
  }
  SortTree(&p->root);
  SumTree(&p->root);
}

// Sorting moves the owning pointers and not the nodes, so the raw pointers in index stay valid.
void QelApp::SortTree(TreeNode* node) {
  std::sort(node->children.begin(), node->children.end(), Before);
  for (auto& child : node->children) SortTree(child.get());
}

// Stores each folder's sum on the way back up, replacing any earlier size: files of 7 and 3 bytes
// below a folder give it 10.
uint64_t QelApp::SumTree(TreeNode* node) {
  if (!node->folder) return node->size;
  uint64_t sum = 0;
  for (auto& child : node->children) sum += SumTree(child.get());
  return node->size = sum;
}
