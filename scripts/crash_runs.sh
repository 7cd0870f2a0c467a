#!/usr/bin/env bash
# The longer crash runs: the power lost at every write point of the runs too
# (the tests take a sample), with SEEDS states per point and mode (the tests
# take one or two), in the modes of CI and in the modes disks have (MODES:
# strict POSIX, ext4's ordered mode, and strict POSIX's data and names parts
# alone), the cases of the latter run even while CI leaves them off; the load
# groups' and the repair's harnesses, in the disk modes, with the same seeds.
# Usage: bash scripts/crash_runs.sh [BUILD] [SEEDS] [MODES]
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
seeds="${2:-5}"
modes="${3:-strict,ext4,sectors,names}"
VADIZOD_CRASH_EVERY_WRITE=1 VADIZOD_CRASH_SEEDS="$seeds" VADIZOD_CRASH_MODES="$modes" \
  "$build/vadizod_tests" --gtest_also_run_disabled_tests --gtest_filter='*CrashRuns*:*LoadPowerLoss*:*RepairCrash*' |
  grep -E '^\[ (crash runs|load power loss|repair crash runs) \]|FAILED|PASSED|Failure|, power lost at '
