"""The repair, `vadizod --repair AREA`: each damage of a base that the check
finds is repaired into a new base in which every whole record keeps its
number and every record that cannot be read whole is a placeholder saying so;
the damaged files are kept beside it byte for byte, the numbers replaced are
listed in a text file and in one log line, both readers read the new base
the same, and the check then finds nothing. A whole base, and one whose only
fault is a torn tail (cut back first, as a pass would), is left as it is; a
base without a header that adds up is no base a repair can number; an AREA
naming no area is refused with the usage."""

import json
import os
import re
import subprocess
import sys
import time

import pytest

import foreign_writer as fw
import sysbuild
from commit_records import unclaimed_line
from sysbuild import check_table_files, expected_load, find_ci, parse_header, stored_message
from test_check import (MESSAGES, _append_cut_short, _base_files, _commit_record, _filled,
                        _in_base, _record, _set, _torn, _without_memo_end, tree)

HERE = os.path.dirname(os.path.abspath(__file__))
ORIGINAL = [expected_load(m) for m in MESSAGES]


def _records(sy):
    """The base as dbfread and python3-dbf read it, asserted to agree:
    (HEADER, BODY, deleted) per record."""
    a = [(r['HEADER'], r['BODY'], r['_deleted']) for r in sy.read_base(1)]
    b = [(r['HEADER'], r['BODY'], r['_deleted']) for r in sy.read_base_dbf(1)]
    assert a == b
    return a


def _memo_gone(sy):
    os.remove(_filled(sy)[1])


def _flag_and_torn_tail(sy):
    """Record 2's deletion flag damaged, and the memo of record 5 never
    reached the disk: the tail is cut back to 4 as a pass would, and record
    2 kept, its flag a blank."""
    _torn(lambda dbf, dbt, block, hl, rl: (dbf, dbt[:block * 512]), n=5)(sy)
    path = find_ci(sy.area_dir(1), 'MESSAGES.DBF')
    data = bytearray(open(path, 'rb').read())
    open(path, 'wb').write(bytes(_set(data, _record(data, 2), b'X')))


def _count_past_the_file(sy):
    """The header counts 5000 records, far more than a power loss tears off;
    the file holds five and a half."""
    dbf_path, _ = _filled(sy)
    data = bytearray(open(dbf_path, 'rb').read())
    data[4:8] = (5000).to_bytes(4, 'little')
    open(dbf_path, 'wb').write(bytes(data[:-1] + b' ' + b'Q' * 100))


def _two_memos_damaged(sy):
    def change(d):
        _set(d, _record(d, 3) + 191, b'   12x4   ')
        return _set(d, _record(d, 4) + 191, b'       900')
    _in_base(change)(sy)


def _flag_and_memo(sy):
    def change(d):
        _set(d, _record(d, 2), b'X')
        _set(d, _record(d, 4), b'?')
        return _set(d, _record(d, 4) + 191, b'   12x4   ')
    _in_base(change)(sy)


# name, the damage, records in the new base, the records replaced, the records
# kept whole with their deletion flag made a blank.
REPAIRED = [
    ('a damaged deletion flag', _in_base(lambda d: _set(d, _record(d, 2), b'X')), 5, [], [2]),
    ('damaged flags, one record with a damaged memo pointer too', _flag_and_memo, 5, [4], [2]),
    ('a memo pointer that is no number',
     _in_base(lambda d: _set(d, _record(d, 3) + 191, b'   12x4   ')), 5, [3], []),
    ('a memo pointer past the memo file',
     _in_base(lambda d: _set(d, _record(d, 1) + 191, b'       900')), 5, [1], []),
    ('two memos damaged', _two_memos_damaged, 5, [3, 4], []),
    ('a memo without its end', _in_base(change_dbt=_without_memo_end), 5, [2], []),
    ('memo file missing', _memo_gone, 5, [1, 2, 3, 4, 5], []),
    ('a memo file shorter than its first block',
     _in_base(change_dbt=lambda m, dbf: m[:100]), 5, [1, 2, 3, 4, 5], []),
    ('a next free block far past the memo file',
     _in_base(change_dbt=lambda m, dbf: _set(m, 0, (1 << 20).to_bytes(4, 'little'))), 5, [], []),
    ('no closing 1Ah', _in_base(lambda d: d[:-1]), 5, [], []),
    ('an append cut short', _in_base(_append_cut_short), 5, [], []),
    ('a count past the end of the file', _count_past_the_file, 5, [], []),
    ('a torn tail with a damaged record', _flag_and_torn_tail, 4, [], [2]),
]


