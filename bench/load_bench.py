"""L pass benchmark: VADIZOD loading stored messages of 0.5 to 8 KB in ten
areas, beside the same L pass with its flushes to the disk turned into
nothing (eatmydata), and beside a minimal program that reads each message
whole, appends its bytes to one file per area and erases it (flushing
nothing), on the same corpus in the same run. One more run, not timed,
counts the flushes (fsync, fdatasync) under strace.

Usage: /usr/bin/python3 bench/load_bench.py --vadizod BUILD/vadizod
           [--minimal BUILD/bench_minimal_load] [--messages 100000] [--areas 10]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))

import sysbuild  # noqa: E402


def make_corpus(root, messages, areas, seed=1):
    rng = random.Random(seed)
    sy = sysbuild.make_system(root, areas=[dict(name='AREA%02d' % i) for i in range(1, areas + 1)],
                              loglevel=0)
    words = [b'fidonet', b'message', b'area', b'node', b'echo', b'sysop', b'tosser',
             b'packet', b'line', b'reply']
    total = 0
    for n in range(messages):
        area = n % areas + 1
        size = rng.randint(512, 8192)
        body = bytearray()
        while len(body) < size - 260:
            body += b' '.join(rng.choice(words) for _ in range(10)) + (b'\r' if rng.random() < 0.8 else b'\x8d\n')
        body += b'--- bench\r * Origin: Bench (2:250/1)\rSEEN-BY: 250/1 2 3\r\x01PATH: 250/1\r'
        data = sysbuild.stored_message(subject='Bench %d' % n, body=bytes(body))
        total += len(data)
        sysbuild.write_msg(sy.area_dir(area), n // areas + 1, data)
    return sy, total


def timed(cmd, cwd, env=None):
    """Wall time and peak resident memory (KB) of one program run. The peak
    is taken by /usr/bin/time, whose small child is what execs the program
    (a child forked from this Python would carry Python's own peak)."""
    gnu_time = '/usr/bin/time'
    rss_file = os.path.join(cwd, '..', 'rss.%d' % os.getpid())
    wrapped = [gnu_time, '-f', '%M', '-o', rss_file] + cmd if os.path.exists(gnu_time) else cmd
    start = time.perf_counter()
    proc = subprocess.Popen(wrapped, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read()
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit('%s failed (%d): %r' % (cmd[0], code, err[-500:]))
    peak = usage.ru_maxrss
    if wrapped is not cmd:
        with open(rss_file) as f:
            peak = int(f.read().split()[-1])
        os.remove(rss_file)
    return elapsed, peak


def count_flushes(master, copy, sy, vadizod):
    """The fsync and fdatasync calls of one L pass and the wall time spent in
    them, counted by strace."""
    strace = shutil.which('strace')
    if strace is None:
        return None
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(master, copy)
    os.sync()
    run_sys = sysbuild.System(copy, sy.areas, os.path.join(copy, 'ACTIVITY.LOG'))
    out = os.path.join(copy, '..', 'flushes.%d' % os.getpid())
    r = subprocess.run([strace, '-f', '-c', '-w', '--seccomp-bpf', '-e', 'trace=fsync,fdatasync', '-o', out,
                        vadizod],
                       cwd=copy, env=run_sys.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0 or not os.path.exists(out):
        return None
    count, seconds = 0, 0.0
    for line in open(out):
        fields = line.split()
        if fields and fields[-1] in ('fsync', 'fdatasync'):
            count += int(fields[3])
            seconds += float(fields[1])
    os.remove(out)
    return count, seconds


def count_calls(master, copy, sy, vadizod, messages, areas):
    """The system calls of one run per stored message (strace -c -f), and the
    full listings of the areas' directories per area (each listing ends with
    the getdents64 call that finds nothing more)."""
    strace = shutil.which('strace')
    if strace is None:
        return None
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(master, copy)
    run_sys = sysbuild.System(copy, sy.areas, os.path.join(copy, 'ACTIVITY.LOG'))
    summary = os.path.join(copy, '..', 'calls.%d' % os.getpid())
    r = subprocess.run([strace, '-f', '-c', '-o', summary, vadizod], cwd=copy, env=run_sys.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0 or not os.path.exists(summary):
        return None
    calls, by_name = 0, {}
    for line in open(summary):
        fields = line.split()
        if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != 'total':
            by_name[fields[-1]] = int(fields[3])
            calls += int(fields[3])
    os.remove(summary)
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(master, copy)
    listing = os.path.join(copy, '..', 'listings.%d' % os.getpid())
    r = subprocess.run([strace, '-f', '-e', 'trace=openat,getdents64', '-o', listing, vadizod],
                       cwd=copy, env=run_sys.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    if r.returncode != 0 or not os.path.exists(listing):
        return None
    area_dirs = {os.path.normpath(run_sys.area_dir(i)) for i in range(1, areas + 1)}
    open_dirs, listings = {}, 0
    for line in open(listing):
        if 'openat(' in line and 'O_DIRECTORY' in line and '"' in line:
            path = os.path.normpath(line.split('"')[1])
            fd = line.rsplit('=', 1)[-1].strip()
            open_dirs[fd] = path
        elif 'getdents64(' in line and line.rstrip().endswith('= 0'):
            fd = line.split('getdents64(', 1)[1].split(',', 1)[0]
            if open_dirs.get(fd) in area_dirs:
                listings += 1
    os.remove(listing)
    return calls / messages, listings / areas, {k: v / messages for k, v in by_name.items()}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument('--vadizod', default=os.path.join(here, '..', 'build', 'vadizod'))
    p.add_argument('--minimal', default=None)
    p.add_argument('--messages', type=int, default=100000)
    p.add_argument('--areas', type=int, default=10)
    p.add_argument('--workdir', default=None)
    p.add_argument('--rounds', type=int, default=3, help='each figure is the median of this many runs')
    a = p.parse_args()
    vadizod = os.path.abspath(a.vadizod)
    minimal = os.path.abspath(a.minimal or os.path.join(os.path.dirname(vadizod), 'bench_minimal_load'))
    work = tempfile.mkdtemp(prefix='load_bench.', dir=a.workdir)
    try:
        master = os.path.join(work, 'master')
        t0 = time.perf_counter()
        sy, total = make_corpus(master, a.messages, a.areas)
        print('corpus: %d stored messages, %.1f MB, %d areas (built in %.1f s)' % (
            a.messages, total / 1e6, a.areas, time.perf_counter() - t0))

        copy = os.path.join(work, 'run')
        names = ['minimal', 'vadizod', 'nosync']
        eatmydata = shutil.which('eatmydata')
        if eatmydata is None:
            names.remove('nosync')
        times = {name: [] for name in names}
        peaks = {name: [] for name in names}
        for round_no in range(a.rounds):
            # Each on a fresh copy flushed to the disk first, so that no
            # writeback of the copy lands in a timed run; the order rotates.
            order = names[round_no % len(names):] + names[:round_no % len(names)]
            for name in order:
                shutil.rmtree(copy, ignore_errors=True)
                shutil.copytree(master, copy)
                os.sync()
                run_sys = sysbuild.System(copy, sy.areas, os.path.join(copy, 'ACTIVITY.LOG'))
                if name == 'minimal':
                    dirs = [run_sys.area_dir(i) for i in range(1, a.areas + 1)]
                    elapsed, peak = timed([minimal] + dirs, copy)
                else:
                    cmd = [eatmydata, vadizod] if name == 'nosync' else [vadizod]
                    elapsed, peak = timed(cmd, copy, run_sys.env)
                    loaded = sum(len(sysbuild.read_table(run_sys.base_path(i)))
                                 for i in range(1, a.areas + 1))
                    left = sum(len(run_sys.msg_files(i)) for i in range(1, a.areas + 1))
                    if loaded != a.messages or left:
                        raise SystemExit('vadizod loaded %d of %d, %d left' % (loaded, a.messages, left))
                times[name].append(elapsed)
                peaks[name].append(peak)
            print('round %d: ' % (round_no + 1) +
                  ', '.join('%s %.2f s' % (name, times[name][-1]) for name in names))
        median = lambda v: sorted(v)[len(v) // 2]
        tm, rm = median(times['minimal']), max(peaks['minimal'])
        tv, rv = median(times['vadizod']), max(peaks['vadizod'])
        print('medians of %d rounds:' % a.rounds)
        print('minimal program: %8.2f s  %8.0f messages/s  peak %6.1f MB' % (tm, a.messages / tm, rm / 1024))
        print('vadizod L pass:  %8.2f s  %8.0f messages/s  peak %6.1f MB' % (tv, a.messages / tv, rv / 1024))
        if 'nosync' in times:
            tn = median(times['nosync'])
            print('without flushes: %8.2f s  %8.0f messages/s' % (tn, a.messages / tn))
            print('ratio vadizod / without flushes: %.2f' % (tv / tn))
        print('ratio vadizod / minimal: %.2f' % (tv / tm))
        flushes = count_flushes(master, copy, sy, vadizod)
        if flushes is not None:
            print('flushes: %d, per 1000 messages: %.1f, %.2f s in them' %
                  (flushes[0], flushes[0] * 1000.0 / a.messages, flushes[1]))
        calls = count_calls(master, copy, sy, vadizod, a.messages, a.areas)
        if calls is not None:
            print('system calls per message: %.2f' % calls[0])
            print('listings per area: %.1f' % calls[1])
            print('calls per message by name: ' + ', '.join(
                '%s %.2f' % (k, v) for k, v in sorted(calls[2].items(), key=lambda kv: -kv[1])
                if v >= 0.01))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
