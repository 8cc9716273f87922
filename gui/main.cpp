#include "core/heap_reuse.h"
#include "gui/frame_loop.h"

int main(int argc, char** argv) {
  vorn::KeepFreedHeapMemory();
  return RunGui(argc, argv);
}
