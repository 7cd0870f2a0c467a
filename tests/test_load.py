"""The L pass: stored messages into the message bases."""

import os
import re
import struct
import subprocess
import sys
import time

import pytest

import foreign_writer
import load_record
import sysbuild
from sysbuild import (check_table_files, expected_load, find_ci, make_base,
                      read_mem, stored_message, transcript_lines)


def _bodies(sy, i):
    a = sy.read_base(i)
    b = sy.read_base_dbf(i)
    assert [(r['HEADER'], r['BODY']) for r in a] == [(r['HEADER'], r['BODY']) for r in b]
    return [(r['HEADER'], r['BODY']) for r in a]


def _run_ok(sy, *args):
    r = sy.run(*args)
    assert r.returncode == 0, r.stderr
    return r


def test_loaded_in_numeric_order(make_system):
    sy = make_system(areas=[dict(name='AREA1')])
    msgs = {n: stored_message(subject='Message %d' % n, body=b'Text %d\r' % n)
            for n in (10, 9, 100)}
    for n, data in msgs.items():
        sy.write_msg(1, n, data)
    r = _run_ok(sy)
    assert _bodies(sy, 1) == [expected_load(msgs[n]) for n in (9, 10, 100)]
    assert sy.msg_files(1) == []
    check_table_files(sy.base_path(1))
    lines = transcript_lines(r.stdout)
    assert sy.dos(b'C:\\AREA1\\') in lines
    # the counter keeps only its last value off a terminal
    assert b'3' in lines and b'1' not in lines and b'2' not in lines


def test_record_counts_and_memory_file(make_system):
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2'), dict(name='AREA3')])
    old = stored_message(subject='old')
    # area 1: 3 old records (one marked deleted) + 2 new; area 2: 7 old;
    # area 3: empty, no stored messages
    make_base(sy.area_dir(1), [expected_load(old)] * 2 + [expected_load(old) + (True,)])
    make_base(sy.area_dir(2), [expected_load(old)] * 7)
    sy.write_msg(1, 1, stored_message())
    sy.write_msg(1, 2, stored_message())
    r = _run_ok(sy)
    assert len(sy.read_base(1)) == 5
    assert len(sy.read_base(2)) == 7
    assert sy.read_base(3) == []
    assert sy.dos(b'C:\\AREA3\\') in transcript_lines(r.stdout)
    mem = os.path.join(sy.root, 'NUMMSGS.MEM')
    data = open(mem, 'rb').read()
    assert len(data) == 41
    assert data[0:8] == b'NUMMSGS\0'
    assert data[11] == 0xCE and data[16] == 10 and data[17] == 0
    assert struct.unpack('<d', data[32:40])[0] == 12.0
    assert data[40] == 0x1A
    assert read_mem(mem)[0] == b'NUMMSGS'


def test_memory_file_written_after_d_and_l(make_system):
    sy = make_system(areas=[dict(name='AREA1')])
    make_base(sy.area_dir(1), [expected_load(stored_message())] * 4)
    sy.write_msg(1, 1, stored_message())
    with open(os.path.join(sy.root, 'NUMMSGS.MEM'), 'wb') as f:
        f.write(b'stale' * 20)
    _run_ok(sy, 'DL')
    assert len(sy.read_base(1)) == 4
    assert sy.nummsgs() == 4.0
    assert os.path.getsize(os.path.join(sy.root, 'NUMMSGS.MEM')) == 41


HWM = b'This message is used to store the high water mark.\r'
IGNORE = b'Ignore this message!\r'

