"""One area directory taken up by two programs at once: two records of the
area table naming one directory, or two systems whose areas lie in one
directory. Whatever they do there, nothing is settled while a trim is under
way, no program waits while holding what the other waits for, and no stored
message is loaded twice.

The first tests show each fault with a stand-in for the other program (a
helper process holding the locks a trim or an area record holds); the soak
at the end runs two real instances many times over (VADIZOD_SOAK_TRIALS
trials of each pairing; scripts/same_directory_soak.sh runs it longer).

Run as a program, this file is the stand-in:
  test_same_directory.py trim DIR RELEASE     holds MESSAGES.DBF exclusively,
      the trim's record begun, until RELEASE exists, then commits the trim
      that TEMP.* hold, as a trim does: the record committed, the copy held
      exclusively across the renames, the record erased
  test_same_directory.py half DIR RELEASE     the same, but stops between the
      two renames, as a kill there would
  test_same_directory.py hold FILE BYTE RELEASE   write-locks one byte
"""

import collections
import os
import random
import shutil
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import commit_records as cr  # noqa: E402
import foreign_writer as fw  # noqa: E402
import sysbuild  # noqa: E402

TABLE_RANGE = 1 + 1000000000  # the header and every record byte


def hold_exclusive(path):
    """Opens a table file and locks it as an exclusive open does."""
    fd = os.open(path, os.O_RDWR)
    fw.lock(fd, fw.SHARE_BYTE)
    fw.lock(fd, fw.LOCK_BASE, TABLE_RANGE)
    return fd


def wait_for(path):
    while not os.path.exists(path):
        time.sleep(0.01)


def trim_main(directory, release, half):
    """A trim by its commit record (tests/commit_records.py): begun before
    any of its files is made, committed with the identities of those made,
    the moves, the record erased."""
    base = hold_exclusive(os.path.join(directory, 'MESSAGES.DBF'))
    cr.write_record(directory, cr.TRIM, 'BEGUN', cr.change_lines(cr.TRIM_MOVES))
    print('held', flush=True)
    wait_for(release)
    moves = [(t, n) for t, n in cr.TRIM_MOVES if os.path.exists(os.path.join(directory, t))]
    ids = {t: cr.identity(os.path.join(directory, t)) for t, _ in moves}
    cr.write_record(directory, cr.TRIM, 'COMMITTED', cr.change_lines(moves, ids))
    copy = hold_exclusive(os.path.join(directory, 'TEMP.DBF'))
    for n, (temp, name) in enumerate(moves):
        os.rename(os.path.join(directory, temp), os.path.join(directory, name))
        if half and n == 0:
            os._exit(0)  # killed here: both locks go with the process
    os.remove(os.path.join(directory, cr.TRIM[1]))
    os.close(copy)
    os.close(base)


def hold_main(path, byte, release):
    fd = os.open(path, os.O_RDWR)
    fw.lock(fd, byte)
    print('held', flush=True)
    wait_for(release)
    os.close(fd)


if __name__ == '__main__':
    if sys.argv[1] in ('trim', 'half'):
        trim_main(sys.argv[2], sys.argv[3], sys.argv[1] == 'half')
    elif sys.argv[1] == 'hold':
        hold_main(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    sys.exit(0)


import pytest  # noqa: E402

from sysbuild import (check_table_files, expected_load, find_ci, make_system, command, program,  # noqa: E402
                      read_table, read_table_dbf, stored_message)
from fast_base import numbered_records, write_base  # noqa: E402

# The trim's files, and those of the earlier layout's trim.
TEMPORARIES = ('VZTRIM.DBF', 'VZTRIM.DBT', 'VZTRIM.QDX', 'VZTRIM.LRD',
               'TEMP.DBF', 'TEMP.DBT', 'LASTREAD.QDN', 'LASTREAD.NEW')


class StandIn:
    """The other program, run as a helper process until released."""

    def __init__(self, tmp_path, *args):
        self.release_file = str(tmp_path / ('release-%d' % id(self)))
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__)] +
                                     [str(a) for a in args] + [self.release_file],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        assert self.proc.stdout.readline() == b'held\n'

    def release(self):
        open(self.release_file, 'wb').close()
        assert self.proc.wait(timeout=10) == 0


