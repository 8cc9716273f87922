#include "gui/frame_loop.h"

int main(int argc, char** argv) { return RunGui(argc, argv); }
