/*
 * Sets up heap reuse and the process switches before RunVorn runs the command.
 */
#include "cli/commands.h"
#include "core/heap_reuse.h"
#include "core/switches.h"

int main(int argc, char** argv) {
  vorn::KeepFreedHeapMemory();
  vorn::SetProcessSwitches(vorn::ReadSwitches());
  return vorn::cli::RunVorn(argc, argv);
}