# name, file bytes, seenby marker, loaded (header, body) or None when skipped
CASES = [
    ('exactly 190 bytes', stored_message()[:190], False, (stored_message()[:190], b'')),
    ('100 bytes', stored_message()[:100], False,
     (stored_message()[:100] + b' ' * 90, b'')),
    ('empty file', b'', False, (b' ' * 190, b'')),
    ('seen-by cut', stored_message(body=b'Text\r--- x\rSEEN-BY: 250/1 2\r\x01PATH: 250/1\r'),
     False, (stored_message()[:190], b'Text\r--- x\r')),
    ('body begins with seen-by', stored_message(body=b'SEEN-BY: 250/1\r'),
     False, (stored_message()[:190], b'')),
    ('seen-by kept with marker', stored_message(body=b'SEEN-BY: 250/1\r'),
     True, (stored_message()[:190], b'SEEN-BY: 250/1\r\0')),
    ('high water mark', stored_message(body=HWM), False, None),
    ('high water mark, ignore', stored_message(body=HWM + IGNORE), False,
     (stored_message()[:190], HWM + IGNORE + b'\0')),
    ('ignore only', stored_message(body=IGNORE), False,
     (stored_message()[:190], IGNORE + b'\0')),
    ('high water mark in seen-by part', stored_message(body=b'Hi\rSEEN-BY: ' + HWM),
     False, (stored_message()[:190], b'Hi\r')),
    ('high water mark in seen-by part, marker', stored_message(body=b'Hi\rSEEN-BY: ' + HWM),
     True, None),
    ('capital T', stored_message(body=b'To store the high water mark\r'), False,
     (stored_message()[:190], b'To store the high water mark\r\0')),
    ('soft line ends', stored_message(body=b'one\x8d\ntwo\x8d\nthree\x8d'),
     False, (stored_message()[:190], b'one\r\ntwo\r\nthree\x8d\0')),
    ('final 8Dh kept', stored_message()[:190] + b'end\x8d', False,
     (stored_message()[:190], b'end\x8d')),
    ('soft line end in header untouched', stored_message(subject=b'a\x8d\nb'), False,
     (stored_message(subject=b'a\x8d\nb')[:190], b'Hello there.\r\0')),
    ('final 1Ah dropped', stored_message(body=b'text') + b'\x1a', False,
     (stored_message()[:190], b'text\0')),
    ('8-bit and zero bytes', stored_message(from_=b'J\x94rg', body=b'\x00\x01\xe4\xff\r'),
     False, (stored_message(from_=b'J\x94rg')[:190], b'\x00\x01\xe4\xff\r\0')),
]


@pytest.mark.parametrize('name, data, seenby, loaded', CASES, ids=[c[0] for c in CASES])
def test_import_edge_cases(make_system, name, data, seenby, loaded):
    sy = make_system(areas=[dict(name='AREA1', seenby=seenby)])
    sy.write_msg(1, 1, data)
    sy.write_msg(1, 2, stored_message(subject='After'))
    _run_ok(sy)
    got = _bodies(sy, 1)
    after = expected_load(stored_message(subject='After'))
    if loaded is None:
        assert got == [after]
    else:
        assert got == [loaded, after]
        assert expected_load(data, seenby) == loaded
    assert sy.msg_files(1) == []


def test_empty_seenby_marker_counts(make_system):
    sy = make_system(areas=[dict(name='AREA1', seenby=True), dict(name='AREA2')])
    data = stored_message(body=b'x\rSEEN-BY: 1/1\r')
    sy.write_msg(1, 1, data)
    sy.write_msg(2, 1, data)
    _run_ok(sy)
    assert _bodies(sy, 1)[0][1] == b'x\rSEEN-BY: 1/1\r\0'
    assert _bodies(sy, 2)[0][1] == b'x\r'


def test_names_load_under_their_own_names(make_system):
    """0012.MSG is message 12; a name without a number counts 0; equal
    numbers go in name order; lower-case names are listed too."""
    sy = make_system(areas=[dict(name='AREA1')])
    names = ['100.MSG', '0012.MSG', '5.msg', 'ABC.MSG', '7.MSG', '007.MSG', '13.Msg']
    for name in names:
        sy.write_msg(1, name, stored_message(subject=name))
    _run_ok(sy)
    order = ['ABC.MSG', '5.msg', '007.MSG', '7.MSG', '0012.MSG', '13.Msg', '100.MSG']
    assert _bodies(sy, 1) == [expected_load(stored_message(subject=n)) for n in order]
    assert sy.msg_files(1) == []


def test_long_message_loaded_whole(make_system):
    sy = make_system(areas=[dict(name='AREA1')])
    body = b''.join(b'Line %05d of a long message.\r' % i for i in range(2500))
    assert len(body) > 70000
    data = stored_message(body=body)
    sy.write_msg(1, 1, data)
    _run_ok(sy)
    assert _bodies(sy, 1) == [expected_load(data)]
    assert sy.msg_files(1) == []
    check_table_files(sy.base_path(1))


