// The content-filter operations extraction calls to undo a stream's filter. A member left null
// is a filter this build does not have: a file that needs it fails with its filter's message
// instead of being written wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn {

// One streaming filter (ids 1, 2 and 4 to 11) undone over successive pieces of one stream,
// starting at stream position 0.
class StreamUndo {
 public:
  virtual ~StreamUndo() = default;
  // Undoes the filter in place over the next `n` bytes and returns how many leading bytes are
  // finished; the unfinished tail is passed again in front of the next piece. With `final` all
  // `n` bytes are finished.
  virtual size_t Process(uint8_t* data, size_t n, bool final) = 0;
};

// Inverse of a whole-file filter (12, 13): the filtered form starts with its marker byte; true
// only when exactly `size` bytes come out into `out`.
using WholeUnfilter = bool (*)(const uint8_t* filtered, size_t n, uint64_t size, std::vector<uint8_t>* out);

struct FilterUndo {
  // A fresh undo state for a streaming filter id; null for an id it does not know.
  std::unique_ptr<StreamUndo> (*stream)(uint8_t filter) = nullptr;
  // Undoes the .NET filter (3) in place on one whole file.
  void (*dotnet)(uint8_t* data, size_t n) = nullptr;
  // Undoes the unwind-data part of filter 14 in place on one whole file; false when it fails.
  bool (*unwind)(uint8_t* data, size_t n) = nullptr;
  WholeUnfilter xlsx = nullptr;  // filter 12
  WholeUnfilter jpeg = nullptr;  // filter 13
};

// The filter operations of this build: what the filter libraries linked into the program
// registered, every member null when none did.
const FilterUndo& BuiltFilterUndo();

// Adds a filter library's operations to BuiltFilterUndo(): its non-null members replace the
// table's. A static object of the library makes it (see AVELOR_LINK_ANCHOR in core/codec.h).
struct FilterUndoRegistration {
  explicit FilterUndoRegistration(const FilterUndo& operations);
};

}  // namespace vorn
