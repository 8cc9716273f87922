/*
 * Applies process-wide settings before the GUI runs; its result is the exit code.
 */
#include "core/heap_reuse.h"
#include "core/switches.h"
#include "gui/frame_loop.h"

int main(int argc, char** argv) {
  vorn::KeepFreedHeapMemory();
  vorn::SetProcessSwitches(vorn::ReadSwitches());
  return RunGui(argc, argv);
}
