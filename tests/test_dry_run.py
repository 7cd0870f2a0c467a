"""The preview, `vadizod --dry-run [WORD]` (also -n): on a table of systems
(loads, deletes, trims with users, purges by age, unloadable messages, torn
tails, interrupted changes to settle and files no record names) the whole
tree, modification times included, is the same after the preview, in its
text and JSON forms; and what it predicted is what the real run then does:
the records of each base, the stored messages erased and left, each user's
last-read pointer and the area's."""

import json
import os
import struct
import subprocess
import sys

import pytest

import foreign_writer as fw
import sysbuild
from sysbuild import expected_load, make_base, stored_message
from test_age_purge import dated
from test_check import _commit_record, _files, _huge_message, _torn, tree
from fast_base import write_base

OLD = [stored_message(subject='Old %d' % k, body=b'Old text %d\r' % k) for k in range(1, 19)]
USERS = b'Ann Baker   15\r\nBert Cole    5\r\nSysop   18\r\n\x1a'


def _mail(i, count, first=1):
    def build(sy):
        for n in range(first, first + count):
            sy.write_msg(i, n, stored_message(subject='New %d' % n, body=b'Text %d.\r' % n * n))
    return build


def _over_maximum(i, records=18, users=USERS, pointer=16, deleted=()):
    def build(sy):
        make_base(sy.area_dir(i), [expected_load(m) + ((True,) if n in deleted else ())
                                   for n, m in enumerate(OLD[:records], 1)])
        with open(os.path.join(sy.area_dir(i), 'lastread.qdx'), 'wb') as f:
            f.write(users)
        with open(os.path.join(sy.area_dir(i), 'lastread'), 'wb') as f:
            f.write(struct.pack('<hh', records, pointer))
    return build


def _high_water_mark(sy):
    sy.write_msg(1, 1, stored_message(subject='HWM',
                                      body=b'This message is used to store the high water mark.\r'))


def _aged(sy):
    os.remove(sysbuild.find_ci(sy.root, 'MSGDEF.dbf'))
    sysbuild._create_table(os.path.join(sy.root, 'MSGDEF'),
                           'PATH C(60); MSGDESC C(40); MAXMSGS N(5,0); MAXDAYS N(6,1)',
                           [(a['path'], a['desc'], 100, 30) for a in sy.areas])
    dates = [dated(400), dated(100), dated(90, other_form=True), dated(45), dated(1), dated(200)]
    write_base(sy.area_dir(1), [(sysbuild.message_header(subject='R%d' % n, date=d),
                                 b'Body %d.\r' % n) for n, d in enumerate(dates, 1)])
    with open(os.path.join(sy.area_dir(1), 'lastread.qdx'), 'wb') as f:
        f.write(b'John Smith    6\r\nMary Jones    3\r\n')


def _all(*builds):
    def build(sy):
        for b in builds:
            b(sy)
    return build


TWO = [dict(name='AREA1', max=10), dict(name='AREA2', max=10)]

# name, areas, build, word
SYSTEMS = [
    ('loads', TWO, _all(_mail(1, 5), _mail(2, 3)), None),
    ('loads and a trim with users', TWO, _all(_mail(1, 4), _over_maximum(2)), 'LR'),
    ('a trim with records marked deleted', TWO, _over_maximum(1, deleted=(12, 17)), 'R'),
    ('a trim whose users all go', TWO, _over_maximum(1, users=b'Ann    3\r\n', pointer=4), 'R'),
    ('no trim under the maximum', TWO, _over_maximum(1, records=8, pointer=5), 'R'),
    ('deletes', TWO, _all(_mail(1, 5), _mail(2, 2)), 'D'),
    ('deletes then loads nothing', TWO, _mail(1, 5), 'DL'),
    ('a purge by age', TWO, _aged, 'R'),
    ('loads before a purge by age', TWO, _all(_aged, _mail(1, 2)), 'LR'),
    ('unloadable messages', TWO, _all(_mail(1, 3, first=2), _high_water_mark, _huge_message),
     'L'),
    ('a torn tail', TWO, _all(_torn(lambda dbf, dbt, block, hl, rl: (dbf, dbt[:block * 512]), n=5),
                              _mail(1, 2, first=8)), 'LR'),
    ('a torn page of zeros', TWO,
     _torn(lambda dbf, dbt, block, hl, rl: (dbf[:hl + 4 * rl] + b'\0' * rl + b'\x1a', dbt)), 'R'),
    ('a commit record to settle', TWO,
     _all(_files(('VZTRIM.REC', _commit_record('TRIM', ['MOVE TEMP.DBF MESSAGES.DBF']))),
          _mail(1, 2), _mail(2, 2)), 'L'),
    ('areas without a base', [dict(name='AREA1', max=2, base=False),
                              dict(name='AREA2', max=10, base=False)],
     _all(_mail(1, 4), _mail(2, 2)), 'LR'),
    ('files no record names', TWO,
     _all(_files(('TEMP.DBF', b''), ('LASTREAD.NEW', b'\0\0\0\0')), _mail(1, 2), _mail(2, 2)),
     'LR'),
]


