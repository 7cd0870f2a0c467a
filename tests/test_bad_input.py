"""Damaged and odd input: cut and flipped message bases, stored messages of
every awkward size and content, a user last-read file of random bytes. The
program never crashes or hangs: it ends with status 0, 1 (the standard error
report, "Corruption detected" for a damaged table) or 3, loads what is sound
and leaves the rest (a stored message it did not load stays a file)."""

import os
import random
import shutil
import struct
from concurrent.futures import ThreadPoolExecutor

import pytest

import sysbuild
from sysbuild import expected_load, find_ci, make_base, message_header, stored_message

TIMEOUT = 30
WORKERS = 4

OLD = [(message_header(subject='OLD-%d' % i), body)
       for i, body in enumerate([b'First old body.\r', b'Second old body, longer. ' * 30,
                                 b''], 1)]
MSG1 = stored_message(subject='AREA1-MSG', body=b'Loaded from area 1.\r')
MSG2 = stored_message(subject='AREA2-MSG', body=b'Loaded from area 2.\r')


@pytest.fixture(scope='module')
def template(tmp_path_factory):
    """A system whose area 2 holds a sound base of three records (one with a
    memo over two blocks, one without a memo) and one stored message each."""
    root = tmp_path_factory.mktemp('bad_input') / 'template'
    sy = sysbuild.make_system(root, areas=[dict(name='AREA1'), dict(name='AREA2')])
    make_base(sy.area_dir(2), OLD)
    sy.write_msg(1, 1, MSG1)
    sy.write_msg(2, 1, MSG2)
    dbf = open(sy.base_path(2), 'rb').read()
    dbt = open(find_ci(sy.area_dir(2), 'MESSAGES.DBT'), 'rb').read()
    return sy, dbf, dbt


class Copy:
    """A fresh copy of the template with area 2's base replaced."""

    def __init__(self, template, where, dbf=None, dbt=None):
        sy = template[0]
        self.name = os.path.basename(where)
        shutil.copytree(sy.root, where)
        self.sy = sysbuild.System(where, sy.areas, os.path.join(where, 'ACTIVITY.LOG'))
        d = self.sy.area_dir(2)
        if dbf is not None:
            open(os.path.join(d, 'MESSAGES.DBF'), 'wb').write(dbf)
        if dbt is not None:
            open(os.path.join(d, 'MESSAGES.DBT'), 'wb').write(dbt)
        try:
            sysbuild.read_table_dbf(self.sy.base_path(2))
            self.readable = True
        except Exception:
            self.readable = False

    def run(self, word='L'):
        r = self.sy.run(word, timeout=TIMEOUT)
        assert r.returncode in (0, 1, 3), (r.returncode, r.stderr)
        if r.returncode == 1:
            assert r.stderr.startswith(b'\r\nError'), r.stderr
        else:
            assert r.stderr == b'', r.stderr
        return r


def check_load(copy, r):
    """Area 1 is loaded whatever area 2 holds; area 2's message is in its
    base after a normal end, else still a file."""
    sy = copy.sy
    assert sy.msg_files(1) == []
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base(1)] == [expected_load(MSG1)]
    if r.returncode == 0:
        assert sy.msg_files(2) == []
        if copy.readable:
            recs = sysbuild.read_table_dbf(sy.base_path(2))
            assert (recs[-1]['HEADER'], recs[-1]['BODY']) == expected_load(MSG2), copy.name
        else:
            # python3-dbf did not read the damaged base before the run either.
            with pytest.raises(Exception):
                sysbuild.read_table_dbf(sy.base_path(2))
    else:
        assert sy.msg_files(2) == ['1.MSG']
        assert open(os.path.join(sy.area_dir(2), '1.MSG'), 'rb').read() == MSG2


def run_cases(tmp_path, template, cases):
    """Runs (name, dbf, dbt) cases in parallel; returns {name: (copy, result)}."""
    def one(case):
        name, dbf, dbt = case
        copy = Copy(template, str(tmp_path / name), dbf, dbt)
        return name, copy, copy.run()
    with ThreadPoolExecutor(WORKERS) as pool:
        return {name: (copy, r) for name, copy, r in pool.map(one, cases)}


def check_all(results, check):
    """Runs check(name, copy, r) on every result; fails listing every case
    that fails."""
    failed = []
    for name, (copy, r) in sorted(results.items()):
        try:
            check(name, copy, r)
        except AssertionError as e:
            failed.append((name, str(e)[:400]))
    assert failed == []


