"""The check, `vadizod --check`: a table of damaged systems, each damage the
reliability tests know and each setting a newcomer gets wrong, found with its
one line and status 4; a clean system gives status 0 and no finding; a base
that another node appends to meanwhile is no finding; `--json` gives the same
findings as JSON lines. The check never changes a file: the whole tree, the
activity log included, is the same byte for byte afterwards."""

import json
import os
import struct
import subprocess
import sys
import time
import zlib

import pytest

import foreign_writer as fw
import sysbuild
from sysbuild import expected_load, find_ci, make_base, stored_message

HERE = os.path.dirname(os.path.abspath(__file__))
CORRUPT = '"Corruption detected"'
DIR_MISSING = ("the area's directory is missing (DOS error 3), or its drive letter maps to no "
               'directory (VADIZOD_DRIVE_<letter> maps a letter): each pass stops in this area '
               'with the error report ("Create error") and goes on with the next; the run ends '
               'with status 1')
MESSAGES = [stored_message(subject='M%d' % n, body=b'Body of message %d.\r' % n * (1 + n * 9))
            for n in range(5)]


def tree(root):
    """Every entry under root: a file's bytes and modification time, None for
    a directory."""
    out = {}
    for d, dirs, names in os.walk(root):
        for n in dirs:
            out[os.path.relpath(os.path.join(d, n), root)] = None
        for n in names:
            path = os.path.join(d, n)
            if os.path.islink(path):
                out[os.path.relpath(path, root)] = ('link', os.readlink(path))
                continue
            with open(path, 'rb') as f:
                out[os.path.relpath(path, root)] = (f.read(), os.stat(path).st_mtime_ns)
    return out


def run_check(sy, *extra):
    """Runs the check twice, as text and as JSON lines, and asserts that the
    tree did not change and that both forms say the same. Returns (status,
    the text lines without the summary, the JSON findings)."""
    before = tree(sy.root)
    text = sy.run('--check', *extra)
    as_json = sy.run('--check', '--json', *extra)
    assert tree(sy.root) == before
    assert text.stderr == b'' and as_json.stderr == b'', (text.stderr, as_json.stderr)
    assert text.returncode == as_json.returncode
    lines = text.stdout.decode('latin-1').replace('\r', '').split('\n')
    assert lines[-1] == ''
    lines = lines[:-1]
    objects = [json.loads(l) for l in as_json.stdout.decode('ascii').splitlines()]
    summary = objects[-1]
    findings = objects[:-1]
    assert summary['type'] == 'summary'
    assert summary['findings'] == len(findings) == len(lines) - 1
    assert summary['status'] == text.returncode
    assert lines[-1].startswith('Checked the system and %d area' % summary['areas'])
    for line, f in zip(lines, findings):
        assert f['type'] == 'finding'
        place = 'area %d' % f['area'] if f['area'] else 'system'
        assert line == '%s: %s: %s' % (place, f['file'], f['text'])
        assert (f['path'] is None) == (f['area'] is None)
    return text.returncode, lines[:-1], findings


def line(sy, place, file, text):
    return '%s: %s: %s' % (place, sy.dos(file), text)


# ------------------------------------------------------------ damages

def _rewrite(path, change):
    data = bytearray(open(path, 'rb').read())
    data = change(data)
    open(path, 'wb').write(bytes(data))


def _base_files(sy, i=1):
    d = sy.area_dir(i)
    return find_ci(d, 'MESSAGES.DBF'), find_ci(d, 'MESSAGES.DBT')


def _filled(sy, i=1, n=5):
    """Area i's base holding n records written by python3-dbf."""
    make_base(sy.area_dir(i), [expected_load(m) for m in MESSAGES[:n]])
    return _base_files(sy, i)


def _lengths(data):
    return struct.unpack('<HH', data[8:12])


def _record(data, n):
    header_len, record_len = _lengths(data)
    return header_len + (n - 1) * record_len


def _memo_block(data, n):
    at = _record(data, n) + 191
    return int(bytes(data[at:at + 10]))