@pytest.mark.parametrize('name, damage, count, replaced, mended', REPAIRED,
                         ids=[c[0] for c in REPAIRED])
def test_each_damage_is_repaired(make_system, name, damage, count, replaced, mended):
    sy = make_system()
    damage(sy)
    d = sy.area_dir(1)
    damaged = {n: open(find_ci(d, n), 'rb').read()
               for n in ('MESSAGES.DBF', 'MESSAGES.DBT') if find_ci(d, n)}
    assert sy.run('--check').returncode == 4
    r = sy.run('--repair', '1')
    assert r.returncode == 0, (r.stdout, r.stderr)
    records = _records(sy)
    assert len(records) == count
    for n, (head, body, deleted) in enumerate(records, 1):
        if n in replaced:
            h = parse_header(head[:190])
            at = _record(damaged['MESSAGES.DBF'], n) + 1
            if damaged['MESSAGES.DBF'][at:at + 190].strip(b'\0'):
                # The header as the record held it: sender, addressee,
                # subject, date and numbers.
                assert head == ORIGINAL[n - 1][0], n
                assert b'Its header is kept; its text is lost.' in body
            else:
                assert h['subject'] == b'Record %d could not be read' % n
                assert (h['from_'], h['to']) == (b'VADIZOD', b'All')
                # Dated as the nearest whole record before it, else the
                # repair's own date: the dates stay in order for a purge by
                # age.
                before = [m for m in range(1, n) if m not in replaced]
                if before:
                    assert h['date'] == parse_header(ORIGINAL[before[-1] - 1][0])['date']
                else:
                    assert re.fullmatch(rb'\d\d [A-Z][a-z][a-z] \d\d  \d\d:\d\d:\d\d', h['date'])
                assert b'Its header is kept' not in body
            assert b'Record %d of this message base could not be read' % n in body
            assert b'MESSAGES.DB1' in body
        else:
            assert (head, body, deleted) == ORIGINAL[n - 1] + (False,), n
    check_table_files(sy.base_path(1))
    # A record kept whole with a damaged flag has its flag a blank now.
    repaired = open(sy.base_path(1), 'rb').read()
    assert [repaired[_record(repaired, n)] for n in mended] == [ord(' ')] * len(mended)
    # The damaged files kept under names of their own, byte for byte.
    assert open(os.path.join(d, 'MESSAGES.DB1'), 'rb').read() == damaged['MESSAGES.DBF']
    if 'MESSAGES.DBT' in damaged:
        assert open(os.path.join(d, 'MESSAGES.DT1'), 'rb').read() == damaged['MESSAGES.DBT']
    else:
        assert not os.path.exists(os.path.join(d, 'MESSAGES.DT1'))
    listed = open(os.path.join(d, 'MESSAGES.LS1'), 'rb').read().split(b'\r\n')
    assert listed[0].startswith(b'Records of ' + sy.dos(b'C:\\AREA1\\MESSAGES.DBF'))
    assert listed[1:] == [b'%d' % n for n in replaced] + (
        [b'Records kept whole, their deletion flag made a blank:'] + [b'%d' % n for n in mended]
        if mended else []) + [b'']
    # Nothing of the repair left but what it keeps.
    assert sorted(os.listdir(d)) == sorted(
        ['MESSAGES.DBF', 'MESSAGES.DBT', 'MESSAGES.DB1', 'MESSAGES.LS1'] +
        (['MESSAGES.DT1'] if 'MESSAGES.DBT' in damaged else []))
    lines = [t for t in sy.log_texts() if t.startswith(b'* REPAIR')]
    numbers = (' (' + ', '.join(str(n) for n in replaced) + ')') if replaced else ''
    if mended:
        numbers += ', %d kept whole with the deletion flag made a blank (%s)' % (
            len(mended), ', '.join(str(n) for n in mended))
    kept = 'MESSAGES.DB1' + (' and MESSAGES.DT1' if 'MESSAGES.DBT' in damaged else '')
    assert lines == [('* REPAIR Repaired %s: %d records, %d replaced by placeholders%s; the '
                      'damaged files kept as %s, the numbers in MESSAGES.LS1'
                      % (sy.areas[0]['desc'], count, len(replaced), numbers, kept)).encode()]
    c = sy.run('--check')
    assert c.returncode == 0, c.stdout
    # The repaired base takes the passes as any other.
    sy.write_msg(1, 10, stored_message(subject='After', body=b'A later message.\r'))
    assert sy.run('L').returncode == 0
    assert len(_records(sy)) == count + 1


