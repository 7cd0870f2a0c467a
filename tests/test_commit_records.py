"""Commit records: a trim (VZTRIM.REC) and a new base (VZBASE.REC) settled
exactly as their record says, in each state a kill or a power loss may leave
(begun with any of its files made, committed with any of its moves done, a
torn record), and files no record names (another program's TEMP.DBT,
LASTREAD.NEW or LASTREAD.QDN, a stray .OLD) never moved, erased or trusted:
their area is left alone for the pass with one log line, and the run goes on.
Every base left is read by python3-dbf and dbfread."""

import itertools
import os
import random
import shutil
import struct
import subprocess
import sys
import time
import zlib

import pytest

import foreign_writer
import load_record
import sysbuild
from commit_records import (BASE, BASE_MOVES, TRIM, TRIM_MOVES, change_lines, identity,
                            record_bytes, record_files, unclaimed_line, write_record)
from fast_base import numbered_records, write_base
from sysbuild import check_table_files, find_ci, make_base, stored_message

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDS = 12
MAXIMUM = 5
USERS = b'Al Bee   11\r\nCy Dee    4\r\n\x1a'
AREA_POINTER = struct.pack('<hh', RECORDS, 10)
TEMPORARIES = ('TEMP.DBF', 'TEMP.DBT', 'LASTREAD.QDN', 'LASTREAD.NEW')
AREA_FILES = ('MESSAGES.DBF', 'MESSAGES.DBT', 'lastread.qdx', 'lastread')


def files_of(d):
    """Every file of the area directory by name, with its bytes."""
    return {n: open(os.path.join(d, n), 'rb').read() for n in sorted(os.listdir(d))
            if os.path.isfile(os.path.join(d, n))}


def trim_area(make_system, areas=1):
    """Area 1 over its maximum with both last-read files; more areas (each a
    base of 2 records and a stored message) after it, to see the run go on."""
    sy = make_system(areas=[dict(name='AREA1', max=MAXIMUM, base=False)] +
                     [dict(name='AREA%d' % i, max=50, base=False) for i in range(2, areas + 1)])
    d = sy.area_dir(1)
    write_base(d, numbered_records(RECORDS))
    open(os.path.join(d, 'lastread.qdx'), 'wb').write(USERS)
    open(os.path.join(d, 'lastread'), 'wb').write(AREA_POINTER)
    for i in range(2, areas + 1):
        write_base(sy.area_dir(i), numbered_records(2))
        sy.write_msg(i, 1, stored_message(subject='Area %d' % i))
    return sy


@pytest.fixture
def trim(make_system, tmp_path):
    """The old files of area 1 and the new ones a trim makes of them (by a
    real R pass on a copy)."""
    sy = trim_area(make_system)
    d = sy.area_dir(1)
    old = {n: open(os.path.join(d, n), 'rb').read() for n in AREA_FILES}
    reference = trim_area(make_system)
    r = reference.run('R')
    assert r.returncode == 0, r.stderr
    new = {n: open(os.path.join(reference.area_dir(1), n), 'rb').read() for n in AREA_FILES}
    assert new['MESSAGES.DBF'] != old['MESSAGES.DBF'] and new['lastread'] != old['lastread']
    assert new['lastread.qdx'] != old['lastread.qdx']
    return old, new


def place_trim_state(d, old, new, made, moved, aside=()):
    """The area as a trim left it: the old files, each file in made under
    its temporary name with its new bytes, each move in moved done (its
    target holding the new bytes, its temporary gone), each target in aside
    moved to its .OLD name (the first of the two moves of a rename over a
    file held open)."""
    for name in AREA_FILES:
        open(os.path.join(d, name), 'wb').write(old[name])
    for source, target in TRIM_MOVES:
        if source in made and target in moved:
            open(os.path.join(d, target), 'wb').write(new[target])
        elif source in made:
            open(os.path.join(d, source), 'wb').write(new[target])
    for target in aside:
        os.rename(os.path.join(d, target), os.path.join(d, target + '.OLD'))


def committed_lines(new, moves=TRIM_MOVES):
    """The lines of a committed trim of these moves, the identities of the
    new files."""
    ids = {source: (len(new[target]), zlib.crc32(new[target])) for source, target in moves}
    return change_lines(moves, ids)


def check_base(path, expected_dbf):
    assert open(path, 'rb').read() == expected_dbf
    check_table_files(path)
    a = [(r['HEADER'], r['BODY']) for r in sysbuild.read_table(path)]
    b = [(r['HEADER'], r['BODY']) for r in sysbuild.read_table_dbf(path)]
    assert a == b


def left_alone_lines(sy):
    return [t for t in sy.log_texts() if b' left alone: ' in t]


# ------------------------------------------------------------ a committed trim

