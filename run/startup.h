// Start-up, choice of run modes, the dispatch loop and the closing screen.
#ifndef VADIZOD_RUN_STARTUP_H_
#define VADIZOD_RUN_STARTUP_H_

// Runs the program; returns only in tests (the end exits).
int VADIZOD_MAIN(int argc, char** argv);

#endif  // VADIZOD_RUN_STARTUP_H_
