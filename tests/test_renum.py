"""The R pass: trimming each base to its maximum, compaction, the area
last-read file, the texts on the screen and in the activity log."""

import os
import re
import struct
import subprocess

import pytest

import sysbuild
from commit_records import unclaimed_line
from sysbuild import check_table_files, find_ci, read_table, transcript_lines
from fast_base import numbered_records, write_base

# The trim's files, and those of the earlier layout's trim.
TEMPORARIES = ('VZTRIM.DBF', 'VZTRIM.DBT', 'VZTRIM.QDX', 'VZTRIM.LRD',
               'TEMP.DBF', 'TEMP.DBT', 'LASTREAD.QDN', 'LASTREAD.NEW')


def area_system(make_system, max_msgs, count, body_size=40, area_pointer=None, users=None,
                desc='Area 1'):
    sy = make_system(areas=[dict(name='AREA1', max=max_msgs, desc=desc, base=False)])
    d = sy.area_dir(1)
    write_base(d, numbered_records(count, body_size))
    if area_pointer is not None:
        with open(os.path.join(d, 'lastread'), 'wb') as f:
            f.write(area_pointer)
    if users is not None:
        with open(os.path.join(d, 'lastread.qdx'), 'wb') as f:
            f.write(users)
    return sy


def numbers_in_base(sy):
    """Record numbers (from their headers) of the base, both readers agreeing;
    marked records counted apart."""
    recs = sy.read_base(1)
    kept = [int(r['HEADER'][3:10]) for r in recs if not r['_deleted']]
    marked = [int(r['HEADER'][3:10]) for r in recs if r['_deleted']]
    by_dbf = sy.read_base_dbf(1)
    assert [int(r['HEADER'][3:10]) for r in by_dbf if not r['_deleted']] == kept
    for r in recs:
        assert r['BODY'].startswith(b'Body of message %d. ' % int(r['HEADER'][3:10]))
    return kept, marked


def no_temporaries(sy, i=1):
    d = sy.area_dir(i)
    return [n for n in TEMPORARIES if find_ci(d, n)] == []


def pointer_file(count, pointer):
    return struct.pack('<hh', count, pointer)


# (max, records, KILLNO, the records kept, the area pointer 50 afterwards)
CASES = [
    (5, 6, 1, list(range(1, 7)), 50),                 # MAX + 1: quiet branch
    (5, 7, 2, [1] + list(range(3, 8)), 49),           # MAX + 2: only record 2 goes
    (100, 110, 10, [1] + list(range(11, 111)), 41),   # 101 remain
    (5, 24, 19, [1] + list(range(20, 25)), 32),       # 18 removed, 5 left after record 1
    (0, 4, 4, [1], 47),                               # MAX 0: all but record 1
    (-3, 4, 7, [1], 44),                              # negative MAX: counter runs to 7
    (0, 0, 0, [], 50),                                # empty base: quiet
]


@pytest.mark.parametrize('max_msgs,count,killno,kept,pointer', CASES)
def test_trim_to_maximum(make_system, max_msgs, count, killno, kept, pointer):
    sy = area_system(make_system, max_msgs, count, area_pointer=pointer_file(count, 50))
    # The sizes shown are those before the trim.
    size = sum(os.path.getsize(find_ci(sy.area_dir(1), n)) for n in ('MESSAGES.DBF', 'MESSAGES.DBT'))
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    lines = transcript_lines(r.stdout)
    texts = sy.log_texts()
    assert b'Path = ' + sy.dos(b'C:\\AREA1\\') in lines
    assert numbers_in_base(sy) == (kept, [])
    assert check_table_files(sy.base_path(1)) == len(kept)
    assert no_temporaries(sy)
    area = open(os.path.join(sy.area_dir(1), 'lastread'), 'rb').read()
    # The log's figures are the records removed and those left after record 1.
    if count > max_msgs + 1:
        assert texts[0] == b'* RENUM Killed %d msgs. in Area 1' % (count - len(kept))
        assert texts[1] == b'* RENUM %d Messages in Area 1' % (len(kept) - 1)
        assert b'Found %d with a maximum allowed of %d' % (count, max_msgs) in lines
        assert b'Deleting messages 2 through %d' % killno in lines
        assert b'Killing' in lines
        assert lines[lines.index(b'Killing') + 1] == b'%d' % killno  # the counter's last value
    else:
        assert texts[0] == b'* RENUM No deleted msgs. in Area 1'
        assert texts[1] == b'* RENUM %d Messages in Area 1' % max(0, count - 1)
        assert not any(l.startswith(b'Deleting') for l in lines)
    # The first word is the count before compaction.
    assert area == pointer_file(count, pointer)
    assert texts[2] == b'* RENUM No users in Area 1'
    assert texts[3].startswith(b'* RENUM Started renumbering at ')
    assert texts[4].startswith(b'* RENUM Finished renumbering at ')
    assert texts[5].startswith(b'* RENUM Elapsed Time = ')
    assert len(texts) == 6
    assert b'%d bytes in Messages.Dbf + Messages.Dbt' % size in lines
    free = [l for l in lines if l.endswith(b' bytes free on Drive C:')]
    assert len(free) == 1 and free[0].split(b' ')[0].isdigit(), free