def test_a_second_repair_takes_the_next_free_names(make_system):
    sy = make_system()
    _in_base(lambda d: _set(d, _record(d, 2) + 191, b'   12x4   '))(sy)
    assert sy.run('--repair', '1').returncode == 0
    path = sy.base_path(1)
    data = bytearray(open(path, 'rb').read())
    open(path, 'wb').write(bytes(_set(data, _record(data, 4) + 191, b'   12x4   ')))
    assert sy.run('--repair', '1').returncode == 0
    d = sy.area_dir(1)
    assert open(os.path.join(d, 'MESSAGES.DB2'), 'rb').read() == bytes(data)
    assert open(os.path.join(d, 'MESSAGES.LS2'), 'rb').read().split(b'\r\n')[1:] == [b'4', b'']
    records = _records(sy)
    for n in (2, 4):
        assert b'Record %d of this message base could not be read' % n in records[n - 1][1]


def _unchanged_but_log(sy, *args):
    before = tree(sy.root)
    r = sy.run(*args)
    after = tree(sy.root)
    log = os.path.relpath(sy.log_path, sy.root)
    before.pop(log, None)
    after.pop(log, None)
    assert after == before
    return r


def test_a_whole_base_is_left_as_it_is(make_system):
    sy = make_system()
    _filled(sy)
    r = _unchanged_but_log(sy, '--repair', '1')
    assert r.returncode == 0
    assert [t for t in sy.log_texts() if t.startswith(b'* REPAIR')] == [
        b'* REPAIR Nothing to repair in Area 1: ' + sy.dos(b'C:\\AREA1\\MESSAGES.DBF') +
        b' is whole, 5 records']


def test_an_area_without_a_base_has_nothing_to_repair(make_system):
    sy = make_system(areas=[dict(name='AREA1', base=False)])
    r = _unchanged_but_log(sy, '--repair', '1')
    assert r.returncode == 1
    assert [t for t in sy.log_texts() if t.startswith(b'* REPAIR')] == [
        b"* REPAIR Can't repair Area 1: there is no message base " +
        sy.dos(b'C:\\AREA1\\MESSAGES.DBF')]
    assert os.listdir(sy.area_dir(1)) == []


def test_a_torn_tail_alone_is_cut_back_as_a_pass_would(make_system):
    sy = make_system()
    _torn(lambda dbf, dbt, block, hl, rl: (dbf, dbt[:block * 512]), n=5)(sy)
    r = sy.run('--repair', '1')
    assert r.returncode == 0, r.stderr
    texts = sy.log_texts()
    assert b'* Torn tail of ' + sy.dos(b'C:\\AREA1\\') + b'MESSAGES: 5 records cut back to 4' in texts
    assert texts[-1] == (b'* REPAIR Nothing to repair in Area 1: ' +
                         sy.dos(b'C:\\AREA1\\MESSAGES.DBF') +
                         b' is whole, 4 records, once its torn tail was cut back')
    assert [r[:2] for r in _records(sy)] == ORIGINAL[:4]
    assert not find_ci(sy.area_dir(1), 'MESSAGES.DB1')


def test_a_base_without_a_header_is_beyond_repair(make_system):
    sy = make_system()
    _in_base(lambda d: d[:50])(sy)
    r = _unchanged_but_log(sy, '--repair', '1')
    assert r.returncode == 1
    assert [t for t in sy.log_texts() if t.startswith(b'* REPAIR')] == [
        b"* REPAIR Can't repair Area 1: " + sy.dos(b'C:\\AREA1\\MESSAGES.DBF') +
        b' no table header that adds up (header length 97, record length 201): every open '
        b'ends with "Corruption detected"']


def test_area_by_number_and_by_path(make_system):
    """AREA is the area's record number in the area table, or its path as
    PATH gives it, in any letter case, with or without its closing
    backslash."""
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2')])
    for words in (['2'], ['C:\\AREA2\\'], ['c:\\area2'], ['C:/AREA2/']):
        sysbuild.make_base(sy.area_dir(2), ORIGINAL)
        path = sy.base_path(2)
        data = bytearray(open(path, 'rb').read())
        open(path, 'wb').write(bytes(_set(data, _record(data, 3) + 191, b'   12x4   ')))
        for kept in ('MESSAGES.DB1', 'MESSAGES.LS1', 'MESSAGES.DT1'):
            if find_ci(sy.area_dir(2), kept):
                os.remove(find_ci(sy.area_dir(2), kept))
        r = sy.run('--repair', sy.dos(words[0]) if words[0][0] != '2' else words[0])
        assert r.returncode == 0, (words, r.stdout, r.stderr)
        assert b'Record 3 of this message base could not be read' in _records_of(sy, 2)[2][1]
        assert find_ci(sy.area_dir(2), 'MESSAGES.DB1')
        assert not find_ci(sy.area_dir(1), 'MESSAGES.DB1')


