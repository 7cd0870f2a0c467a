"""The user last-read file "lastread.qdx" through the R pass: the walk, the
new numbers, purges, the screen texts and the log line."""

import os

import pytest

from sysbuild import transcript_lines
from fast_base import numbered_records, write_base


def run_with_users(make_system, users, max_msgs=100, count=110):
    """KILLNO = count - max_msgs (10 by default)."""
    sy = make_system(areas=[dict(name='AREA1', max=max_msgs, base=False)])
    d = sy.area_dir(1)
    write_base(d, numbered_records(count))
    path = os.path.join(d, 'lastread.qdx')
    with open(path, 'wb') as f:
        f.write(users)
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    return sy, r, open(path, 'rb').read()


def users_line(sy):
    return [t for t in sy.log_texts() if b' users in ' in t or b'No users' in t]


def test_kill_number_ten(make_system):
    users = (b'John Smith   50\r\nMary Jones    5\r\nAl Eleven   11\r\nBo Twelve   12\r\n')
    sy, r, after = run_with_users(make_system, users)
    # Only the number fields change; purges leave their separators.
    assert after == b'John Smith   41\r\n\r\n\r\nBo Twelve    3\r\n\x1a'
    assert users_line(sy) == [b'* RENUM 4 users in Area 1']
    lines = [l for l in r.stdout.replace(b'\r', b'').split(b'\n')]
    i = lines.index(b"Updating User's lastread pointers.")
    # (7, 1) the name and its number; (8, 1) as many blanks as the name has,
    # then the change.
    assert lines[i + 1:i + 9] == [
        b'John Smith Lastread :50', b'           New Lastread :41',
        b'Mary Jones Lastread :5', b'           Mary Jones Purged from Lastread.Qdx',
        b'Al Eleven Lastread :11', b'          Al Eleven Purged from Lastread.Qdx',
        b'Bo Twelve Lastread :12', b'          New Lastread :3']


# The walk's cases (whole entries only, one-word names, purges, no entry moved
# twice, ...) are the unit tests' (upkeep/update_user_test.cpp); here what the
# pass adds: the file as read (its final 1Ah, blanks and separators around
# the text) and as written back.
@pytest.mark.parametrize('what,users,after', [
    ('leading separators and trailing blanks go', b'\r\n\t  Al Bee   30   ', b'Al Bee   21'),
    ('a final 1Ah is dropped on reading', b'Al Bee   30\x1a', b'Al Bee   21'),
    ('a purged entry leaves its separator', b'Mary Jones    5\r\nJohn Smith   50',
     b'\r\nJohn Smith   41'),
])
def test_entries(make_system, what, users, after):
    sy, r, got = run_with_users(make_system, users)
    assert got == after + b'\x1a', what


# Any printable name followed by blanks and a number is an entry; what the
# walk cannot read stays as it stands, is named in the log and found by
# --check. Records 2 to 7 trimmed (KILLNO 7): screen, log and file agree.
NAMES = (b"Ann Baker   15\r\nPat O'Brien   12\r\nMary Ann Jones   14\r\nSysop   16\r\n"
         b"Bert Cole    3\r\n")
LAST_READ_CASES = [
    ('apostrophe, three words, one word, purged', NAMES,
     b"Ann Baker    9\r\nPat O'Brien    6\r\nMary Ann Jones    8\r\nSysop   10\r\n\r\n",
     [(b'Ann Baker', 15, 9), (b"Pat O'Brien", 12, 6), (b'Mary Ann Jones', 14, 8),
      (b'Sysop', 16, 10), (b'Bert Cole', 3, None)], None),
    ('hyphens and digits in names', b'Jean-Luc Picard   50\r\nR2D2 Unit 7   30\r\n',
     b'Jean-Luc Picard   44\r\nR2D2 Unit 7   24\r\n',
     [(b'Jean-Luc Picard', 50, 44), (b'R2D2 Unit 7', 30, 24)], None),
    ('an entry the walk cannot read, between two it can',
     b'Ann Baker   15\r\nJohn Smith\t50\x1a\r\nSysop   16\r\n',
     b'Ann Baker    9\r\nJohn Smith\t50\x1a\r\nSysop   10\r\n',
     [(b'Ann Baker', 15, 9), (b'Sysop', 16, 10)], (2, b'John Smith')),
]


@pytest.mark.parametrize('what, users, after, shown, unread', LAST_READ_CASES,
                         ids=[c[0] for c in LAST_READ_CASES])
def test_screen_log_and_file_agree(make_system, what, users, after, shown, unread):
    sy, r, got = run_with_users(make_system, users, count=107)
    assert got == after + b'\x1a'
    assert users_line(sy) == [b'* RENUM %d users in Area 1' % len(shown)]
    lines = [l for l in r.stdout.replace(b'\r', b'').split(b'\n')]
    i = lines.index(b"Updating User's lastread pointers.")
    want = []
    for name, old, new in shown:
        want.append(name + b' Lastread :%d' % old)
        want.append(b' ' * len(name) + (b' New Lastread :%d' % new if new else
                                        b' ' + name + b' Purged from Lastread.Qdx'))
    assert lines[i + 1:i + 1 + len(want)] == want
    not_read = [t for t in sy.log_texts() if b'not read' in t]
    check = sy.run('--check')
    if unread is None:
        assert not_read == []
        assert b'last-read-entry' not in check.stdout
    else:
        # The second run finds the same stretch: it stays as it stood.
        count, first = unread
        assert not_read == [b'* RENUM %d last-read entries not read in Area 1, the first: "%s"'
                            % (count, first)]
        assert check.returncode == 4, check.stdout
        assert (b'%d stretches are no entry (a name, blanks and a number of up to 4 digits), '
                b'the first "%s"' % (count, first)) in check.stdout


@pytest.mark.parametrize('users', [b'   \r\n\r\n  ', b'1 John Smith   50\r\n', b''])
def test_no_users_file_left_alone(make_system, users):
    sy, r, after = run_with_users(make_system, users)
    assert after == users
    assert users_line(sy) == [b'* RENUM No users in Area 1']


def test_counting_pass_leaves_the_file_byte_for_byte(make_system):
    users = b'  John Smith   50\r\nMary Jones    5\r\nSysop   12   '
    sy, r, after = run_with_users(make_system, users, max_msgs=200)
    assert after == users
    assert users_line(sy) == [b'* RENUM 3 users in Area 1']
    assert b"Updating User's lastread pointers." not in transcript_lines(r.stdout)


def test_long_file_handled_whole(make_system):
    """More than 65,530 bytes: every entry is walked and moved."""
    names = [b'User%s Number' % bytes([65 + i % 26, 65 + i // 26 % 26, 65 + i // 676])
             for i in range(6000)]
    users = b''.join(n + b'   50\r\n' for n in names)
    assert len(users) > 65530
    sy, r, after = run_with_users(make_system, users)
    assert after == b''.join(n + b'   41\r\n' for n in names) + b'\x1a'
    assert users_line(sy) == [b'* RENUM 6000 users in Area 1']
