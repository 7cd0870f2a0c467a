// The host's commands on Windows under wine: wine starts the host's (Linux)
// programs like its own, but it can neither wait for them nor hand over their
// exit status or their output through a pipe. So the command runs under the
// host's shell with its output sent to a file and its exit status written to
// a second file at its end, both in a directory of their own under /tmp, and
// this side reads the first and waits for the second.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/host_command.h"

namespace platform {
namespace {

// The host's shell: wine's drive Z: is the host's root directory.
constexpr wchar_t kHostShell[] = L"Z:\\bin\\sh";
constexpr int kPollMillis = 5;
// The longest a command is waited for.
constexpr int kWaitMillis = 600000;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The current directory as the host names it, so that the command starts
// there: wine tells through its own call (wine_get_unix_file_name).
std::string UnixCurrentDirectory() {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  wchar_t current[MAX_PATH];
  if (to_unix == nullptr || ::GetCurrentDirectoryW(MAX_PATH, current) == 0) return ".";
  char* unix_name = to_unix(current);
  if (unix_name == nullptr) return ".";
  std::string name = unix_name;
  ::HeapFree(::GetProcessHeap(), 0, unix_name);
  return name;
}

// One argument of a command line, quoted as Windows' (and wine's) command
// line parsing takes it apart again.
std::wstring Quoted(const std::string& text) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// One command under the host's shell, its output and exit status in files.
struct ShellRun {
  std::string dir;
  bool started = false;
  size_t read = 0;  // bytes of the output already given out as lines
  int status = -1;
  bool ended = false;

  std::string Output() const { return dir + "/out"; }
  std::string StatusFile() const { return dir + "/status"; }

  void Start(const std::string& command) {
    dir = MakeTempDirectory("vadizod_command_");
    if (dir.empty()) return;
    std::string script = "cd '" + UnixCurrentDirectory() + "' && (" + command + ") >" + Output() +
                         " 2>&1; echo $? >" + StatusFile() + ".part; mv " + StatusFile() +
                         ".part " + StatusFile();
    std::wstring line = std::wstring(kHostShell) + L" -c " + Quoted(script);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
      return;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    started = true;
  }

  int Wait() {
    if (ended) return status;
    ended = true;
    if (!started) return status;
    for (int waited = 0; waited < kWaitMillis; waited += kPollMillis) {
      std::string text = ReadAll(StatusFile());
      if (!text.empty()) {
        status = std::stoi(text);
        break;
      }
      ::Sleep(kPollMillis);
    }
    return status;
  }

  ~ShellRun() {
    if (!dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
};

}  // namespace

struct HostCommand::State : ShellRun {};

int RunHostCommand(const std::string& command, std::string* output) {
  ShellRun run;
  run.Start(command);
  int status = run.Wait();
  *output = ReadAll(run.Output());
  return status;
}

HostCommand::HostCommand(const std::string& command) : state_(std::make_unique<State>()) {
  state_->Start(command);
}

HostCommand::~HostCommand() { Wait(); }

std::string HostCommand::ReadLine(int timeout_ms) {
  if (!state_->started) return "";
  for (int waited = 0;; waited += kPollMillis) {
    std::string text = ReadAll(state_->Output());
    size_t end = text.find('\n', state_->read);
    if (end != std::string::npos) {
      std::string line = text.substr(state_->read, end + 1 - state_->read);
      state_->read = end + 1;
      return line;
    }
    if (waited >= timeout_ms || !ReadAll(state_->StatusFile()).empty()) return "";
    ::Sleep(kPollMillis);
  }
}

int HostCommand::Wait() { return state_->Wait(); }

std::string MakeTempDirectory(const std::string& prefix) {
  static std::mt19937 random(std::random_device{}() ^ ::GetCurrentProcessId());
  for (int tries = 0; tries < 100; ++tries) {
    std::string dir = "/tmp/" + prefix + std::to_string(random() % 100000000);
    if (::CreateDirectoryA(dir.c_str(), nullptr)) return dir;
  }
  return "";
}

}  // namespace platform
