// Work handed to the user-interface thread by other threads: posted from anywhere, run by the
// frame loop at the start of the next frame, in posting order.
#pragma once

#include <functional>

// Appends the work to the queue; callable from any thread.
void Post(std::function<void()> work);
// Takes everything posted so far and runs it in order on the calling thread, outside the lock;
// work posted while it runs waits for the next call. Called once per frame.
void RunPosted();