def cut_lengths(size, marks):
    """Every length near the start, the end and the marks (block and record
    boundaries), and a stride through the rest."""
    keep = set(range(0, 40)) | set(range(size - 3, size)) | set(range(0, size, 13))
    for m in marks:
        keep |= set(range(max(0, m - 2), min(size, m + 3)))
    return sorted(k for k in keep if 0 <= k < size)


def test_every_cut_of_the_table_file(tmp_path, template):
    _, dbf, _ = template
    header_len, record_len = struct.unpack('<HH', dbf[8:12])
    marks = [32, 64, header_len] + [header_len + i * record_len for i in range(4)]
    cases = [('dbf%d' % n, dbf[:n], None) for n in cut_lengths(len(dbf), marks)]

    def check(name, copy, r):
        n = int(name[3:])
        if n >= header_len:
            # A torn tail, as a power loss leaves it: the count is cut back to
            # the records that are whole (all three when only the closing 1Ah
            # is gone), and the message is loaded after them.
            assert r.returncode == 0, r.stderr
            check_settled(copy, min(3, (n - header_len) // record_len))
        else:
            assert r.returncode == 1 and b'Corruption detected' in r.stderr, r.stderr
            check_load(copy, r)
    check_all(run_cases(tmp_path, template, cases), check)


def check_settled(copy, kept, count=3):
    """Area 2's base holds the first `kept` old records and the new message,
    whole for both readers and in the layout the program writes; one log line
    names the cut when there was one."""
    sy = copy.sy
    assert sy.msg_files(2) == []
    want = [(h + b' ' * (190 - len(h)), b) for h, b in OLD[:kept]] + [expected_load(MSG2)]
    assert [(x['HEADER'], x['BODY']) for x in sysbuild.read_table_dbf(sy.base_path(2))] == want
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base(2)] == want
    torn = [t for t in sy.log_texts() if b'Torn tail of' in t]
    if kept < count:
        assert torn == [b'* Torn tail of ' + sy.dos(b'C:\\AREA2\\') +
                        b'MESSAGES: %d records cut back to %d' % (count, kept)], torn
    else:
        assert torn == []
    sysbuild.check_table_files(sy.base_path(2))


def check_memo_cut(name, copy, r):
    if r.returncode == 1:
        assert b'Corruption detected' in r.stderr, r.stderr
        check_load(copy, r)
        return
    # Records whose memos the cut took off the end are a torn tail: cut back,
    # one log line. The rest is read as before.
    heads = raw_headers(copy.sy.base_path(2))
    kept = len(heads) - 1
    assert copy.sy.msg_files(2) == []
    assert heads == [h + b' ' * (190 - len(h)) for h, _ in OLD[:kept]] + [expected_load(MSG2)[0]]
    torn = [t for t in copy.sy.log_texts() if b'Torn tail of' in t]
    assert len(torn) == (kept < 3), torn
    if kept == 3 and copy.readable:
        check_load(copy, r)


def test_every_cut_of_the_memo_file(tmp_path, template):
    _, _, dbt = template
    marks = [4, 512, 1024, 1536] + [i for i in range(len(dbt) - 1) if dbt[i:i + 2] == b'\x1a\x1a']
    cases = [('dbt%d' % n, None, dbt[:n]) for n in cut_lengths(len(dbt), marks) if n >= 4]
    check_all(run_cases(tmp_path, template, cases), check_memo_cut)


def test_memo_file_shorter_than_its_header(tmp_path, template):
    _, _, dbt = template
    cases = [('dbt%d' % n, None, dbt[:n]) for n in range(4)]
    check_all(run_cases(tmp_path, template, cases), check_memo_cut)


def _patch(data, at, new):
    return data[:at] + new + data[at + len(new):]


def _flips(dbf, dbt):
    header_len, record_len = struct.unpack('<HH', dbf[8:12])
    le16 = lambda v: struct.pack('<H', v)
    le32 = lambda v: struct.pack('<I', v)
    t = []
    for v in (0, 2, 4, 100, 0xFFFFFFFF):
        t.append(('count%d' % v, _patch(dbf, 4, le32(v)), None))
    for v in (0, 1, 31, 32, 33, header_len - 1, header_len + 1, 0xFFFF):
        t.append(('hlen%d' % v, _patch(dbf, 8, le16(v)), None))
    for v in (0, 1, 200, record_len + 1, 0xFFFF):
        t.append(('rlen%d' % v, _patch(dbf, 10, le16(v)), None))
    t.append(('version03', _patch(dbf, 0, b'\x03'), None))
    t.append(('version00', _patch(dbf, 0, b'\x00'), None))
    for typ in (b'X', b'\x00', b'm'):
        t.append(('bodytype%02x' % typ[0], _patch(dbf, 64 + 11, typ), None))
    for width in (0, 1, 255):
        t.append(('headerwidth%d' % width, _patch(dbf, 32 + 16, bytes([width])), None))
    t.append(('noterminator', _patch(dbf, header_len - 1, b' '), None))
    t.append(('nextfree4294967295', None, _patch(dbt, 0, le32(0xFFFFFFFF))))
    return t


def test_flipped_counts_lengths_and_pointers(tmp_path, template):
    _, dbf, dbt = template
    results = run_cases(tmp_path, template, _flips(dbf, dbt))

    def check(name, copy, r):
        if name in ('count4', 'count100'):
            assert r.returncode == 0, r.stderr
            check_settled(copy, 3, int(name[5:]))
            return
        if r.returncode == 1:
            # A base whose fields cannot hold a message says so as such.
            want = {'bodytype58': b'Data type error', 'bodytype00': b'Data type error',
                    'headerwidth0': b'Data width error',
                    'headerwidth1': b'Data width error'}.get(name, b'Corruption detected')
            assert want in r.stderr, r.stderr
        check_load(copy, r)
    check_all(results, check)
    # Counts and lengths that do not fit the file; a count a little above
    # the records there is a torn tail (cut back, see the cuts above).
    header_len, record_len = struct.unpack('<HH', dbf[8:12])
    corrupt = ['count4294967295', 'hlen0', 'hlen1', 'hlen31', 'hlen32',
               'hlen33', 'rlen0', 'rlen1', 'rlen200', 'rlen%d' % (record_len + 1), 'rlen65535']
    # A count below the records there: read as it stands.
    sound = ['count0', 'count2', 'count4', 'count100']
    for name in corrupt:
        r = results[name][1]
        assert r.returncode == 1 and b'Corruption detected' in r.stderr, (name, r.stderr)
    for name in sound:
        r = results[name][1]
        assert r.returncode == 0, (name, r.stderr)


def raw_headers(path):
    """The HEADER bytes of every record, read from the table file alone (the
    memo pointers may be damaged)."""
    data = open(path, 'rb').read()
    count = struct.unpack('<I', data[4:8])[0]
    header_len, record_len = struct.unpack('<HH', data[8:12])
    return [data[header_len + i * record_len + 1:header_len + i * record_len + 191]
            for i in range(count)]


MEMO_POINTERS = [  # (memo field, sound, a block past the memo file's end)
    (b'   9999999', False, True), (b'9999999999', False, False), (b'      -1  ', False, False),
    (b'   12x4567', False, False), (b'4294967295', False, True), (b'\0' * 10, True, False),
    (b'         3', True, False),
]


def test_memo_pointers_read_by_the_trim(tmp_path, template):
    """The R pass copies every record it keeps, memos and all: a memo pointer
    that is no block of the memo file, or a memo without its end, ends the
    area's work with "Corruption detected" before anything is marked or
    renamed; the base keeps its records. In the last record, a block past the
    memo file's end is a torn tail: the record is cut off (two records are
    within the maximum of 1 + 1)."""
    _, dbf, _ = template
    header_len, record_len = struct.unpack('<HH', dbf[8:12])
    cases = []
    for rec in (0, 2):  # records 1 and 3; a maximum of 1 marks record 2 only
        for i, (ptr, sound, past_end) in enumerate(MEMO_POINTERS):
            at = header_len + rec * record_len + 1 + 190
            torn = rec == 2 and past_end
            # A memo moved to block 3, inside record 2's: record 2's memo then
            # has no end before the next, damage the check reports and no trim
            # copies.
            overlaps = ptr == b'         3'
            cases.append(('memo%d_%d' % (rec, i), _patch(dbf, at, ptr),
                          'torn' if torn else sound and not overlaps))

    def one(case):
        name, data, sound = case
        copy = Copy(template, str(tmp_path / name), data, None)
        t = sysbuild.dbf.Table(os.path.join(copy.sy.root, 'MSGDEF.dbf'))
        t.open(sysbuild.dbf.READ_WRITE)
        sysbuild.dbf.write(t[1], maxmsgs=1)
        t.close()
        return name, sound, copy, copy.run('R')
    with ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(one, cases))
    failed = []
    for name, sound, copy, r in results:
        ok = r.returncode == 0 if sound else (r.returncode == 1 and b'Corruption detected' in r.stderr)
        heads = [h[:80] for h in raw_headers(copy.sy.base_path(2))]
        want = [h[:80] for h, _ in OLD]
        if sound == 'torn':
            want = want[:2]
        elif sound:
            want = want[:1] + want[2:]
        if not ok or heads != want:
            failed.append((name, r.returncode, r.stderr[:200], heads))
    assert failed == []


