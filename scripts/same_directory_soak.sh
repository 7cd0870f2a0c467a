#!/usr/bin/env bash
# The two-instance soak of tests/test_same_directory.py run longer: TRIALS
# trials (default 300) of each pairing (R with R, L with R, L with L) of two
# programs taking up one area directory, through two area records of one
# system and as two systems whose areas share the directory.
# Usage: scripts/same_directory_soak.sh [TRIALS] [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
trials=${1:-300}
build=${2:-$here/build}
VADIZOD_SOAK_TRIALS=$trials VADIZOD=$build/vadizod \
  /usr/bin/python3 -m pytest -q -s "$here/tests/test_same_directory.py" -k two_instances
