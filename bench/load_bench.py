"""L pass benchmark: VADIZOD loading stored messages of 0.5 to 8 KB in ten
areas, beside a yardstick loader (bench/minimal_load.cpp) on the same corpus,
in the same run, in interleaved pairs (yardstick, L pass, L pass,
yardstick, ...: the first of each pair alternates), each run on a fresh copy
of the corpus flushed to the disk first. The figures are the medians of the
pairs. With --also, the other yardstick is a third run of each round (the
rounds' order turning), so that the L pass and the lock-protocol floor are
both set against the minimal loader on the same disk at the same time.

The yardsticks (--floor):
  locks    the lock-protocol floor: every append under the shared-append
           protocol with the program's byte-range locks;
  minimal  the minimal loader: the same records, without the locks;
  absolute the absolute floor: per stored message only its open, one read,
           its close and its erase; the group's memo blocks and records
           written in one write each, without the locks.
Both write the same records and memo blocks as the L pass, checked here on
the first pair (the same bytes in every area's table and memo file, the date
of the table aside, and read back through dbfread), and make the same
flushes as the L pass (eight per group of 1,000 messages).

Optional, each one more run under strace, not timed:
  --flushes  the flush calls (fsync, fdatasync) of the L pass and of the floor
             and the time spent in them;
  --calls    the system calls per stored message of both (strace -c -f) and
             the full listings of the areas' directories of the L pass.
strace missing, those lines are left out with a note.

Usage: /usr/bin/python3 bench/load_bench.py --vadizod BUILD/vadizod
           [--minimal BUILD/bench_minimal_load] [--floor locks|minimal|absolute]
           [--also locks|minimal|absolute]
           [--messages 100000] [--areas 10] [--pairs 5] [--workdir DIR]
           [--corpus DIR] [--flushes] [--calls] [--without-flushes]
"""

import argparse
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))

import sysbuild  # noqa: E402

FLOOR_NAMES = {'locks': 'lock-protocol floor', 'minimal': 'minimal loader', 'absolute': 'absolute floor'}
FLOOR_FLAGS = {'locks': ['--locks'], 'minimal': [], 'absolute': ['--absolute']}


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


def corpus(path, messages, areas):
    """The corpus in path, made there unless a corpus of the same size is
    there already (a stamp file says so)."""
    stamp = os.path.join(path + '.stamp')
    want = '%d %d\n' % (messages, areas)
    if os.path.exists(stamp) and open(stamp).read() == want:
        sy = sysbuild.System(path, [dict(name='AREA%02d' % i, dir='AREA%02d' % i)
                                    for i in range(1, areas + 1)], None)
        total = sum(os.path.getsize(os.path.join(sy.area_dir(i), name))
                    for i in range(1, areas + 1) for name in sy.msg_files(i))
        return sy, total, 0.0
    shutil.rmtree(path, ignore_errors=True)
    t0 = time.perf_counter()
    sy, total = make_corpus(path, messages, areas)
    with open(stamp, 'w') as f:
        f.write(want)
    return sy, total, time.perf_counter() - t0