def start(sy, mode, env=None):
    e = dict(sy.env)
    e.update(env or {})
    return subprocess.Popen(command(mode), cwd=sy.root, env=e, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(proc, timeout=30):
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        pytest.fail('still running after %d s (deadlock?): %r' % (timeout, out[-300:]))
    assert proc.returncode == 0, err
    return out


def temporaries(directory):
    return [t for t in TEMPORARIES if find_ci(directory, t)]


def base_records(directory):
    """(HEADER, BODY) of every record, both readers agreeing."""
    path = find_ci(directory, 'MESSAGES.DBF')
    raw = [(r['HEADER'], r['BODY']) for r in read_table(path)]
    assert [(r['HEADER'], r['BODY']) for r in read_table_dbf(path)] == raw
    check_table_files(path)
    return raw


def make_copy(directory, records):
    """TEMP.DBF/TEMP.DBT holding records, as a trim's compacted copy."""
    scratch = os.path.join(directory, 'scratch')
    os.makedirs(scratch)
    write_base(scratch, records)
    os.rename(os.path.join(scratch, 'MESSAGES.DBF'), os.path.join(directory, 'TEMP.DBF'))
    os.rename(os.path.join(scratch, 'MESSAGES.DBT'), os.path.join(directory, 'TEMP.DBT'))
    os.rmdir(scratch)


def share_byte_free(path, seconds):
    """True once nobody holds the table open (its share byte can be
    write-locked) within the given time."""
    deadline = time.monotonic() + seconds
    fd = os.open(path, os.O_RDWR)
    try:
        while time.monotonic() < deadline:
            if fw.try_lock(fd, fw.SHARE_BYTE):
                fw.unlock(fd, fw.SHARE_BYTE)
                return True
            time.sleep(0.05)
        return False
    finally:
        os.close(fd)


# ---------------------------------------------------- a trim under way

@sysbuild.linux_only('its systems name folders through drive letters mapped by VADIZOD_DRIVE_*, which the Windows build does not have')
def test_settling_waits_for_the_trim_under_way(tmp_path):
    """A trim holds the base between writing its temporary files and its
    commit; the area taken up meanwhile (here by a D pass) must not take them
    for leftovers of a killed trim. It waits, and then finds them renamed."""
    sy = make_system(tmp_path / 'sys', areas=[dict(name='AREA1', base=False)])
    d = sy.area_dir(1)
    old = list(numbered_records(20, body_size=60))
    write_base(d, old)
    new = [old[0]] + old[15:]
    make_copy(d, new)
    with open(os.path.join(d, 'LASTREAD.QDN'), 'wb') as f:
        f.write(b'New pointers   2\r\n\x1a')
    trim = StandIn(tmp_path, 'trim', d)
    proc = start(sy, 'D')
    time.sleep(1.5)
    assert proc.poll() is None, 'did not wait for the base held by the trim'
    assert sorted(temporaries(d)) == ['LASTREAD.QDN', 'TEMP.DBF', 'TEMP.DBT']
    trim.release()
    finish(proc)
    assert temporaries(d) == []
    assert base_records(d) == new
    assert open(os.path.join(d, 'lastread.qdx'), 'rb').read() == b'New pointers   2\r\n\x1a'


def test_open_of_a_base_settles_what_came_while_it_waited(tmp_path):
    """The L pass, past its settling, waits for a base that a trim holds; the
    trim is killed between its two renames, leaving the new table with the
    old memo file. The open that then succeeds must settle first, or the
    message is loaded into a table whose memo file is about to be replaced."""
    sy = make_system(tmp_path / 'sys', areas=[dict(name='AREA1', base=False)])
    d = sy.area_dir(1)
    old = list(numbered_records(12, body_size=700))
    write_base(d, old)
    msg = stored_message(subject='Arrived during the trim', body=b'Loaded once, whole.\r')
    sy.write_msg(1, 1, msg)
    trim = StandIn(tmp_path, 'half', d)
    proc = start(sy, 'L')
    time.sleep(1.5)
    assert proc.poll() is None
    new = [old[0]] + old[8:]
    make_copy(d, new)  # the trim's copy, made while the L pass waits
    trim.release()
    finish(proc)
    assert temporaries(d) == []
    assert base_records(d) == new + [expected_load(msg)]
    assert sy.msg_files(1) == []


# ------------------------------------------- waiting for the next area

def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, 'the run did not get there'
        time.sleep(0.02)


@pytest.mark.parametrize('mode,same_directory', [
    ('L', True),    # L kept the base open shared; R waited for it, holding record 2
    ('R', False),   # R kept area 1's base exclusive while waiting for record 2
    ('R', True),
])
def test_base_is_let_go_before_the_next_area_record_is_waited_for(tmp_path, mode, same_directory):
    areas = [dict(name='AREA1', max=1000), dict(name='AREA2', max=1000)]
    if same_directory:
        areas[1].update(dir='AREA1', base=False)
    sy = make_system(tmp_path / 'sys', areas=areas)
    msgdef = find_ci(sy.root, 'MSGDEF.dbf')
    sy.write_msg(1, 1, stored_message())
    record_two = StandIn(tmp_path, 'hold', msgdef, fw.LOCK_BASE + 2)
    proc = start(sy, mode)
    try:
        if mode == 'L':  # area 1 is done once its message is loaded and erased
            wait_until(lambda: sy.msg_files(1) == [], 10)
        else:  # the last line of area 1
            wait_until(lambda: b'* RENUM No users in Area 1' in sy.log_texts(), 10)
        assert share_byte_free(sy.base_path(1), 10), 'area 1 base held while waiting for record 2'
        assert proc.poll() is None
    finally:
        record_two.release()
    finish(proc)


# ------------------------------------------------ two loaders at once

def two_systems_one_directory(tmp_path):
    """Two systems (two area tables) whose one area is the same directory,
    reached through drive D."""
    shared = tmp_path / 'shared'
    (shared / 'MAIL').mkdir(parents=True)
    env = {'VADIZOD_DRIVE_D': str(shared)}
    systems = [make_system(tmp_path / name, areas=[dict(name='MAIL', path='D:\\MAIL\\', mkdir=False)])
               for name in ('one', 'two')]
    return systems, env, str(shared / 'MAIL')


@sysbuild.linux_only('its systems name folders through drive letters mapped by VADIZOD_DRIVE_*, which the Windows build does not have')
def test_two_loaders_of_one_directory_load_each_message_once(tmp_path):
    """Both loaders have listed and read the first stored message while
    another node holds the base's header lock; when it lets go, only one of
    them may append it."""
    systems, env, d = two_systems_one_directory(tmp_path)
    from sysbuild import make_base
    make_base(d)
    messages = [stored_message(subject='Message %d' % n, body=b'Body %d\r' % n) for n in range(1, 6)]
    for n, m in enumerate(messages, 1):
        with open(os.path.join(d, '%d.MSG' % n), 'wb') as f:
            f.write(m)
    header = StandIn(tmp_path, 'hold', os.path.join(d, 'MESSAGES.DBF'), fw.LOCK_BASE)
    procs = [start(sy, 'L', env) for sy in systems]
    time.sleep(1.5)
    header.release()
    for p in procs:
        finish(p)
    got = collections.Counter(base_records(d))
    assert got == collections.Counter(expected_load(m) for m in messages)
    assert [n for n in os.listdir(d) if n.upper().endswith('.MSG')] == []


# ---------------------------------------------------------------- soak

TRIALS = int(os.environ.get('VADIZOD_SOAK_TRIALS', '6'))
RECORDS = 1500
MAXIMUMS = (900, 400)  # different, so that both trims of a pair commit


def soak_systems(root, pairing, kind):
    """The two systems of a trial and the directory they share. 'records':
    one system, two area records naming one directory (both runs take the
    area up in turn, by the records). 'systems': two systems whose one area
    is the same directory, reached through drive D (nothing keeps the runs
    apart but the base's own locks)."""
    if pairing == 'records':
        sy = make_system(root / 'one', areas=[
            dict(name='AREA1', max=MAXIMUMS[0], base=False),
            dict(name='AREA2', dir='AREA1', max=MAXIMUMS[1], base=False)])
        systems, env, d = [sy, sy], {}, sy.area_dir(1)
    else:
        shared = root / 'shared'
        (shared / 'MAIL').mkdir(parents=True)
        env, d = {'VADIZOD_DRIVE_D': str(shared)}, str(shared / 'MAIL')
        systems = [make_system(root / name, areas=[dict(name='MAIL', path='D:\\MAIL\\', max=m,
                                                        mkdir=False)])
                   for name, m in zip(('one', 'two'), MAXIMUMS)]
    write_base(d, numbered_records(RECORDS if kind != 'LL' else 3, body_size=200))
    with open(os.path.join(d, 'lastread'), 'wb') as f:
        f.write(struct.pack('<hh', RECORDS, 1400))
    return systems, env, d


def body_matches_header(record):
    head, body = record
    if head.startswith(b'MSG'):
        return body.startswith(b'Body of message %d. ' % int(head[3:10]))
    return True


def write_fed(d, trial, n):
    m = stored_message(subject='Trial %d msg %d' % (trial, n), body=b'Msg %d\r' % n)
    tmp = os.path.join(d, 'incoming.tmp')
    with open(tmp, 'wb') as f:
        f.write(m)
    os.rename(tmp, os.path.join(d, '%d.MSG' % n))  # as a tosser hands a message over
    return m


@sysbuild.linux_only('its systems name folders through drive letters mapped by VADIZOD_DRIVE_*, which the Windows build does not have')
@pytest.mark.parametrize('pairing', ['records', 'systems'])
@pytest.mark.parametrize('kind', ['RR', 'LR', 'LL'])
def test_two_instances_on_one_directory(tmp_path, pairing, kind):
    # Trimming to one maximum and then the other ends alike in either order:
    # the records of the trim to the smaller one, the pointer moved by it.
    reference, _, ref_dir = soak_systems(tmp_path / 'reference', 'records', 'RR')
    assert reference[0].run('R').returncode == 0
    trimmed = (base_records(ref_dir), open(os.path.join(ref_dir, 'lastread'), 'rb').read()[2:])
    modes = {'RR': ('R', 'R'), 'LR': ('L', 'R'), 'LL': ('L', 'L')}[kind]
    rng = random.Random(kind + pairing)
    for trial in range(TRIALS):
        root = tmp_path / ('trial%d' % trial)
        systems, env, d = soak_systems(root, pairing, kind)
        fed = [] if kind == 'RR' else [write_fed(d, trial, n) for n in range(1, 41)]
        procs = [start(systems[0], modes[0], env)]
        if pairing == 'systems':
            time.sleep(rng.uniform(0, 0.05))  # the second run comes in at any moment
        procs.append(start(systems[1], modes[1], env))
        feeder = None
        if kind == 'LL':  # more messages arrive while both load
            feeder = threading.Thread(
                target=lambda: [fed.append(write_fed(d, trial, n)) or time.sleep(0.002)
                                for n in range(41, 81)])
            feeder.start()
        for p in procs:
            finish(p, timeout=30)
        if feeder:
            feeder.join()
        assert temporaries(d) == [], trial
        records = base_records(d)
        assert all(body_matches_header(r) for r in records), trial
        if kind == 'RR':
            pointer = open(os.path.join(d, 'lastread'), 'rb').read()[2:]
            assert (records, pointer) == trimmed, trial
        else:
            left = [open(os.path.join(d, n), 'rb').read() for n in os.listdir(d)
                    if n.upper().endswith('.MSG')]
            loaded = collections.Counter(r for r in records if not r[0].startswith(b'MSG'))
            assert max(loaded.values(), default=1) == 1, 'a message loaded twice in trial %d' % trial
            # None lost: each one in the base or still a file.
            assert sorted(loaded) == sorted(expected_load(m) for m in fed if m not in left), trial
        shutil.rmtree(root)
    print('%s %s: %d trials' % (pairing, kind, TRIALS))