@pytest.mark.parametrize('stored,pointer', [
    (b'\x01\x00\x32\x1a', 41),   # high byte 1Ah dropped by the read: 50 - 10 + 1
    (b'\x01\x00\x0b\x00', 2),    # 11 = KILLNO + 1: becomes 2
    (b'\x01\x00\x0c\x00', 3),
    (b'\x01\x00\x00\x80', 2),    # above 32,767 reads negative
])
def test_area_pointer(make_system, stored, pointer):
    sy = area_system(make_system, 100, 110, area_pointer=stored)
    assert sy.run('R').returncode == 0
    assert open(os.path.join(sy.area_dir(1), 'lastread'), 'rb').read() == pointer_file(110, pointer)


def test_missing_last_read_files(make_system):
    sy = area_system(make_system, 100, 110)
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    d = sy.area_dir(1)
    assert find_ci(d, 'lastread') is None
    qdx = find_ci(d, 'lastread.qdx')
    assert qdx is not None and os.path.getsize(qdx) == 0
    assert b'* RENUM No users in Area 1' in sy.log_texts()


def test_five_digits_removed_logged_as_asterisks(make_system):
    sy = area_system(make_system, 0, 10001, body_size=0)  # 10,000 removed
    assert sy.run('R').returncode == 0
    assert sy.log_texts()[0] == b'* RENUM Killed **** msgs. in Area 1'
    assert numbers_in_base(sy) == ([1], [])


def test_other_messages_files_do_not_count(make_system):
    sy = area_system(make_system, 100, 3)
    d = sy.area_dir(1)
    size = sum(os.path.getsize(os.path.join(d, n)) for n in ('MESSAGES.DBF', 'MESSAGES.DBT'))
    open(os.path.join(d, 'messages.bak'), 'wb').write(b'x' * 5000)
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    assert b'%d bytes in Messages.Dbf + Messages.Dbt' % size in transcript_lines(r.stdout)


def test_marked_records_of_a_quiet_area_stay(make_system):
    """No trim, no compaction: a base with a marked record is left as it is."""
    sy = make_system(areas=[dict(name='AREA1', max=10)])
    from sysbuild import make_base
    make_base(sy.area_dir(1), [(b'MSG%07d' % n + b' ' * 180, b'Body of message %d. ' % n, n == 2)
                               for n in (1, 2, 3)])
    assert sy.run('R').returncode == 0
    assert numbers_in_base(sy) == ([1, 3], [2])


def test_two_areas_trimmed_alike(make_system):
    sy = make_system(areas=[dict(name='ONE', max=2, desc='One', base=False),
                            dict(name='TWO', max=1, desc='Two', base=False)])
    write_base(sy.area_dir(1), numbered_records(5))
    write_base(sy.area_dir(2), numbered_records(5))
    assert sy.run('R').returncode == 0
    texts = sy.log_texts()
    assert texts[:6] == [b'* RENUM Killed 2 msgs. in One', b'* RENUM 2 Messages in One',
                         b'* RENUM No users in One', b'* RENUM Killed 3 msgs. in Two',
                         b'* RENUM 1 Messages in Two', b'* RENUM No users in Two']
    for i, kept in ((1, [1, 4, 5]), (2, [1, 5])):
        recs = read_table(sy.base_path(i))
        assert [int(r['HEADER'][3:10]) for r in recs] == kept


# ------------------------------------------------------------- Can't pack

@pytest.fixture
def small_volume(tmp_path):
    """A 200 KB tmpfs mounted where the area directory goes (root only)."""
    if os.geteuid() != 0:
        pytest.skip('mounting a small filesystem needs root')
    mounts = []

    def mount(path):
        os.makedirs(path, exist_ok=True)
        r = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=200k', 'tmpfs', str(path)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            pytest.skip('cannot mount tmpfs: %s' % r.stderr.decode(errors='replace'))
        mounts.append(path)
    yield mount
    for path in mounts:
        subprocess.run(['umount', '-l', str(path)])


