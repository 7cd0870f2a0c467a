// A file system for tests that writes down, in their order, the calls that
// change what is on the disk, each a line: "create NAME", "write NAME",
// "truncate NAME", "flush NAME", "rename FROM TO", "erase NAME" (by name or
// through a kept open) and, for a directory, "flush NAME/". NAME is the last
// component of the path; a handle is named by the path it was opened with.
// Every call is then forwarded.
#ifndef VADIZOD_PLATFORM_DOUBLES_RECORDING_FILES_H_
#define VADIZOD_PLATFORM_DOUBLES_RECORDING_FILES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/doubles/forwarding_files.h"
#include "platform/files.h"

namespace platform {

class RecordingFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  int Open(const std::string& path, OpenMode mode, Handle* out) override {
    return Named(ForwardingFileSystem::Open(path, mode, out), path, out);
  }
  int Create(const std::string& path, Handle* out) override {
    calls.push_back("create " + NameOf(path));
    return Named(ForwardingFileSystem::Create(path, out), path, out);
  }
  int CreateNew(const std::string& path, Handle* out) override {
    calls.push_back("create " + NameOf(path));
    return Named(ForwardingFileSystem::CreateNew(path, out), path, out);
  }
  bool WriteAt(Handle h, int64_t offset, const void* buf, size_t n) override {
    calls.push_back("write " + names_[h]);
    return ForwardingFileSystem::WriteAt(h, offset, buf, n);
  }
  bool CopyRange(Handle from, int64_t from_offset, Handle to, int64_t to_offset,
                 int64_t n) override {
    calls.push_back("write " + names_[to]);
    return ForwardingFileSystem::CopyRange(from, from_offset, to, to_offset, n);
  }
  bool Truncate(Handle h, int64_t size) override {
    calls.push_back("truncate " + names_[h]);
    return ForwardingFileSystem::Truncate(h, size);
  }
  bool Sync(Handle h) override {
    calls.push_back("flush " + names_[h]);
    return ForwardingFileSystem::Sync(h);
  }
  bool SyncData(Handle h) override {
    calls.push_back("flush " + names_[h]);
    return ForwardingFileSystem::SyncData(h);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    calls.push_back("rename " + NameOf(from) + " " + NameOf(to));
    return ForwardingFileSystem::Rename(from, to);
  }
  bool Erase(const std::string& path) override {
    calls.push_back("erase " + NameOf(path));
    return ForwardingFileSystem::Erase(path);
  }
  bool EraseKept(Handle kept, const std::string& path) override {
    calls.push_back("erase " + NameOf(path));
    return ForwardingFileSystem::EraseKept(kept, path);
  }
  bool SyncDirectory(const std::string& dir) override {
    calls.push_back("flush " + NameOf(dir) + "/");
    return ForwardingFileSystem::SyncDirectory(dir);
  }

  std::vector<std::string> calls;

 private:
  static std::string NameOf(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path.substr(path.find_last_of("/\\") + 1);
  }
  int Named(int error, const std::string& path, const Handle* h) {
    if (error == kDosOk) names_[*h] = NameOf(path);
    return error;
  }

  std::map<Handle, std::string> names_;
};

}  // namespace platform

#endif  // VADIZOD_PLATFORM_DOUBLES_RECORDING_FILES_H_
