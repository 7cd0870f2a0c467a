#!/usr/bin/python3
"""The read-only modes beside `cat` of the same files: --check and
--dry-run R over areas of large bases, warm in the page cache.

    bench/read_only_bench.py <program> [areas] [records per area] [rounds]

Prints the medians of the rounds and each mode's ratio to `cat` of the
bases' files (target: at most 2.0). Both read every byte of the bases; the
modes also decide what they read, and must not read a record at a time."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))

import sysbuild  # noqa: E402
from fast_base import numbered_records, write_base  # noqa: E402


def timed(args, **kw):
    t = time.monotonic()
    r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)
    return time.monotonic() - t, r


def main():
    program = os.path.abspath(sys.argv[1])
    areas = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    records = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    os.environ['VADIZOD'] = program
    root = tempfile.mkdtemp(prefix='read_only_bench.')
    try:
        sy = sysbuild.make_system(root, areas=[dict(name='AREA%d' % i, max=records - 2, base=False)
                                               for i in range(1, areas + 1)])
        files = []
        for i in range(1, areas + 1):
            write_base(sy.area_dir(i), numbered_records(records, 200))
            files += [os.path.join(sy.area_dir(i), n) for n in ('MESSAGES.DBF', 'MESSAGES.DBT')]
        size = sum(os.path.getsize(f) for f in files)
        print('%d areas of %d records, %.1f MB' % (areas, records, size / 1e6))
        cat, check, preview = [], [], []
        for i in range(rounds):
            cat.append(timed(['cat'] + files)[0])
            t, r = timed(sysbuild.command('--check'), cwd=sy.root, env=sy.env)
            assert r.returncode in (0, 4), r.stderr
            check.append(t)
            t, r = timed(sysbuild.command('--dry-run', 'R'), cwd=sy.root, env=sy.env)
            assert r.returncode == 0, r.stderr
            preview.append(t)
            print('round %d: cat %.2f s, --check %.2f s, --dry-run R %.2f s' %
                  (i + 1, cat[-1], check[-1], preview[-1]), flush=True)
        c, k, p = (statistics.median(x) for x in (cat, check, preview))
        print('medians of %d rounds: cat %.2f s, --check %.2f s, --dry-run R %.2f s' %
              (rounds, c, k, p))
        print('ratio --check / cat:      %.2f' % (k / c))
        print('ratio --dry-run R / cat:  %.2f' % (p / c))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
