// RunInChild on Windows. Windows cannot copy a running program into a new
// process (it has no fork): a new process starts its program from the
// beginning, and a piece of this program's memory (the body) cannot be handed
// to it. So no child is started: the outcome says the child never ran, and
// the tests that need one say so and are left to the Linux build.
#include <stdlib.h>

#include "platform/child_process.h"

namespace platform {
namespace {

constexpr int kSharedCounters = 16;

}  // namespace

bool ChildProcessesAvailable() { return false; }

void SetEnvironment(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
}

int* SharedCounters() {
  static int counters[kSharedCounters] = {};
  return counters;
}

ChildOutcome RunInChild(const std::string&, const std::string&, const std::string&, int,
                        const std::function<int()>&) {
  return ChildOutcome{};
}

}  // namespace platform
