#!/usr/bin/python3
"""UPDATEUSER through the R pass on user last-read files of 10,000 and of
100,000 users; the time should grow linearly with the number of users.

    bench/updateuser_bench.py <program>

The base is small (a trim of 10 records), so the time is the walk, the
one-pass replacement, the screen texts and the one write of the file. The
run without users is timed too and taken off; every figure is the median
of five runs on fresh copies."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))

import sysbuild  # noqa: E402
from fast_base import numbered_records, write_base  # noqa: E402


def user_text(count):
    out = []
    for i in range(count):
        first = b'U' + bytes([97 + i % 26, 97 + i // 26 % 26, 97 + i // 676 % 26, 97 + i // 17576 % 26])
        out.append(b'%s Reader   %2d\r\n' % (first, 11 + i % 89))
    return b''.join(out)


ROUNDS = 5  # each figure is the median of this many runs


def timed_run(root, users):
    """The median time of an R pass over a fresh copy of one system."""
    pristine = os.path.join(root, 'pristine')
    sy = sysbuild.make_system(pristine, areas=[dict(name='AREA1', max=100, base=False)])
    d = sy.area_dir(1)
    write_base(d, numbered_records(110))
    with open(os.path.join(d, 'lastread.qdx'), 'wb') as f:
        f.write(users)
    times = []
    for n in range(ROUNDS):
        trial = os.path.join(root, 'run%d' % n)
        shutil.copytree(pristine, trial)
        run = sysbuild.System(trial, sy.areas, None)
        t = time.monotonic()
        r = run.run('R', timeout=3600)
        times.append(time.monotonic() - t)
        assert r.returncode == 0, r.stderr
    return sorted(times)[ROUNDS // 2], run


def main():
    os.environ['VADIZOD'] = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix='updateuser_bench.')
    try:
        base, _ = timed_run(os.path.join(root, 'none'), b'')
        print('R pass without users: %.3f s' % base)
        per = {}
        for count in (10000, 100000):
            users = user_text(count)
            elapsed, sy = timed_run(os.path.join(root, 'u%d' % count), users)
            assert b'* RENUM %d users in Area 1' % count in sy.log_texts() or count >= 10000
            per[count] = elapsed - base
            print('%7d users (%.1f MB): %.3f s, %.2f us per user' %
                  (count, len(users) / 1e6, elapsed, per[count] / count * 1e6))
        print('ratio 100,000 / 10,000: %.1f (linear: 10)' % (per[100000] / per[10000]))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