SUBSETS = [set(c) for k in range(5) for c in itertools.combinations([t for _, t in TRIM_MOVES], k)]


@pytest.mark.parametrize('moved', SUBSETS, ids=lambda s: '+'.join(sorted(s)) or 'none')
def test_committed_trim_finished_whatever_moves_landed(make_system, trim, moved):
    """COMMITTED with any subset of its four moves on the disk (the renames
    land in any order until the directory is flushed): the next pass to take
    the area up finishes the moves by the identities, so the area holds the
    new base with the new pointers, nothing of the trim left. With none of
    them made the old files all stand, perhaps appended to since: the trim
    is undone, and the next R pass trims again."""
    old, new = trim
    sy = trim_area(make_system, areas=2)
    d = sy.area_dir(1)
    place_trim_state(d, old, new, TEMPORARIES, moved)
    write_record(d, TRIM, 'COMMITTED', committed_lines(new))
    r = sy.run('D')
    assert r.returncode == 0, r.stderr
    if not moved:
        assert files_of(d) == old
        assert sy.run('R').returncode == 0
    assert files_of(d) == new
    check_base(os.path.join(d, 'MESSAGES.DBF'), new['MESSAGES.DBF'])
    assert left_alone_lines(sy) == []


@pytest.mark.parametrize('aside', ['MESSAGES.DBF', 'MESSAGES.DBT'])
def test_committed_trim_cut_inside_a_two_move_rename(make_system, trim, aside):
    """A rename over a file held open made of two moves (the Windows build
    where the host lacks the replacing rename) cut between them: the target
    aside as .OLD, the source not yet moved. Finished, and the .OLD erased."""
    old, new = trim
    sy = trim_area(make_system)
    d = sy.area_dir(1)
    done = {'MESSAGES.DBF'} if aside == 'MESSAGES.DBT' else set()
    place_trim_state(d, old, new, TEMPORARIES, done, aside=[aside])
    write_record(d, TRIM, 'COMMITTED', committed_lines(new))
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert files_of(d) == new
    check_base(os.path.join(d, 'MESSAGES.DBF'), new['MESSAGES.DBF'])


def test_committed_trim_whose_file_is_neither_is_reported(make_system, trim):
    """A move whose source and target are both other than the record names
    (changed by hand since): nothing is moved or erased, the area is left
    alone with one log line, the next area is loaded."""
    old, new = trim
    sy = trim_area(make_system, areas=2)
    d = sy.area_dir(1)
    place_trim_state(d, old, new, TEMPORARIES, set())
    open(os.path.join(d, 'TEMP.DBT'), 'ab').write(b'\0' * 512)
    write_record(d, TRIM, 'COMMITTED', committed_lines(new))
    before = files_of(d)
    r = sy.run('LR')
    assert r.returncode == 0, r.stderr
    assert files_of(d) == before
    assert len(left_alone_lines(sy)) == 2  # one in each pass
    assert b'neither TEMP.DBT nor MESSAGES.DBT' in left_alone_lines(sy)[0]
    assert len(sy.read_base(2)) == 3


# ------------------------------------------------------------- a begun trim

BEGUN_CASES = [
    ((), ()),
    (('TEMP.DBF',), ()),
    (('TEMP.DBT',), ()),                        # TEMP.DBF's name did not land
    (('LASTREAD.NEW',), ()),                    # nor did the others'
    (('LASTREAD.QDN', 'LASTREAD.NEW'), ()),
    (TEMPORARIES, ()),
    (TEMPORARIES, ('TEMP.DBT',)),               # a file cut short
    (TEMPORARIES, ('TEMP.DBF', 'LASTREAD.QDN')),
]


