#include "exe/qelbin_codec.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "exe/cm_backend.h"
#include "exe/container.h"
#include "exe/container_rows.h"
#include "exe/qbin.h"

namespace vorn {
namespace {

// The driver's per-call hooks over the block's progress record. Block workers report at once,
// so the record is advanced under a mutex.
struct Hooks {
  explicit Hooks(Progress* p) : progress(p) { hooks.user = this; }

  static void Report(void* user, size_t bytes) {
    Hooks* h = static_cast<Hooks*>(user);
    const std::lock_guard<std::mutex> lock(h->mutex);
    h->progress->Advance(bytes);
  }
  static bool Cancelled(void* user) { return static_cast<Hooks*>(user)->progress->Cancelling(); }

  Progress* progress;
  std::mutex mutex;
  qelbin::QelHooks hooks{Report, Cancelled, nullptr};
};

// The filter ids of the pipeline that steer the contexts.
bool IsWordFilter(uint8_t f) { return f == 4 || f == 5 || f == 6 || f == 11; }
bool IsX86Filter(uint8_t f) { return f == 1 || f == 2 || f == 14; }

}  // namespace

bool QelbinCodec::Encode(const uint8_t* data, size_t n, const BlockHint& hint, std::vector<uint8_t>* out) const {
  if (n == 0) return false;
  qelbin::QelBinConfig config;
  config.filter = 0;
  config.codec = uint8_t(qelbin::qelbin_codec_id("cm"));
  config.blocks = 0;
  config.threads = Threads();
  config.level = level_;
  config.context = 0;
  config.x86_width = 0;
  if (IsWordFilter(hint.filter)) {
    config.context = 2;
  } else if (IsX86Filter(hint.filter)) {
    config.context = 1;
    config.x86_width = hint.filter == 1 ? 1 : 2;
  } else if (hint.kind == 1 || hint.kind == 2) {
    config.context = 1;
    config.x86_width = hint.kind;
  } else if (hint.kind == 3) {
    config.filter = uint8_t(qelbin::qelbin_filter_id("dotnet"));
    config.context = 2;
  } else if (hint.kind >= 4 && hint.kind <= 8) {
    config.context = 2;
  }
  std::unique_ptr<Hooks> hooks;
  if (hint.progress) {
    hooks = std::make_unique<Hooks>(hint.progress);
    config.hooks = &hooks->hooks;
  }
  try {
    qelbin::QelBinMetrics metrics;
    const std::vector<uint8_t> container = qelbin::qelbin_compress(data, n, metrics, config);
    out->insert(out->end(), container.begin(), container.end());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool QelbinCodec::Decode(const uint8_t* packed, size_t packed_size, uint8_t* dst, size_t raw_size,
                         Progress* progress) const {
  if (progress && progress->Cancelling()) return false;
  try {
    if (qelbin::qelbin_decoded_size(packed, packed_size) != raw_size) return false;
    std::unique_ptr<Hooks> hooks;
    if (progress) hooks = std::make_unique<Hooks>(progress);
    const int threads =
        QelbinDecodeThreads(packed, packed_size, raw_size, Threads(), DecodeMemory(nullptr, 0, raw_size));
    qelbin::qelbin_decompress_into(packed, packed_size, dst, raw_size, nullptr, nullptr, threads,
                                   hooks ? &hooks->hooks : nullptr);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int QelbinCodec::Threads() const {
  const unsigned hw = std::thread::hardware_concurrency();
  return hw >= 1 && hw <= 3 ? int(hw) : 4;
}

uint64_t QelbinCodec::EncodeMemory(uint64_t n) const { return QelbinMemory(n, level_, Threads()); }

uint64_t QelbinCodec::DecodeMemory(const uint8_t*, size_t, uint64_t raw_size) const {
  uint64_t most = 0;
  for (int level = 0; level <= 2; ++level) most = std::max(most, QelbinMemory(raw_size, level, Threads()));
  return most;
}

uint64_t QelbinMemory(uint64_t n, int level, int threads) {
  level = std::clamp(level, 0, 2);
  const uint64_t automatic = std::max<uint64_t>(1, std::min<uint64_t>(n >> (20 + level), uint64_t(std::max(threads, 1))));
  uint64_t models = 0;
  for (const int context : {0, 1}) {
    qelbin::QelCodecOptions options;
    options.level = level;
    options.context = context;
    qelbin::Config config;
    try {
      config = qelbin::make_config(options);  // the level's tables, as the QELBIN_CM_ variables leave them
    } catch (const std::exception&) {
      continue;  // such a call fails before it allocates
    }
    // The repeat analysis may take any count from the automatic one down to one block; the
    // last block is the largest (it takes the remainder).
    for (uint64_t count = 1; count <= std::min<uint64_t>(automatic, 16); ++count) {
      const uint64_t last = n - (count - 1) * ((n / count) & ~uint64_t(15));
      const uint64_t at_once = std::min<uint64_t>(count, uint64_t(std::max(threads, 1)));
      models = std::max(models, at_once * qelbin::cm_model_bytes(last, config));
    }
  }
  // The coder's growing buffers and the payload copies (up to about 2.4 n on data that does not
  // compress), the container and its copy into the caller's vector (2 n), and the .NET filter's
  // checked copies (2 n).
  return models + 7 * n + (8ull << 20);
}

int QelbinDecodeThreads(const uint8_t* packed, size_t packed_size, uint64_t raw_size, int threads, uint64_t budget) {
  const qelbin::ContainerLayout c = qelbin::parse_container(packed, packed_size, raw_size);
  if (c.codec != qelbin::kCodecRowCm) return threads;
  std::vector<uint64_t> needs;
  size_t at = c.header_bytes;
  for (size_t b = 0; b < c.blocks; ++b) {
    needs.push_back(qelbin::cm_payload_model_bytes(packed + at, size_t(c.payload[b]), c.raw[b]));
    at += size_t(c.payload[b]);
  }
  std::sort(needs.begin(), needs.end(), std::greater<>());
  int fit = 1;
  uint64_t sum = needs.empty() ? 0 : needs[0];
  while (fit < threads && size_t(fit) < needs.size() && sum + needs[size_t(fit)] <= budget) sum += needs[size_t(fit++)];
  return fit;
}

bool ParseQelbinName(const std::string& name, int* level) {
  if (name.size() != 8 || name.compare(0, 7, "qelbin-") != 0) return false;
  switch (name[7]) {
    case 'm': *level = 2; return true;
    case 'f': *level = 0; return true;
    case 'b': *level = 1; return true;
    default: return false;
  }
}

std::unique_ptr<Codec> MakeQelbinCodec(const std::string& name) {
  int level = 0;
  if (!ParseQelbinName(name, &level)) return nullptr;
  return std::make_unique<QelbinCodec>(name, level);
}

}  // namespace vorn