def test_unreadable_and_unlisted_files_stay(make_system):
    sy = make_system(areas=[dict(name='AREA1')])
    d = sy.area_dir(1)
    os.symlink('nowhere', os.path.join(d, '5.MSG'))       # cannot be read
    os.mkdir(os.path.join(d, '6.MSG'))                     # a directory
    sy.write_msg(1, '.7.MSG', stored_message(subject='hidden'))
    sy.write_msg(1, 4, stored_message(subject='four'))
    sy.write_msg(1, 8, stored_message(subject='eight'))
    _run_ok(sy)
    assert _bodies(sy, 1) == [expected_load(stored_message(subject=s)) for s in ('four', 'eight')]
    assert sorted(os.listdir(d)) == sorted(['.7.MSG', '5.MSG', '6.MSG', 'MESSAGES.DBF', 'MESSAGES.DBT'])
    assert os.path.islink(os.path.join(d, '5.MSG'))


def test_missing_base_made_from_template(make_system):
    sy = make_system(areas=[dict(name='AREA1', base=False), dict(name='AREA2', base=False)])
    sy.write_msg(1, 1, stored_message(subject='one'))
    sy.write_msg(2, 1, stored_message(subject='two'))
    _run_ok(sy)
    for i, s in ((1, 'one'), (2, 'two')):
        assert _bodies(sy, i) == [expected_load(stored_message(subject=s))]
        check_table_files(sy.base_path(i))
        fields = [(f.name.upper(), f.type, f.length) for f in
                  __import__('dbfread').DBF(sy.base_path(i)).fields]
        assert fields == [('HEADER', 'C', 190), ('BODY', 'M', 10)]
    # the template's table file goes at the end of the L pass
    assert sysbuild.find_ci(sy.root, 'messages.dbf') is None
    assert sysbuild.find_ci(sy.root, 'new_stru.dbf') is None


def test_existing_template_is_copied_whatever_its_fields(make_system):
    sy = make_system(areas=[dict(name='AREA1', base=False), dict(name='AREA2')])
    sysbuild._create_table(os.path.join(sy.root, 'messages.dbf'),
                           'HEADER C(190); BODY M; EXTRA C(5)', [])
    r = _run_ok(sy)
    out = transcript_lines(r.stdout)
    # Only the area without a base is created, and says so.
    assert out.count(b'Creating MESSAGES.DBF and MESSAGES.DBT for ' + sy.dos(b'C:\\AREA1\\')) == 1
    assert not any(b'AREA2' in line and b'Creating' in line for line in out)
    fields = [(f.name.upper(), f.type, f.length)
              for f in __import__('dbfread').DBF(sy.base_path(1)).fields]
    assert fields == [('HEADER', 'C', 190), ('BODY', 'M', 10), ('EXTRA', 'C', 5)]


def test_template_kept_when_it_is_an_area_base(make_system):
    sy = make_system(areas=[dict(name='AREA1', base=False), dict(name='HOME', dir='', path='C:\\')])
    make_base(sy.root, [expected_load(stored_message(subject='old'))])
    sy.write_msg(1, 1, stored_message(subject='one'))
    sy.write_msg(2, 1, stored_message(subject='home'))
    _run_ok(sy)
    assert [h for h, b in _bodies(sy, 2)] == [expected_load(stored_message(subject=s))[0]
                                             for s in ('old', 'home')]
    assert _bodies(sy, 1) == [expected_load(stored_message(subject='one'))]


@pytest.mark.parametrize('path', ['C:\\AREA1', 'c:\\area1\\', 'C:/AREA1/', ' C:\\AREA1\\'])
def test_area_path_forms(make_system, path):
    sy = make_system(areas=[dict(name='AREA1', path=path)])
    sy.write_msg(1, 1, stored_message())
    _run_ok(sy)
    assert _bodies(sy, 1) == [expected_load(stored_message())]
    assert sy.msg_files(1) == []


def test_deleted_area_record_is_visited(make_system):
    sy = make_system(areas=[dict(name='AREA1', deleted=True), dict(name='AREA2')])
    sy.write_msg(1, 1, stored_message())
    sy.write_msg(2, 1, stored_message())
    _run_ok(sy)
    assert len(sy.read_base(1)) == 1 and len(sy.read_base(2)) == 1