def test_cannot_pack_marks_nothing(make_system, small_volume):
    sy = make_system(areas=[dict(name='AREA1', max=100, base=False, mkdir=False)])
    d = sy.area_dir(1)
    small_volume(d)
    # About 120 KB of base on a 200 KB volume: more than the free space left.
    write_base(d, numbered_records(110, body_size=900))
    users = b'John Smith   50\r\nMary Jones    5\r\n'
    with open(os.path.join(d, 'lastread.qdx'), 'wb') as f:
        f.write(users)
    with open(os.path.join(d, 'lastread'), 'wb') as f:
        f.write(pointer_file(1, 50))
    base_before = [open(os.path.join(d, n), 'rb').read() for n in ('MESSAGES.DBF', 'MESSAGES.DBT')]
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    lines = transcript_lines(r.stdout)
    texts = sy.log_texts()
    # The texts of a trim, then the "Can't pack" texts ...
    assert b'Deleting messages 2 through 10' in lines
    assert b'Updating User\'s lastread pointers.' in lines
    assert b'New Lastread :41' in lines
    assert b"Can't pack Messages in Area 1!" in lines
    assert texts[:4] == [b'* RENUM Killed 9 msgs. in Area 1', b'* RENUM 100 Messages in Area 1',
                         b'* RENUM 2 users in Area 1',
                         b"* RENUM 110 Can't pack Messages in Area 1!"]
    # The cause on the next line: the room compaction needs, and what is free.
    assert re.fullmatch(rb'\* RENUM Not packed: \d+ bytes needed, \d+ free', texts[4]), texts[4]
    # ... but nothing marked and neither last-read file changed.
    assert [open(os.path.join(d, n), 'rb').read() for n in ('MESSAGES.DBF', 'MESSAGES.DBT')] == base_before
    assert open(os.path.join(d, 'lastread.qdx'), 'rb').read() == users
    assert open(os.path.join(d, 'lastread'), 'rb').read() == pointer_file(1, 50)
    assert no_temporaries(sy)
    # A second run does the same again: no pointer is adjusted twice.
    assert sy.run('R').returncode == 0
    assert open(os.path.join(d, 'lastread.qdx'), 'rb').read() == users
    assert numbers_in_base(sy) == (list(range(1, 111)), [])


# ------------------------------------------------------------- settling

@pytest.mark.parametrize('left', [
    ('TEMP.DBF', 'TEMP.DBT', 'LASTREAD.QDN', 'LASTREAD.NEW'),
    ('TEMP.DBF',),
    ('TEMP.DBT', 'LASTREAD.QDN', 'LASTREAD.NEW'),
    ('LASTREAD.NEW',),
])
def test_temporaries_without_a_record_are_left_for_the_sysop(make_system, left):
    """The earlier layout's trim names without a commit record (VZTRIM.REC,
    tests/test_commit_records.py settles those): another program's files, or
    a trim cut by a program that wrote no record. Nothing is settled from
    their names: the next run neither renames nor erases them, the area
    keeps its base and pointers and is worked as ever, and one log line
    names the files."""
    sy = area_system(make_system, 100, 3, users=b'Al Bee   30\r\n\x1a',
                     area_pointer=pointer_file(3, 3))
    d = sy.area_dir(1)
    contents = {'TEMP.DBF': b'copy table', 'TEMP.DBT': b'copy memo',
                'LASTREAD.QDN': b'Al Bee   21\r\n\x1a', 'LASTREAD.NEW': pointer_file(110, 41)}
    for name in left:
        with open(os.path.join(d, name), 'wb') as f:
            f.write(contents[name])
    before = {n: open(os.path.join(d, n), 'rb').read() for n in os.listdir(d)}
    r = sy.run('DR')  # any pass takes the area up; the R pass trims nothing here
    assert r.returncode == 0, r.stderr
    assert {n: open(os.path.join(d, n), 'rb').read() for n in os.listdir(d)} == before
    assert [t for t in sy.log_texts() if b' left alone: ' in t] == []
    assert [t for t in sy.log_texts() if b'named by no commit record' in t] == \
        [unclaimed_line(sy, left)]


