// This library's rows in the core's filter table (the streaming filters, the worksheet and JPEG
// filters and x64 with unwind data) and its operations in the core's stream re-creation table
// (deflate, CAB and zstd streams inside files).
#include "core/code_detect.h"
#include "core/codec.h"
#include "core/extract/stream_remake.h"
#include "core/filter_table.h"
#include "core/model.h"
#include "filters/deflate/preflate.h"
#include "filters/deflate/rebuild_stream.h"
#include "filters/deflate/zlib_match.h"
#include "filters/filter_stream.h"
#include "filters/jpeg/jpeg_filter.h"
#include "filters/worksheet/worksheet_filter.h"
#include "filters/x64_unwind/filter_unwind.h"

AVELOR_LINK_ANCHOR(avelor_filters_table)

namespace vorn {
namespace {

class StreamPass : public FilterPass {
 public:
  StreamPass(uint8_t id, bool forward) {
    state_.id = id;
    state_.forward = forward ? 1 : 0;
  }
  size_t Process(uint8_t* data, size_t n, bool final) override { return state_.Process(data, n, final); }

 private:
  FilterStream state_;
};

const char* StreamingName(uint8_t id) {
  for (const StreamingFilter& f : kStreamingFilters)
    if (f.id == id) return f.name;
  return nullptr;
}

// A streaming filter's row; a machine-code filter is given to the executables and binaries of its
// code kind.
template <uint8_t id, uint8_t code_kind = kCodeUnknown>
FilterRow StreamingRow() {
  FilterRow row;
  row.id = id;
  row.name = StreamingName(id);
  row.streaming = true;
  row.pass = [](bool forward) -> std::unique_ptr<FilterPass> { return std::make_unique<StreamPass>(id, forward); };
  if (code_kind != kCodeUnknown)
    row.claims = [](uint8_t file_class, uint8_t kind) {
      return (file_class == kClassExecutable || file_class == kClassBinary) && kind == code_kind;
    };
  return row;
}

constexpr uint64_t kUnwindLimit = 512ull << 20;  // larger files pass through unchanged

const FilterRow kUnwindRow{
    .id = kFilterX64Unwind,
    .name = "x64+unwind",
    .limit = kUnwindLimit,
    .forward =
        [](std::vector<uint8_t>* file) {
          X64PeEncodeFile(file->data(), file->size());
          return true;
        },
    .inverse = [](std::vector<uint8_t>* data, uint64_t) { return X64PeDecodeFile(data->data(), data->size()); },
    .detector = {.head = 4096,
                 .detect = [](const std::string&, const uint8_t* head, size_t n) { return UnwindCandidate(head, n); }}};

const FilterRegistration kRows({StreamingRow<kFilterX86, kCodeX86>(), StreamingRow<kFilterX64, kCodeX64>(),
                                StreamingRow<kFilterArm64, kCodeArm64>(), StreamingRow<kFilterArmThumb, kCodeArmThumb>(),
                                StreamingRow<kFilterArm, kCodeArm>(), StreamingRow<kFilterWav>(), StreamingRow<kFilterBmp>(),
                                StreamingRow<kFilterFloat>(), StreamingRow<kFilterUtf16>(),
                                StreamingRow<kFilterRiscv, kCodeRiscV>(), WorksheetFilterRow(),
                                JpegFilterRow(), kUnwindRow});

const StreamRemakeRegistration kRemake({.rebuild = RebuildStream, .preflate = PreflateMake, .redeflate = Redeflate});

}  // namespace
}  // namespace vorn
