"""Stop signals. SIGINT, SIGTERM and SIGHUP stop the run at its next safe
point (between two stored messages, inside a wait at once): every stored
message is then loaded and erased or untouched, the tables are whole and
their locks let go, the terminal is restored (the cursor shown again, the
terminal mode as before) and the exit status is 128 + the signal."""

import os
import re
import signal
import struct
import subprocess
import termios
import time

import pytest

import foreign_writer as fw
import sysbuild
from sysbuild import check_table_files, expected_load, command, program, read_table, read_table_dbf, stored_message

MESSAGES = 3000
STOPS = [(signal.SIGINT, 130),
         pytest.param(signal.SIGTERM, 143, marks=sysbuild.linux_only(sysbuild.WINE_KILLS)),
         pytest.param(signal.SIGHUP, 129, marks=sysbuild.linux_only(sysbuild.WINE_KILLS))]


def small_message(n):
    return stored_message(subject='Small %d' % n, body=b'Small body %d\r' % n)


def many_messages(make_system):
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2')])
    for n in range(1, MESSAGES + 1):
        sy.write_msg(1 + n % 2, n, small_message(n))
    return sy


def start(sy, word=None, **kw):
    args = command(*([word] if word else []))
    opts = dict(stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    opts.update(kw)
    return subprocess.Popen(args, cwd=sy.root, env=sy.env, **opts)


def wait_for_growth(path, size, proc, limit=20):
    """Until the file outgrows `size`: the pass has loaded its first record."""
    deadline = time.monotonic() + limit
    while os.stat(path).st_size <= size:
        assert proc.poll() is None, 'the run ended before it loaded anything'
        assert time.monotonic() < deadline
        time.sleep(0.0005)


def check_loaded_or_untouched(sy):
    """Each stored message either loaded once and erased, or still its own
    file byte for byte and not loaded. Returns the number loaded."""
    loaded = 0
    for a in (1, 2):
        check_table_files(sy.base_path(a))
        records = [(r['HEADER'], r['BODY']) for r in read_table_dbf(sy.base_path(a))]
        assert sorted(records) == sorted((r['HEADER'], r['BODY']) for r in read_table(sy.base_path(a)))
        files = set(sy.msg_files(a))
        for n in range(1, MESSAGES + 1):
            if 1 + n % 2 != a:
                continue
            name = '%d.MSG' % n
            inside = records.count(expected_load(small_message(n)))
            if name in files:
                assert inside == 0, (a, n)
                assert open(os.path.join(sy.area_dir(a), name), 'rb').read() == small_message(n)
            else:
                assert inside == 1, (a, n)
                loaded += 1
        assert len(records) == len(set(records))
    return loaded


def locks_free(sy):
    for a in range(1, len(sy.areas) + 1):
        fd = os.open(sy.base_path(a), os.O_RDWR)
        try:
            assert fw.try_lock(fd, fw.SHARE_BYTE)
            assert fw.try_lock(fd, fw.LOCK_BASE, 1 + 1000000000)
        finally:
            os.close(fd)
    fd = os.open(os.path.join(sy.root, 'MSGDEF.dbf'), os.O_RDWR)
    try:
        assert fw.try_lock(fd, fw.LOCK_BASE, 3)
    finally:
        os.close(fd)


@pytest.mark.parametrize('signum,status', STOPS, ids=['SIGINT', 'SIGTERM', 'SIGHUP'])
def test_stop_during_load(make_system, signum, status):
    sy = many_messages(make_system)
    size = os.stat(sy.base_path(1)).st_size
    proc = start(sy)
    wait_for_growth(sy.base_path(1), size, proc)
    proc.send_signal(signum)
    out, err = proc.communicate(timeout=30)
    assert proc.returncode == status, err
    loaded = check_loaded_or_untouched(sy)
    print('stopped by %s after %d of %d stored messages' % (signal.Signals(signum).name, loaded,
                                                           MESSAGES))
    assert 0 < loaded < MESSAGES
    locks_free(sy)
    # The pass did not end: its summary lines are not in the log.
    assert not any(t.startswith(b'* MSGLOAD Finished') for t in sy.log_texts())
    assert b'End run VADIZOD' not in out

    # The rest of the 3,000 messages: under wine on a loaded machine that has
    # taken more than the usual minute.
    r = sy.run(timeout=300)
    assert r.returncode == 0, r.stderr
    assert check_loaded_or_untouched(sy) == MESSAGES


STOP_LINE = re.compile(rb'^Stopped by (.+) at \d\d:\d\d:\d\d$')


def stop_name(signum):
    """The stop as the build names it: the signal on Linux, the console's
    event (which wine makes of SIGINT) on Windows."""
    if sysbuild.windows():
        return b'Ctrl-C'
    return b'signal %d (%s)' % (signum, signal.Signals(signum).name.encode())


def stop_lines(out):
    return [l for l in sysbuild.transcript_lines(out) if STOP_LINE.match(l)]


@pytest.mark.parametrize('signum,status', STOPS[:2], ids=['SIGINT', 'SIGTERM'])
def test_stop_shows_and_logs_one_line(make_system, signum, status):
    """A stop says so where it stops: one line on the screen and the same
    text, as the run's last line, in the activity log."""
    sy = many_messages(make_system)
    size = os.stat(sy.base_path(1)).st_size
    proc = start(sy)
    wait_for_growth(sy.base_path(1), size, proc)
    proc.send_signal(signum)
    out, err = proc.communicate(timeout=30)
    assert proc.returncode == status, err
    shown = stop_lines(out)
    assert len(shown) == 1, out[-500:]
    assert STOP_LINE.match(shown[0]).group(1) == stop_name(signum)
    assert sy.log_texts()[-1] == b'* VADIZOD ' + shown[0]
    assert [t for t in sy.log_texts() if b'Stopped by' in t] == [b'* VADIZOD ' + shown[0]]
    assert 0 < check_loaded_or_untouched(sy) < MESSAGES


def test_stop_gives_its_log_line_up_when_the_log_is_held(make_system):
    """Another node holds the log's record-10 lock and keeps it: the stop
    waits a few seconds at most for it and ends without its log line (a
    stop must end before whoever sent it loses patience), the screen still
    showing it, with 128 + the signal."""
    sy = many_messages(make_system)
    size = os.stat(sy.base_path(1)).st_size
    fd = hold(os.path.join(sy.root, 'NETNODE.dbf'), fw.SHARE_BYTE, 1, write=False)
    try:
        fw.lock(fd, fw.LOCK_BASE + 10)
        proc = start(sy)
        wait_for_growth(sy.base_path(1), size, proc)
        stop, status = sysbuild.stop_signal()
        proc.send_signal(stop)
        out, err = proc.communicate(timeout=60)  # the lock is still held
        assert proc.returncode == status, err
    finally:
        os.close(fd)
    assert len(stop_lines(out)) == 1, out[-500:]
    assert not any(b'Stopped by' in t for t in sy.log_texts())
    assert 0 < check_loaded_or_untouched(sy) < MESSAGES


def hold(path, start_byte, length, write=True):
    fd = os.open(path, os.O_RDWR)
    fw.lock(fd, start_byte, length, write=write)
    return fd


@pytest.mark.parametrize('what', ['exclusive base', 'header lock', 'log lock'])
def test_stop_inside_a_wait(make_system, what):
    """A run waiting for another node (the base held exclusively, the header
    lock held during our append, record 10 of NETNODE held) stops at once
    (with record 10 held, once its stop line has waited a few seconds for
    the log in vain): the stored message stays unloaded, nothing
    half-written."""
    sy = make_system(areas=[dict(name='AREA1')])
    sy.write_msg(1, 1, small_message(1))
    base = sy.base_path(1)
    if what == 'exclusive base':
        fd = hold(base, fw.SHARE_BYTE, 1)
        fw.lock(fd, fw.LOCK_BASE, 1 + 1000000000)
    elif what == 'header lock':
        fd = hold(base, fw.SHARE_BYTE, 1, write=False)
        fw.lock(fd, fw.LOCK_BASE)
    else:
        fd = hold(os.path.join(sy.root, 'NETNODE.dbf'), fw.SHARE_BYTE, 1, write=False)
        fw.lock(fd, fw.LOCK_BASE + 10)
    try:
        proc = start(sy)
        time.sleep(1.5)
        assert proc.poll() is None  # waiting
        stop, status = sysbuild.stop_signal()
        proc.send_signal(stop)
        # Now, not when the other node lets go.
        out, err = proc.communicate(timeout=10)
        assert proc.returncode == status, err
    finally:
        os.close(fd)
    recs = read_table_dbf(base)
    if what == 'log lock':
        # The pass had loaded the message; only its summary lines wait for the log.
        assert [(r['HEADER'], r['BODY']) for r in recs] == [expected_load(small_message(1))]
        assert sy.msg_files(1) == []
        assert sy.log_lines() == []
    else:
        assert recs == [] and sy.msg_files(1) == ['1.MSG']
    check_table_files(base)
    r = sy.run()
    assert r.returncode == 0, r.stderr
    assert [(r['HEADER'], r['BODY']) for r in read_table_dbf(base)] == [expected_load(small_message(1))]


@sysbuild.linux_only(sysbuild.PTY_ONLY)
@pytest.mark.parametrize('signum,status', STOPS[:2], ids=['SIGINT', 'SIGTERM'])
def test_terminal_restored_after_a_stop(make_system, signum, status):
    """On a terminal, stopped while a wait has the terminal in non-canonical
    mode without echo: the cursor is shown again and the terminal mode is
    the one before the run."""
    sy = make_system(areas=[dict(name='AREA1')])
    sy.write_msg(1, 1, small_message(1))
    fd = hold(sy.base_path(1), fw.SHARE_BYTE, 1)
    try:
        with sysbuild.Terminal() as terminal:
            before = terminal.mode()
            proc = start(sy, stdin=terminal.slave, stdout=terminal.slave, stderr=subprocess.PIPE)
            terminal.wait_for(b'Hold on a sec!')
            during = terminal.mode()
            assert not during[3] & termios.ICANON and not during[3] & termios.ECHO
            proc.send_signal(signum)
            proc.wait(timeout=10)
            assert proc.returncode == status, proc.stderr.read()
            after = terminal.mode()
            out = terminal.finish()
    finally:
        os.close(fd)
    assert b'\x1b[?25l' in out
    assert out.rfind(b'\x1b[?25h') > out.rfind(b'\x1b[?25l')
    assert out.rfind(b'\x1b[0m') > out.rfind(b'\x1b[0;1;37;40m')
    assert after == before
    assert sy.msg_files(1) == ['1.MSG']


@sysbuild.linux_only(sysbuild.PTY_ONLY)
def test_terminal_restored_after_a_stop_during_load(make_system):
    """Stopped between two stored messages on a terminal: cursor shown,
    colours reset, mode unchanged, exit 130."""
    sy = many_messages(make_system)
    size = os.stat(sy.base_path(1)).st_size
    with sysbuild.Terminal() as terminal:
        before = terminal.mode()
        proc = start(sy, stdin=terminal.slave, stdout=terminal.slave, stderr=subprocess.PIPE)
        wait_for_growth(sy.base_path(1), size, proc)
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=10)
        assert proc.returncode == 130, proc.stderr.read()
        after = terminal.mode()
        out = terminal.finish()
    assert out.rfind(b'\x1b[?25h') > out.rfind(b'\x1b[?25l') >= 0
    assert after == before
    assert 0 < check_loaded_or_untouched(sy) < MESSAGES


