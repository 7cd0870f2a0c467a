#!/usr/bin/env bash
# The longer crash runs: the power lost at every write point of the L, R and
# DLR runs too (the tests take a sample), with SEEDS torn losses per point
# (the tests take one). Usage: bash scripts/crash_runs.sh [BUILD] [SEEDS]
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
seeds="${2:-5}"
VADIZOD_CRASH_EVERY_WRITE=1 VADIZOD_CRASH_SEEDS="$seeds" \
  "$build/vadizod_tests" --gtest_filter='*CrashRuns*' | grep -E '^\[ crash runs \]|FAILED|PASSED|Failure'
