// Only in a coverage build (VADIZOD_COVERAGE): the program ends through
// _Exit, past the exit handlers that write gcov's counts, so the link wraps
// _Exit to write them first. Test support, never part of the program.
//
// Writing the counts takes a little memory of its own, which a run that ran
// out of memory (the memory-limit cases) no longer has: address space is
// held for it from the start and given back just before the counts are
// written. Where even that could not be had, the counts of the run are not
// written, rather than the run ending on a signal.
#include <sys/mman.h>

#include <cstddef>

namespace {

constexpr size_t kRoomForCounts = 4 << 20;

void* TakeRoom() {
  void* room = ::mmap(nullptr, kRoomForCounts, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return room == MAP_FAILED ? nullptr : room;
}

void* const g_room_for_counts = TakeRoom();

}  // namespace

extern "C" {
void __gcov_dump(void);
[[noreturn]] void __real__Exit(int status);

[[noreturn]] void __wrap__Exit(int status) {
  if (g_room_for_counts != nullptr) {
    ::munmap(g_room_for_counts, kRoomForCounts);
    __gcov_dump();
  }
  __real__Exit(status);
}
}