@pytest.mark.parametrize('made,cut', BEGUN_CASES)
def test_begun_trim_undone(make_system, trim, made, cut):
    """BEGUN with any of its files made, whole or cut: the next pass undoes
    it, the old base with the old pointers stays; an R pass then trims once,
    to exactly the new files (no pointer moved twice)."""
    old, new = trim
    sy = trim_area(make_system)
    d = sy.area_dir(1)
    place_trim_state(d, old, new, made, set())
    for name in cut:
        with open(os.path.join(d, name), 'r+b') as f:
            f.truncate(max(0, os.path.getsize(f.name) // 2))
    write_record(d, TRIM, 'BEGUN', change_lines(TRIM_MOVES))
    r = sy.run('D')
    assert r.returncode == 0, r.stderr
    assert files_of(d) == old
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    assert files_of(d) == new


# ------------------------------------------------------------ torn records

def test_torn_trim_record_is_no_record(make_system, trim):
    """A record whose checksum fails (altered, cut) is no record: it goes,
    being this program's own, but the files it named are trusted by nothing
    now: they stay as they are, one line names them, and the area's work
    goes on."""
    old, new = trim
    sy = trim_area(make_system, areas=2)
    d = sy.area_dir(1)
    place_trim_state(d, old, new, TEMPORARIES, {'MESSAGES.DBF'})
    before = files_of(d)
    data = bytearray(record_bytes(TRIM, 'COMMITTED', committed_lines(new)))
    data[len(data) // 2] ^= 0x01
    open(os.path.join(d, TRIM[1]), 'wb').write(bytes(data))
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert files_of(d) == before
    assert left_alone_lines(sy) == []
    assert unclaimed_line(sy, ['TEMP.DBT', 'LASTREAD.QDN', 'LASTREAD.NEW']) in sy.log_texts()
    assert b'* ' + sy.dos(b'C:\\AREA1\\') + b'VZTRIM.REC is no whole commit record ' \
        b'(checksum): erased, nothing it names touched' in sy.log_texts()
    assert len(sy.read_base(2)) == 3


@pytest.mark.parametrize('name,data', [
    ('VZTRIM.REC', b'VADIZOD COMMIT RECORD 1\r\nKIND TRIM\r\nSTATE COMM'),
    ('VZTRIM.TMP', b'VADIZOD COMMIT RECORD 1\r\nKIND TRIM\r\n'),
    ('VZBASE.TMP', b''),
])
def test_torn_record_alone_goes(make_system, trim, name, data):
    """A torn record, or a record's temporary file, with nothing of its
    change beside it: erased, and the area is trimmed as ever."""
    old, new = trim
    sy = trim_area(make_system)
    d = sy.area_dir(1)
    open(os.path.join(d, name), 'wb').write(data)
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    assert files_of(d) == new


# ------------------------------------------- files that no record names

STRAYS = [
    {'TEMP.DBT': b'\0' * 512},                               # another program's memo file
    {'TEMP.DBF': b'not ours'},
    {'LASTREAD.NEW': b'notes: call'},                         # 11 bytes of someone's notes
    {'LASTREAD.QDN': b'Al Bee   99\r\n\x1a'},
    {'MESSAGES.DBT.OLD': b'an old memo file'},
    {'lastread.OLD': b'x'},
    {'VZBASE.DBF': b'x', 'TEMP.DBT': b'y'},
    dict(zip(TEMPORARIES, (b'a', b'b', b'c', b'd'))),         # an earlier version's trim, cut
]
STRAY_ORDER = ('VZTRIM.DBF', 'VZTRIM.DBT', 'VZTRIM.QDX', 'VZTRIM.LRD', 'VZBASE.DBF', 'VZBASE.DBT',
               'TEMP.DBF', 'TEMP.DBT', 'LASTREAD.QDN', 'LASTREAD.NEW', 'MESSAGES.DBF.OLD',
               'MESSAGES.DBT.OLD', 'lastread.qdx.OLD', 'lastread.OLD')


@pytest.mark.parametrize('strays', STRAYS, ids=lambda s: '+'.join(s))
def test_files_no_record_names_beside_a_whole_base_stay_as_they_are(make_system, strays):
    """Files of the names a change makes, there without a record: another
    program's, an earlier version's, or left by hand. Not renamed, erased or
    trusted, and no reason to stop the area's work: its mail is loaded and
    it is trimmed, the files stay byte for byte, and the run logs one line
    naming them."""
    sy = trim_area(make_system, areas=2)
    d = sy.area_dir(1)
    for name, data in strays.items():
        open(os.path.join(d, name), 'wb').write(data)
    message = stored_message(subject='Loaded beside them')
    sy.write_msg(1, 1, message)
    r = sy.run('LR')
    assert r.returncode == 0, r.stderr
    assert {n: open(os.path.join(d, n), 'rb').read() for n in strays} == strays
    assert left_alone_lines(sy) == []
    names = [n for n in STRAY_ORDER if n in strays]
    assert [t for t in sy.log_texts() if b'named by no commit record' in t] == \
        [unclaimed_line(sy, names)]
    rows = [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)]
    # Trimmed: record 1 (the high-water mark) and the newest MAXIMUM.
    assert len(rows) == MAXIMUM + 1 and rows[-1] == sysbuild.expected_load(message)
    assert rows == [(x['HEADER'], x['BODY']) for x in sy.read_base(1)]
    assert len(sy.read_base(2)) == 3
    assert record_files(d) == []


@pytest.mark.parametrize('missing', ['MESSAGES.DBF', 'MESSAGES.DBT'])
@pytest.mark.parametrize('stray', ['TEMP.DBF', 'TEMP.DBT', 'MESSAGES.DBT.OLD'])
def test_files_no_record_names_beside_a_missing_base_leave_the_area_alone(make_system, missing,
                                                                          stray):
    """A table or memo file no record names, where MESSAGES.DBF or
    MESSAGES.DBT is missing: it could hold the base, so no base is made
    and nothing is loaded or moved; one line, and the next area goes on."""
    sy = trim_area(make_system, areas=2)
    d = sy.area_dir(1)
    open(os.path.join(d, stray), 'wb').write(b'could be the base')
    os.remove(os.path.join(d, missing))
    sy.write_msg(1, 1, stored_message(subject='Waits'))
    before = files_of(d)
    r = sy.run('LR')
    assert r.returncode == 0, r.stderr
    assert files_of(d) == before
    assert left_alone_lines(sy) == [
        b'* Area ' + sy.dos(b'C:\\AREA1\\') + b' left alone: ' + stray.encode() +
        b' is named by no commit record'] * 2  # the L pass and the R pass
    assert len(sy.read_base(2)) == 3


def test_stray_memo_file_beside_a_base_of_three_records(make_system):
    """A 512-byte TEMP.DBT and no TEMP.DBF beside a base of 3 records: the
    base keeps its 3 messages through an L and an R pass."""
    sy = make_system(areas=[dict(name='AREA1', base=False), dict(name='AREA2')])
    d = sy.area_dir(1)
    records = [(sysbuild.message_header(subject='Kept %d' % n), b'Body %d.\r' % n)
               for n in range(3)]
    make_base(d, records)
    open(os.path.join(d, 'TEMP.DBT'), 'wb').write(b'\0' * 512)
    sy.write_msg(2, 1, stored_message())
    for letters in ('L', 'R'):
        r = sy.run(letters)
        assert r.returncode == 0, r.stderr
        assert [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)] == records
        assert [(x['HEADER'], x['BODY']) for x in sy.read_base(1)] == records
        assert open(os.path.join(d, 'TEMP.DBT'), 'rb').read() == b'\0' * 512
    assert not any(b'Torn tail' in t for t in sy.log_texts())
    assert len(sy.read_base(2)) == 1


# ---------------------------------------------------------------- a new base

def empty_base_files(tmp_path):
    """The bytes of an empty base as the program makes it from the template."""
    sy = sysbuild.make_system(tmp_path / 'empty', areas=[dict(name='AREA1', base=False)])
    r = sy.run('D')
    assert r.returncode == 0, r.stderr
    d = sy.area_dir(1)
    return {n: open(os.path.join(d, n), 'rb').read() for n in ('MESSAGES.DBF', 'MESSAGES.DBT')}


@pytest.mark.parametrize('landed', [(), ('MESSAGES.DBF',), ('MESSAGES.DBT',),
                                    ('MESSAGES.DBT', 'MESSAGES.DBF')],
                         ids=lambda s: '+'.join(s) or 'none')
def test_new_base_finished_whatever_moves_landed(make_system, tmp_path, landed):
    """A new base committed, its two moves landed in any subset (the table
    file's without the memo file's among them): the next L pass finishes
    them and loads the area."""
    empty = empty_base_files(tmp_path)
    sy = make_system(areas=[dict(name='AREA1', base=False)])
    d = sy.area_dir(1)
    ids = {}
    for source, target in BASE_MOVES:
        ids[source] = (len(empty[target]), zlib.crc32(empty[target]))
        name = target if target in landed else source
        open(os.path.join(d, name), 'wb').write(empty[target])
    write_record(d, BASE, 'COMMITTED', change_lines(BASE_MOVES, ids, place=True))
    message = stored_message(subject='Loaded')
    sy.write_msg(1, 1, message)
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert sorted(os.listdir(d)) == ['MESSAGES.DBF', 'MESSAGES.DBT']
    expected = [sysbuild.expected_load(message)]
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)] == expected
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base(1)] == expected