def _torn(tear, n=4):
    """A base of five records torn as test_torn_tail tears it, block the
    memo block of record n."""
    def build(sy):
        dbf_path, dbt_path = _filled(sy)
        dbf, dbt = open(dbf_path, 'rb').read(), open(dbt_path, 'rb').read()
        header_len, record_len = _lengths(dbf)
        dbf, dbt = tear(dbf, dbt, _memo_block(dbf, n), header_len, record_len)
        open(dbf_path, 'wb').write(dbf)
        open(dbt_path, 'wb').write(dbt)
    return build


def _cut_table(table, length):
    def build(sy):
        path = os.path.join(sy.root, table)
        _rewrite(path, lambda d: d[:length(d)])
    return build


def _node_table_of(records):
    def build(sy):
        os.remove(os.path.join(sy.root, 'NETNODE.dbf'))
        sysbuild._create_table(os.path.join(sy.root, 'NETNODE'),
                               'NETNAME C(40); ONOROFF L; CHAT L; IWROTE L; NETTIME C(8)',
                               [(' ' * 40, False, False, False, '')] * records)
    return build


def _area_table_without_maxmsgs(sy):
    os.remove(os.path.join(sy.root, 'MSGDEF.dbf'))
    sysbuild._create_table(os.path.join(sy.root, 'MSGDEF'), 'PATH C(60); MSGDESC C(40)',
                           [(a['path'], a['desc']) for a in sy.areas])


def _base_of_layout(specs):
    def build(sy):
        d = sy.area_dir(1)
        for name in ('MESSAGES.DBF', 'MESSAGES.DBT'):
            os.remove(find_ci(d, name))
        sysbuild._create_table(os.path.join(d, 'MESSAGES'), specs, [])
    return build


def _in_base(change_dbf=None, change_dbt=None):
    def build(sy):
        dbf_path, dbt_path = _filled(sy)
        if change_dbf:
            _rewrite(dbf_path, change_dbf)
        if change_dbt:
            _rewrite(dbt_path, lambda m: change_dbt(m, open(dbf_path, 'rb').read()))
    return build


def _set(data, at, text):
    data[at:at + len(text)] = text
    return data


def _without_memo_end(memo, dbf):
    at = _memo_block(dbf, 2) * 512
    end = memo.index(b'\x1a\x1a', at)
    memo[end:end + 2] = b'xx'
    return memo


def _append_cut_short(data):
    """Another node's append killed after its record and before its count:
    the record and a new 1Ah past the count."""
    header_len, record_len = _lengths(data)
    return data[:-1] + b' ' + b'F' * 190 + b' ' * 10 + b'\x1a'


def _commit_record(kind, lines, state='COMMITTED', crc=None):
    text = ('VADIZOD COMMIT RECORD 1\r\nKIND %s\r\nSTATE %s\r\n' % (kind, state)).encode()
    text += b''.join(l.encode() + b'\r\n' for l in lines)
    value = zlib.crc32(text) if crc is None else crc
    return text + b'CRC %08X\r\n' % value


def _files(*named):
    """Writes (name, bytes) files into area 1's directory."""
    def build(sy):
        for name, data in named:
            with open(os.path.join(sy.area_dir(1), name), 'wb') as f:
                f.write(data)
    return build


def _huge_message(sy):
    path = os.path.join(sy.area_dir(1), '7.MSG')
    with open(path, 'wb') as f:
        f.write(stored_message(subject='HUGE'))
        f.truncate((16 << 20) + 1)


def _odd_names(sy):
    d = sy.area_dir(1)
    open(os.path.join(d, 'SUB\\..\\2.msg'), 'wb').write(b'bait')
    os.symlink('/etc/hostname', os.path.join(d, '3.MSG'))
    sy.write_msg(1, 1, stored_message())  # a stored message: no finding


def _last_read_directory(sy):
    os.makedirs(os.path.join(sy.area_dir(1), 'lastread.qdx'))


A1 = 'C:\\AREA1\\'
BASE = A1 + 'MESSAGES.DBF'
MEMO = A1 + 'MESSAGES.DBT'
NAMES_ONLY_ON_LINUX = ('names holding backslashes and symbolic links exist on the Linux side '
                       'only')

