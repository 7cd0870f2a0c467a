"""Mixed nodes: the Windows build (under wine) and the Linux build at work on
one system directory at the same time.

Both builds read one area table whose PATHs are native Windows names
("C:\\tmp\\...\\AREA1\\"); the Linux build maps drive C: to the root, wine's
prefix has C:\\tmp reach /tmp, so both name the same directories. They load
stored messages into the same bases and write the same activity log, at the
same moment, round after round; then each holds the shared base exclusively
(stopped while it holds it, so that the hold lasts) while the other waits for
it, shows "Hold on a sec!" and logs its wait line, and goes on once the
holder has committed its trim. Afterwards every record is whole and there once, read by
python3-dbf and dbfread, and every log line is whole.

Runs with the Windows build (VADIZOD, vadizod.exe) and the Linux build beside
it (VADIZOD_LINUX); under wine a Windows lock is a POSIX lock of the same
bytes, held by the wine server, so each build sees the other's locks.
"""

import collections
import os
import signal
import subprocess
import time

import dbf
import pytest

import sysbuild
from sysbuild import LOG_LINE, check_table_files, read_table, read_table_dbf, stored_message

LINUX = os.environ.get('VADIZOD_LINUX', '')

pytestmark = pytest.mark.skipif(
    not sysbuild.windows() or not os.path.exists(LINUX),
    reason='needs the Windows build (VADIZOD, run under wine) and the Linux build (VADIZOD_LINUX)')

AREAS = 3              # directories; the first is named by two area records
ROUNDS = 4
MESSAGES = 12          # per directory and round
SEED = 5000            # old records of the shared base, some trimmed by the holds
KEEP_BELOW = 10        # a hold's R pass trims the count to this many below it
SHARE_BYTE = 2000000002
RECORD_LOCK_BASE = 1000000000
TIMEOUT = 60
HOLD_ATTEMPTS = 5


def linux_command(*args):
    return [LINUX] + [str(a) for a in args]