@pytest.mark.parametrize('made', [(), ('VZBASE.DBT',), ('VZBASE.DBT', 'VZBASE.DBF')])
def test_new_base_begun_is_undone_and_made_again(make_system, tmp_path, made):
    empty = empty_base_files(tmp_path)
    sy = make_system(areas=[dict(name='AREA1', base=False)])
    d = sy.area_dir(1)
    for name in made:
        open(os.path.join(d, name), 'wb').write(empty['MESSAGES' + name[6:]][:100])
    write_record(d, BASE, 'BEGUN', change_lines(BASE_MOVES, place=True))
    message = stored_message(subject='Loaded')
    sy.write_msg(1, 1, message)
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert sorted(os.listdir(d)) == ['MESSAGES.DBF', 'MESSAGES.DBT']
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)] == \
        [sysbuild.expected_load(message)]


@sysbuild.linux_only('traces the Linux build\'s system calls with strace')
def test_new_base_and_memory_file_reach_the_disk_in_order(make_system, tmp_path):
    """The new base: its record flushed and renamed into place, then its
    files; the record erased only after the moves and a flush of the
    directory. NUMMSGS.MEM: written under NUMMSGS.$EM, flushed, renamed over
    the old one, the directory flushed."""
    if shutil.which('strace') is None:
        pytest.skip('strace is not installed')
    sy = make_system(areas=[dict(name='AREA1', base=False)])
    open(os.path.join(sy.root, 'NUMMSGS.MEM'), 'wb').write(b'old')
    sy.write_msg(1, 1, stored_message())
    trace = tmp_path / 'trace'
    r = subprocess.run(['strace', '-f', '-qq', '-e', 'trace=openat,rename,renameat,fsync,'
                        'fdatasync,unlink,unlinkat', '-o', str(trace), sysbuild.program(), 'L'],
                       cwd=sy.root, env=sy.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    assert r.returncode == 0, r.stderr
    # Each line begins with the process number (-f follows the children).
    calls = [c.split(' ', 1)[1].strip() for c in trace.read_text().splitlines() if ' ' in c]

    def at(predicate):
        found = [n for n, c in enumerate(calls) if predicate(c)]
        assert found, calls
        return found

    record_in = at(lambda c: c.startswith('rename') and 'VZBASE.TMP' in c and 'VZBASE.REC' in c)
    table_moved = at(lambda c: c.startswith('rename') and '/VZBASE.DBF"' in c)[0]
    memo_moved = at(lambda c: c.startswith('rename') and '/VZBASE.DBT"' in c)[0]
    record_out = at(lambda c: c.startswith('unlink') and 'VZBASE.REC' in c)[0]
    assert len(record_in) == 2  # begun, then committed
    assert record_in[1] < memo_moved < table_moved < record_out
    assert any(c.startswith('fsync') for c in calls[table_moved:record_out])
    mem_written = at(lambda c: c.startswith('openat') and 'NUMMSGS.$EM' in c)[0]
    mem_moved = at(lambda c: c.startswith('rename') and 'NUMMSGS.$EM' in c and
                   'NUMMSGS.MEM' in c)[0]
    assert any(c.startswith('fsync') for c in calls[mem_written:mem_moved])
    assert any(c.startswith('fsync') for c in calls[mem_moved:])
    assert sysbuild.read_mem(os.path.join(sy.root, 'NUMMSGS.MEM'))[4] == 1.0
    assert not os.path.exists(os.path.join(sy.root, 'NUMMSGS.$EM'))


# ------------------------------------ settling while another program holds

HOLDER = r'''
import fcntl, hashlib, os, sys, time
d, hold = sys.argv[1], float(sys.argv[2])
fd = os.open(os.path.join(d, 'MESSAGES.DBF'), os.O_RDWR)
# The base held exclusively by the lock protocol: the share byte, the header
# and every record byte, as an exclusive open of another node holds them.
for offset, length in ((2000000002, 1), (1000000000, 1), (1000000001, 1000000000)):
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, length, offset, os.SEEK_SET)
locked = os.fstat(fd).st_ino
def snapshot():
    # The locked file is read through its own descriptor: closing another
    # descriptor of it would let go of this process's locks.
    out = {}
    for n in sorted(os.listdir(d)):
        p = os.path.join(d, n)
        try:
            ino = os.stat(p).st_ino
            if ino == locked:
                data = os.pread(fd, 1 << 24, 0)
            else:
                with open(p, 'rb') as f:
                    data = f.read()
        except FileNotFoundError:
            ino, data = None, b''
        out[n] = (ino, hashlib.sha1(data).hexdigest())
    return out
before = snapshot()
print('held', flush=True)
end = time.monotonic() + hold
while time.monotonic() < end:
    if snapshot() != before:
        print('changed while held', flush=True)
        break
    time.sleep(0.002)
else:
    print('unchanged', flush=True)
os.close(fd)
'''

HELD_TRIALS = int(os.environ.get('VADIZOD_HELD_TRIALS', '3'))


@pytest.mark.parametrize('aside', [False, True], ids=['memo file there', 'memo file aside'])
@pytest.mark.parametrize('state', ['no record', 'committed'])
def test_nothing_moves_while_another_program_holds_the_base(make_system, trim, tmp_path, state,
                                                            aside):
    """Another node holds the base exclusively by the lock protocol while an
    L pass takes the area up: the new MESSAGES.DBF with TEMP.DBT and no
    TEMP.DBF, the old MESSAGES.DBT in place or aside as MESSAGES.DBT.OLD (a
    rename of two moves cut between them), with no record (not ours: left
    alone) or with a committed record (settled, but only once the other node
    lets go). In no trial does any file of the area change while it is held.
    VADIZOD_HELD_TRIALS sets the number of trials
    (scripts/settle_while_held.sh runs many)."""
    old, new = trim
    rng = random.Random(17)
    holder = tmp_path / 'holder.py'
    holder.write_text(HOLDER)
    for trial in range(HELD_TRIALS):
        sy = trim_area(make_system)
        d = sy.area_dir(1)
        place_trim_state(d, old, new, TEMPORARIES, {'MESSAGES.DBF'},
                         aside=['MESSAGES.DBT'] if aside else [])
        os.remove(os.path.join(d, 'LASTREAD.QDN'))
        os.remove(os.path.join(d, 'LASTREAD.NEW'))
        if state == 'committed':
            write_record(d, TRIM, 'COMMITTED', committed_lines(new, TRIM_MOVES[:2]))
        before = files_of(d)
        hold = rng.uniform(0.3, 1.5)
        h = subprocess.Popen([sys.executable, str(holder), d, str(hold)],
                             stdout=subprocess.PIPE)
        assert h.stdout.readline() == b'held\n'
        time.sleep(rng.uniform(0, 0.2))
        p = subprocess.Popen(sysbuild.command('L'), cwd=sy.root, env=sy.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        verdict = h.stdout.readline()
        h.wait()
        assert verdict == b'unchanged\n', (trial, hold)
        _, err = p.communicate(timeout=60)
        status = p.returncode
        if sysbuild.wine_did_not_start(subprocess.CompletedProcess(p.args, status, b'', err)):
            # wine's loader gave up before the program ran: it changed nothing,
            # so the run after the hold is made again.
            r = sy.run('L')
            status, err = r.returncode, r.stderr
        assert status == 0, err
        if state == 'committed':
            assert {n: b for n, b in files_of(d).items() if n in AREA_FILES} == \
                {n: b for n, b in new.items() if n in ('MESSAGES.DBF', 'MESSAGES.DBT')} | \
                {n: old[n] for n in ('lastread.qdx', 'lastread')}
            assert record_files(d) == [] and not find_ci(d, 'TEMP.DBT')
            assert not find_ci(d, 'MESSAGES.DBT.OLD')
        else:
            # Not ours: the files stay; with the memo file aside the area is
            # left alone, with it there the area is worked as ever.
            assert files_of(d) == before
            assert len(left_alone_lines(sy)) == (1 if aside else 0)
        shutil.rmtree(sy.root)


# ------------------------- a change cut after its last move, then appended to

def _moved_trim(d):
    write_base(d, numbered_records(MAXIMUM))
    open(os.path.join(d, 'lastread.qdx'), 'wb').write(USERS)
    open(os.path.join(d, 'lastread'), 'wb').write(AREA_POINTER)
    return TRIM, TRIM_MOVES, [], False


def _moved_base(d):
    write_base(d, [])
    return BASE, BASE_MOVES, [], True


def _moved_repair(d):
    write_base(d, numbered_records(MAXIMUM))
    kept = {'MESSAGES.DB1': b'the damaged table', 'MESSAGES.DT1': b'its memo file',
            'MESSAGES.LS1': b'3\r\n'}
    for name, data in kept.items():
        open(os.path.join(d, name), 'wb').write(data)
    return (('FIX', 'VZFIX.REC', 'VZFIX.TMP'),
            [('VZFIX.DBF', 'MESSAGES.DBF'), ('VZFIX.DBT', 'MESSAGES.DBT')], sorted(kept), False)


@pytest.mark.parametrize('moved', [_moved_trim, _moved_repair, _moved_base],
                         ids=['TRIM', 'FIX', 'BASE'])
def test_change_cut_after_its_moves_then_appended_to_is_done(make_system, moved):
    """A committed change killed after its last move, before its record
    went, and another node's append to the new base before the next run:
    the moves' sources are all gone, so the change is done (the target's
    new record is that node's append). The record goes, the files it kept
    stay, and the area is loaded and trimmed as ever."""
    sy = make_system(areas=[dict(name='AREA1', max=50, base=False)])
    d = sy.area_dir(1)
    kind, moves, kept, place = moved(d)
    ids = {source: identity(os.path.join(d, target)) for source, target in moves}
    ids.update({name: identity(os.path.join(d, name)) for name in kept})
    lines = change_lines(moves, ids, place=place)
    lines[len(moves):len(moves)] = ['MAKE ' + name for name in kept]
    write_record(d, kind, 'COMMITTED', lines)
    before = len(sy.read_base(1))
    foreign_writer.append_records(os.path.join(d, 'MESSAGES.DBF'), 1)
    kept_bytes = {name: open(os.path.join(d, name), 'rb').read() for name in kept}
    message = stored_message(subject='Loaded after the settling')
    sy.write_msg(1, 1, message)
    r = sy.run('LR')
    assert r.returncode == 0, r.stderr
    assert left_alone_lines(sy) == []
    assert not any(n.upper() in (kind[1], kind[2]) for n in os.listdir(d))
    assert {n: open(os.path.join(d, n), 'rb').read() for n in kept} == kept_bytes
    rows = [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)]
    assert rows == [(x['HEADER'], x['BODY']) for x in sy.read_base(1)]
    assert len(rows) == before + 2
    assert rows[before][0].startswith(b'Foreign node record 000000')
    assert rows[-1] == sysbuild.expected_load(message)
    assert not find_ci(d, '1.MSG')


def test_load_cut_after_its_erases_then_appended_to_is_done(make_system):
    """The load group's record COMMITTED, its stored messages erased, the
    run killed before the record went, another node appending since: the
    record goes and the next stored message is loaded after the node's."""
    sy = make_system(areas=[dict(name='AREA1', max=50, base=False)])
    d = sy.area_dir(1)
    first = stored_message(subject='Loaded first')
    write_base(d, [sysbuild.expected_load(first)])
    load_record.write(d, 0, [('1.MSG', first)], committed=True)
    foreign_writer.append_records(os.path.join(d, 'MESSAGES.DBF'), 1)
    second = stored_message(subject='Loaded second')
    sy.write_msg(1, 2, second)
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert not find_ci(d, load_record.NAME) and not find_ci(d, '2.MSG')
    rows = [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)]
    assert len(rows) == 3
    assert rows[0] == sysbuild.expected_load(first)
    assert rows[1][0].startswith(b'Foreign node record 000000')
    assert rows[2] == sysbuild.expected_load(second)


