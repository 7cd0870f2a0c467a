// Windows handles as the Windows platform files hold them: the system's
// Handle and Windows' HANDLE one into the other, the owner that closes a
// handle on every way out, and the OVERLAPPED that names an offset of a file.
// Only the Windows platform files include this header.
#ifndef VADIZOD_PLATFORM_HANDLES_WIN32_H_
#define VADIZOD_PLATFORM_HANDLES_WIN32_H_

#include <windows.h>

#include <cstdint>

#include "platform/files.h"

namespace platform {

// A Handle holds the Windows handle's value: kernel handles keep their meaning
// in 32 bits, and kNoHandle (-1) is INVALID_HANDLE_VALUE.
inline HANDLE Win(Handle h) { return LongToHandle(h); }
inline Handle Ours(HANDLE h) { return HandleToLong(h); }

// Owns one handle and closes it when it goes out of scope, unless Release()
// has given it away first. The closer is CloseHandle, or FindClose for the
// handle of a directory search. Neither "no handle" value of Windows
// (INVALID_HANDLE_VALUE of the file calls, null of the mapping calls) is
// closed.
class ScopedHandle {
 public:
  using Closer = BOOL(WINAPI*)(HANDLE);
  explicit ScopedHandle(HANDLE h, Closer close = ::CloseHandle) : handle_(h), close_(close) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (IsValid()) close_(handle_);
  }

  bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }
  // Gives the handle away: the caller closes it from now on.
  HANDLE Release() {
    HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE handle_;
  Closer close_;
};

// The OVERLAPPED of a call at offset bytes into a file (a read, a write, a
// lock), on a handle opened for calls that wait.
inline OVERLAPPED At(int64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

}  // namespace platform

#endif  // VADIZOD_PLATFORM_HANDLES_WIN32_H_
