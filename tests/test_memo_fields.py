"""Memo files and memo fields as other writers may leave them: a next-free
number that cannot be right or a memo file that is full, a memo field of
another width than 10, a stale memo file in another letter case beside a
missing base. Nothing is written over, no stored message is erased whose
record is not whole, and the run ends with the standard error report where
the base cannot take a message."""

import os
import struct

import pytest

import sysbuild
from sysbuild import check_table_files, expected_load, find_ci, make_base, message_header, stored_message

OLD = [(message_header(subject='OLD-%d' % i), body)
       for i, body in enumerate([b'First old body.\r', b'Second old body. ' * 40, b'Third.\r'], 1)]
OLD_LOADED = [(h, b) for h, b in OLD]
NEW = stored_message(subject='NEW', body=b'The new message.\r')


def _files(sy, i):
    d = sy.area_dir(i)
    return {name: open(os.path.join(d, name), 'rb').read() for name in os.listdir(d)}


def _base_system(make_system, records=OLD, **area):
    sy = make_system(areas=[dict(name='AREA1', **area)])
    make_base(sy.area_dir(1), records)
    return sy


# ------------------------------------------------------------ next-free number

@pytest.mark.parametrize('next_free', [0xFFFFFFFF, 0xFFFFFFF0, 0x80000000, 0x10001 + 8])
def test_next_free_number_that_cannot_be_right(make_system, next_free):
    """Far beyond the memo file's end: "Corruption detected", nothing written,
    the stored message stays."""
    sy = _base_system(make_system)
    dbt = find_ci(sy.area_dir(1), 'MESSAGES.DBT')
    with open(dbt, 'r+b') as f:
        f.write(struct.pack('<I', next_free))
    sy.write_msg(1, 1, NEW)
    before = _files(sy, 1)
    r = sy.run('L')
    assert r.returncode == 1, r.stderr
    assert b'Corruption detected' in r.stderr and b'MESSAGES.DBT' in r.stderr.upper(), r.stderr
    assert _files(sy, 1) == before


def test_next_free_number_a_little_beyond_the_end(make_system):
    """A torn append of another writer (the number written, not its blocks):
    the new memo goes there, nothing stored is written over."""
    sy = _base_system(make_system)
    dbt = find_ci(sy.area_dir(1), 'MESSAGES.DBT')
    blocks = os.path.getsize(dbt) // 512
    with open(dbt, 'r+b') as f:
        f.write(struct.pack('<I', blocks + 3))
    sy.write_msg(1, 1, NEW)
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)] == OLD_LOADED + [expected_load(NEW)]
    assert struct.unpack('<I', open(dbt, 'rb').read(4))[0] == os.path.getsize(dbt) // 512


def test_memo_file_that_is_full(make_system):
    """A memo file that reaches the last block a pointer can name: the memo
    cannot be placed, "Write error", the stored message stays."""
    sy = _base_system(make_system)
    dbt = find_ci(sy.area_dir(1), 'MESSAGES.DBT')
    try:
        os.truncate(dbt, 0xFFFFFFFF * 512)  # sparse
    except OSError as e:
        pytest.skip('no sparse file of 2 TB here: %s' % e)
    try:
        with open(dbt, 'r+b') as f:
            f.write(struct.pack('<I', 0xFFFFFFFF))
        sy.write_msg(1, 1, NEW)
        r = sy.run('L')
        assert r.returncode == 1, r.stderr
        assert b'Write error' in r.stderr and b'MESSAGES.DBT' in r.stderr.upper(), r.stderr
        assert sy.msg_files(1) == ['1.MSG']
        assert os.path.getsize(dbt) == 0xFFFFFFFF * 512
        assert struct.unpack('<I', open(dbt, 'rb').read(4))[0] == 0xFFFFFFFF
        assert len(sy.read_base(1)) == len(OLD)
    finally:
        os.remove(dbt)


# ------------------------------------------------------------ memo field width

