"""Torn tails: a power loss between two flushes of a base leaves a record
count on the disk whose last records, or their memos, did not reach it. The
next L or R pass settles the base under the header lock (the count cut back
to the last whole record with a whole memo, one log line); the stored
messages of the records cut off were never erased, and their group's record
(VZLOAD.REC, begun) names them: the L pass keeps the group's records that
are whole and loads the others again."""

import os
import struct

import pytest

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


EIGHT = [stored_message(from_='Writer %d' % n, to='Reader %d' % n, subject='Eight %d' % n,
                        date='0%d Jan 27  10:00:00' % (n + 1), body=b'Eight body %d.\r' % n * (30 + 40 * n))
         for n in range(8)]


def _memo_cut(cut):
    def build(sy):
        make_base(sy.area_dir(1), [expected_load(m) for m in EIGHT])
        dbt_path = find_ci(sy.area_dir(1), 'MESSAGES.DBT')
        dbt = open(dbt_path, 'rb').read()
        open(dbt_path, 'wb').write(cut(dbt))
    return build


@pytest.mark.parametrize('cut', [lambda dbt: dbt[:512], lambda dbt: dbt[:len(dbt) // 2]],
                         ids=['to its header', 'to half'])
def test_a_memo_file_cut_short_costs_no_record(make_system, cut):
    """Eight whole records, the memo file cut short beneath them: more than
    one interrupted append leaves, so no pass cuts a record. The L and R
    passes leave the records as they stand (one log line each), the L pass
    loads after them, the R pass does not trim the base, the check says so,
    and the repair keeps the damaged files and puts placeholders that keep
    the headers where the memos are gone; both readers read the repaired
    base, and the passes take it up as any other."""
    sy = make_system(areas=[dict(name='AREA1', max=3)])
    _memo_cut(cut)(sy)
    d = sy.area_dir(1)
    dbf_path, dbt_path = find_ci(d, 'MESSAGES.DBF'), find_ci(d, 'MESSAGES.DBT')
    damaged = open(dbf_path, 'rb').read(), open(dbt_path, 'rb').read()
    base = sy.dos(b'C:\\AREA1\\') + b'MESSAGES'

    # The preview says where R stops.
    p = sy.run('--dry-run', 'LR')
    assert p.returncode == 4, (p.stdout, p.stderr)
    assert b'  R: stops: ' + base + b'.DBT: records of the base have lost their memos' in \
        p.stdout, p.stdout
    assert (open(dbf_path, 'rb').read(), open(dbt_path, 'rb').read()) == damaged

    # The R pass ends the area's work as at any damage of its base, nothing
    # marked or copied.
    r = sy.run('LR')
    assert r.returncode == 1 and b'Corruption detected' in r.stderr, r.stderr
    assert _torn_lines(sy) == []
    lost = [t for t in sy.log_texts() if t.startswith(b'* Damaged tail of ' + base)]
    assert len(lost) == 2, sy.log_texts()
    assert [t for t in sy.log_texts() if b'RENUM Not trimmed' in t] == [
        b'* RENUM Not trimmed, records of its base have lost their memos (vadizod --repair): ' +
        base + b'.DBF']
    assert (open(dbf_path, 'rb').read(), open(dbt_path, 'rb').read()) == damaged

    c = sy.run('--check')
    assert c.returncode == 4
    assert b'--repair AREA keeps the damaged files' in c.stdout

    # A stored message that arrives meanwhile is loaded after them.
    sy.write_msg(1, 20, stored_message(subject='Later', body=b'A later message.\r'))
    assert sy.run('L').returncode == 0
    assert len(sy.read_base(1)) == 9
    # No longer at the end, they still keep the R pass from trimming.
    loaded = open(dbf_path, 'rb').read(), open(dbt_path, 'rb').read()
    assert sy.run('R').returncode == 1
    assert (open(dbf_path, 'rb').read(), open(dbt_path, 'rb').read()) == loaded

    before = open(dbf_path, 'rb').read(), open(dbt_path, 'rb').read()
    r = sy.run('--repair', '1')
    assert r.returncode == 0, (r.stdout, r.stderr)
    assert (open(os.path.join(d, 'MESSAGES.DB1'), 'rb').read(),
            open(os.path.join(d, 'MESSAGES.DT1'), 'rb').read()) == before
    records = _records(sy)
    assert len(records) == 9
    replaced = []
    for n, (head, body) in enumerate(records[:8], 1):
        original = expected_load(EIGHT[n - 1])
        if body == original[1]:
            continue
        replaced.append(n)
        assert head == original[0], n  # sender, addressee, subject, date kept
        assert b'Record %d of this message base could not be read' % n in body
        assert b'Its header is kept; its text is lost.' in body
        assert b'MESSAGES.DB1 and MESSAGES.DT1' in body
    # The records whose memos lay past the cut: more than one, up to the last.
    assert len(replaced) >= 2 and replaced == list(range(replaced[0], 9))
    assert records[8] == expected_load(stored_message(subject='Later', body=b'A later message.\r'))
    check_table_files(sy.base_path(1))
    assert sy.run('--check').returncode == 0
    # The repaired base is trimmed as any other.
    assert sy.run('R').returncode == 0
    assert len(sy.read_base(1)) == 4