def test_a_trim_that_cannot_begin_logs_why(make_system):
    """A file under the trim's own copy name that no record names: the trim
    does not begin (it never makes a file over another), the base and the
    file stay as they are, and the "Can't pack" line is followed by why;
    --repair sets the file aside, and the next trim is made."""
    sy = area_system(make_system, 100, 110)
    d = sy.area_dir(1)
    open(os.path.join(d, 'VZTRIM.DBF'), 'wb').write(b'left by hand')
    base = open(sy.base_path(1), 'rb').read()
    # The preview says so too.
    p = sy.run('--dry-run', 'R')
    assert p.returncode == 0, p.stderr
    assert (b'R: cannot compact (VZTRIM.DBF stands under the trim\'s own names, named by no '
            b'commit record; vadizod --repair AREA sets it aside): nothing would change') in \
        p.stdout, p.stdout
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    texts = sy.log_texts()
    at = texts.index(b"* RENUM 110 Can't pack Messages in Area 1!")
    assert texts[at + 1] == (b'* RENUM Not packed: VZTRIM.DBF stands in the area directory, '
                             b'named by no commit record')
    assert open(sy.base_path(1), 'rb').read() == base
    assert open(os.path.join(d, 'VZTRIM.DBF'), 'rb').read() == b'left by hand'
    # The repair sets it aside, renamed; the next R pass trims.
    r = sy.run('--repair', '1')
    assert r.returncode == 0, r.stderr
    assert open(os.path.join(d, 'VZTRIM1.DBF'), 'rb').read() == b'left by hand'
    assert not os.path.exists(os.path.join(d, 'VZTRIM.DBF'))
    assert sy.run('R').returncode == 0
    assert len(sy.read_base(1)) == 101


def test_copy_without_base_or_record_is_left(make_system):
    """TEMP.DBF and TEMP.DBT without MESSAGES.DBF and without a record: no
    base is made over them and neither is renamed."""
    sy = area_system(make_system, 100, 3)
    d = sy.area_dir(1)
    os.rename(os.path.join(d, 'MESSAGES.DBF'), os.path.join(d, 'TEMP.DBF'))
    os.rename(os.path.join(d, 'MESSAGES.DBT'), os.path.join(d, 'TEMP.DBT'))
    assert sy.run('D').returncode == 0
    assert sorted(os.listdir(d)) == ['TEMP.DBF', 'TEMP.DBT']


# ------------------------------------------------------ odd bases and maximums

def test_base_without_memo_field_is_compacted(make_system):
    """A base of another structure (here one character field, so no memo
    file) is trimmed and compacted like any other."""
    from sysbuild import _create_table, CODEPAGE
    import dbf
    sy = make_system(areas=[dict(name='AREA1', max=3, base=False)])
    d = sy.area_dir(1)
    _create_table(os.path.join(d, 'MESSAGES'), 'HEADER C(190)',
                  [('MSG%07d' % n,) for n in range(1, 9)])
    os.replace(os.path.join(d, 'MESSAGES.dbf'), os.path.join(d, 'MESSAGES.DBF'))
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    assert not any(l.startswith(b"Can't pack") for l in transcript_lines(r.stdout))
    kept = [int(rec['HEADER'][3:10]) for rec in read_table(sy.base_path(1))]
    assert kept == [1, 6, 7, 8]
    t = dbf.Table(sy.base_path(1), codepage=CODEPAGE)
    t.open(dbf.READ_ONLY)
    assert [int(rec.header.strip()[3:]) for rec in t] == kept
    t.close()
    data = open(sy.base_path(1), 'rb').read()
    assert data[0] == 0x03 and data[4:8] == struct.pack('<I', 4)
    assert len(data) == 32 + 32 + 1 + 4 * 191 + 1 and data.endswith(b'\x1a')
    assert no_temporaries(sy) and find_ci(d, 'MESSAGES.DBT') is None


def set_maximum(sy, text):
    """Writes the area table anew with MAXMSGS 19 wide holding text as it
    stands (any text that a numeric field may hold, an exponent included)."""
    from sysbuild import _create_table
    path = os.path.join(sy.root, 'MSGDEF')
    os.remove(find_ci(sy.root, 'MSGDEF.dbf'))
    _create_table(path, 'PATH C(60); MSGDESC C(40); MAXMSGS N(19,0)', [(sy.dos('C:\\AREA1\\'), 'Area 1', 0)])
    with open(path + '.dbf', 'r+b') as f:
        f.seek(32 + 3 * 32 + 1 + 1 + 60 + 40)
        f.write(text.rjust(19).encode())