def rewidth_memo(dbf_path, width):
    """Rewrites a table made by python3-dbf with its BODY memo field `width`
    bytes wide, each pointer right-aligned in it (blanks where it does not
    fit)."""
    data = open(dbf_path, 'rb').read()
    count = struct.unpack('<I', data[4:8])[0]
    header_len, record_len = struct.unpack('<HH', data[8:12])
    fields, at, offset = [], 32, 1
    while data[at] != 0x0D:
        d = bytearray(data[at:at + 32])
        fields.append([d, offset, d[16]])
        offset += d[16]
        at += 32
    records = [data[header_len + i * record_len:header_len + (i + 1) * record_len]
               for i in range(count)]
    out_records = []
    for rec in records:
        new = bytearray(rec[:1])
        for d, off, length in fields:
            value = rec[off:off + length]
            if d[11] == ord('M'):
                digits = value.strip()
                value = digits.rjust(width) if len(digits) <= width else b' ' * width
            new += value
        out_records.append(bytes(new))
    head = bytearray(data[:header_len])
    for i, (d, _, _) in enumerate(fields):
        if d[11] == ord('M'):
            head[32 + 32 * i + 16] = width
    head[10:12] = struct.pack('<H', record_len - 10 + width)
    with open(dbf_path, 'wb') as f:
        f.write(bytes(head) + b''.join(out_records) + b'\x1a')


@pytest.mark.parametrize('width', [0, 4, 5, 8, 9])
def test_memo_field_too_narrow_for_a_block_number(make_system, width):
    """L and R end with "Data width error" before anything is changed; the
    stored message stays, the base and the last-read file stay as they were."""
    sy = _base_system(make_system, max=1)
    rewidth_memo(sy.base_path(1), width)
    sy.write_msg(1, 1, NEW)
    open(os.path.join(sy.area_dir(1), 'lastread.qdx'), 'wb').write(b'John Smith   3\r\n\x1a')
    before = _files(sy, 1)
    for word in ('L', 'R'):
        r = sy.run(word)
        assert r.returncode == 1, (word, r.stderr)
        assert b'Data width error' in r.stderr, (word, r.stderr)
        assert _files(sy, 1) == before, word


@pytest.mark.parametrize('width', [10, 12, 20])
def test_memo_pointer_written_in_its_fields_width(make_system, width):
    """A wider memo field takes its pointer right-aligned in its own width:
    records keep their length, the loaded and the compacted base read whole."""
    sy = _base_system(make_system, max=2)
    rewidth_memo(sy.base_path(1), width)
    sy.write_msg(1, 1, NEW)
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    want = OLD_LOADED + [expected_load(NEW)]
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base(1)] == want
    check_table_files(sy.base_path(1))
    data = open(sy.base_path(1), 'rb').read()
    assert struct.unpack('<H', data[10:12])[0] == 1 + 190 + width
    r = sy.run('R')
    assert r.returncode == 0, r.stderr
    # the maximum of 2 keeps the first record and the last two
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base(1)] == [want[0]] + want[2:]
    check_table_files(sy.base_path(1))


# ------------------------------------------------------------ memo file name

@sysbuild.linux_only('on Windows a name that differs only in letter case is the same file: the stale memo file is replaced under its own name, not erased')
def test_stale_lower_case_memo_file_beside_a_missing_base(make_system):
    """The new base is MESSAGES.DBF with MESSAGES.DBT; the stale messages.dbt
    goes, and python3-dbf reads the new pair."""
    sy = make_system(areas=[dict(name='AREA1', base=False)])
    d = sy.area_dir(1)
    open(os.path.join(d, 'messages.dbt'), 'wb').write(b'\x05\0\0\0' + b'stale' * 500)
    sy.write_msg(1, 1, NEW)
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    assert sorted(os.listdir(d)) == ['MESSAGES.DBF', 'MESSAGES.DBT']
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)] == [expected_load(NEW)]
    check_table_files(sy.base_path(1))


@sysbuild.linux_only('on Windows a name that differs only in letter case is the same file: the stale memo file is replaced under its own name, not erased')
def test_stale_memo_file_of_the_template(make_system):
    """A stale messages.dbt in the system directory, no template: the template
    made for a missing base takes MESSAGES.DBT, and the base is sound."""
    sy = make_system(areas=[dict(name='AREA1', base=False)])
    open(os.path.join(sy.root, 'messages.dbt'), 'wb').write(b'stale' * 300)
    sy.write_msg(1, 1, NEW)
    r = sy.run('L')
    assert r.returncode == 0, r.stderr
    names = [n for n in os.listdir(sy.root) if n.lower() == 'messages.dbt']
    assert names == ['MESSAGES.DBT']
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)] == [expected_load(NEW)]
