// The child process of RunInChild on POSIX: fork, redirected standard
// streams, a bounded wait and a kill when the time is up.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/child_process.h"

namespace platform {
namespace {

// Opens file, or /dev/null when the name is empty, and puts it in place of fd. O_CLOEXEC covers
// only the first descriptor: the copy dup2 makes stays open across an exec.
void Redirect(int fd, const std::string& file, int flags) {
  int to = ::open(file.empty() ? "/dev/null" : file.c_str(), flags | O_CLOEXEC, 0644);
  // Status 120 reaches the parent as an ordinary exit status, as 121 does for a failed chdir, so a
  // body that returns either number cannot be told from a failed setup.
  if (to < 0) std::_Exit(120);
  ::dup2(to, fd);
  ::close(to);
}

constexpr size_t kSharedCounters = 16;

}  // namespace

bool ChildProcessesAvailable() { return true; }

void SetEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

int* SharedCounters() {
  // The mapping is made once, on the first call, and its pages start at zero. A failed mapping is
  // remembered too: every later call then returns null.
  static int* counters = [] {
    void* p = ::mmap(nullptr, kSharedCounters * sizeof(int), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<int*>(p);
  }();
  return counters;
}

ChildOutcome RunInChild(const std::string& cwd, const std::string& out_file,
                        const std::string& err_file, int timeout_ms,
                        const std::function<int()>& body) {
  // The child gets a copy of the stdio buffers. Text still waiting in them would be written twice,
  // once by each process.
  std::fflush(nullptr);
  ChildOutcome outcome;
  pid_t pid = ::fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) std::_Exit(121);
    Redirect(STDIN_FILENO, "", O_RDONLY);
    Redirect(STDOUT_FILENO, out_file, O_WRONLY | O_CREAT | O_TRUNC);
    Redirect(STDERR_FILENO, err_file, O_WRONLY | O_CREAT | O_TRUNC);
    int status = body();
    // _Exit runs no exit handlers and flushes nothing, so the body's buffered output would be lost
    // without this.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  int status = 0;
  // waited_ms counts rounds of a 1 ms sleep, not clock time, so the real wait runs somewhat past
  // timeout_ms. With a timeout of 0 the child is still asked once before it is killed.
  for (int waited_ms = 0;; ++waited_ms) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return outcome;
    if (waited_ms >= timeout_ms) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The status is decoded below for a killed child as well, so a timeout normally comes with
      // signal set to SIGKILL.
      outcome.timed_out = true;
      break;
    }
    ::usleep(1000);
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    // Only the low 8 bits of the body's result arrive: 256 reads as 0, and -1 as 255.
    outcome.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace platform
