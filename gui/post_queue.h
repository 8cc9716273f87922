// Work handed to the user-interface thread by other threads: posted from anywhere, run by the
// frame loop at the start of the next frame, in posting order.
#pragma once

#include <functional>

// Appends the work to the queue and wakes the frame loop; callable from any thread.
void Post(std::function<void()> work);
// What wakes the frame loop when it waits for events; called after each Post, from the posting
// thread. Set once before any other thread posts.
void SetPostWake(void (*wake)());
// Takes everything posted so far and runs it in order on the calling thread, outside the lock;
// work posted while it runs waits for the next call. Called once per frame; whether it ran any.
bool RunPosted();
