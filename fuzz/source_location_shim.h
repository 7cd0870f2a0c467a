// std::source_location for clang before 15 with libstdc++, whose
// <source_location> needs a builtin that those compilers lack. Forced into
// the fuzz build's sources only (-include); the builtins used here are there.
#ifndef VADIZOD_FUZZ_SOURCE_LOCATION_SHIM_H_
#define VADIZOD_FUZZ_SOURCE_LOCATION_SHIM_H_

#if defined(__cplusplus) && defined(__clang__) && !__has_builtin(__builtin_source_location)
#include <cstdint>

namespace std {
struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           uint_least32_t line = __builtin_LINE()) noexcept {
    source_location here;
    here.file_ = file;
    here.function_ = function;
    here.line_ = line;
    return here;
  }
  constexpr uint_least32_t line() const noexcept { return line_; }
  constexpr uint_least32_t column() const noexcept { return 0; }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  uint_least32_t line_ = 0;
};
}  // namespace std
#endif

#endif  // VADIZOD_FUZZ_SOURCE_LOCATION_SHIM_H_
