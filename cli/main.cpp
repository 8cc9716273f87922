#include "cli/commands.h"
#include "core/heap_reuse.h"

int main(int argc, char** argv) {
  vorn::KeepFreedHeapMemory();
  return vorn::cli::RunVorn(argc, argv);
}
