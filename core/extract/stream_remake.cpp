#include "core/extract/stream_remake.h"

#include <mutex>

namespace vorn {
namespace {

std::mutex registration;
StreamRemake registered;

}  // namespace

const StreamRemake& BuiltStreamRemake() {
  std::lock_guard<std::mutex> lock(registration);
  return registered;
}

void RegisterStreamRemake(const StreamRemake& remake) {
  std::lock_guard<std::mutex> lock(registration);
  registered = remake;
}

}  // namespace vorn