def timed(cmd, cwd, env=None):
    """Wall time, peak resident memory (KB) and user time of one program run. The peak
    is taken by /usr/bin/time, whose small child is what execs the program
    (a child forked from this Python would carry Python's own peak)."""
    gnu_time = '/usr/bin/time'
    rss_file = os.path.join(cwd, '..', 'rss.%d' % os.getpid())
    wrapped = [gnu_time, '-f', '%M', '-o', rss_file] + cmd if os.path.exists(gnu_time) else cmd
    start = time.perf_counter()
    proc = subprocess.Popen(wrapped, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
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
    # The user time of the program (and of /usr/bin/time's own few calls).
    return elapsed, peak, usage.ru_utime


class Runs:
    """The runs of one corpus: each on a fresh copy of it."""

    def __init__(self, master, sy, work, vadizod, minimal, floor, also, areas):
        self.master, self.sy, self.copy = master, sy, os.path.join(work, 'run')
        self.vadizod, self.minimal, self.floor, self.areas = vadizod, minimal, floor, areas
        self.also = also

    def fresh(self):
        shutil.rmtree(self.copy, ignore_errors=True)
        shutil.copytree(self.master, self.copy)
        os.sync()
        return sysbuild.System(self.copy, self.sy.areas, os.path.join(self.copy, 'ACTIVITY.LOG'))

    def command(self, name, run_sys):
        """The command line and environment of one kind of run: 'L', 'nosync'
        (the L pass under eatmydata), 'floor' or 'also' (the other floor)."""
        if name in ('floor', 'also'):
            floor = self.floor if name == 'floor' else self.also
            dirs = [run_sys.area_dir(i) for i in range(1, self.areas + 1)]
            return [self.minimal] + FLOOR_FLAGS[floor] + dirs, None
        if name == 'nosync':
            return [shutil.which('eatmydata'), self.vadizod], run_sys.env
        return [self.vadizod], run_sys.env


def table_count(path):
    with open(path, 'rb') as f:
        return struct.unpack('<I', f.read(8)[4:8])[0]


def base_digests(run_sys, areas):
    """Per area, digests of the table file (its date of last update left
    out) and of the memo file."""
    out = []
    for i in range(1, areas + 1):
        dbf_path = sysbuild.find_ci(run_sys.area_dir(i), 'MESSAGES.DBF')
        dbt_path = sysbuild.find_ci(run_sys.area_dir(i), 'MESSAGES.DBT')
        with open(dbf_path, 'rb') as f:
            table = bytearray(f.read())
        table[1:4] = b'\0\0\0'
        memo = hashlib.sha256()
        with open(dbt_path, 'rb') as f:
            for chunk in iter(lambda: f.read(1 << 20), b''):
                memo.update(chunk)
        out.append((hashlib.sha256(table).hexdigest(), memo.hexdigest()))
    return out


def check_loaded(run_sys, name, messages, areas):
    loaded = sum(table_count(run_sys.base_path(i)) for i in range(1, areas + 1))
    left = sum(len(run_sys.msg_files(i)) for i in range(1, areas + 1))
    if loaded != messages or left:
        raise SystemExit('%s loaded %d of %d, %d left' % (name, loaded, messages, left))


def strace_summary(runs, name, trace):
    """The calls by name of one run under strace -c -f (trace: extra
    arguments), and the seconds in each."""
    strace = shutil.which('strace')
    run_sys = runs.fresh()
    cmd, env = runs.command(name, run_sys)
    summary = os.path.join(runs.copy, '..', 'calls.%d' % os.getpid())
    r = subprocess.run([strace, '-f', '-c', '-o', summary] + trace + cmd, cwd=runs.copy, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0 or not os.path.exists(summary):
        raise SystemExit('%s under strace failed (%d)' % (name, r.returncode))
    calls, seconds = {}, {}
    for line in open(summary):
        fields = line.split()
        if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != 'total':
            calls[fields[-1]] = int(fields[3])
            seconds[fields[-1]] = float(fields[1])
    os.remove(summary)
    return calls, seconds


def count_flushes(runs, name):
    """The fsync and fdatasync calls of one run and the wall time spent in
    them."""
    calls, seconds = strace_summary(runs, name, ['-w', '--seccomp-bpf', '-e',
                                                 'trace=fsync,fdatasync'])
    return sum(calls.values()), sum(seconds.values())


def count_listings(runs):
    """The full listings of the areas' directories in one L pass (each
    listing ends with the getdents64 call that finds nothing more)."""
    strace = shutil.which('strace')
    run_sys = runs.fresh()
    cmd, env = runs.command('L', run_sys)
    listing = os.path.join(runs.copy, '..', 'listings.%d' % os.getpid())
    r = subprocess.run([strace, '-f', '--seccomp-bpf', '-e', 'trace=openat,getdents64', '-o', listing] + cmd,
                       cwd=runs.copy, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0 or not os.path.exists(listing):
        raise SystemExit('the L pass under strace failed (%d)' % r.returncode)
    area_dirs = {os.path.normpath(run_sys.area_dir(i)) for i in range(1, runs.areas + 1)}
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
    return listings


def by_name(calls, messages):
    return ', '.join('%s %.2f' % (k, v / messages)
                     for k, v in sorted(calls.items(), key=lambda kv: -kv[1]) if v / messages >= 0.01)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument('--vadizod', default=os.path.join(here, '..', 'build', 'vadizod'))
    p.add_argument('--minimal', default=None)
    p.add_argument('--floor', choices=sorted(FLOOR_NAMES), default='locks')
    p.add_argument('--messages', type=int, default=100000)
    p.add_argument('--areas', type=int, default=10)
    p.add_argument('--pairs', type=int, default=5, help='each figure is the median of this many pairs')
    p.add_argument('--workdir', default=None, help='where the runs take place (its file system is measured)')
    p.add_argument('--corpus', default=None, help='the corpus\'s directory, kept for later runs')
    p.add_argument('--flushes', action='store_true')
    p.add_argument('--calls', action='store_true')
    p.add_argument('--also', choices=sorted(FLOOR_NAMES), default=None,
                   help='the other floor too, a third run of each round')
    p.add_argument('--without-flushes', action='store_true',
                   help='also the L pass under eatmydata, in each round')
    a = p.parse_args()
    vadizod = os.path.abspath(a.vadizod)
    minimal = os.path.abspath(a.minimal or os.path.join(os.path.dirname(vadizod), 'bench_minimal_load'))
    floor = FLOOR_NAMES[a.floor]
    print('load average at start: %.2f %.2f %.2f' % os.getloadavg())
    work = tempfile.mkdtemp(prefix='load_bench.', dir=a.workdir)
    fs = subprocess.run(['df', '--output=fstype', work], stdout=subprocess.PIPE, text=True).stdout.split()
    print('runs in %s (%s)' % (work, fs[-1] if fs else 'file system unknown'))
    try:
        master = os.path.abspath(a.corpus) if a.corpus else os.path.join(work, 'master')
        sy, total, built = corpus(master, a.messages, a.areas)
        print('corpus: %d stored messages, %.1f MB, %d areas (%s)' % (
            a.messages, total / 1e6, a.areas, 'built in %.1f s' % built if built else 'kept from before'))
        also = a.also if a.also != a.floor else None
        runs = Runs(master, sy, work, vadizod, minimal, a.floor, also, a.areas)
        names = ['floor', 'L'] + (['also'] if also else [])
        if a.without_flushes:
            if shutil.which('eatmydata'):
                names.append('nosync')
            else:
                print('note: eatmydata missing, no L pass without flushes')
        times = {name: [] for name in names}
        peaks = {name: [] for name in names}
        users = {name: [] for name in names}
        digests = {}
        for pair in range(a.pairs):
            # The order turns from round to round, so that no kind of run is
            # always the first after the corpus is copied.
            turn = pair % len(names)
            for name in names[turn:] + names[:turn]:
                run_sys = runs.fresh()
                cmd, env = runs.command(name, run_sys)
                elapsed, peak, user = timed(cmd, runs.copy, env)
                check_loaded(run_sys, name, a.messages, a.areas)
                if pair == 0 and name != 'nosync':
                    digests[name] = base_digests(run_sys, a.areas)
                    if name == 'floor':
                        records = sysbuild.read_table(run_sys.base_path(1))
                        if len(records) != table_count(run_sys.base_path(1)) or not all(
                                r['BODY'] for r in records):
                            raise SystemExit('dbfread reads the floor\'s table otherwise')
                times[name].append(elapsed)
                peaks[name].append(peak)
                users[name].append(user)
            print('pair %d: ' % (pair + 1) + ', '.join('%s %.2f s' % (name, times[name][-1]) for name in names),
                  flush=True)
        if digests['floor'] != digests['L'] or digests.get('also', digests['L']) != digests['L']:
            raise SystemExit('a floor wrote other bytes than the L pass')
        print('the %s\'s tables and memo files: the same bytes as the L pass\'s in all %d areas '
              '(the date of last update aside); dbfread reads area 1\'s %d records' % (
                  floor, a.areas, a.messages // a.areas))
        median = lambda v: sorted(v)[len(v) // 2]
        tf, tl = median(times['floor']), median(times['L'])
        print('medians of %d interleaved pairs:' % a.pairs)
        print('%-20s %8.2f s  %8.0f messages/s  peak %6.1f MB' % (
            floor + ':', tf, a.messages / tf, max(peaks['floor']) / 1024))
        print('%-20s %8.2f s  %8.0f messages/s  peak %6.1f MB' % (
            'vadizod L pass:', tl, a.messages / tl, max(peaks['L']) / 1024))
        if 'nosync' in times:
            tn = median(times['nosync'])
            print('%-20s %8.2f s  %8.0f messages/s' % ('without flushes:', tn, a.messages / tn))
            print('ratio L / without flushes: %.2f' % (tl / tn))
        print('ratio L / %s: %.2f' % (floor, tl / tf))
        print('user time per message, medians: ' + ', '.join(
            '%s %.2f us' % ('L pass' if name == 'L' else FLOOR_NAMES[a.floor if name == 'floor' else also]
                            if name in ('floor', 'also') else name, median(users[name]) * 1e6 / a.messages)
            for name in names))
        # Each pair's runs are next to each other, so the disk's slow drift
        # from pair to pair falls out of their ratio.
        def spread(what, label, tops, bottoms):
            ratios = sorted(t / b for t, b in zip(tops, bottoms))
            print('%s ratios %s: median %.2f, from %.2f to %.2f' % (
                what, label, median(ratios), ratios[0], ratios[-1]))
        spread('pairs\'', 'L / ' + floor, times['L'], times['floor'])
        if also:
            # The third run of each round: the L pass set against it too, and
            # the one of the two yardsticks that does more set against the
            # other (the lock-protocol floor against the minimal loader, say).
            ta = median(times['also'])
            print('%-20s %8.2f s  %8.0f messages/s  (the third run of each round: %s)' % (
                FLOOR_NAMES[also] + ',', ta, a.messages / ta, ', '.join('%.2f' % t for t in times['also'])))
            print('ratio L / %s: %.2f' % (FLOOR_NAMES[also], tl / ta))
            spread('rounds\'', 'L / ' + FLOOR_NAMES[also], times['L'], times['also'])
            rank = ['absolute', 'minimal', 'locks']
            top, bottom = ('also', 'floor') if rank.index(also) > rank.index(a.floor) else ('floor', 'also')
            label = '%s / %s' % (FLOOR_NAMES[max(also, a.floor, key=rank.index)],
                                 FLOOR_NAMES[min(also, a.floor, key=rank.index)])
            print('ratio %s: %.2f' % (label, median(times[top]) / median(times[bottom])))
            spread('rounds\'', label, times[top], times[bottom])
        if (a.flushes or a.calls) and shutil.which('strace') is None:
            print('note: strace missing, no flush or system call counts')
        elif a.flushes or a.calls:
            if a.flushes:
                for name, label in (('L', 'L pass'), ('floor', floor)):
                    n, s = count_flushes(runs, name)
                    print('flushes, %s: %d, per 1000 messages: %.1f, %.2f s in them' % (
                        label, n, n * 1000.0 / a.messages, s))
            if a.calls:
                for name, label in [('L', 'L pass'), ('floor', floor)] + (
                        [('also', FLOOR_NAMES[also])] if also else []):
                    calls, _ = strace_summary(runs, name, [])
                    print('system calls per message, %s: %.2f' % (label, sum(calls.values()) / a.messages))
                    print('calls per message by name, %s: %s' % (label, by_name(calls, a.messages)))
                print('listings per area, L pass: %.1f' % (count_listings(runs) / a.areas))
        print('load average at end: %.2f %.2f %.2f' % os.getloadavg())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
