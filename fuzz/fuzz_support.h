// What the fuzz targets share: a temporary directory of their own (removed at
// exit), file writing into it, and the engine's run end turned into an
// exception so that a damaged input ends one try, not the fuzzer.
#ifndef VADIZOD_FUZZ_FUZZ_SUPPORT_H_
#define VADIZOD_FUZZ_FUZZ_SUPPORT_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/program.h"

namespace fuzzing {

class FuzzDir {
 public:
  FuzzDir() {
    std::random_device random;
    // Memory-backed where there is one: the copy flushes its files to disk.
    std::error_code none;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", none)
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    path_ = base / ("vadizod-fuzz-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~FuzzDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The one directory of the process; the fuzzer ends with exit(), which runs
// the static destructor.
inline FuzzDir& Dir() {
  static FuzzDir dir;
  return dir;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs fn; true when it ended the run (an error report), false when it
// returned.
template <typename Fn>
bool EndsTheRun(Fn fn) {
  platform::SetEndThrows(true);
  try {
    fn();
  } catch (const platform::ProgramEnded&) {
    return true;
  }
  return false;
}

}  // namespace fuzzing

#endif  // VADIZOD_FUZZ_FUZZ_SUPPORT_H_
