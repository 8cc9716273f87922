// The windowed program's entry: the version query, start-up, the frame loop and shutdown.
#pragma once

// Returns the process exit code: 0 after a normal end or the version query, 1 when no window
// could be opened. Ends the process at once with 1 when background work will not stop.
int RunGui(int argc, char** argv);
