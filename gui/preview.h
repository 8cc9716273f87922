// The archive preview: what a listing learned, its tree of names with folder sizes, the visible
// rows of that tree, and the listing of the extract screen's archive on a background thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/failure.h"

struct TreeNode {
  std::string name;  // one path component; the root: the archive's file name once shown
  bool folder = false;
  uint64_t size = 0;  // a file's size; for a folder the sum of everything below it
  bool open = false;  // unfolded in the view
  std::vector<std::unique_ptr<TreeNode>> children;  // folders first, then by name
  std::unordered_map<std::string, TreeNode*> index;  // child by exact name, while building
};

struct ArchivePreview {
  std::string path;
  bool listed = false;  // the listing succeeded and the tree is valid
  std::string error;
  vorn::FailureKind error_kind = vorn::FailureKind::kNone;
  std::string kind;  // "Avelor Archive", or the foreign format with its filters
  std::string tier;  // an own archive's level name
  uint64_t unpacked = 0;
  uint64_t files = 0;
  uint64_t folders = 0;
  bool encrypted = false;
  bool password_error = false;  // failed for want of a password, or with a wrong one
  bool damaged = false;
  int32_t repair_state = 0;  // RepairState
  TreeNode root;
};

// One visible line of the tree view.
struct Row {
  TreeNode* node;
  int depth;
};

// The extract screen's archive changed: starts listing it, and starts a fresh log.
void LoadArchive(const std::string& path);
// Appends the node and, when it is an open folder, its visible rows below it.
void FlattenTree(TreeNode* node, int depth, std::vector<Row>* rows);
// The last component of a path; trailing separators ignored.
std::string FileName(const std::string& path);
// The archive the preview was last asked for.
const std::string& LoadedArchive();
void SetLoadedArchive(const std::string& path);
// The current preview, copied under its lock.
std::shared_ptr<ArchivePreview> CurrentPreview();
// An archive of another program; never one of our own, whatever the other formats' detection
// guesses.
bool IsForeign(const std::string& path);
