#!/usr/bin/python3
"""The repair of a damaged base, `vadizod --repair 1`, beside `cp` of its two
files with a sync of the copies, in the same run.

    bench/repair_bench.py <program> [records] [body bytes] [damaged] [rounds]

The base (100,000 records by default) has `damaged` records (5) whose memo
pointers hold no number, spread over the base. The repair keeps copies of the
damaged files and writes a new base of every record, each damaged one a
placeholder, so it reads the base and writes it twice, and flushes what it
writes; cp writes it once. Each round puts a flushed copy of the damaged base
in the area, copies it with cp and syncs the copies (timed), and repairs it
(timed): both read the same base, hot in the page cache. The figures are the
medians of the rounds, and the ratio (target: at most 2.0)."""

import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))

import sysbuild  # noqa: E402
from fast_base import HEADER_WIDTH, numbered_records, write_base  # noqa: E402

from base_rounds import BASE_FILES, restore, timed_copy  # noqa: E402
HEADER_LENGTH = 32 + 32 * 2 + 1
RECORD_LENGTH = 1 + HEADER_WIDTH + 10


def damage(dbf_path, records, damaged):
    """Puts a memo pointer that is no number in `damaged` records spread over
    the base; returns their numbers."""
    numbers = [1 + (records - 1) * (i + 1) // (damaged + 1) for i in range(damaged)]
    with open(dbf_path, 'r+b') as f:
        for n in numbers:
            f.seek(HEADER_LENGTH + (n - 1) * RECORD_LENGTH + 1 + HEADER_WIDTH)
            f.write(b'   12x4   ')
    return numbers


def main():
    program = os.path.abspath(sys.argv[1])
    records = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    body = int(sys.argv[3]) if len(sys.argv) > 3 else 2800
    damaged = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    os.environ['VADIZOD'] = program
    root = tempfile.mkdtemp(prefix='repair_bench.')
    try:
        sy = sysbuild.make_system(root, areas=[dict(name='AREA1', max=records - 2, base=False)])
        d = sy.area_dir(1)
        pristine = os.path.join(root, 'pristine')
        os.makedirs(pristine)
        write_base(pristine, numbered_records(records, body))
        numbers = damage(os.path.join(pristine, 'MESSAGES.DBF'), records, damaged)
        os.sync()
        size = sum(os.path.getsize(os.path.join(pristine, n)) for n in BASE_FILES)
        print('base: %d records, %.1f MB, records %s damaged' %
              (records, size / 1e6, ', '.join(map(str, numbers))))

        synced, repair = [], []
        scratch = os.path.join(root, 'cp')
        for i in range(rounds):
            restore(pristine, d)
            synced.append(timed_copy(d, scratch)[1])
            shutil.rmtree(scratch)
            os.sync()

            t = time.monotonic()
            r = sy.run('--repair', '1', timeout=3600)
            repair.append(time.monotonic() - t)
            assert r.returncode == 0, r.stderr
            assert sysbuild.check_table_files(sy.base_path(1)) == records
            print('round %d: cp with sync %.2f s, --repair %.2f s' % (i + 1, synced[-1], repair[-1]),
                  flush=True)

        cp_synced, r_time = statistics.median(synced), statistics.median(repair)
        print('medians of %d rounds: cp with sync %.2f s, --repair %.2f s' %
              (rounds, cp_synced, r_time))
        print('ratio --repair / cp with sync: %.2f' % (r_time / cp_synced))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
