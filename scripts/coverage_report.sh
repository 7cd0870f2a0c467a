#!/usr/bin/env bash
# The coverage of the product code by the Linux tests, from a build made with
# VADIZOD_COVERAGE whose tests have run (make coverage): gcovr with exception
# edges and unreachable branches left out; not counted are the tests, their
# support and doubles, the benches, the fuzz targets and the Windows files,
# which Linux cannot run. Prints lines and branches per folder and in all;
# the full report per file goes to BUILD/coverage.txt.
#
# Usage: coverage_report.sh BUILD
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: coverage_report.sh BUILD}" && pwd)"
# gcovr's filters are absolute paths here: a relative one is taken from the
# current directory.
filters=(--root "$here" --object-directory "$build"
  --exclude ".*_test\\.cpp\$" --exclude ".*_test_support\\.h\$" --exclude "$here/platform/doubles/.*"
  --exclude "$here/bench/.*" --exclude "$here/fuzz/.*" --exclude "$here/tests/.*"
  --exclude "$here/serial/fake_serial_line\\.h\$" --exclude ".*_win32\\.cpp\$" --exclude '/usr/.*'
  --exclude-throw-branches --exclude-unreachable-branches --gcov-ignore-parse-errors)
gcovr "${filters[@]}" "$build" --txt "$build/coverage.txt" --json-summary "$build/coverage.json" >/dev/null
/usr/bin/python3 - "$build/coverage.json" <<'PY'
import collections, json, sys
data = json.load(open(sys.argv[1]))
folders = collections.OrderedDict()
for f in sorted(data['files'], key=lambda f: f['filename']):
    folder = f['filename'].rsplit('/', 1)[0] if '/' in f['filename'] else '.'
    t = folders.setdefault(folder, [0, 0, 0, 0])
    t[0] += f['line_covered']; t[1] += f['line_total']
    t[2] += f['branch_covered']; t[3] += f['branch_total']
pct = lambda a, b: 100.0 * a / b if b else 100.0
print('%-12s %8s %7s %10s %7s' % ('folder', 'lines', '%', 'branches', '%'))
for folder, (lc, lt, bc, bt) in folders.items():
    print('%-12s %8s %6.1f%% %10s %6.1f%%' % (folder, '%d/%d' % (lc, lt), pct(lc, lt),
                                          '%d/%d' % (bc, bt), pct(bc, bt)))
print('%-12s %8s %6.1f%% %10s %6.1f%%' % (
    'all', '%d/%d' % (data['line_covered'], data['line_total']), data['line_percent'],
    '%d/%d' % (data['branch_covered'], data['branch_total']), data['branch_percent']))
PY
echo "per file: $build/coverage.txt"