# name, make_system arguments, the damage, the lines found (place, file, text).
CASES = [
    ('missing configuration table', dict(config=False), None,
     [('system', 'vorncfg.dbf',
       'missing: every run ends with "Please run VIZEVIRU and edit your config file."')]),
    ('missing area table', dict(msgdef=False), None,
     [('system', 'MSGDEF.dbf', 'missing: every run ends with the error report ("Open error")')]),
    ('missing node table', dict(netnode=False), None,
     [('system', 'NETNODE.dbf',
       'missing: the first log line ends the run with the error report ("Open error")')]),
    ('node table of eight records', {}, _node_table_of(8),
     [('system', 'NETNODE.dbf',
       "holds 8 records, not 10: record 10 is the activity log's lock, which every program of "
       "the system takes as that record's lock")]),
    ('missing activity log', dict(create_log=False), None,
     [('system', 'C:\\ACTIVITY.LOG',
       'missing: the program appends to the activity log and never makes it, so every log '
       'line of a run is lost (touch makes it)')]),
    ('no activity log named', dict(logpath=''), None,
     [('system', 'vorncfg.dbf',
       'CLOGPATH names no activity log: every log line of a run is lost')]),
    ('missing area directory', dict(areas=[dict(name='AREA1', mkdir=False)]), None,
     [('area 1', A1,
       DIR_MISSING)]),
    ('area table without MAXMSGS', {}, _area_table_without_maxmsgs,
     [('system', 'MSGDEF.dbf',
       'no field MAXMSGS, which the program reads: every run ends at its start with the '
       'error report ("Variable does not exist"), nothing changed')]),
    ('configuration table cut in its header', {}, _cut_table('vorncfg.dbf', lambda d: 20),
     [('system', 'vorncfg.dbf',
       'shorter than a table header (20 bytes): every open ends with ' + CORRUPT)]),
    ('area table cut in its record', {},
     _cut_table('MSGDEF.dbf', lambda d: _lengths(d)[0] + 10),
     [('system', 'MSGDEF.dbf',
       'the record count 1 does not fit the file, which holds 0 records: every open ends with '
       + CORRUPT)]),
    ('node table of zeros', {}, _cut_table('NETNODE.dbf', lambda d: 0),
     [('system', 'NETNODE.dbf',
       'shorter than a table header (0 bytes): every open ends with ' + CORRUPT)]),
    ('torn tail: memos that did not reach the disk', {},
     _torn(lambda dbf, dbt, block, hl, rl: (dbf, dbt[:block * 512]), n=5),
     [('area 1', BASE, 'a tail torn by a power loss: the next L or R pass cuts the record '
                       'count back from 5 to 4')]),
    # More torn records than one interrupted append leaves, with no load
    # group's record: damage, reported record by record, never cut.
    ('memos past the end of a memo file cut short', {},
     _torn(lambda dbf, dbt, block, hl, rl: (dbf, dbt[:block * 512])),
     [('area 1', BASE, 'records 4 to 5 have lost their memos, more than one interrupted append '
                       'leaves torn: the passes leave them as they stand and the R pass does not '
                       'trim the base while they stand; vadizod --repair AREA keeps the damaged '
                       'files and puts placeholders that keep their headers in their place'),
      ('area 1', MEMO, 'record 4: the memo of BODY at block 4 lies past the end of the memo '
                       'file (4 blocks): reading it ends with ' + CORRUPT),
      ('area 1', MEMO, 'record 5: the memo of BODY at block 6 lies past the end of the memo '
                       'file (4 blocks): reading it ends with ' + CORRUPT)]),
    ('torn tail: records that did not reach the disk', {},
     _torn(lambda dbf, dbt, block, hl, rl: (dbf[:hl + 4 * rl + 50],
                                            dbt[:block * 512] + b'\0' * (len(dbt) - block * 512 - 100))),
     [('area 1', BASE, 'a tail torn by a power loss: the next L or R pass cuts the record '
                       'count back from 5 to 3')]),
    ('torn tail: a page of zeros', {},
     _torn(lambda dbf, dbt, block, hl, rl: (dbf[:hl + 4 * rl] + b'\0' * rl + b'\x1a', dbt)),
     [('area 1', BASE, 'a tail torn by a power loss: the next L or R pass cuts the record '
                       'count back from 5 to 4')]),
    ('base cut in its header', {}, _in_base(lambda d: d[:50]),
     [('area 1', BASE, 'no table header that adds up (header length 97, record length 201): '
                       'every open ends with ' + CORRUPT)]),
    ('memo file missing', {}, lambda sy: os.remove(_filled(sy)[1]),
     [('area 1', MEMO, 'missing: every open of the table ends with "Open error"')]),
    ('a damaged deletion flag', {}, _in_base(lambda d: _set(d, _record(d, 2), b'X')),
     [('area 1', BASE, 'record 2: deletion flag 58h, neither a blank nor *')]),
    ('a memo pointer that is no number', {},
     _in_base(lambda d: _set(d, _record(d, 3) + 191, b'   12x4   ')),
     [('area 1', BASE, 'record 3: the memo field BODY holds no block number: reading it ends '
                       'with ' + CORRUPT)]),
    ('a memo pointer past the memo file', {},
     _in_base(lambda d: _set(d, _record(d, 1) + 191, b'       900')),
     [('area 1', MEMO, 'record 1: the memo of BODY at block 900 lies past the end of the memo '
                       'file (8 blocks): reading it ends with ' + CORRUPT)]),
    ('a memo without its end', {}, _in_base(change_dbt=_without_memo_end),
     [('area 1', MEMO, 'record 2: the memo at block 2 has no end (1Ah 1Ah) before the next '
                       'memo, at block 3')]),
    ('no closing 1Ah', {}, _in_base(lambda d: d[:-1]),
     [('area 1', BASE, 'no 1Ah after the last record')]),
    ('an append cut short', {}, _in_base(_append_cut_short),
     [('area 1', BASE, '202 bytes after the last record, where only the closing 1Ah belongs '
                       '(an append cut short: the next append writes over them)')]),
    ('a HEADER too narrow', {}, _base_of_layout('HEADER C(100); BODY M'),
     [('area 1', BASE, 'the field HEADER is 100 wide, narrower than a stored message\'s header '
                       '(190): every L pass ends in this area with the error report ("Data '
                       'width error")')]),
    ('a BODY that is no memo', {}, _base_of_layout('HEADER C(190); BODY C(10)'),
     [('area 1', BASE, 'no character field HEADER and memo field BODY: every L pass ends in '
                       'this area with the error report ("Data type error")')]),
    ('a commit record and the files it names', {},
     _files(('VZTRIM.REC', _commit_record('TRIM', ['MAKE TEMP.DBF', 'MOVE TEMP.DBF MESSAGES.DBF'],
                                          state='BEGUN')),
            ('TEMP.DBF', b'')),
     [('area 1', A1 + 'VZTRIM.REC', 'an interrupted change (TRIM, BEGUN) waiting to be '
                                    'settled: the next pass to take the area up settles it')]),
    ('a committed record no pass can finish', {},
     _files(('VZTRIM.REC', _commit_record('TRIM', ['MOVE TEMP.DBF MESSAGES.DBF'])),
            ('TEMP.DBF', b'')),
     [('area 1', A1 + 'VZTRIM.REC', 'an interrupted change (TRIM, COMMITTED) that no pass can '
                                    'finish or undo (the record names no identity of TEMP.DBF); '
                                    'every pass leaves the area alone while it stands: vadizod '
                                    '--repair 1 sets it aside, kept as VZTRIM.n with the files '
                                    'of its kind beside it, and the next pass works the area')]),
    ('a torn commit record', {},
     _files(('VZBASE.REC', _commit_record('BASE', ['NEW MESSAGES.DBF'], crc=1))),
     [('area 1', A1 + 'VZBASE.REC', 'no whole commit record (cut short, or altered by hand: '
                                    'checksum): '
                                    'it is never acted upon, and the next pass to take the '
                                    'area up erases it')]),
    ('a commit record naming a file outside the area', {},
     _files(('VZTRIM.REC', _commit_record('TRIM', ['MAKE ..\\VICTIM.TXT'], state='BEGUN'))),
     [('area 1', A1 + 'VZTRIM.REC', "no whole commit record (names a file not its kind's): it "
                                    'is never acted upon, and the next pass to take the area '
                                    'up erases it')]),
    ('a load record naming a file not a stored message', {},
     _files(('VZLOAD.REC', _commit_record('LOAD', ['COUNT 0', 'MESSAGE lastread.qdx 1 1 '
                                                    '00000000 00000000'], state='COMMITTED'))),
     [('area 1', A1 + 'VZLOAD.REC', "no whole commit record (names a file not its kind's): it "
                                    'is never acted upon; every L pass leaves the area alone '
                                    'while it stands: vadizod --repair sets it aside, kept as '
                                    "VZLOAD.n, and the next L pass loads the area's stored "
                                    'messages (any its group had loaded among them)')]),
    ('an interrupted repair and the files it names', {},
     _files(('VZFIX.REC', _commit_record('FIX', ['MAKE VZFIX.DBF', 'MOVE VZFIX.DBF MESSAGES.DBF'],
                                         state='BEGUN')),
            ('VZFIX.DBF', b'')),
     [('area 1', A1 + 'VZFIX.REC', 'an interrupted change (FIX, BEGUN) waiting to be '
                                   'settled: the next pass to take the area up settles it')]),
    ("a repair's new base that no record names", {}, _files(('VZFIX.DBT', b'')),
     [('area 1', A1 + 'VZFIX.DBT', 'named by no commit record: no pass renames, erases or '
                                   'trusts it, and the change that makes it (a trim, a repair) '
                                   'does not begin while it stands: vadizod --repair 1 sets it '
                                   'aside, renamed with a number before its extension')]),
    ("a commit record's temporary file", {}, _files(('VZLOAD.TMP', b'VADIZOD COMMIT')),
     [('area 1', A1 + 'VZLOAD.TMP', "a commit record's temporary file: a record was being "
                                    'written when a run was cut off')]),
    ('leftovers no record names', {},
     _files(('TEMP.DBF', b''), ('LASTREAD.NEW', b'\0\0\0\0'), ('MESSAGES.DBF.OLD', b'')),
     [('area 1', A1 + name, 'named by no commit record: the program never renames, erases or '
                            'trusts it; the area is worked as ever, with one log line a run')
      for name in ('TEMP.DBF', 'LASTREAD.NEW', 'MESSAGES.DBF.OLD')]),
    ('a stored message larger than 16 MB', {}, _huge_message,
     [('area 1', A1 + '7.MSG', 'larger than 16 MB: stays unloaded, with one log line each L '
                               'pass')]),
    ('names that are no stored message', {}, _odd_names,
     [('area 1', A1 + 'SUB\\..\\2.msg', 'its name holds a separator (\\ or /), so it names no '
                                        'file of the area: never loaded or erased'),
      ('area 1', A1 + '3.MSG', "not an ordinary file of the area's directory (a link, a "
                               'directory or a device): never loaded or erased')]),
    ('a user last-read file that cannot be read', {}, _last_read_directory,
     [('area 1', A1 + 'lastread.qdx', 'cannot be read: the R pass cannot move its pointers, '
                                      'and does not trim the area ("Can\'t pack")')]),
    ('an area last-read file of three bytes', {}, _files(('lastread', b'\x05\x00\x02')),
     [('area 1', A1 + 'lastread', "its size is 3 bytes, not 4 (the record count and the "
                                  "area's last-read number)")]),
]

