// The streaming filters as extraction undoes them.
#include "core/extract/filter_undo.h"
#include "filters/filter_stream.h"

namespace vorn {
namespace {

// Wraps a FilterStream with forward at 0 in the StreamUndo interface, passing each Process call
// straight on; the factory returns null for an id that is not a streaming filter.
class FilterStreamUndo : public StreamUndo {
 public:
  explicit FilterStreamUndo(uint8_t id) {
    state_.id = id;
    state_.forward = 0;
  }
  size_t Process(uint8_t* data, size_t n, bool final) override { return state_.Process(data, n, final); }

 private:
  FilterStream state_;
};

}  // namespace

std::unique_ptr<StreamUndo> StreamFilterUndo(uint8_t filter) {
  if (!IsStreamingFilter(filter)) return nullptr;
  return std::make_unique<FilterStreamUndo>(filter);
}

}  // namespace vorn
