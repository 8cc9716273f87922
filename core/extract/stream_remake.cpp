#include "core/extract/stream_remake.h"

namespace vorn {
namespace {

// Made on first use, so that a registration from another file's static object finds it.
StreamRemake& Registered() {
  static StreamRemake remake;
  return remake;
}

}  // namespace

const StreamRemake& BuiltStreamRemake() { return Registered(); }

StreamRemakeRegistration::StreamRemakeRegistration(const StreamRemake& remake) { Registered() = remake; }

}  // namespace vorn
