// The filter table: the content filters of this build by the id archives store for a stream.
// Each filter library adds its rows from its own folder, so a new filter needs no edit of the
// core:
//
//   // filters/register.cpp
//   #include "core/codec.h"
//   #include "core/filter_table.h"
//   AVELOR_LINK_ANCHOR(avelor_filters_table)
//   namespace vorn { namespace {
//   const FilterRegistration kRows({{.id = 7, .name = "wav", .streaming = true, .pass = MakeWavPass}});
//   } }
//
// An id without a row is a filter this build does not have: no stream is given it, and a file
// that needs it on extraction fails with its filter's message instead of being written wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// One streaming filter over one stream in one direction, from stream position 0.
class FilterPass {
 public:
  virtual ~FilterPass() = default;
  // Filters or undoes the next `n` bytes in place and returns how many leading bytes are
  // finished; the unfinished tail is passed again in front of the next piece. With `final` all
  // `n` bytes are finished.
  virtual size_t Process(uint8_t* data, size_t n, bool final) = 0;
};

// How a whole-file filter finds its files.
struct FilterDetector {
  // The files it is for by their names: a file named so is of `file_class` whatever its
  // extension says, and its first bytes are looked at. Null when names tell nothing.
  bool (*named)(const std::string& name) = nullptr;
  // The class whose files take their kind from `detect` when they are classified (1 when it
  // answers 1, else 0); kNoClass for a detector run by the probes on a stream's files.
  static constexpr uint8_t kNoClass = 0xFF;
  uint8_t file_class = kNoClass;
  // The first bytes of a file that `detect` looks at.
  size_t head = 0;
  // From a file's name and its first `n` bytes (at most `head`): 1 when the filter is for the
  // file, 0 when not, -1 when the filter must never take it (it already carries its mark).
  int (*detect)(const std::string& name, const uint8_t* head, size_t n) = nullptr;
};

struct FilterRow {
  uint8_t id = 0;
  const char* name = nullptr;
  // A streaming filter rewrites the joined files of a stream piece by piece; the others rewrite
  // one whole file at a time.
  bool streaming = false;
  // Streaming: a fresh pass over one stream, filtering (`forward`) or undoing.
  std::unique_ptr<FilterPass> (*pass)(bool forward) = nullptr;
  // Whole-file: the archive records each file's filtered size, and a filtered file starts with a
  // marker byte (0: the file's own bytes follow). Otherwise a filtered file keeps its size and
  // files larger than `limit` pass through unchanged.
  bool resized = false;
  uint64_t limit = 0;
  // Whole-file: replaces one file's bytes by their filtered form; false when the file cannot take
  // the filter.
  bool (*forward)(std::vector<uint8_t>* file) = nullptr;
  // Whole-file: replaces a filtered form by the `size` bytes of its file; false when they do not
  // come back.
  bool (*inverse)(std::vector<uint8_t>* data, uint64_t size) = nullptr;
  // Whether a stream of this file class and kind (known from its files' names and first bytes)
  // takes the filter without a trial.
  bool (*claims)(uint8_t file_class, uint8_t kind) = nullptr;
  FilterDetector detector = {};
};

class FilterTable {
 public:
  // The row of an id; null when the table has none.
  const FilterRow* Find(uint8_t id) const;
  // "none" for 0, the row's name, "unknown" for an id without a row.
  const char* Name(uint8_t id) const;
  bool Streaming(uint8_t id) const;
  // Whether streams can be written with this filter and extracted.
  bool Usable(uint8_t id) const;
  // The first row by id that claims a stream of this class and kind; null when none does.
  const FilterRow* Claiming(uint8_t file_class, uint8_t kind) const;
  // The first row by id whose detector names this file; null when none does.
  const FilterRow* Naming(const std::string& name) const;
  // The first row by id whose detector gives the kind of files of this class; null when none
  // does.
  const FilterRow* Detecting(uint8_t file_class) const;
  // Adds a row, or replaces the row of its id.
  void Add(const FilterRow& row);

 private:
  std::vector<FilterRow> rows_;  // ordered by id
};

// The filters of this build: the rows the filter libraries linked into the program registered.
const FilterTable& BuiltFilters();

// The name of a filter id in BuiltFilters().
const char* FilterName(uint8_t id);

// Adds a filter library's rows to BuiltFilters(). A static object of the library makes it (see
// AVELOR_LINK_ANCHOR in core/codec.h).
struct FilterRegistration {
  explicit FilterRegistration(std::initializer_list<FilterRow> rows);
};

}  // namespace vorn
