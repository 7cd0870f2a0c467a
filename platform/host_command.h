// The host's own programs, as the tests start them: the independent table
// readers (python3-dbf, dbfread) and another node's program holding a lock.
// On Windows under wine they are the Linux programs beside the test.
#ifndef VADIZOD_PLATFORM_HOST_COMMAND_H_
#define VADIZOD_PLATFORM_HOST_COMMAND_H_

#include <memory>
#include <string>

namespace platform {

// Runs a command line of the host's shell and waits for its end; its standard
// output and error together go to *output. The exit status; -1 when it could
// not be run.
int RunHostCommand(const std::string& command, std::string* output);

// A command of the host's shell running beside the caller, whose output is
// read a line at a time while it runs.
class HostCommand {
 public:
  explicit HostCommand(const std::string& command);
  ~HostCommand();  // waits for the end
  HostCommand(const HostCommand&) = delete;
  HostCommand& operator=(const HostCommand&) = delete;
  // The next line of its standard output, its newline included; empty at its
  // end, or when none came within timeout_ms.
  std::string ReadLine(int timeout_ms = 20000);
  // Waits for the end; the exit status, -1 when it could not be run.
  int Wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A new directory under the host's /tmp whose name starts with prefix, named
// so that the program and the host's programs both reach it ("/tmp/...").
std::string MakeTempDirectory(const std::string& prefix);

}  // namespace platform

#endif  // VADIZOD_PLATFORM_HOST_COMMAND_H_
