// Holds a file open as a program still writing it does (a mailer writing a
// stored message): for reading and writing, sharing reading and writing but
// not deletion, so that another open asking to delete it is refused.
//
//   wine hold_open.exe FILE RELEASE_FILE
//
// Prints "held" once the file is open, waits until RELEASE_FILE exists, then
// closes the file and ends. A file that cannot be opened ends it at once with
// status 1 and a line on standard error.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: hold_open FILE RELEASE_FILE\n", stderr);
    return 2;
  }
  HANDLE file =
      CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_open: cannot open the file (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) Sleep(5);
  CloseHandle(file);
  return 0;
}
