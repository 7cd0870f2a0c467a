// The program's entry: hands the command line to the start-up.
#include "run/startup.h"

int main(int argc, char** argv) { return VADIZOD_MAIN(argc, argv); }
