#!/usr/bin/env bash
# Fails when a C++ file of the project is not formatted as .clang-format says;
# names each such file. `clang-format -i <file>` mends one.
set -u
cd "$(dirname "$0")/.."
files=$(find run transfer upkeep areas library serial tables platform bench fuzz \
  -name '*.cpp' -o -name '*.h' | sort)
status=0
for f in $files; do
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f (clang-format -i $f)"
    status=1
  fi
done
exit $status
