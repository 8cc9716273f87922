/*
 * Works out when a laid-out frame must be put on screen and how long the loop may sleep. The draw
 * data is folded into one 64-bit hash; Drawn compares it with the previous frame's and counts how
 * long the picture has stood still, and Idle reads that count. Drawn therefore has to run once for
 * every laid-out frame.
 */
#include "gui/frame_pacing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imgui.h"

namespace {

constexpr uint64_t kPrime = 0x100000001b3ull;

uint64_t Mix(uint64_t hash, const void* bytes, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, p + i, 8);
    hash = (hash ^ word) * kPrime;
    // The multiply carries differences only towards the high bits; the shift brings them back down
    // for the next word.
    hash ^= hash >> 29;
  }
  for (; i < size; ++i) hash = (hash ^ p[i]) * kPrime;
  return hash;
}

}  // namespace

uint64_t DrawnHash(const ImDrawData& data) {
  uint64_t hash = 0xcbf29ce484222325ull;
  const float frame[4] = {data.DisplayPos.x, data.DisplayPos.y, data.DisplaySize.x, data.DisplaySize.y};
  hash = Mix(hash, frame, sizeof frame);
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    hash = Mix(hash, list.VtxBuffer.Data, size_t(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    hash = Mix(hash, list.IdxBuffer.Data, size_t(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      const float clip[4] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
      // A texture enters by its id, not by its pixels.
      const uint64_t rest[4] = {uint64_t(reinterpret_cast<uintptr_t>(cmd.TextureId)), cmd.VtxOffset, cmd.IdxOffset,
                                cmd.ElemCount};
      hash = Mix(hash, clip, sizeof clip);
      hash = Mix(hash, rest, sizeof rest);
    }
  }
  return hash;
}

int CaretWaitMs(float blink_timer) {
  float wait = 0;
  if (blink_timer < 0) {
    // A timer of -0.3 gives 0.3 + 0.8 = 1.1 s, so 1105 ms, which the clamp cuts to 1000.
    wait = 0.8f - blink_timer;
  } else {
    const float phase = std::fmod(blink_timer, 1.2f);
    wait = phase <= 0.8f ? 0.8f - phase : 1.2f - phase;
  }
  // A little late rather than early: the frame then finds the caret already switched.
  return std::clamp(int(wait * 1000) + 5, 5, FramePacer::kIdleWaitMs);
}

bool FramePacer::Drawn(bool stirred, bool working, uint64_t hash) {
  // shown_ forces the first frame out even if its hash equals the initial last_ of 0.
  const bool present = stirred || working || hash != last_ || !shown_;
  shown_ = true;
  if (stirred || working) {
    still_ = 0;
    needed_ = kSettleFrames;
  } else if (hash != last_) {
    // Idle() has to be asked before still_ is cleared below.
    if (Idle()) needed_ = 1;  // woken by time alone
    still_ = 0;
  } else if (still_ < needed_) {
    ++still_;
  }
  last_ = hash;
  return present;
}
