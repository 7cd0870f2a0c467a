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


def test_screen_log_and_file_agree(make_system):
    """An entry followed directly by a character that is no separator is
    moved all the same (the walk ends at that character); a one-word name
    whose short number stands after more blanks than its field holds is read
    with that number: the screen shows it purged, and the file loses it."""
    users = b'Ann      2\r\nJohn Smith   50\x1aMary Jones   60'
    sy, r, after = run_with_users(make_system, users)
    assert after == b'\r\nJohn Smith   41\x1aMary Jones   60\x1a'
    assert users_line(sy) == [b'* RENUM 2 users in Area 1']
    lines = [l for l in r.stdout.replace(b'\r', b'').split(b'\n')]
    i = lines.index(b"Updating User's lastread pointers.")
    assert lines[i + 1:i + 5] == [
        b'Ann Lastread :2', b'    Ann Purged from Lastread.Qdx',
        b'John Smith Lastread :50', b'           New Lastread :41']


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
