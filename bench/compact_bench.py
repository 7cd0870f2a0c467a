#!/usr/bin/python3
"""Compaction of a 100,000-record base (about 300 MB with its memo file) by
the R pass, beside `cp` of the two files in the same run.

    bench/compact_bench.py <program> [records] [body bytes]

Prints the times and their ratio (target: the R pass at most 1.5 times cp).
The R pass keeps MAX records of the base, so it reads the whole base and
writes nearly all of it, and it flushes the copy to the disk as cp does not;
cp is timed with a sync of its two files to compare like with like."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))

import sysbuild  # noqa: E402
from test_renum_fastbase import numbered_records, write_base  # noqa: E402


def main():
    program = os.path.abspath(sys.argv[1])
    records = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    body = int(sys.argv[3]) if len(sys.argv) > 3 else 2800
    os.environ['VADIZOD'] = program
    root = tempfile.mkdtemp(prefix='compact_bench.')
    try:
        sy = sysbuild.make_system(root, areas=[dict(name='AREA1', max=records - 2, base=False)])
        d = sy.area_dir(1)
        t = time.monotonic()
        write_base(d, numbered_records(records, body))
        size = sum(os.path.getsize(os.path.join(d, n)) for n in ('MESSAGES.DBF', 'MESSAGES.DBT'))
        print('base: %d records, %.1f MB (written in %.1f s)' % (records, size / 1e6, time.monotonic() - t))

        copy_dir = os.path.join(root, 'cp')
        os.makedirs(copy_dir)
        t = time.monotonic()
        subprocess.run(['cp', os.path.join(d, 'MESSAGES.DBF'), os.path.join(d, 'MESSAGES.DBT'), copy_dir],
                       check=True)
        cp_plain = time.monotonic() - t
        subprocess.run(['sync', os.path.join(copy_dir, 'MESSAGES.DBF'), os.path.join(copy_dir, 'MESSAGES.DBT')],
                       check=True)
        cp_synced = time.monotonic() - t
        shutil.rmtree(copy_dir)

        t = time.monotonic()
        r = sy.run('R', timeout=3600)
        renum = time.monotonic() - t
        assert r.returncode == 0, r.stderr
        kept = sysbuild.check_table_files(sy.base_path(1))
        assert kept == records - 1, kept
        print('cp of the two files:       %.2f s (%.2f s with sync)' % (cp_plain, cp_synced))
        print('R pass (trim + compaction): %.2f s' % renum)
        print('ratio R / cp with sync:     %.2f' % (renum / cp_synced))
        print('ratio R / cp without sync:  %.2f' % (renum / cp_plain))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