def preview(sy, word, *extra):
    """The preview as text and as JSON lines, the tree unchanged by both;
    returns the JSON objects of the areas and the text lines."""
    args = ['--dry-run'] + list(extra) + ([word] if word else [])
    before = tree(sy.root)
    text = sy.run(*args)
    as_json = sy.run('-n', '--json', *([word] if word else []))
    assert tree(sy.root) == before
    assert text.returncode == 0 and as_json.returncode == 0, (text.stderr, as_json.stderr)
    assert text.stderr == b'' and as_json.stderr == b''
    objects = [json.loads(l) for l in as_json.stdout.decode('ascii').splitlines()]
    assert objects[-1] == {'type': 'summary', 'areas': len(sy.areas),
                           'word': ''.join(c for c in 'DLRM' if c in (word or 'L').upper()),
                           'stops': 0, 'status': 0}
    lines = text.stdout.decode('latin-1').replace('\r', '').splitlines()
    assert lines[-1].startswith('Previewed ')
    return objects[:-1], lines


def users_of(sy, i):
    path = os.path.join(sy.area_dir(i), 'lastread.qdx')
    if not os.path.exists(path):
        return {}
    out = {}
    for entry in open(path, 'rb').read().rstrip(b'\x1a').decode('latin-1').split('\r\n'):
        if entry.strip():
            name, number = entry.rsplit(None, 1)
            out[name.strip()] = int(number)
    return out


def area_pointer(sy, i):
    data = open(os.path.join(sy.area_dir(i), 'lastread'), 'rb').read()
    return struct.unpack('<hh', data[:4])[1]


@pytest.mark.parametrize('name, areas, build, word', SYSTEMS, ids=[s[0] for s in SYSTEMS])
def test_the_preview_changes_nothing_and_the_run_does_what_it_said(make_system, name, areas,
                                                                   build, word):
    sy = make_system(areas=[dict(a) for a in areas])
    build(sy)
    predicted, lines = preview(sy, word)
    msgs_before = {i: sy.msg_files(i) for i in range(1, len(areas) + 1)}
    dirs_before = {i: tree(sy.area_dir(i)) for i in range(1, len(areas) + 1)}
    users_before = {i: users_of(sy, i) for i in range(1, len(areas) + 1)}
    r = sy.run(*([word] if word else []))
    assert r.returncode == 0, r.stderr
    for a in predicted:
        i = a['area']
        assert a['type'] == 'area' and a['path'] == sy.areas[i - 1]['path']
        if a['left_alone']:
            assert tree(sy.area_dir(i)) == dirs_before[i]
            assert a['delete'] is a['load'] is a['trim'] is None
            continue
        if a['waits']:
            assert a['why'] and a['first'][0]['what'] == 'commit-record'
            continue
        left = set(msgs_before[i])
        if a['delete'] is not None:
            assert a['delete']['erase'] == len(msgs_before[i])
            if not a['delete']['refused']:
                left = set()
        records = a['records']
        if a['load'] is not None:
            stay = {m['file'].rsplit('\\', 1)[-1] for m in a['load']['unloaded']
                    if m['why'] != 'high-water-mark'}
            assert a['load']['messages'] == len(left) - len(a['load']['unloaded'])
            left = stay
            records += a['load']['messages']
        assert set(sy.msg_files(i)) == left
        if a['trim'] is not None:
            t = a['trim']
            assert t['records'] == records
            records = t['kept']
            if t['trim'] and t['can_pack']:
                expected = dict(users_before[i])
                for u in t['users']:
                    if u['purged']:
                        del expected[u['name']]
                    else:
                        expected[u['name']] = u['new']
                assert users_of(sy, i) == expected
            else:
                assert users_of(sy, i) == users_before[i]
            if t['area_pointer'] is not None:
                assert area_pointer(sy, i) == t['area_pointer']['new']
        assert len(sy.read_base(i)) == records == len(sy.read_base_dbf(i))
    # The text form says the same, area by area.
    assert [l for l in lines if l.startswith('area ')] == [
        'area %d: %s (%s)' % (a['area'], a['path'], a['desc']) for a in predicted]


