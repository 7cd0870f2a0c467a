"""The L pass takes up an interrupted group by its record (VZLOAD.REC) and by
nothing else: the states a kill or a power loss leaves, built as files, each
followed by one L pass, the tables then read with dbfread and python3-dbf.

A group's record names the base's count before the group and each stored
message with the record it writes; the records follow that count in order
(they are appended under the header lock). Committed: the group's records
are on the disk, its leftover stored messages are erased. Begun: each of its
records is checked at its own number, kept when whole, written anew in place
when torn, loaded again when not there; other nodes' records are never
touched and the numbering never changes."""

import collections
import os
import struct

import pytest

import foreign_writer as fw
import load_record
from fast_base import write_base
from sysbuild import check_table_files, expected_load, find_ci, stored_message

HEADER_LEN = 32 + 32 * 2 + 1
RECORD_LEN = 201
OLD = 3


def message(n):
    body = b'Group message %d, line.\r' % n * (1 + n * 7 % 40)
    return stored_message(subject='Group %d' % n, body=body)


def old_record(n):
    return (b'Old record %d' % n).ljust(190), b'Old body %d\r\n' % n


def foreign(n):
    return fw.foreign_header(n), fw.foreign_body(n)


def interrupted(make_system, group, after=(), committed=False, more=()):
    """Area 1 as an interrupted group leaves it: OLD old records, the
    records of messages `group` (numbers) appended after them, the records
    `after` of other nodes appended since; the group's stored messages still
    there, with the messages `more` beside them; the group's record."""
    sy = make_system(areas=[dict(name='AREA1')])
    d = sy.area_dir(1)
    records = [old_record(n) for n in range(OLD)] + [expected_load(message(n)) for n in group]
    write_base(d, records + list(after))
    for n in list(group) + list(more):
        sy.write_msg(1, n, message(n))
    load_record.write(d, OLD, [('%d.MSG' % n, message(n)) for n in group], committed)
    return sy


def records_of(sy):
    """(header, body) of every record: python3-dbf by the count, dbfread up
    to the closing 1Ah, the same records."""
    by_count = [(r['HEADER'], r['BODY']) for r in sy.read_base_dbf(1)]
    by_end = [(r['HEADER'], r['BODY']) for r in sy.read_base(1)]
    assert by_end == by_count
    return by_count


def run_l(sy):
    r = sy.run('L', timeout=120)
    assert r.returncode == 0, r.stderr
    return r


def check_settled(sy):
    """Checked after the records: no stored message left, no group record,
    the table files as the program writes them."""
    assert sy.msg_files(1) == []
    assert not find_ci(sy.area_dir(1), load_record.NAME)
    check_table_files(sy.base_path(1))


@pytest.mark.parametrize('committed', [False, True], ids=['begun', 'committed'])
def test_other_nodes_records_after_a_killed_group_double_nothing(make_system, committed):
    """A kill left the group's five records, whole, and 9,000 records of
    another node followed them before the next run: the records are kept
    where they are, the stored messages erased, the two new messages loaded
    after the other node's records."""
    group = range(1, 6)
    theirs = [foreign(n) for n in range(9000)]
    sy = interrupted(make_system, group, after=theirs, committed=committed, more=(6, 7))
    run_l(sy)
    assert records_of(sy) == ([old_record(n) for n in range(OLD)] +
                              [expected_load(message(n)) for n in group] + theirs +
                              [expected_load(message(n)) for n in (6, 7)])
    check_settled(sy)


def test_a_re_sent_message_equal_to_an_old_record_is_loaded(make_system):
    """A stored message byte for byte equal to record N-5,000 of a base of N
    records (a re-sent message) is loaded, as is one equal to the last."""
    sy = make_system(areas=[dict(name='AREA1')])
    base = [expected_load(message(n)) for n in range(1, 6001)]
    write_base(sy.area_dir(1), base)
    sy.write_msg(1, 1, message(1001))
    sy.write_msg(1, 2, message(6000))
    run_l(sy)
    assert records_of(sy) == base + [expected_load(message(1001)), expected_load(message(6000))]
    check_settled(sy)


def _sector_of_record(n):
    return (HEADER_LEN + (n - 1) * RECORD_LEN) // 512 * 512


def _memo_block_of(dbf, n):
    at = HEADER_LEN + (n - 1) * RECORD_LEN + 1 + 190
    return int(dbf[at:at + 10])


def _zero_table_sector(dbf, dbt):
    """A sector in the middle of the group's records never reached the disk
    (records 7 to 9 of 3 + 10 lie in it)."""
    at = _sector_of_record(OLD + 5)
    return dbf[:at] + b'\0' * 512 + dbf[at + 512:], dbt


