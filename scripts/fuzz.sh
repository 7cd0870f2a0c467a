#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) with clang and runs each for
# a bounded time. Usage: scripts/fuzz.sh [seconds per target, 60] [build dir,
# build-fuzz]. The corpus grows under <build dir>/corpus/<target>; a crashing
# input is kept under <build dir>/artifacts/ and ends the script with status 1.
set -euo pipefail

seconds="${1:-60}"
build="${2:-build-fuzz}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is needed" >&2
  exit 1
fi

# The whole library is built with the fuzzer's coverage and the sanitizers,
# so the targets are guided by the code they reach.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DVADIZOD_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS=$flags" >/dev/null

targets=()
for src in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" >"$build/build.log"

mkdir -p "$build/artifacts"
status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  log="$build/artifacts/$t.log"
  # Standard error of the target is closed (-close_fd_mask=2): the error
  # reports of damaged inputs would swamp it; libFuzzer still reports a crash.
  if "$build/$t" "$build/corpus/$t" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -close_fd_mask=2 -artifact_prefix="$build/artifacts/$t-" \
      -print_final_stats=1 >"$log" 2>&1; then
    runs="$(grep -o 'Done [0-9]* runs' "$log" | grep -o '[0-9]*' || echo '?')"
    echo "fuzz: $t: $runs inputs in ${seconds} s, no fault"
  else
    echo "fuzz: $t FAILED (see $log)"
    tail -n 30 "$log"
    status=1
  fi
done
exit $status
