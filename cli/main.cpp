#include "cli/commands.h"

int main(int argc, char** argv) { return vorn::cli::RunVorn(argc, argv); }
