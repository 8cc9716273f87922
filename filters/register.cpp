// The streaming filters and the unwind-data step of filter 14 as extraction undoes them.
#include "core/codec.h"
#include "core/extract/filter_undo.h"
#include "filters/filter_stream.h"
#include "filters/x64_unwind/filter_unwind.h"

AVELOR_LINK_ANCHOR(avelor_filters_table)

namespace vorn {
namespace {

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

// A fresh undo state for a streaming filter id (1, 2 and 4 to 11); null for any other id.
std::unique_ptr<StreamUndo> StreamFilterUndo(uint8_t filter) {
  if (!IsStreamingFilter(filter)) return nullptr;
  return std::make_unique<FilterStreamUndo>(filter);
}

const FilterUndoRegistration kFilters({StreamFilterUndo, nullptr, UnwindDecode});

}  // namespace
}  // namespace vorn