# ------------------------------------- a record naming files not its kind's

FIX = ('FIX', 'VZFIX.REC', 'VZFIX.TMP')
PLANTED = b'a planted file, not a base'

# (record kind, state, lines with {planted} for the planted file's identity,
# the files the lines name that must stay as they were, relative to the
# area directory). Each record is whole by its checksum.
FOREIGN_NAMES = [
    (TRIM, 'BEGUN', ['MAKE ..\\VICTIM.TXT'], ['../VICTIM.TXT']),
    (TRIM, 'BEGUN', ['MAKE lastread.qdx'], ['lastread.qdx']),
    (TRIM, 'BEGUN', ['MAKE 1.MSG'], ['1.MSG']),
    (TRIM, 'BEGUN', ['MAKE MESSAGES.DBF', 'MAKE MESSAGES.DBT'], ['MESSAGES.DBF', 'MESSAGES.DBT']),
    (FIX, 'BEGUN', ['MAKE MESSAGES.DBF'], ['MESSAGES.DBF']),
    (FIX, 'BEGUN', ['MAKE ../VICTIM.TXT'], ['../VICTIM.TXT']),
    (BASE, 'BEGUN', ['MAKE 1.MSG'], ['1.MSG']),
    (BASE, 'COMMITTED', ['MAKE PLANT.DBF', 'PLACE PLANT.DBF ..\\NETNODE.dbf',
                         'FILE PLANT.DBF {planted}'], ['../NETNODE.dbf', 'PLANT.DBF']),
    (TRIM, 'COMMITTED', ['MAKE PLANT.DBT', 'MOVE PLANT.DBT MESSAGES.DBT',
                         'FILE PLANT.DBT {planted}'], ['MESSAGES.DBT', 'PLANT.DBT']),
    (FIX, 'COMMITTED', ['MAKE PLANT.DBF', 'MOVE PLANT.DBF ..\\NETNODE.dbf',
                        'FILE PLANT.DBF {planted}'], ['../NETNODE.dbf', 'PLANT.DBF']),
    (TRIM, 'COMMITTED', ['MAKE PLANT.DBF', 'MOVE PLANT.DBF MESSAGES.DBF',
                         'FILE PLANT.DBF {planted}'], ['MESSAGES.DBF', 'PLANT.DBF']),
]