def test_foreign_node_appends_at_the_same_time(make_system):
    """Another node appends to the same shared base while the L pass loads:
    every record of both is present and whole."""
    sy = make_system(areas=[dict(name='AREA1')])
    ours = 1500

    def our_message(n):
        return stored_message(subject='Ours %d' % n, body=b'Our body %d\r' % n * (1 + n % 30))
    for n in range(1, ours + 1):
        sy.write_msg(1, n, our_message(n))
    writer = subprocess.Popen([sys.executable, foreign_writer.__file__, 'stream',
                               sy.base_path(1), '0.0005'],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert writer.stdout.readline() == b'ready\n'
        _run_ok(sy)
    finally:
        writer.stdin.close()
        theirs = int(writer.stdout.readline())
        assert writer.wait(timeout=60) == 0
    got = _bodies(sy, 1)
    assert len(got) == ours + theirs
    foreign = [(h, b) for h, b in got if h.startswith(b'Foreign node')]
    mine = [(h, b) for h, b in got if not h.startswith(b'Foreign node')]
    assert foreign == [(foreign_writer.foreign_header(n), foreign_writer.foreign_body(n))
                       for n in range(theirs)]
    assert mine == [expected_load(our_message(n)) for n in range(1, ours + 1)]
    check_table_files(sy.base_path(1))


def test_area_record_locked_by_another_node_waits(make_system):
    """Another node holds the lock of area 2's record in MSGDEF: area 1 is
    loaded, area 2 waits until the lock goes, then is loaded too."""
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2')])
    sy.write_msg(1, 1, stored_message(subject='one'))
    sy.write_msg(2, 1, stored_message(subject='two'))
    msgdef = os.path.join(sy.root, 'MSGDEF.dbf')
    fd = os.open(msgdef, os.O_RDWR)
    try:
        foreign_writer.lock(fd, foreign_writer.SHARE_BYTE, write=False)
        foreign_writer.lock(fd, foreign_writer.LOCK_BASE + 2)
        proc = subprocess.Popen(sysbuild.command(), cwd=sy.root, env=sy.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        deadline = time.time() + 20
        while sy.msg_files(1) and time.time() < deadline:
            time.sleep(0.02)
        time.sleep(1.2)
        # area 1 done, area 2 still waiting for its record
        assert sy.msg_files(1) == []
        assert sy.msg_files(2) == ['1.MSG']
        assert proc.poll() is None
    finally:
        os.close(fd)
    out, err = proc.communicate(timeout=30)
    assert proc.returncode == 0, err
    assert sy.msg_files(2) == []
    assert _bodies(sy, 2) == [expected_load(stored_message(subject='two'))]


def test_leftovers_of_an_interrupted_group(make_system):
    """A run ended between a group's commit and its last erase left messages
    3 to 6, whose records 1 to 6 are in the base with other nodes' records
    after them, and the group's record, committed: they are erased, not
    loaded again. Message 7 differs from a record by one body byte, message 8
    by one header byte, message 9 equals a record the group record does not
    name: all are loaded, as is message 10."""
    sy = make_system(areas=[dict(name='AREA1')])
    msgs = {n: stored_message(subject='Message %d' % n, body=b'Text of %d\r' % n * 3)
            for n in range(1, 11)}
    foreign = [(b'Foreign node %d' % i + b' ' * 176, b'Theirs %d\r' % i) for i in range(4)]
    near7 = expected_load(msgs[7])
    near7 = (near7[0], near7[1][:-1] + b'!')
    near8 = expected_load(msgs[8])
    near8 = (near8[0][:100] + b'!' + near8[0][101:], near8[1])
    records = ([expected_load(msgs[n]) for n in range(1, 7)] + foreign[:3] + [near7, near8]
               + [expected_load(msgs[9])] + foreign[3:])
    make_base(sy.area_dir(1), records)
    for n in range(3, 11):
        sy.write_msg(1, n, msgs[n])
    load_record.write(sy.area_dir(1), 0, [('%d.MSG' % n, msgs[n]) for n in range(1, 7)],
                      committed=True)
    _run_ok(sy)
    got = _bodies(sy, 1)
    assert got == records + [expected_load(msgs[n]) for n in (7, 8, 9, 10)]
    assert sy.msg_files(1) == []
    assert not find_ci(sy.area_dir(1), load_record.NAME)


def test_message_equal_to_an_older_record_is_loaded(make_system):
    """A message equal to a record of the base, without a group record that
    names it, is a message like any other: loaded, the last record's equal
    too (a re-sent message)."""
    sy = make_system(areas=[dict(name='AREA1')])
    m1 = stored_message(subject='One', body=b'One.\r')
    m2 = stored_message(subject='Two', body=b'Two.\r')
    make_base(sy.area_dir(1), [expected_load(m2), expected_load(m1)])
    sy.write_msg(1, 1, m1)
    sy.write_msg(1, 2, m2)
    _run_ok(sy)
    assert _bodies(sy, 1) == [expected_load(m) for m in (m2, m1, m1, m2)]


def test_full_disk_under_the_memory_file_is_reported_with_the_host_error(make_system):
    # /dev/full answers every write with ENOSPC: a full disk, without root.
    # The file is written under its temporary name first.
    sy = make_system(areas=[dict(name='AREA1')])
    sy.write_msg(1, 1, stored_message())
    os.symlink('/dev/full', os.path.join(sy.root, 'NUMMSGS.$EM'))
    r = sy.run()
    assert r.returncode == 1
    assert re.match(
        rb'\r\nError BASE/2006  Create error: SAVE: nummsgs.MEM \(host path NUMMSGS.MEM\)'
        rb'  \(DOS error 39: ' + re.escape(sysbuild.host_text(b'No space left on device')) +
        rb'\)\r\nCalled from ', r.stderr), r.stderr
    assert len(sy.read_base(1)) == 1  # the message was loaded before


def test_header_date_is_today_after_an_append(make_system):
    """The table file's date of last update, as dbfread reads it, is the day
    of the append, not the base's old date."""
    import datetime
    import dbfread
    sy = make_system(areas=[dict(name='AREA1')])
    make_base(sy.area_dir(1), [expected_load(stored_message())])
    path = sy.base_path(1)
    with open(path, 'r+b') as f:  # dated 1 February 1990
        f.seek(1)
        f.write(bytes([90, 2, 1]))
    assert dbfread.DBF(path, load=False).date == datetime.date(1990, 2, 1)
    before = datetime.date.today()
    sy.write_msg(1, 1, stored_message(subject='Another one'))
    _run_ok(sy)
    after = datetime.date.today()
    assert dbfread.DBF(path, load=False).date in (before, after)
    assert len(sy.read_base(1)) == 2


def _unreadable_record(d):
    """A commit record that cannot be read (a directory of its name): the
    passes leave the area alone until it is mended."""
    os.mkdir(os.path.join(d, 'VZLOAD.REC'))


def _unreadable_and_torn(d):
    """That, and a header counting two records more than the file holds."""
    _unreadable_record(d)
    path = find_ci(d, 'MESSAGES.DBF')
    data = bytearray(open(path, 'rb').read())
    data[4:8] = (int.from_bytes(data[4:8], 'little') + 2).to_bytes(4, 'little')
    open(path, 'wb').write(bytes(data))


@pytest.mark.parametrize('what, leave_alone', [
    ('a commit record that cannot be read', _unreadable_record),
    ('... and a count past the file', _unreadable_and_torn),
])
def test_memory_file_counts_an_area_left_alone(make_system, what, leave_alone):
    """Every base's records are counted, also of an area whose load the pass
    leaves alone: the base's records as the open leaves them (a torn tail
    cut back, nothing else changed)."""
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2')])
    old = expected_load(stored_message(subject='old'))
    for i in (1, 2):
        make_base(sy.area_dir(i), [old] * 3)
    leave_alone(sy.area_dir(1))
    sy.write_msg(1, 5, stored_message(subject='Waits'))
    sy.write_msg(2, 5, stored_message(subject='Loaded'))
    before = open(find_ci(sy.area_dir(1), 'MESSAGES.DBF'), 'rb').read()
    _run_ok(sy, 'L')
    assert [t for t in sy.log_texts() if b'Not loaded, the load record is damaged' in t]
    after = open(find_ci(sy.area_dir(1), 'MESSAGES.DBF'), 'rb').read()
    assert after[:4] == before[:4] and after[8:] == before[8:]  # the count of the whole records
    assert sy.msg_files(1) == ['5.MSG']
    assert sy.nummsgs() == 7.0
    assert sy.log_texts()[-4] == b'* MSGLOAD Loaded 1 msgs., erased 0 unloaded, left 1 unloaded'
