// Runs a Windows program under wine and keeps its exit status where wine's
// own end cannot lose it.
//
//   wine keep_status.exe PROGRAM [ARGS...]
//
// Now and then wine's host process asserts in the Linux dynamic loader as it
// exits ("Inconsistency detected by ld.so: dl-fini.c ...") and ends with
// status 127 after the Windows program has ended: the program's work is done
// and its output whole, only its exit status is gone. Run through this
// program, the status is the one wine's server recorded when the program
// ended, and it is written, before this program ends, to the file that
// VADIZOD_KEPT_STATUS names; the tests read it when the status they got is
// that assertion's. The program gets this program's command line after its
// first word, unchanged, its standard streams, directory and environment.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

// The command line after its first word, as the C runtime splits words: a
// first word in quotes ends at the closing quote, otherwise at a blank.
const wchar_t* AfterFirstWord(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

void KeepStatus(DWORD status) {
  wchar_t path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"VADIZOD_KEPT_STATUS", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char text[16];
  int size = std::snprintf(text, sizeof text, "%lu\n", static_cast<unsigned long>(status));
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int wmain() {
  static wchar_t line[32768];
  std::wcsncpy(line, AfterFirstWord(GetCommandLineW()), 32767);
  if (!*line) {
    std::fputs("usage: keep_status PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  // A job that ends the program with this one, so that a test's timeout,
  // which ends this program, does not leave the program running.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &start, &process)) {
    std::fprintf(stderr, "keep_status: cannot start the program (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 126;
  }
  if (job) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  KeepStatus(status);
  return static_cast<int>(status);
}