LINUX_ONLY = {'names that are no stored message': NAMES_ONLY_ON_LINUX}


@pytest.mark.parametrize('name, kw, damage, expected', CASES, ids=[c[0] for c in CASES])
def test_each_damage_is_found_with_its_line(make_system, name, kw, damage, expected):
    if name in LINUX_ONLY and sysbuild.windows():
        pytest.skip('Linux build only: ' + LINUX_ONLY[name])
    sy = make_system(**kw)
    if damage:
        damage(sy)
    status, lines, findings = run_check(sy)
    assert lines == [line(sy, *e) for e in expected]
    assert status == 4
    assert all(f['area'] == (1 if e[0] == 'area 1' else None)
               for f, e in zip(findings, expected))


@sysbuild.linux_only('the Windows build has drive letters of its own, mapped by nothing')
def test_missing_directory_on_an_unmapped_letter_names_the_variable(make_system):
    """An area on a drive letter that no VADIZOD_DRIVE_ variable maps: the
    letter is the root, and the finding names the variable and the host
    path it led to."""
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2', path='Q:\\MAIL\\AREA2\\',
                                                     mkdir=False)])
    sy.env.pop('VADIZOD_DRIVE_Q', None)
    status, lines, findings = run_check(sy)
    assert status == 4
    assert [f['what'] for f in findings] == ['dir-missing']
    assert findings[0]['text'] == DIR_MISSING + (
        '; VADIZOD_DRIVE_Q is not set, so Q: is the root and the path is /MAIL/AREA2/ '
        '(set VADIZOD_DRIVE_Q to the directory it stands for)')
    # mapped, the same path is found
    os.makedirs(os.path.join(sy.root, 'q', 'MAIL', 'AREA2'))
    sy.env['VADIZOD_DRIVE_Q'] = os.path.join(sy.root, 'q')
    assert run_check(sy)[0] == 0