def _zero_memo_block(dbf, dbt):
    """The first block of a group record's memo never reached the disk."""
    at = _memo_block_of(dbf, OLD + 4) * 512
    return dbf, dbt[:at] + b'\0' * 512 + dbt[at + 512:]


def _old_end_mark(dbf, dbt):
    """The first record's deletion flag stays the old closing 1Ah."""
    at = HEADER_LEN + OLD * RECORD_LEN
    return dbf[:at] + b'\x1a' + dbf[at + 1:], dbt


def _old_header(dbf, dbt):
    """The table file's header (its count) is the old one: the group's
    records lie past the count."""
    return dbf[:4] + struct.pack('<I', OLD) + dbf[8:], dbt


def _old_memo_block_0(dbf, dbt):
    """The memo file's block 0 (its next free block) is the old one."""
    return dbf, struct.pack('<I', _memo_block_of(dbf, OLD + 1)) + dbt[4:]


def _torn_last_record(dbf, dbt):
    """The group's last record is torn at the end of the file: cut off by
    the settling at the open, then loaded again at its own number."""
    return dbf[:-RECORD_LEN // 2], dbt


@pytest.mark.parametrize('tear', [_zero_table_sector, _zero_memo_block, _old_end_mark, _old_header,
                                  _old_memo_block_0, _torn_last_record],
                         ids=lambda f: f.__name__.strip('_'))
def test_a_power_loss_in_the_middle_of_a_group_is_mended_in_place(make_system, tear):
    """The group's ten records, with a part that did not reach the disk:
    every record of the group stands at its own number afterwards, whole,
    none twice; the two new messages follow."""
    group = range(1, 11)
    sy = interrupted(make_system, group, more=(11, 12))
    path, dbt_path = sy.base_path(1), find_ci(sy.area_dir(1), 'MESSAGES.DBT')
    dbf, dbt = tear(open(path, 'rb').read(), open(dbt_path, 'rb').read())
    open(path, 'wb').write(dbf)
    open(dbt_path, 'wb').write(dbt)
    run_l(sy)
    got = records_of(sy)
    assert got == ([old_record(n) for n in range(OLD)] +
                   [expected_load(message(n)) for n in range(1, 13)])
    assert max(collections.Counter(got).values()) == 1
    check_settled(sy)


def test_other_nodes_records_in_the_range_are_not_touched(make_system):
    """After a power loss before the group's flush another node appended
    where the group's last records would have been (their count never
    reached the disk): its records stay, those of the group still there are
    kept, the others loaded again after them."""
    group = range(1, 7)
    sy = interrupted(make_system, range(1, 5), more=(5, 6))
    d = sy.area_dir(1)
    theirs = [foreign(n) for n in range(3)]
    write_base(d, [old_record(n) for n in range(OLD)] +
               [expected_load(message(n)) for n in range(1, 5)] + theirs)
    load_record.write(d, OLD, [('%d.MSG' % n, message(n)) for n in group])
    run_l(sy)
    assert records_of(sy) == ([old_record(n) for n in range(OLD)] +
                              [expected_load(message(n)) for n in range(1, 5)] + theirs +
                              [expected_load(message(n)) for n in (5, 6)])
    check_settled(sy)


def test_a_damaged_group_record_leaves_the_area_alone(make_system):
    """A group record whose checksum does not hold is no record: nothing in
    the area is loaded or erased, one log line, and the next area is
    loaded."""
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2')])
    write_base(sy.area_dir(1), [old_record(n) for n in range(OLD)])
    for a in (1, 2):
        sy.write_msg(a, 1, message(1))
    path = os.path.join(sy.area_dir(1), load_record.NAME)
    data = load_record.encode(OLD, [('1.MSG', message(1))])
    open(path, 'wb').write(data.replace(b'COUNT 3', b'COUNT 4'))
    r = sy.run('L', timeout=120)
    assert r.returncode == 0, r.stderr
    assert sy.msg_files(1) == ['1.MSG']
    assert records_of(sy) == [old_record(n) for n in range(OLD)]
    assert open(path, 'rb').read() == data.replace(b'COUNT 3', b'COUNT 4')
    assert [t for t in sy.log_texts() if b'load record is damaged' in t] == \
        [b'* MSGLOAD Not loaded, the load record is damaged: ' + sy.dos(b'C:\\AREA1\\') +
         b'VZLOAD.REC']
    assert sy.msg_files(2) == []


def test_group_memos_written_over_by_another_node_are_mended(make_system):
    """The memo file's next-free number of the group's end did not reach the
    disk, and another node, trusting the old number, wrote the memos of its
    two records over those of the group's last records: the group's records
    are mended in place, the other node's stay as they are."""
    group = range(1, 11)
    sy = interrupted(make_system, group, more=(11, 12))
    path, dbt_path = sy.base_path(1), find_ci(sy.area_dir(1), 'MESSAGES.DBT')
    dbf, dbt = open(path, 'rb').read(), open(dbt_path, 'rb').read()
    open(dbt_path, 'wb').write(struct.pack('<I', _memo_block_of(dbf, OLD + 8)) + dbt[4:])
    fw.append_records(path, 2)
    run_l(sy)
    assert records_of(sy) == ([old_record(n) for n in range(OLD)] +
                              [expected_load(message(n)) for n in group] +
                              [foreign(n) for n in range(2)] +
                              [expected_load(message(n)) for n in (11, 12)])
    check_settled(sy)


def test_another_nodes_record_with_the_groups_header_is_left_as_it_is(make_system):
    """After a power loss before the group's flush another node appended,
    where the group's last record would have been, a message with the same
    header and another body (a message crossposted, or sent again): its
    memo is its own, lying after every earlier one, so it is that node's
    record and stays; the group's message is loaded again after it. (Only a
    memo that a later record's lies over is the group's, written over.)"""
    group = range(1, 6)
    sy = interrupted(make_system, range(1, 5), more=(5,))
    d = sy.area_dir(1)
    header, _ = expected_load(message(5))
    theirs = (header, b'Another body, from another node.\r\n')
    write_base(d, [old_record(n) for n in range(OLD)] +
               [expected_load(message(n)) for n in range(1, 5)] + [theirs])
    load_record.write(d, OLD, [('%d.MSG' % n, message(n)) for n in group])
    run_l(sy)
    assert records_of(sy) == ([old_record(n) for n in range(OLD)] +
                              [expected_load(message(n)) for n in range(1, 5)] + [theirs] +
                              [expected_load(message(5))])
    check_settled(sy)


def test_the_r_pass_waits_for_the_l_pass_to_take_up_a_group(make_system):
    """An interrupted group's record names its records by number: the R pass
    leaves the base as it is (one log line) until an L pass has taken the
    group up, and trims it afterwards."""
    sy = make_system(areas=[dict(name='AREA1', max=2)])
    d = sy.area_dir(1)
    write_base(d, [old_record(n) for n in range(OLD)] + [expected_load(message(n)) for n in (1, 2)])
    for n in (1, 2):
        sy.write_msg(1, n, message(n))
    load_record.write(d, OLD, [('%d.MSG' % n, message(n)) for n in (1, 2)])
    before = open(sy.base_path(1), 'rb').read()
    r = sy.run('R', timeout=120)
    assert r.returncode == 0, r.stderr
    assert open(sy.base_path(1), 'rb').read() == before
    assert [t for t in sy.log_texts() if b'Not trimmed' in t] == \
        [b'* RENUM Not trimmed, an interrupted load is to be taken up first: ' +
         sy.dos(b'C:\\AREA1\\') + b'VZLOAD.REC']
    run_l(sy)
    assert records_of(sy) == ([old_record(n) for n in range(OLD)] +
                              [expected_load(message(n)) for n in (1, 2)])
    check_settled(sy)
    assert sy.run('R', timeout=120).returncode == 0
    assert records_of(sy) == [old_record(0)] + [expected_load(message(n)) for n in (1, 2)]


def test_the_repair_sets_a_damaged_group_record_aside(make_system):
    """A group record whose checksum does not hold leaves every L pass alone
    in the area; `--repair 1` keeps it as VZLOAD.1 (byte for byte), and the
    next L pass loads the area's stored messages."""
    sy = make_system(areas=[dict(name='AREA1')])
    write_base(sy.area_dir(1), [old_record(n) for n in range(OLD)])
    sy.write_msg(1, 1, message(1))
    path = os.path.join(sy.area_dir(1), load_record.NAME)
    data = load_record.encode(OLD, [('1.MSG', message(1))]).replace(b'COUNT 3', b'COUNT 4')
    open(path, 'wb').write(data)
    assert sy.run('L', timeout=120).returncode == 0
    assert sy.msg_files(1) == ['1.MSG']
    r = sy.run('--repair', '1', timeout=120)
    assert r.returncode == 0, r.stderr
    assert not os.path.exists(path)
    assert open(os.path.join(sy.area_dir(1), 'VZLOAD.1'), 'rb').read() == data
    run_l(sy)
    assert records_of(sy) == [old_record(n) for n in range(OLD)] + [expected_load(message(1))]
    assert sy.msg_files(1) == []