def test_append_never_writes_over_stored_memos(tmp_path, template):
    _, _, dbt = template
    cases = [('nextfree%d' % v, None, _patch(dbt, 0, struct.pack('<I', v)))
             for v in (0, 1, 2, 3, 100)]

    def check(name, copy, r):
        assert r.returncode == 0, r.stderr
        check_load(copy, r)
        recs = sysbuild.read_table_dbf(copy.sy.base_path(2))
        assert [(x['HEADER'][:8], x['BODY']) for x in recs[:3]] == [(h[:8], b) for h, b in OLD]
    check_all(run_cases(tmp_path, template, cases), check)


def test_base_that_cannot_hold_a_message_keeps_it(tmp_path, template):
    """A base whose BODY is no memo field: the stored message stays, the run
    ends with an error report."""
    _, dbf, _ = template
    cases = [('bodytype%s' % t.decode(), _patch(dbf, 64 + 11, t), None) for t in (b'C', b'N')]

    def check(name, copy, r):
        assert r.returncode == 1 and b'Data type error' in r.stderr, r.stderr
        check_load(copy, r)
    check_all(run_cases(tmp_path, template, cases), check)


def _garbage(rng, n):
    data = bytearray(rng.randrange(256) for _ in range(n))
    # No memo holds 1Ah 1Ah (its end), and a final 1Ah is no part of a stored
    # message.
    for i in range(1, n):
        if data[i] == 0x1A and data[i - 1] == 0x1A:
            data[i] = 0x1B
    if data and data[-1] == 0x1A:
        data[-1] = 0x1B
    return bytes(data)


