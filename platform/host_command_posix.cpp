// The host's commands on POSIX: popen, with the exit status from pclose.
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>

#include "platform/host_command.h"

namespace platform {
namespace {

// A command ended by a signal gives 128 plus the signal's number, as shells report it: SIGKILL (9)
// becomes 137.
int ExitStatus(int status) {
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int RunHostCommand(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
  return ExitStatus(::pclose(pipe));
}

struct HostCommand::State {
  FILE* pipe = nullptr;
  // Stays -1 if popen fails, which is then what Wait returns.
  int status = -1;
};

HostCommand::HostCommand(const std::string& command) : state_(std::make_unique<State>()) {
  state_->pipe = ::popen(command.c_str(), "r");
}

HostCommand::~HostCommand() { Wait(); }

std::string HostCommand::ReadLine(int /*timeout_ms*/) {
  if (state_->pipe == nullptr) return "";
  char line[256] = {};
  return std::fgets(line, sizeof line, state_->pipe) != nullptr ? std::string(line) : "";
}

int HostCommand::Wait() {
  if (state_->pipe != nullptr) {
    state_->status = ExitStatus(::pclose(state_->pipe));
    // With the pipe cleared, a later Wait, such as the destructor's after an explicit one, returns
    // the kept status instead of closing the stream twice.
    state_->pipe = nullptr;
  }
  return state_->status;
}

std::string MakeTempDirectory(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so pattern itself becomes the new directory's name; a
  // failure gives an empty string.
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

}  // namespace platform
