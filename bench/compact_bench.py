#!/usr/bin/python3
"""Compaction of a 100,000-record base (about 300 MB with its memo file) by
the R pass, beside `cp` of the two files in the same run.

    bench/compact_bench.py <program> [records] [body bytes] [rounds]

Prints the times and their ratio (target: the R pass at most 1.5 times cp).
The R pass keeps MAX records of the base, so it reads the whole base and
writes nearly all of it, and it flushes the copy to the disk as cp does not;
cp is timed with a sync of its two files to compare like with like.

Like with like also in what the disk is doing: the base is written once and
flushed before anything is timed, so that its own writeback runs under
neither figure. Each round puts a flushed copy of it in the area, copies that
with cp (timed, with and without the sync of the two copies), and runs the R
pass on the area's base (timed): both read the same base, hot in the page
cache, and write the same amount. The R pass also renames its copy over the
base, which frees the old files (their blocks and cached pages) at once; the
third figure of cp adds that step, moving cp's copies over the area's base,
which leaves the R pass a base equal to the first. The figures are the
medians of the rounds."""

import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))

import sysbuild  # noqa: E402
from fast_base import numbered_records, write_base  # noqa: E402

from base_rounds import BASE_FILES, restore, timed_copy  # noqa: E402


def main():
    program = os.path.abspath(sys.argv[1])
    records = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    body = int(sys.argv[3]) if len(sys.argv) > 3 else 2800
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    os.environ['VADIZOD'] = program
    root = tempfile.mkdtemp(prefix='compact_bench.')
    try:
        sy = sysbuild.make_system(root, areas=[dict(name='AREA1', max=records - 2, base=False)])
        d = sy.area_dir(1)
        pristine = os.path.join(root, 'pristine')
        os.makedirs(pristine)
        t = time.monotonic()
        write_base(pristine, numbered_records(records, body))
        os.sync()
        size = sum(os.path.getsize(os.path.join(pristine, n)) for n in BASE_FILES)
        print('base: %d records, %.1f MB (written and flushed in %.1f s)' %
              (records, size / 1e6, time.monotonic() - t))

        plain, synced, renamed, renum = [], [], [], []
        scratch = os.path.join(root, 'cp')
        for i in range(rounds):
            restore(pristine, d)
            cp_plain, cp_synced = timed_copy(d, scratch)
            plain.append(cp_plain)
            synced.append(cp_synced)
            t = time.monotonic()
            for n in BASE_FILES:
                os.rename(os.path.join(scratch, n), os.path.join(d, n))
            renamed.append(cp_synced + time.monotonic() - t)
            os.rmdir(scratch)

            t = time.monotonic()
            r = sy.run('R', timeout=3600)
            renum.append(time.monotonic() - t)
            assert r.returncode == 0, r.stderr
            kept = sysbuild.check_table_files(sy.base_path(1))
            assert kept == records - 1, kept
            print('round %d: cp %.2f s (%.2f s with sync, %.2f s with the rename over the base), '
                  'R pass %.2f s' % (i + 1, plain[-1], synced[-1], renamed[-1], renum[-1]), flush=True)

        cp_plain, cp_synced, cp_renamed, r_pass = (statistics.median(x)
                                                   for x in (plain, synced, renamed, renum))
        print('medians of %d rounds:' % rounds)
        print('cp of the two files:       %.2f s (%.2f s with sync)' % (cp_plain, cp_synced))
        print('cp, sync, rename over the base: %.2f s' % cp_renamed)
        print('R pass (trim + compaction): %.2f s' % r_pass)
        print('ratio R / cp with sync:     %.2f' % (r_pass / cp_synced))
        print('ratio R / cp with sync and rename: %.2f' % (r_pass / cp_renamed))
        print('ratio R / cp without sync:  %.2f' % (r_pass / cp_plain))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
