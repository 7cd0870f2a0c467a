// Runs a piece of the program in a child process of its own, for tests that
// run the whole program many times over (each run starts from a clean
// process and may end through EndProgram) and must survive a run that hangs
// or dies on a signal.
#ifndef VADIZOD_PLATFORM_CHILD_PROCESS_H_
#define VADIZOD_PLATFORM_CHILD_PROCESS_H_

#include <functional>
#include <string>

namespace platform {

struct ChildOutcome {
  bool exited = false;     // ended with an exit status
  int status = -1;         // the exit status when exited
  int signal = 0;          // the signal that ended it, 0 for none
  bool timed_out = false;  // killed after the time allowed
};

// True where RunInChild can run a piece of this program in a child: the
// host must be able to copy a running program into a new process (fork).
bool ChildProcessesAvailable();

// Forks; the child works in directory cwd with standard input from /dev/null
// and standard output and error into the files out_file and err_file (empty:
// /dev/null), runs body and exits with its result. The parent waits at most
// timeout_ms and kills the child when the time is up.
ChildOutcome RunInChild(const std::string& cwd, const std::string& out_file,
                        const std::string& err_file, int timeout_ms,
                        const std::function<int()>& body);

// Sets a variable of this process's environment (a child's body sets the
// drive mapping its run reads).
void SetEnvironment(const std::string& name, const std::string& value);

// Sixteen counters in memory shared with every child forked after the first
// call: what a child counts there is seen by the parent.
int* SharedCounters();

}  // namespace platform

#endif  // VADIZOD_PLATFORM_CHILD_PROCESS_H_
