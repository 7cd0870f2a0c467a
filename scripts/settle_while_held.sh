#!/usr/bin/env bash
# The longer run of the test that no file of an area moves while another
# program holds its base exclusively: TRIALS trials of each state (the tests
# run 3). Usage: bash scripts/settle_while_held.sh [BUILD] [TRIALS]
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
trials="${2:-50}"
cd "$here"
VADIZOD="$build/vadizod" VADIZOD_HELD_TRIALS="$trials" \
  /usr/bin/python3 -m pytest -q tests/test_commit_records.py -k holds