def inode(path):
    """The inode of the file path names, None when there is none (found a
    moment ago and renamed away since)."""
    try:
        return os.stat(path).st_ino if path else None
    except FileNotFoundError:
        return None


def test_stop_during_trim_leaves_each_area_old_or_new(make_system):
    """SIGTERM while the R pass trims area after area: the area being
    trimmed is committed before the run stops, so without any settling every
    area holds its old base unmarked with its old pointers, or its new base
    with its new ones, and no temporary file."""
    from fast_base import numbered_records, write_base
    areas, records, maximum = 6, 3000, 100
    sy = make_system(areas=[dict(name='AREA%d' % a, max=maximum, base=False)
                            for a in range(1, areas + 1)])
    for a in range(1, areas + 1):
        d = sy.area_dir(a)
        write_base(d, numbered_records(records, body_size=400))
        with open(os.path.join(d, 'lastread'), 'wb') as f:
            f.write(struct.pack('<hh', records, 2950))
        open(os.path.join(d, 'lastread.qdx'), 'wb').close()
    old_ino = os.stat(sy.base_path(1)).st_ino
    proc = start(sy, 'R')
    deadline = time.monotonic() + 20
    # Area 1 committed; on Windows, where the commit's rename over the held
    # base may be two moves, the name can be missing for an instant.
    while inode(sy.base_path(1)) in (None, old_ino):
        assert proc.poll() is None and time.monotonic() < deadline
        time.sleep(0.0005)
    stop, status = sysbuild.stop_signal()
    proc.send_signal(stop)
    out, err = proc.communicate(timeout=30)
    assert proc.returncode == status, err
    states = []
    for a in range(1, areas + 1):
        d = sy.area_dir(a)
        assert sorted(e.upper() for e in os.listdir(d)) == ['LASTREAD', 'LASTREAD.QDX',
                                                           'MESSAGES.DBF', 'MESSAGES.DBT']
        recs = read_table_dbf(sy.base_path(a))
        pointer = open(os.path.join(d, 'lastread'), 'rb').read()
        if len(recs) == records:
            assert not any(r['_deleted'] for r in recs), a
            assert pointer == struct.pack('<hh', records, 2950)
            states.append('old')
        else:
            assert len(recs) == maximum + 1 and not any(r['_deleted'] for r in recs), a
            assert pointer == struct.pack('<hh', records, 2950 - (records - maximum) + 1)
            states.append('new')
        check_table_files(sy.base_path(a))
    print('stopped R pass: areas', ' '.join(states))
    assert states[0] == 'new' and states[-1] == 'old'
    assert states == ['new'] * states.count('new') + ['old'] * states.count('old')
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    assert all(len(read_table_dbf(sy.base_path(a))) == maximum + 1 for a in range(1, areas + 1))


@sysbuild.linux_only(sysbuild.PTY_ONLY)
def test_terminal_hang_up_during_a_wait(make_system):
    """The operator's terminal goes away while the run waits for a table:
    the hang-up (SIGHUP to the terminal's session) stops it, status 129, and
    the wait never turns into a busy loop on the dead terminal."""
    import fcntl
    sy = make_system(areas=[dict(name='AREA1')])
    sy.write_msg(1, 1, small_message(1))
    fd = hold(sy.base_path(1), fw.SHARE_BYTE, 1)

    def controlling_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    # Read here, not in a thread: a read under way would keep the terminal
    # from hanging up when the master is closed.
    try:
        with sysbuild.Terminal(read_aside=False) as terminal:
            proc = subprocess.Popen(command(), cwd=sy.root, env=sy.env, stdin=terminal.slave,
                                    stdout=terminal.slave, stderr=subprocess.PIPE,
                                    preexec_fn=controlling_terminal)
            terminal.close_slave()
            terminal.wait_for(b'Hold on a sec!')
            terminal.hang_up()
            proc.wait(timeout=10)
            assert proc.returncode == 129, proc.stderr.read()
    finally:
        os.close(fd)
    assert sy.msg_files(1) == ['1.MSG']
    locks_free(sy)
