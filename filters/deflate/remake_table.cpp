/*
 * Fills the core's table of stream re-creation callbacks with this folder's three functions, under
 * a once flag so that concurrent first calls register it a single time.
 */
#include "filters/deflate/remake_table.h"

#include <mutex>

#include "core/extract/stream_remake.h"
#include "filters/deflate/preflate.h"
#include "filters/deflate/rebuild_stream.h"
#include "filters/deflate/zlib_match.h"

namespace vorn {

void RegisterDeflateRemake() {
  static std::once_flag once;
  std::call_once(once, [] {
    StreamRemake remake;
    remake.rebuild = RebuildStream;
    remake.preflate = PreflateMake;
    remake.redeflate = Redeflate;
    RegisterStreamRemake(remake);
  });
}

}  // namespace vorn