def test_a_clean_system_gives_no_finding(make_system):
    """Loaded, trimmed with users' pointers, a SEEN-BY area, an area whose
    base is not made yet: status 0, the summary alone."""
    sy = make_system(areas=[dict(name='AREA1', max=3), dict(name='AREA2', seenby=True),
                            dict(name='AREA3', base=False)])
    for n, m in enumerate(MESSAGES, 1):
        sy.write_msg(1, n, m)
        sy.write_msg(2, n, m)
    open(os.path.join(sy.area_dir(1), 'lastread.qdx'), 'wb').write(b'Ann Lee   4\r\n\x1a')
    open(os.path.join(sy.area_dir(1), 'lastread'), 'wb').write(struct.pack('<hh', 5, 4))
    assert sy.run('L').returncode == 0
    assert sy.run('R').returncode == 0
    status, lines, findings = run_check(sy)
    assert (status, lines, findings) == (0, [], [])
    r = sy.run('--check')
    assert r.stdout.replace(b'\r', b'') == b'Checked the system and 3 areas: no finding\n'


def test_a_base_appended_to_meanwhile_is_no_finding(make_system):
    """Another node appends to area 1's base, record after record, while the
    check runs again and again: it reads the base under its header lock, so
    no append is ever half done in what it reads."""
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2')])
    writer = subprocess.Popen([sys.executable, os.path.join(HERE, 'foreign_writer.py'),
                               'stream', sy.base_path(1), '0.01'],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert writer.stdout.readline() == b'ready\n'
        for _ in range(15):
            # The writer leaves the header lock free for a moment between
            # appends, as a node does while it reads its next message: a
            # writer that takes it back at once starves every node's tries,
            # ours under wine among them.
            r = sy.run('--check', timeout=120)
            assert r.returncode == 0, r.stdout
            assert r.stdout.replace(b'\r', b'') == b'Checked the system and 2 areas: no finding\n'
    finally:
        writer.stdin.close()
        appended = int(writer.stdout.readline())
        writer.wait()
    assert appended > 1
    assert len(sy.read_base(1)) == appended


def test_a_base_held_exclusively_is_waited_for(make_system):
    """While another program holds a base exclusively (a trim), the check
    waits for it, as every open does, and then reads it."""
    sy = make_system()
    sysbuild.make_base(sy.area_dir(1), [expected_load(m) for m in MESSAGES[:2]])
    holder = subprocess.Popen([sys.executable, os.path.join(HERE, 'foreign_writer.py'), 'hold',
                               sy.base_path(1), str(fw.SHARE_BYTE), '600'],
                              stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b'locked\n'
        check = subprocess.Popen(sysbuild.command('--check'), cwd=sy.root, env=sy.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        time.sleep(1.5)
        assert check.poll() is None  # still waiting
    finally:
        holder.kill()
        holder.wait()
    out, err = check.communicate(timeout=60)
    assert check.returncode == 0, (out, err)
    assert out.replace(b'\r', b'') == b'Checked the system and 1 area: no finding\n'


def test_json_lines(make_system):
    """One object per finding, then the summary; a system with findings of
    the system and of two areas."""
    sy = make_system(create_log=False, areas=[dict(name='AREA1'), dict(name='AREA2',
                                                                      mkdir=False)])
    _files(('TEMP.DBT', b''))(sy)
    r = sy.run('--check', '--json')
    assert r.returncode == 4
    objects = [json.loads(l) for l in r.stdout.decode('ascii').splitlines()]
    assert objects == [
        {'type': 'finding', 'what': 'log-missing', 'area': None, 'path': None,
         'file': sy.dos('C:\\ACTIVITY.LOG'), 'record': None,
         'text': 'missing: the program appends to the activity log and never makes it, so '
                 'every log line of a run is lost (touch makes it)'},
        {'type': 'finding', 'what': 'leftover', 'area': 1, 'path': sy.dos(A1),
         'file': sy.dos(A1 + 'TEMP.DBT'), 'record': None,
         'text': 'named by no commit record: the program never renames, erases or trusts it; '
                 'the area is worked as ever, with one log line a run'},
        {'type': 'finding', 'what': 'dir-missing', 'area': 2, 'path': sy.dos('C:\\AREA2\\'),
         'file': sy.dos('C:\\AREA2\\'), 'record': None,
         'text': DIR_MISSING},
        {'type': 'summary', 'areas': 2, 'findings': 3, 'status': 4},
    ]
    # --json before --check as well
    assert sy.run('--json', '--check').stdout == r.stdout


@pytest.mark.parametrize('args, why', [
    (('--json', '--repair', '1'), b'vadizod: not with --repair: --json'),
    (('--check', 'L'), b'vadizod: --check runs no job: L'),
    (('--check', 'DLR'), b'vadizod: --check runs no job: DLR'),
])
def test_refused_combinations(make_system, args, why):
    """--json with --repair, and a run-mode word after --check: the usage
    on the standard error stream, status 2, nothing run."""
    sy = make_system()
    sy.write_msg(1, 1, stored_message())
    before = tree(sy.root)
    r = sy.run(*args)
    assert r.returncode == 2
    assert r.stderr.splitlines()[0] == why
    assert r.stdout == b''
    assert tree(sy.root) == before


# ------------------------------------------------------------ as another user

@sysbuild.linux_only('runs the program as another user; wine runs a prefix for its owner only')
def test_what_the_program_may_not_write():
    """As a user without root's rights: an area directory the program may
    not write in, and an activity log it may not write to."""
    with sysbuild.Unprivileged('vadizod_check_', areas=[dict(name='AREA1'),
                                                        dict(name='AREA2')]) as (sy, run):
        os.chmod(sy.area_dir(2), 0o555)
        os.chmod(sy.log_path, 0o444)
        before = tree(sy.root)
        r = run('--check')
        assert tree(sy.root) == before
        assert r.returncode == 4, r.stderr
        assert r.stdout.decode().splitlines() == [
            'system: C:\\ACTIVITY.LOG: cannot be opened for writing (DOS error 5): every log '
            'line of a run is lost',
            "area 2: C:\\AREA2\\: the program may not create or erase files in the area's "
            'directory: its stored messages stay unloaded, and its base is never trimmed',
            'Checked the system and 2 areas: 2 findings',
        ]


# ------------------------------------------------------------ the demo

DEMO = os.path.join(HERE, '..', 'scripts', 'demo.py')


@sysbuild.linux_only('the demo script drives the Linux build')
def test_the_demo_system_is_clean(tmp_path):
    root = tmp_path / 'demo-system'
    r = subprocess.run([sys.executable, DEMO, sysbuild.program(), str(root)],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert r.returncode == 0, r.stderr
    sy = sysbuild.System(root, [], os.path.join(root, 'ACTIVITY.LOG'))
    status, lines, findings = run_check(sy)
    assert (status, lines) == (0, [])
