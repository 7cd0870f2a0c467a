"""Runs the tests of one build directory with ctest and prints one line per
kind of test (its ctest labels: unit, crash, fault, blackbox, checks; under
the Windows build wine and one of those), each well within a terminal's
width; ctest's own output, whose lines are padded to the longest test name,
goes whole to a log file in the build directory. A failed test is named, with
the last lines of its output and the log; the last line is the plain
"build: N passed, N failed" (", N skipped").

Usage: run_tests.py BUILD_DIR [ctest argument...]   (make test, test-windows,
test-sanitize; `-L crash` runs one kind). The exit status is ctest's."""

import json
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

TAIL = 40  # lines of a failed test's output shown


def kinds(build, args):
    """Each test that the ctest arguments choose, by name: its kind, the labels
    CMakeLists.txt gives it."""
    listed = subprocess.run(['ctest', '--show-only=json-v1'] + args, cwd=build,
                            stdout=subprocess.PIPE, text=True)
    try:
        tests = json.loads(listed.stdout).get('tests', [])
    except ValueError:
        tests = []
    out = {}
    for test in tests:
        labels = next((p['value'] for p in test.get('properties', [])
                       if p.get('name') == 'LABELS'), [])
        # the build's label first: wine/unit, wine/blackbox
        out[test['name']] = '/'.join(sorted(labels, key=lambda l: (l != 'wine', l))) or 'unlabelled'
    return out


def main():
    build, args = sys.argv[1], sys.argv[2:]
    log = os.path.join(build, 'Testing', 'test.log')
    junit = os.path.join(build, 'Testing', 'test-results.xml')
    os.makedirs(os.path.dirname(log), exist_ok=True)
    kind = kinds(build, args)
    print('%s: %d tests, the whole output in %s' % (build, len(kind), log), flush=True)
    started = time.monotonic()
    with open(log, 'w') as out:
        status = subprocess.run(['ctest', '--output-on-failure', '--output-junit',
                                 os.path.abspath(junit)] + args, cwd=build, stdout=out,
                                stderr=subprocess.STDOUT).returncode
    seconds = time.monotonic() - started
    counts = {}  # kind: {outcome: count}
    failed = []  # (name, output)
    try:
        cases = ElementTree.parse(junit).getroot().iter('testcase')
    except (OSError, ElementTree.ParseError):
        cases = []
    for case in cases:
        name = case.get('name')
        if case.find('failure') is not None or case.get('status') == 'fail':
            outcome = 'failed'
            failed.append((name, case.findtext('system-out') or ''))
        elif case.find('skipped') is not None or case.get('status') in ('notrun', 'disabled'):
            outcome = 'skipped'
        else:
            outcome = 'passed'
        tally = counts.setdefault(kind.get(name, 'unlabelled'), {})
        tally[outcome] = tally.get(outcome, 0) + 1
    for what in sorted(counts):
        tally = counts[what]
        print('%s: %-13s %s' % (build, what, ', '.join(
            '%d %s' % (tally[o], o) for o in ('passed', 'failed', 'skipped') if o in tally)))
    for name, output in failed:
        print('%s: FAILED %s; its last lines:' % (build, name))
        for line in output.rstrip('\n').splitlines()[-TAIL:]:
            print('  ' + line)
    if status != 0 and not failed:
        # ctest itself failed (no tests, a test binary it could not list)
        with open(log) as f:
            sys.stdout.write(''.join(f.readlines()[-TAIL:]))
    print('%s: %s in %.0f s%s' % (build, 'passed' if status == 0 else 'FAILED', seconds,
                                  '' if status == 0 else ' (the whole output in %s)' % log))
    # the closing line in the plain form that test runners' readers know
    total = {o: sum(t.get(o, 0) for t in counts.values()) for o in ('passed', 'failed', 'skipped')}
    print('%s: %d passed, %d failed%s' % (build, total['passed'], total['failed'],
                                          ', %d skipped' % total['skipped'] if total['skipped']
                                          else ''))
    return status


if __name__ == '__main__':
    sys.exit(main())