@pytest.mark.parametrize('kind,state,lines,named', FOREIGN_NAMES,
                         ids=lambda v: v[1] if isinstance(v, tuple) else None)
def test_record_naming_files_not_its_kinds_touches_nothing(make_system, kind, state, lines,
                                                           named):
    """A record whose checksum holds but that names a file outside the area
    directory, or one that is not its kind's own (the users' last-read file,
    a stored message never loaded, the base itself, the system's node table,
    a planted file to move over the memo file): torn, so nothing it names is
    renamed, erased or made; the record, this program's own name, goes, and
    the area is loaded as ever."""
    sy = make_system(areas=[dict(name='AREA1', max=50, base=False)])
    d = sy.area_dir(1)
    write_base(d, numbered_records(3))
    open(os.path.join(d, 'lastread.qdx'), 'wb').write(USERS)
    open(os.path.join(sy.root, 'VICTIM.TXT'), 'wb').write(b'the sysop\'s notes')
    message = stored_message(subject='Never loaded')
    sy.write_msg(1, 1, message)
    for name in named:
        if not os.path.exists(os.path.join(d, name)):
            open(os.path.join(d, name), 'wb').write(PLANTED)
    size, crc = len(PLANTED), zlib.crc32(PLANTED)
    write_record(d, kind, state, [line.format(planted='%d %08X' % (size, crc)) for line in lines])
    before = {name: open(os.path.join(d, name), 'rb').read() for name in named}
    records = [(x['HEADER'], x['BODY']) for x in sy.read_base(1)]
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    # The base and the stored message are seen below: loaded into, and loaded.
    loaded = ('1.MSG', 'MESSAGES.DBF', 'MESSAGES.DBT')
    assert {name: open(os.path.join(d, name), 'rb').read() for name in named
            if name not in loaded} == {n: b for n, b in before.items() if n not in loaded}
    assert not find_ci(d, kind[1])
    assert left_alone_lines(sy) == []
    assert [t for t in sy.log_texts() if b'no whole commit record' in t] == [
        b'* ' + sy.dos(b'C:\\AREA1\\') + kind[1].encode() +
        b" is no whole commit record (names not its kind's): erased, nothing it names touched"]
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base(1)] == \
        records + [sysbuild.expected_load(message)]