def _records_of(sy, i):
    a = [(r['HEADER'], r['BODY']) for r in sy.read_base(i)]
    assert a == [(r['HEADER'], r['BODY']) for r in sy.read_base_dbf(i)]
    return a


@pytest.mark.parametrize('area', ['0', '3', 'C:\\NOWHERE\\', '', 'x1'])
def test_a_bad_area_is_refused_with_the_usage(make_system, area):
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2')])
    _in_base(lambda d: _set(d, _record(d, 2) + 191, b'   12x4   '))(sy)
    before = tree(sy.root)
    r = sy.run('--repair', area)
    assert r.returncode == 2
    assert b'no area' in r.stderr and b'Usage: vadizod' in r.stderr
    assert tree(sy.root) == before


@pytest.mark.parametrize('args', [['--repair'], ['--repair', '1', 'L'], ['--check', '--repair', '1'],
                                  ['--repair', '1', '--json']])
def test_repair_with_what_it_does_not_take(make_system, args):
    sy = make_system()
    r = sy.run(*args)
    assert r.returncode == 2
    assert b'Usage: vadizod' in r.stderr


def test_a_base_held_by_another_node_is_waited_for(make_system):
    sy = make_system()
    _in_base(lambda d: _set(d, _record(d, 2) + 191, b'   12x4   '))(sy)
    holder = subprocess.Popen([sys.executable, os.path.join(HERE, 'foreign_writer.py'), 'hold',
                               sy.base_path(1), str(fw.SHARE_BYTE), '600'],
                              stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b'locked\n'
        repair = subprocess.Popen(sysbuild.command('--repair', '1'), cwd=sy.root, env=sy.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        time.sleep(1.5)
        assert repair.poll() is None  # still waiting
        assert not find_ci(sy.area_dir(1), 'MESSAGES.DB1')
    finally:
        holder.kill()
        holder.wait()
    out, err = repair.communicate(timeout=60)
    assert repair.returncode == 0, (out, err)
    assert find_ci(sy.area_dir(1), 'MESSAGES.DB1')


def test_an_interrupted_repair_is_settled_first(make_system):
    """A repair cut off before its commit point left its record BEGUN and a
    part of its new base: the record is undone first, then the base
    repaired."""
    sy = make_system()
    _in_base(lambda d: _set(d, _record(d, 2) + 191, b'   12x4   '))(sy)
    d = sy.area_dir(1)
    open(os.path.join(d, 'VZFIX.REC'), 'wb').write(_commit_record(
        'FIX', ['MAKE VZFIX.DBF', 'MAKE MESSAGES.DB1', 'MOVE VZFIX.DBF MESSAGES.DBF'],
        state='BEGUN'))
    open(os.path.join(d, 'VZFIX.DBF'), 'wb').write(b'half a table')
    open(os.path.join(d, 'MESSAGES.DB1'), 'wb').write(b'half a copy')
    damaged = open(sy.base_path(1), 'rb').read()
    r = sy.run('--repair', '1')
    assert r.returncode == 0, (r.stdout, r.stderr)
    assert sorted(os.listdir(d)) == ['MESSAGES.DB1', 'MESSAGES.DBF', 'MESSAGES.DBT',
                                     'MESSAGES.DT1', 'MESSAGES.LS1']
    assert open(os.path.join(d, 'MESSAGES.DB1'), 'rb').read() == damaged
    assert b'Record 2 of this message base could not be read' in _records(sy)[1][1]


def test_a_file_no_record_names_beside_the_base_stays_as_it_is(make_system):
    """Another program's TEMP.DBF beside the base: the repair, as every pass,
    neither touches nor trusts the file, says so in one line, and repairs
    the base."""
    sy = make_system()
    _in_base(lambda d: _set(d, _record(d, 2) + 191, b'   12x4   '))(sy)
    path = os.path.join(sy.area_dir(1), 'TEMP.DBF')
    open(path, 'wb').write(b'someone else')
    r = sy.run('--repair', '1')
    assert r.returncode == 0, r.stderr
    assert open(path, 'rb').read() == b'someone else'
    assert unclaimed_line(sy, ['TEMP.DBF']) in sy.log_texts()
    assert find_ci(sy.area_dir(1), 'MESSAGES.DB1')


def test_a_placeholder_is_dated_as_the_whole_record_before_it(make_system):
    """Records 3 and 4 damaged, record 4's date text unreadable: record 3's
    placeholder keeps its own date, record 4's takes record 3's, so the dates
    stay in order for a purge by age."""
    sy = make_system()
    dates = ['0%d Jan 20  10:00:00' % n for n in range(1, 6)]
    sysbuild.make_base(sy.area_dir(1), [
        expected_load(stored_message(subject='D%d' % n, date=dates[n])) for n in range(5)])
    path = sy.base_path(1)
    data = bytearray(open(path, 'rb').read())
    for n in (3, 4):
        _set(data, _record(data, n) + 191, b'   12x4   ')
    _set(data, _record(data, 4) + 1 + 144, b'\x01' * 20)
    open(path, 'wb').write(bytes(data))
    assert sy.run('--repair', '1').returncode == 0
    assert [parse_header(h[:190])['date'] for h, _, _ in _records(sy)] == [
        d.encode() for d in (dates[0], dates[1], dates[2], dates[2], dates[4])]


def _unreadable(name):
    """A record that cannot be read: a directory under its name (the tests
    run as root, whom no permission stops)."""
    def build(sy):
        os.mkdir(os.path.join(sy.area_dir(1), name))
    return build


def _trim_no_pass_can_finish(sy):
    """A committed trim whose copy stands as another file beside a base that
    is not the copy either: no pass can tell which move to make."""
    d = sy.area_dir(1)
    open(os.path.join(d, 'VZTRIM.REC'), 'wb').write(_commit_record(
        'TRIM', ['MAKE VZTRIM.DBF', 'MOVE VZTRIM.DBF MESSAGES.DBF', 'ASIDE VZOLD.DBF',
                 'FILE VZTRIM.DBF 5 00000000']))


# name, what makes the record, the check's kind of finding, the record's kept
# name, whether only the L pass leaves the area alone (the load record's).
UNSETTLED = [
    ('a trim record that cannot be read', _unreadable('VZTRIM.REC'), 'commit-record-unreadable',
     'VZTRIM.1', False),
    ('a load record that cannot be read', _unreadable('VZLOAD.REC'), 'commit-record-unreadable',
     'VZLOAD.1', True),
    ('a committed trim no pass can finish', _trim_no_pass_can_finish, 'commit-record-unsettled',
     'VZTRIM.1', False),
]


@pytest.mark.parametrize('name, make, what, kept, load_only', UNSETTLED,
                         ids=[u[0] for u in UNSETTLED])
def test_a_record_no_pass_can_settle_is_set_aside_by_the_repair(make_system, name, make, what,
                                                                 kept, load_only):
    """A record of its own kind that no pass can settle leaves the area
    alone: the check says what to do, --repair sets the record aside with
    the files of its kind that stand (renamed, byte for byte), nothing else
    touched, and the next L pass loads the area."""
    sy = make_system()
    _filled(sy)
    make(sy)
    d = sy.area_dir(1)
    copy = os.path.join(d, 'VZTRIM.DBF')
    if not load_only:
        open(copy, 'wb').write(b'not the copy the record names')
    sy.write_msg(1, 1, stored_message(subject='WAITING'))
    base_before = [open(p, 'rb').read() for p in _base_files(sy)]

    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert sy.msg_files(1) == ['1.MSG']  # left alone
    c = sy.run('--check', '--json')
    found = [json.loads(l) for l in c.stdout.decode('ascii').splitlines()]
    finding = [f for f in found if f.get('what') == what]
    assert len(finding) == 1, found
    assert 'vadizod --repair 1 sets it aside, kept as ' in finding[0]['text'], finding

    repair = sy.run('--repair', '1')
    assert repair.returncode == 0, (repair.stdout, repair.stderr)
    assert os.path.exists(os.path.join(d, kept))
    assert not os.path.exists(os.path.join(d, kept.split('.')[0] + '.REC'))
    if not load_only:
        assert open(os.path.join(d, 'VZTRIM1.DBF'), 'rb').read() == b'not the copy the record names'
        assert not os.path.exists(copy)
    assert [open(p, 'rb').read() for p in _base_files(sy)] == base_before
    assert any(kept.encode() in t for t in sy.log_texts() if t.startswith(b'* REPAIR'))

    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert sy.msg_files(1) == []
    assert [parse_header(rec[0][:190])['subject'] for rec in _records(sy)][-1] == b'WAITING'
    c = sy.run('--check', '--json')
    assert not [l for l in c.stdout.decode('ascii').splitlines() if 'commit-record' in l]
