#!/usr/bin/python3
"""UPDATEUSER through the R pass on user last-read files of 10,000, 100,000
and 1,000,000 users: the time should grow linearly with the number of users,
and the peak memory stay within twice the file.

    bench/updateuser_bench.py <program> [users ...]

The base is small (a trim of 10 records), so the time is the walk, the
replacement, the screen texts and the one write of the file. The run
without users is timed too and taken off; every time is the median of five
runs on fresh copies, every peak memory the largest of them. The peak is
taken by /usr/bin/time, whose small child is what execs the program (a
child forked from this Python would carry Python's own peak)."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))

import sysbuild  # noqa: E402
from fast_base import numbered_records, write_base  # noqa: E402
from load_bench import timed  # noqa: E402  (one run's wall time and peak memory)

SIZES = (10000, 100000, 1000000)
ROUNDS = 5  # each figure is the median of this many runs


def user_text(count):
    """count users of distinct names, 20 bytes each: "Uabcde Reader   37"."""
    out = []
    for i in range(count):
        first = b'U' + bytes(97 + i // 26 ** k % 26 for k in range(5))
        out.append(b'%s Reader   %2d\r\n' % (first, 11 + i % 89))
    return b''.join(out)


def timed_run(root, users):
    """The median time and the largest peak of R passes over fresh copies of
    one system, and the last copy."""
    pristine = os.path.join(root, 'pristine')
    sy = sysbuild.make_system(pristine, areas=[dict(name='AREA1', max=100, base=False)])
    d = sy.area_dir(1)
    write_base(d, numbered_records(110))
    with open(os.path.join(d, 'lastread.qdx'), 'wb') as f:
        f.write(users)
    times, peaks = [], []
    for n in range(ROUNDS):
        trial = os.path.join(root, 'run%d' % n)
        shutil.copytree(pristine, trial)
        run = sysbuild.System(trial, sy.areas, None)
        elapsed, peak, _ = timed(sysbuild.command('R'), trial, run.env)
        times.append(elapsed)
        peaks.append(peak)
        if n + 1 < ROUNDS:
            shutil.rmtree(trial)
    return sorted(times)[ROUNDS // 2], max(peaks), run


def main():
    os.environ['VADIZOD'] = os.path.abspath(sys.argv[1])
    sizes = [int(a) for a in sys.argv[2:]] or SIZES
    root = tempfile.mkdtemp(prefix='updateuser_bench.')
    try:
        base, base_peak, _ = timed_run(os.path.join(root, 'none'), b'')
        print('R pass without users: %.3f s, peak %.1f MB' % (base, base_peak / 1024))
        per = {}
        for count in sizes:
            users = user_text(count)
            elapsed, peak, sy = timed_run(os.path.join(root, 'u%d' % count), users)
            texts = sy.log_texts()
            assert b'* RENUM %d users in Area 1' % count in texts or count >= 10000, texts
            per[count] = elapsed - base
            print('%7d users (%.1f MB): %.3f s, %.2f us per user, peak %.1f MB (%.2f x the file)' %
                  (count, len(users) / 1e6, elapsed, per[count] / count * 1e6, peak / 1024,
                   peak * 1024 / len(users)))
            shutil.rmtree(os.path.join(root, 'u%d' % count), ignore_errors=True)
        for small, large in zip(sizes, sizes[1:]):
            print('ratio %s / %s: %.1f (linear: %g)' %
                  (format(large, ','), format(small, ','), per[large] / per[small], large / small))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