def test_committed_load_record_erases_only_what_the_base_holds(make_system):
    """A committed group record naming 1.MSG, whose record no record of the
    base past the group's count holds: 1.MSG is not erased but loaded; 2.MSG,
    whose record is there, goes unloaded again."""
    sy = make_system(areas=[dict(name='AREA1', max=50, base=False)])
    d = sy.area_dir(1)
    first, second = stored_message(subject='Never loaded'), stored_message(subject='Loaded')
    write_base(d, [sysbuild.expected_load(second)])
    sy.write_msg(1, 1, first)
    sy.write_msg(1, 2, second)
    load_record.write(d, 0, [('1.MSG', first), ('2.MSG', second)], committed=True)
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert sy.msg_files(1) == []
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)] == \
        [sysbuild.expected_load(second), sysbuild.expected_load(first)]


def test_trim_cut_between_its_two_moves_then_appended_to_keeps_the_appends(make_system, trim):
    """A committed trim killed after moving its table over MESSAGES.DBF and
    before moving its memo file over MESSAGES.DBT, and another node's append
    before the next run (into the new table, its memo into the old memo
    file, which the second move replaces): the settling reads that record
    before the move and writes it again, memo and all, after it."""
    old, new = trim
    sy = trim_area(make_system)
    d = sy.area_dir(1)
    place_trim_state(d, old, new, TEMPORARIES, {'MESSAGES.DBF'})
    write_record(d, TRIM, 'COMMITTED', committed_lines(new))
    foreign_writer.append_records(os.path.join(d, 'MESSAGES.DBF'), 2)
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert record_files(d) == [] and not find_ci(d, 'TEMP.DBT')
    rows = [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)]
    assert rows == [(x['HEADER'], x['BODY']) for x in sy.read_base(1)]
    assert [b for _, b in rows[-2:]] == [foreign_writer.foreign_body(n) for n in range(2)]
    assert [h[:26] for h, _ in rows[-2:]] == [b'Foreign node record 000000',
                                               b'Foreign node record 000001']
    assert open(os.path.join(d, 'lastread'), 'rb').read() == new['lastread']
    check_table_files(sy.base_path(1))


def test_trim_cut_before_its_first_move_then_appended_to_is_undone(make_system, trim):
    """A committed trim killed before its first move, and another node's
    append to the old base before the next run: moving the copy over it
    would lose that record. The trim is undone instead (its files go, the
    old base with the append stands), and the next R pass trims again,
    keeping the node's record."""
    old, new = trim
    sy = trim_area(make_system)
    d = sy.area_dir(1)
    place_trim_state(d, old, new, TEMPORARIES, set())
    write_record(d, TRIM, 'COMMITTED', committed_lines(new))
    foreign_writer.append_records(os.path.join(d, 'MESSAGES.DBF'), 1)
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert record_files(d) == [] and not find_ci(d, 'TEMP.DBF')
    assert len(sy.read_base(1)) == RECORDS + 1
    assert sy.run('R').returncode == 0
    rows = [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)]
    assert rows == [(x['HEADER'], x['BODY']) for x in sy.read_base(1)]
    assert rows[-1] == (foreign_writer.foreign_header(0), foreign_writer.foreign_body(0))
