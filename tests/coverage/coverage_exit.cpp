// Only in a coverage build (VADIZOD_COVERAGE): the program ends through
// _Exit, past the exit handlers that write gcov's counts, so the link wraps
// _Exit to write them first. Test support, never part of the program.
extern "C" {
void __gcov_dump(void);
[[noreturn]] void __real__Exit(int status);

[[noreturn]] void __wrap__Exit(int status) {
  __gcov_dump();
  __real__Exit(status);
}
}
