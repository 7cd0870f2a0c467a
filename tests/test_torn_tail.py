"""Torn tails: a power loss between two flushes of a base leaves a record
count on the disk whose last records, or their memos, did not reach it. The
next L or R pass settles the base under the header lock (the count cut back
to the last whole record with a whole memo, one log line); the stored
messages of the records cut off were never erased, and their group's record
(VZLOAD.REC, begun) names them: the L pass keeps the group's records that
are whole and loads the others again."""

import os
import struct

import load_record
from sysbuild import check_table_files, expected_load, find_ci, make_base, stored_message

OLD = [stored_message(subject='Old %d' % n, body=b'Old body %d.\r' % n * 20) for n in range(3)]
NEW = [stored_message(subject='New %d' % n, body=b'New body %d.\r' % n * 60) for n in range(2)]


def _torn_system(make_system, tear):
    """Area 1: the three old records and the two new ones, whose stored
    messages are still there, torn by tear(dbf bytes, dbt bytes, memo block
    of the first new record) -> (dbf, dbt)."""
    sy = make_system(areas=[dict(name='AREA1', max=3)])
    path = make_base(sy.area_dir(1), [expected_load(m) for m in OLD + NEW])
    dbt_path = find_ci(sy.area_dir(1), 'MESSAGES.DBT')
    dbf, dbt = open(path, 'rb').read(), open(dbt_path, 'rb').read()
    header_len, record_len = struct.unpack('<HH', dbf[8:12])
    at = header_len + 3 * record_len + 1 + 190
    block = int(dbf[at:at + 10])
    dbf, dbt = tear(dbf, dbt, block, header_len, record_len)
    open(path, 'wb').write(dbf)
    open(dbt_path, 'wb').write(dbt)
    for n, m in enumerate(NEW):
        sy.write_msg(1, 10 + n, m)
    load_record.write(sy.area_dir(1), len(OLD), [('%d.MSG' % (10 + n), m) for n, m in enumerate(NEW)])
    return sy


def _records(sy):
    a = [(r['HEADER'], r['BODY']) for r in sy.read_base(1)]
    assert a == [(r['HEADER'], r['BODY']) for r in sy.read_base_dbf(1)]
    return a


def _torn_lines(sy):
    return [t for t in sy.log_texts() if b'Torn tail' in t]


def test_memos_that_did_not_reach_the_disk(make_system):
    """The memo file ends before the new records' memos: both are cut."""
    sy = _torn_system(make_system, lambda dbf, dbt, block, hl, rl: (dbf, dbt[:block * 512]))
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert _torn_lines(sy) == [b'* Torn tail of ' + sy.dos(b'C:\\AREA1\\') + b'MESSAGES: 5 records cut back to 3']
    assert _records(sy) == [expected_load(m) for m in OLD + NEW]
    assert sy.msg_files(1) == []
    check_table_files(sy.base_path(1))


def test_records_that_did_not_reach_the_disk(make_system):
    """The table file ends inside the last record; the memo of the one
    before it reads as zeros: both are cut."""
    def tear(dbf, dbt, block, hl, rl):
        dbt = dbt[:block * 512] + b'\0' * (len(dbt) - block * 512 - 100)
        return dbf[:hl + 4 * rl + 50], dbt
    sy = _torn_system(make_system, tear)
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert _torn_lines(sy) == [b'* Torn tail of ' + sy.dos(b'C:\\AREA1\\') + b'MESSAGES: 5 records cut back to 3']
    assert _records(sy) == [expected_load(m) for m in OLD + NEW]
    check_table_files(sy.base_path(1))


def test_zero_page_where_a_record_should_be(make_system):
    """A page of the table file that never reached the disk reads as zeros
    where the last record should be."""
    def tear(dbf, dbt, block, hl, rl):
        return dbf[:hl + 4 * rl] + b'\0' * rl + b'\x1a', dbt
    sy = _torn_system(make_system, tear)
    assert sy.run('L').returncode == 0
    assert _torn_lines(sy) == [b'* Torn tail of ' + sy.dos(b'C:\\AREA1\\') + b'MESSAGES: 5 records cut back to 4']
    assert _records(sy) == [expected_load(m) for m in OLD + NEW]


def test_the_r_pass_settles_before_it_trims(make_system):
    """The R pass opens the base exclusively: settled first, then trimmed to
    its maximum of 3 (the first record and the last three kept)."""
    sy = _torn_system(make_system, lambda dbf, dbt, block, hl, rl: (dbf, dbt[:block * 512]))
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    assert _torn_lines(sy) == [b'* Torn tail of ' + sy.dos(b'C:\\AREA1\\') + b'MESSAGES: 5 records cut back to 3']
    assert _records(sy) == [expected_load(m) for m in OLD]
    assert sy.msg_files(1) == ['10.MSG', '11.MSG']


def test_a_sound_base_is_not_touched(make_system):
    """No tear, no settling: the files stay byte for byte."""
    sy = make_system(areas=[dict(name='AREA1', max=10)])
    path = make_base(sy.area_dir(1), [expected_load(m) for m in OLD])
    dbt = find_ci(sy.area_dir(1), 'MESSAGES.DBT')
    before = open(path, 'rb').read(), open(dbt, 'rb').read()
    assert sy.run('R').returncode == 0
    assert (open(path, 'rb').read(), open(dbt, 'rb').read()) == before
    assert _torn_lines(sy) == []


def test_another_nodes_last_record_is_cut(make_system):
    """Without a load group's record, the one record another node appends
    at a time: the memo of the last record did not reach the disk."""
    sy = make_system(areas=[dict(name='AREA1', max=10)])
    path = make_base(sy.area_dir(1), [expected_load(m) for m in OLD + NEW])
    dbf = open(path, 'rb').read()
    header_len, record_len = struct.unpack('<HH', dbf[8:12])
    at = header_len + 4 * record_len + 1 + 190
    dbt_path = find_ci(sy.area_dir(1), 'MESSAGES.DBT')
    dbt = open(dbt_path, 'rb').read()
    open(dbt_path, 'wb').write(dbt[:int(dbf[at:at + 10]) * 512])
    assert sy.run('L').returncode == 0
    assert _torn_lines(sy) == [b'* Torn tail of ' + sy.dos(b'C:\\AREA1\\') + b'MESSAGES: 5 records cut back to 4']
    assert _records(sy) == [expected_load(m) for m in OLD + NEW[:1]]

