#!/usr/bin/env bash
# Builds a sample bulletin-board system in ./demo-system and runs VADIZOD on it.
# Usage: bash scripts/demo.sh <path of the built vadizod>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$here/build/vadizod}"
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"
if [ ! -x "$program" ]; then
  echo "demo: no program at $program (run 'make build' first)" >&2
  exit 1
fi
cd "$here"
exec /usr/bin/python3 scripts/demo.py "$program" "$here/demo-system"