def _facts(area):
    """What an area's JSON line says the run does there, as the preview and
    the night's own report both give it: the texts of why and of what was
    met first aside (the preview says them in the check's words, the run in
    the log's)."""
    a = dict(area)
    a.pop('why')
    a['first'] = [(f['what'], f['file']) for f in a['first']]
    return a


@pytest.mark.parametrize('name, areas, build, word', SYSTEMS, ids=[s[0] for s in SYSTEMS])
def test_the_nights_own_report_says_what_the_preview_said(make_system, name, areas, build, word):
    """vadizod --json WORD runs the jobs and writes on the standard output
    only JSON lines, one per area in the preview's form and a summary: the
    same facts, area by area, as the preview of the same word. An area whose
    prediction waits for a settling is the run's alone to tell."""
    sy = make_system(areas=[dict(a) for a in areas])
    build(sy)
    predicted, _ = preview(sy, word)
    r = sy.run('--json', *([word] if word else []))
    assert r.returncode == 0, r.stderr
    objects = [json.loads(l) for l in r.stdout.decode('ascii').splitlines()]
    assert objects[-1] == {'type': 'summary', 'areas': len(sy.areas),
                           'word': ''.join(c for c in 'DLRM' if c in (word or 'L').upper()),
                           'stops': 0, 'status': 0}
    done = objects[:-1]
    assert [a['area'] for a in done] == [a['area'] for a in predicted]
    for before, after in zip(predicted, done):
        assert not after['waits']  # the run settles, or leaves the area alone
        if not before['waits']:
            assert _facts(after) == _facts(before), (before, after)


def test_the_nights_own_report_of_a_run_that_stops_in_an_area(make_system):
    """A bad area among good ones: the report says where the run stopped
    and why (the error report's first line), as the preview said it would,
    and its summary carries the run's status."""
    sy = make_system(areas=[dict(name='AREA1', max=2), dict(name='AREA2', mkdir=False),
                            dict(name='AREA3', max=2)])
    _mail(1, 4)(sy)
    _mail(3, 2)(sy)
    p = sy.run('--dry-run', '--json', 'LR')
    predicted = [json.loads(l) for l in p.stdout.decode('ascii').splitlines()]
    r = sy.run('--json', 'LR')
    assert r.returncode == 1
    assert r.stderr.startswith(b'\r\nError DBF/1002  Create error')
    done = [json.loads(l) for l in r.stdout.decode('ascii').splitlines()]
    assert [_facts(a) for a in done[:-1]] == [_facts(a) for a in predicted[:-1]]
    assert done[1]['stops'] and done[1]['why'].startswith('Error DBF/1002  Create error')
    assert done[-1] == dict(predicted[-1], status=1)


@pytest.mark.parametrize('spoil, word, words', [
    (None, 'load', b'Illegial Parameter\nLegal params are L,R,M,D\n'),
    ('vorncfg.dbf', 'LR', b'Please run VIZEVIRU and edit your config file.\n'),
], ids=['illegal word', 'no configuration table'])
def test_the_nights_own_report_of_a_run_that_does_not_start(make_system, spoil, word, words):
    """With --json the standard output is the report's alone: a run that
    does not start writes nothing there, and says why on the standard
    error stream, with status 2 and nothing changed."""
    sy = make_system(areas=[dict(name='AREA1')])
    _mail(1, 2)(sy)
    if spoil:
        os.remove(os.path.join(sy.root, spoil))
    before = sorted(os.listdir(sy.root)) + sy.msg_files(1)
    r = sy.run('--json', word)
    assert r.returncode == 2, (r.stdout, r.stderr)
    assert r.stdout == b''
    assert r.stderr.replace(b'\r\n', b'\n') == words
    assert sorted(os.listdir(sy.root)) + sy.msg_files(1) == before