# (MAXMSGS as stored, MAX as shown, KILLNO as shown, records kept)
EXTREMES = [
    ('-900000000000000000', '-4294967295', '4294967301', [1]),
    ('-1e300', '-4294967295', '4294967301', [1]),
    ('1e300', '4294967295', None, list(range(1, 7))),
]


@pytest.mark.parametrize('stored,shown_max,shown_killno,kept', EXTREMES)
def test_extreme_maximum_acts_as_the_largest_count(make_system, stored, shown_max, shown_killno,
                                                    kept):
    """A maximum beyond any count acts as the largest count (or its negative):
    the run ends, and the marks, the pointers and the screen agree."""
    users = b'Ann Able    3\r\nBob Baker    6\r\n'
    sy = area_system(make_system, 0, 6, area_pointer=pointer_file(6, 5), users=users)
    set_maximum(sy, stored)
    r = sy.run('R', timeout=30)
    assert r.returncode == 0, r.stderr
    lines = transcript_lines(r.stdout)
    assert numbers_in_base(sy) == (kept, [])
    area = open(os.path.join(sy.area_dir(1), 'lastread'), 'rb').read()
    qdx = open(os.path.join(sy.area_dir(1), 'lastread.qdx'), 'rb').read()
    if shown_killno is None:
        assert area == pointer_file(6, 5) and qdx == users
        assert sy.log_texts()[1] == b'* RENUM 5 Messages in Area 1'
        return
    assert b'Found 6 with a maximum allowed of ' + shown_max.encode() in lines
    assert b'Deleting messages 2 through ' + shown_killno.encode() in lines
    assert lines[lines.index(b'Killing') + 1] == shown_killno.encode()
    assert sy.log_texts()[:2] == [b'* RENUM Killed 5 msgs. in Area 1',
                                  b'* RENUM 0 Messages in Area 1']
    assert area == pointer_file(6, 2)
    # Every entry is at or below the kill number: all purged.
    assert any(l.endswith(b'Bob Baker Purged from Lastread.Qdx') for l in lines)
    assert b'Ann' not in qdx and b'Bob' not in qdx


def _terminal_rows(out):
    """The 25 rows of an 80 x 25 terminal after it has shown out: cursor
    positions, clears to the screen's end and of the whole screen, CR, LF."""
    import re
    rows = [[' '] * 80 for _ in range(25)]
    row = col = 0
    i = 0
    while i < len(out):
        m = re.match(rb'\x1b\[([?0-9;]*)([A-Za-z])', out[i:])
        if m:
            params, command = m.group(1), m.group(2)
            if command == b'H':
                parts = [int(p) for p in params.split(b';')] if params else [1, 1]
                row, col = parts[0] - 1, parts[1] - 1
            elif command == b'J':
                whole = params == b'2'
                for r in range(0 if whole else row, 25):
                    for c in range(0 if whole or r > row else col, 80):
                        rows[r][c] = ' '
            i += m.end()
            continue
        byte = out[i]
        i += 1
        if byte == 0x0d:
            col = 0
        elif byte == 0x0a:
            row = min(row + 1, 24)
        elif col < 80:
            rows[row][col] = chr(byte)
            col += 1
    return [''.join(r).rstrip() for r in rows]


@sysbuild.linux_only(sysbuild.PTY_ONLY)
def test_on_a_terminal_each_users_lines_replace_the_last_ones(make_system):
    """The user walk on an 80 x 25 terminal: each user's two lines at rows 7
    and 8 are drawn on cleared rows, so a short name after a long one shows
    nothing of the long one."""
    sy = area_system(make_system, 5, 24, users=b'A Much Longer Sysop Name   30\r\nBo   10\r\n')
    with sysbuild.Terminal() as terminal:
        proc = subprocess.Popen(sysbuild.command('R'), cwd=sy.root, env=sy.env,
                                stdin=terminal.slave, stdout=terminal.slave,
                                stderr=subprocess.PIPE)
        out = terminal.finish()
        assert proc.wait(timeout=30) == 0
    first = out.index(b'New Lastread :12') + len(b'New Lastread :12')
    rows = _terminal_rows(out[:first])
    assert rows[7:9] == [' A Much Longer Sysop Name Lastread :30',
                         '                          New Lastread :12']
    last = out.index(b'Purged from Lastread.Qdx') + len(b'Purged from Lastread.Qdx')
    rows = _terminal_rows(out[:last])
    assert rows[7:9] == [' Bo Lastread :10', '    Bo Purged from Lastread.Qdx']