def test_stored_messages_of_any_size_and_content(make_system):
    rng = random.Random(4711)
    sy = make_system(areas=[dict(name='AREA1')])
    msgs = {
        1: b'',
        2: b'\x01',
        3: b'\x1a',
        4: stored_message()[:189],
        5: stored_message()[:190],
        6: stored_message()[:191],
        8: _garbage(rng, 5000),
        9: _garbage(rng, 70000),
        10: b'\0' * 300,
        11: message_header() + b'SEEN-BY:' + _garbage(rng, 100),
    }
    for n, data in msgs.items():
        sy.write_msg(1, n, data)
    os.mkdir(os.path.join(sy.area_dir(1), '7.MSG'))  # a directory named like one
    r = sy.run('L', timeout=TIMEOUT)
    assert r.returncode == 0, r.stderr
    want = [expected_load(msgs[n]) for n in sorted(msgs)]
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base_dbf(1)] == want
    # dbfread ends a memo at its first 1Ah.
    assert [(x['HEADER'], x['BODY']) for x in sy.read_base(1)] == \
        [(h, b.split(b'\x1a')[0]) for h, b in want]
    assert sy.msg_files(1) == ['7.MSG']
    assert os.path.isdir(os.path.join(sy.area_dir(1), '7.MSG'))


@pytest.mark.parametrize('seed,size,alphabet', [
    (1, 0, None), (2, 1, None), (3, 6, None), (4, 200, None), (5, 5000, None),
    (6, 70000, None), (7, 3000, b'ab Z9\r\n\t'), (8, 3000, b'Sysop John Smith 0123456789  \r\n'),
])
def test_user_last_read_file_of_random_bytes(make_system, seed, size, alphabet):
    rng = random.Random(seed)
    if alphabet is None:
        data = bytes(rng.randrange(256) for _ in range(size))
    else:
        data = bytes(rng.choice(alphabet) for _ in range(size))
    sy = make_system(areas=[dict(name='AREA1', max=3, base=False)])
    d = sy.area_dir(1)
    make_base(d, [(message_header(subject='R%d' % i), b'body %d\r' % i) for i in range(8)])
    open(os.path.join(d, 'lastread.qdx'), 'wb').write(data)
    open(os.path.join(d, 'lastread'), 'wb').write(data[:rng.randrange(6)])
    r = sy.run('R', timeout=TIMEOUT)
    assert r.returncode == 0, r.stderr
    # Trimmed to record 1 and the newest three, whatever the pointers held.
    subjects = [sysbuild.parse_header(x['HEADER'])['subject'] for x in sy.read_base(1)]
    assert subjects == [b'R0', b'R5', b'R6', b'R7']
    assert len(sy.read_base_dbf(1)) == 4
    assert os.path.exists(os.path.join(d, 'lastread.qdx'))
