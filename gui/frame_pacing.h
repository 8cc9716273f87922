// When the frame loop draws at full rate and when it sleeps until the next event: a window that
// shows the same picture frame after frame, with no input and no work under way, waits.
#pragma once

#include <cstdint>

struct ImDrawData;

// A fingerprint of everything a frame draws: two frames with the same one look the same.
uint64_t DrawnHash(const ImDrawData& data);

// The milliseconds until the text caret of the field being edited next shows or hides, given
// its blink timer in seconds (Dear ImGui's: lit while the timer is below 0 and for the first
// 0.8 s of every 1.2 s after).
int CaretWaitMs(float blink_timer);

class FramePacer {
 public:
  // Frames drawn alike after input or posted work, before the loop starts waiting: a popup or
  // a window that sizes itself to its contents shows only a frame or two after it is asked for.
  static constexpr int kSettleFrames = 3;
  // The longest wait while idle: anything that changes with time alone is seen at least this
  // often.
  static constexpr int kIdleWaitMs = 1000;

  // After each frame is laid out: whether input or posted work came since the last one, whether
  // a job or a listing is running, and the frame's fingerprint. Returns whether the frame must
  // be put on screen: a picture the same as the one shown is not rendered again unless input
  // came (the window may have been uncovered or resized). A picture that changed by itself is
  // laid out once more: what keeps changing keeps the full rate.
  bool Drawn(bool stirred, bool working, uint64_t hash);
  // Whether the loop may wait for the next event before drawing again.
  bool Idle() const { return still_ >= needed_; }

 private:
  uint64_t last_ = 0;
  bool shown_ = false;  // a frame has been put on screen
  int still_ = 0;
  int needed_ = kSettleFrames;
};