def test_the_nights_own_report_of_the_demo_system(tmp_path):
    """The demo system: the night's report and the preview agree."""
    root = tmp_path / 'demo-system'
    demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts', 'demo.py')
    r = subprocess.run([sys.executable, demo, sysbuild.program(), str(root)],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert r.returncode == 0, r.stderr
    env = dict(os.environ, VADIZOD_DRIVE_C=str(root))
    p = subprocess.run(sysbuild.command('--dry-run', '--json', 'LR'), cwd=root, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    n = subprocess.run(sysbuild.command('--json', 'LR'), cwd=root, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert n.returncode == 0, n.stderr
    predicted = [json.loads(l) for l in p.stdout.decode('ascii').splitlines()]
    done = [json.loads(l) for l in n.stdout.decode('ascii').splitlines()]
    assert len(done) == len(predicted) > 1
    for before, after in zip(predicted[:-1], done[:-1]):
        if not before['waits']:
            assert _facts(after) == _facts(before), (before, after)


def test_what_each_case_predicts(make_system):
    """The predictions of some cases, spelled out: the kill range and why,
    the users' pointers, the torn tail settled first, the waits and the
    left-alone areas."""
    sy = make_system(areas=[dict(a) for a in TWO])
    _all(_mail(1, 4), _over_maximum(2))(sy)
    areas, lines = preview(sy, 'LR')
    assert areas[0]['load'] == {'messages': 4, 'bytes': sum(
        os.path.getsize(os.path.join(sy.area_dir(1), m)) for m in sy.msg_files(1)),
        'unloaded': []}
    t = areas[1]['trim']
    assert (t['records'], t['killno'], t['why'], t['kept']) == (18, 8, 'count', 11)
    assert t['users'] == [{'name': 'Ann Baker', 'old': 15, 'new': 8, 'purged': False},
                          {'name': 'Bert Cole', 'old': 5, 'new': None, 'purged': True},
                          {'name': 'Sysop', 'old': 18, 'new': 11, 'purged': False}]
    assert t['area_pointer'] == {'old': 16, 'new': 9}
    assert '  R: 18 records, MAXMSGS 10: records 2 to 8 would go (by count), 11 kept' in lines
    assert '  R: user Bert Cole 5 -> purged' in lines

    sy = make_system(areas=[dict(a) for a in TWO])
    _aged(sy)
    t = preview(sy, 'R')[0][0]['trim']
    assert (t['why'], t['killno'], t['by_age'], t['maxdays']) == ('age', 4, 3, 30)

    sy = make_system(areas=[dict(a) for a in TWO])
    _torn(lambda dbf, dbt, block, hl, rl: (dbf, dbt[:block * 512]), n=5)(sy)
    a = preview(sy, 'R')[0][0]
    assert a['first'][0]['what'] == 'torn-tail' and a['records'] == 4

    sy = make_system(areas=[dict(a) for a in TWO])
    _files(('TEMP.DBF', b''))(sy)
    a, lines = preview(sy, 'L')
    assert not a[0]['left_alone'] and a[0]['first'][0]['what'] == 'unclaimed'

    sy = make_system(areas=[dict(a) for a in TWO])
    _files(('TEMP.DBF', b''))(sy)
    os.remove(sy.base_path(1))
    a, lines = preview(sy, 'L')
    assert a[0]['left_alone'] and a[0]['why'] == 'TEMP.DBF is named by no commit record'
    assert '  left alone: TEMP.DBF is named by no commit record' in lines


def test_a_base_held_shared_by_another_node_is_no_obstacle(make_system):
    """Another node holds area 1's base as a shared open holds it, and the
    area table too: the preview reads them beside it."""
    sy = make_system(areas=[dict(a) for a in TWO])
    _all(_mail(1, 2), _over_maximum(1))(sy)
    held = []
    try:
        for path in (sy.base_path(1), sysbuild.find_ci(sy.root, 'MSGDEF.dbf')):
            fd = os.open(path, os.O_RDONLY)
            held.append(fd)
            fw.lock(fd, fw.SHARE_BYTE, write=False)
        areas, _ = preview(sy, 'LR')
    finally:
        for fd in held:
            os.close(fd)
    assert areas[0]['trim']['records'] == 20


@pytest.mark.parametrize('args, why', [
    (('--dry-run', '--check'), b'vadizod: not with --check: --dry-run'),
    (('--dry-run', 'X'), b'vadizod: no run mode in the word: X'),
    (('--dry-run', '--repair', '1'), b'vadizod: not with --dry-run: --repair'),
    (('--repair', '1', '--check'), b'vadizod: not with --check: --repair'),
    (('--repair', '1', 'LR'), b'vadizod: --repair runs no job: LR'),
])
def test_refused_combinations(make_system, args, why):
    sy = make_system()
    sy.write_msg(1, 1, stored_message())
    before = tree(sy.root)
    r = sy.run(*args)
    assert r.returncode == 2
    assert r.stderr.splitlines()[0] == why
    assert tree(sy.root) == before