def start(cmd, sy):
    # The Linux build maps drive C: to the host's root, as the native names say.
    env = dict(sy.env)
    env.pop('VADIZOD_DRIVE_C', None)
    return subprocess.Popen(cmd, cwd=sy.root, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def message(round_, area, n):
    return stored_message(subject='R%d A%d M%d' % (round_, area, n),
                          body=b'Round %d area %d message %d.\r' % (round_, area, n) * (1 + n % 30))


def write_locked(path, byte):
    """Whether someone holds a write lock on the byte of the file at path, as
    /proc/locks lists them: the Linux build's open-file locks (OFDLCK) and
    wine's POSIX locks, held by the wine server for its Windows programs."""
    inode = os.stat(path).st_ino
    with open('/proc/locks') as f:
        for line in f:
            fields = line.split()
            if '->' in fields:
                continue  # a waiter, not a holder
            mode, where, first, last = fields[3], fields[5], fields[6], fields[7]
            if mode == 'WRITE' and int(where.split(':')[2]) == inode and \
                    int(first) <= byte and (last == 'EOF' or byte <= int(last)):
                return True
    return False


def stop_while_holding(proc, sy):
    """Stops proc at a moment it holds the shared base exclusively in its
    second area record (so its first one is free for the other build) and is
    not writing a log line; True once it is stopped so."""
    base, msgdef = sy.base_path(1), os.path.join(sy.root, 'MSGDEF.dbf')
    netnode = os.path.join(sy.root, 'NETNODE.dbf')

    def holding():
        return (write_locked(base, SHARE_BYTE) and write_locked(msgdef, RECORD_LOCK_BASE + 2) and
                not write_locked(netnode, RECORD_LOCK_BASE + 10))
    deadline = time.time() + TIMEOUT
    while time.time() < deadline and proc.poll() is None:
        if holding():
            os.kill(proc.pid, signal.SIGSTOP)
            if holding():
                return True
            os.kill(proc.pid, signal.SIGCONT)  # it let go meanwhile: catch it again
    return False


def set_maximum(sy, record, maximum):
    t = dbf.Table(os.path.join(sy.root, 'MSGDEF.dbf'), codepage=sysbuild.CODEPAGE)
    t.open(dbf.READ_WRITE)
    try:
        with t[record - 1] as rec:
            rec.maxmsgs = maximum
    finally:
        t.close()


def loaded_per_area(stdout, paths):
    """How many stored messages a run's transcript counted in its areas: an
    area's path line, then its counter's last value."""
    lines = [line.strip() for line in stdout.replace(b'\r', b'').split(b'\n')]
    return sum(int(lines[i + 1]) for i, line in enumerate(lines[:-1])
               if line in paths and lines[i + 1].isdigit())


def test_windows_and_linux_nodes_share_bases_log_and_locks(make_system):
    areas = ([dict(name='AREA1', max=99999), dict(name='AREA1B', dir='AREA1', mkdir=False, max=99999)]
             + [dict(name='AREA%d' % a, max=99999) for a in range(2, AREAS + 1)])
    sy = make_system(areas=areas)
    dirs = [sy.area_dir(1)] + [sy.area_dir(a) for a in range(3, AREAS + 2)]
    paths = {a['path'].strip().encode() for a in sy.areas}
    seeded = [(sysbuild.message_header(subject='OLD %d' % n), b'Old body %d.\r' % n * 30)
              for n in range(1, SEED + 1)]
    sysbuild.make_base(dirs[0], seeded)
    seeded = [(h + b' ' * (190 - len(h)), b) for h, b in seeded]
    expected = collections.defaultdict(list)

    def feed(round_):
        for a, d in enumerate(dirs, 1):
            for n in range(1, MESSAGES + 1):
                data = message(round_, a, n)
                sysbuild.write_msg(d, '%d%02d.MSG' % (round_, n), data)
                expected[d].append(sysbuild.expected_load(data))

    loaded = {'windows': 0, 'linux': 0}
    runs = collections.Counter()

    # Rounds of both builds loading into the same bases at once.
    for round_ in range(1, ROUNDS + 1):
        feed(round_)
        # Wine takes longer to start a program: every other round the Linux
        # build starts a moment later.
        procs = {'windows': start(sysbuild.command('L'), sy)}
        time.sleep(0.2 * (round_ % 2))
        procs['linux'] = start(linux_command('L'), sy)
        for side, proc in procs.items():
            out, err = proc.communicate(timeout=120)
            assert proc.returncode == 0, (side, out, err)
            loaded[side] += loaded_per_area(out, paths)
            runs['L'] += 1

    # Each build holds the shared base exclusively (its R pass trimming it
    # through the second area record) while the other, loading through the
    # first, waits for it, and goes on once the holder has committed.
    waits = {}
    trims = 0
    for phase, (holder_side, waiter_side) in enumerate((('linux', 'windows'), ('windows', 'linux'))):
        feed(ROUNDS + 1 + phase)
        # The hold is caught as it happens; a run whose hold was missed (it
        # trimmed all the same) is followed by another.
        for attempt in range(HOLD_ATTEMPTS):
            set_maximum(sy, 2, len(read_table(sy.base_path(1))) - KEEP_BELOW)
            holder = start(linux_command('R') if holder_side == 'linux' else sysbuild.command('R'),
                           sy)
            runs['R'] += 1
            trims += 1
            if stop_while_holding(holder, sy):
                break
            out, err = holder.communicate(timeout=120)
            assert holder.returncode == 0, (holder_side, out, err)
        else:
            pytest.fail('the %s build was never caught holding the base' % holder_side)
        before = len(sy.log_lines())
        waiter = start(sysbuild.command('L') if waiter_side == 'windows' else linux_command('L'), sy)
        try:
            deadline = time.time() + TIMEOUT
            while not any(b'# Min to OPEN ' in t for t in sy.log_texts()[before:]):
                assert time.time() < deadline, 'the %s build did not wait' % waiter_side
                assert waiter.poll() is None, waiter.communicate()
                time.sleep(0.05)
            time.sleep(1.0)
            assert waiter.poll() is None, 'the %s build went on past the hold' % waiter_side
        finally:
            os.kill(holder.pid, signal.SIGCONT)
        h_out, h_err = holder.communicate(timeout=120)
        w_out, w_err = waiter.communicate(timeout=120)
        assert holder.returncode == 0, (holder_side, h_out, h_err)
        assert waiter.returncode == 0, (waiter_side, w_out, w_err)
        assert b'Hold on a sec!' in w_out
        waits[waiter_side] = sum(b'# Min to OPEN ' in t for t in sy.log_texts()[before:])
        loaded[waiter_side] += loaded_per_area(w_out, paths)
        runs['L'] += 1
        set_maximum(sy, 2, 99999)

    # Every record whole and there once, in both readers; of the old ones
    # only those the two trims took are gone.
    records = 0
    for d in dirs:
        path = sysbuild.find_ci(d, 'MESSAGES.DBF')
        check_table_files(path)
        got = collections.Counter((r['HEADER'], r['BODY']) for r in read_table(path))
        also = collections.Counter((r['HEADER'], r['BODY']) for r in read_table_dbf(path))
        assert got == also, d
        old = collections.Counter({k: v for k, v in got.items() if k in set(seeded)})
        assert got - old == collections.Counter(expected[d]), d
        if d == dirs[0]:
            assert max(old.values()) == 1 and sum(old.values()) == SEED - trims * (KEEP_BELOW - 1)
        records += sum((got - old).values())
        assert not [e for e in os.listdir(d) if e.lower().endswith('.msg')]

    # Every log line whole, and every pass's lines there.
    data = sy.log_bytes()
    assert data.endswith(b'\r\n')
    lines = data.split(b'\r\n')[:-1]
    assert [line for line in lines if not LOG_LINE.match(line)] == []
    texts = sy.log_texts()
    for mark, n in ((b'* MSGLOAD Started loading at ', runs['L']),
                    (b'* MSGLOAD Finished loading at ', runs['L']),
                    (b'* RENUM Started renumbering at ', runs['R'])):
        assert sum(t.startswith(mark) for t in texts) == n, mark
    assert waits['windows'] >= 1 and waits['linux'] >= 1
    assert loaded['windows'] + loaded['linux'] == records
    print('\nmixed nodes: %d records loaded (windows %d, linux %d), %d log lines, '
          'waits seen: windows %d, linux %d, R runs to catch the two holds %d, lost 0'
          % (records, loaded['windows'], loaded['linux'], len(lines), waits['windows'],
             waits['linux'], trims))
