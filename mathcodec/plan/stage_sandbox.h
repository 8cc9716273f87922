// A stage-forward context of the planners' own, in which candidate stages run on trial columns:
// an empty frame, a stream source over 32 zero bytes (so that its rANS states start at zero) and
// the forward context bound to both. Its decoder's column table serves as the reference columns
// that keyed stages read: a key of kind 0 naming (class, slot) resolves to the column stored
// there with ref().
#pragma once

#include "mathcodec/columns/column_decoder.h"
#include "mathcodec/columns/text_program.h"

namespace m2 {

struct Sandbox {
  tv::Frame frame;
  unsigned char zeros[32] = {};
  tv::Src src;
  tv::Fwd fwd;

  Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Stores a copy of `column` as reference column [cls][slot], growing the table as needed.
  void ref(int cls, int slot, const mcvec<long long>& column);
};

// The thread's sandbox, made on first use; the engine's per-thread reset destroys it.
extern MC_TLS Sandbox* g_sandbox_p;
Sandbox& sandbox();

}  // namespace m2
