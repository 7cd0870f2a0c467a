// Only in a coverage build (VADIZOD_COVERAGE): the program ends through
// _Exit, past the exit handlers that write gcov's counts, so the link wraps
// _Exit to write them first. Test support, never part of the program.
//
// The counts are written whole or not at all, whatever the run met:
// - Writing them takes a little memory of its own, which a run that ran out
//   of memory (the memory-limit cases) no longer has: address space is held
//   for it from the start and given back just before they are written.
// - A run under a file-size limit (the full-disk cases) would write them cut
//   short, and every later run would find them damaged ("Merge mismatch")
//   and say so on its standard error: the limit is lifted first.
// Where either cannot be had, the run's counts are not written.
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstddef>

namespace {

constexpr size_t kRoomForCounts = 4 << 20;

void* TakeRoom() {
  void* room = ::mmap(nullptr, kRoomForCounts, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return room == MAP_FAILED ? nullptr : room;
}

void* const g_room_for_counts = TakeRoom();

bool NoFileSizeLimit() {
  const rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
  return ::setrlimit(RLIMIT_FSIZE, &none) == 0;
}

}  // namespace

extern "C" {
void __gcov_dump(void);
[[noreturn]] void __real__Exit(int status);

[[noreturn]] void __wrap__Exit(int status) {
  if (g_room_for_counts != nullptr && NoFileSizeLimit()) {
    ::munmap(g_room_for_counts, kRoomForCounts);
    __gcov_dump();
  }
  __real__Exit(status);
}
}
