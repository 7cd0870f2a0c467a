"""A sysop's ordinary mistakes cost no mail: a word that is no run-mode word,
a system table without a field the program reads, one bad area among good
ones. Each case is what a new sysop does by accident; none may erase a
stored message or cut a base."""

import os
import subprocess

import pytest

import sysbuild
from sysbuild import find_ci, stored_message, transcript_lines
from test_check import tree


def _mail(sy, areas=(1,), messages=4):
    for a in areas:
        for n in range(2, 2 + messages):
            sy.write_msg(a, n, stored_message(subject='Mail %d-%d' % (a, n),
                                              body=b'Message %d\r' % n))


# ---------------------------------------------------------------- the words

REFUSED_WORDS = [
    (('load',), 'illegal'),      # holds an L and a D: it erased the night's mail
    (('LOAD',), 'illegal'),
    (('old',), 'illegal'),
    (('dry-run',), 'illegal'),   # the option without its dashes
    (('check',), 'illegal'),
    (('L/x',), 'illegal'),
    (('L', 'R'), 'usage'),       # the R was dropped without a word
    (('lr', 'x'), 'usage'),
    (('DLR', '--check'), 'usage'),  # erased the mail the sysop meant to check
    (('--dry-run', 'L', 'R'), 'usage'),
]


@pytest.mark.parametrize('args, refusal', REFUSED_WORDS,
                         ids=[' '.join(w[0]) for w in REFUSED_WORDS])
def test_a_word_that_is_no_run_mode_word_changes_nothing(make_system, args, refusal):
    sy = make_system(areas=[dict(name='AREA1')])
    _mail(sy)
    before = tree(sy.root)
    r = sy.run(*args)
    assert r.returncode == 2, (r.stdout, r.stderr)
    assert tree(sy.root) == before
    if refusal == 'illegal':
        lines = transcript_lines(r.stdout)
        i = lines.index(b'Illegial Parameter')
        assert lines[i + 1] == b'Legal params are L,R,M,D'
    else:
        assert r.stderr.startswith(b'vadizod: '), r.stderr
        assert b'Usage: vadizod' in r.stderr


WORKING_WORDS = [
    (('DLR',), 'DLR', 0),
    (('/L',), 'L', 4),
    (('-lr',), 'LR', 3),
    (('lr',), 'LR', 3),
]


@pytest.mark.parametrize('args, passes, records', WORKING_WORDS,
                         ids=[' '.join(w[0]) for w in WORKING_WORDS])
def test_run_mode_words_keep_working(make_system, args, passes, records):
    sy = make_system(areas=[dict(name='AREA1', max=2)])
    _mail(sy)
    r = sy.run(*args)
    assert r.returncode == 0, r.stderr
    assert sysbuild.passes_run(sy) == passes
    assert len(sy.read_base(1)) == records
    assert sy.msg_files(1) == []


@pytest.mark.parametrize('args, status', [
    (('--dry-run', 'LR'), 0),
    (('LR', '--dry-run'), 0),     # an option after the word is an option
    (('-n', '--json', 'DLR'), 0),
    (('--json', '--check'), 0),
    (('--check', '--json'), 0),
])
def test_options_wherever_they_stand_change_nothing(make_system, args, status):
    sy = make_system(areas=[dict(name='AREA1')])
    _mail(sy)
    before = tree(sy.root)
    r = sy.run(*args)
    assert r.returncode == status, (r.stdout, r.stderr)
    assert tree(sy.root) == before
    if '--json' in args:
        assert all(l.startswith(b'{') for l in r.stdout.splitlines()), r.stdout


# --------------------------------------------------------------- the fields

CONFIG_FIELDS = {'CSYSNAME': 'C(40)', 'CLOGPATH': 'C(60)', 'CLOGLEVEL': 'N(3,0)'}
AREA_FIELDS = {'PATH': 'C(60)', 'MSGDESC': 'C(40)', 'MAXMSGS': 'N(5,0)'}


def _rewrite_table(sy, name, fields, values):
    """The table `name` made again with `fields` (name: type and width) and
    one record per row of `values` (field: value), each field of a row taken
    by name."""
    for old in os.listdir(sy.root):
        if old.upper() == name.upper() + '.DBF':
            os.remove(os.path.join(sy.root, old))
    layout = '; '.join('%s %s' % (f, t) for f, t in fields.items())

    def value(row, field):
        v = row[field]
        if fields[field].startswith('C'):
            return str(v)
        return v if not isinstance(v, str) else 0
    sysbuild._create_table(os.path.join(sy.root, name), layout,
                           [tuple(value(row, f) for f in fields) for row in values])


def _set_field_type(path, field, letter):
    """Changes the type letter of a field in a table's header, as another
    dBASE tool writes numbers (F)."""
    data = bytearray(open(path, 'rb').read())
    at = 32
    while data[at] != 0x0D:
        if data[at:at + 11].rstrip(b'\0') == field.encode():
            data[at + 11] = ord(letter)
        at += 32
    open(path, 'wb').write(bytes(data))


def _without(fields, name, kind=None):
    out = dict(fields)
    if kind is None:
        del out[name]
    else:
        out[name] = kind
    return out


FIELD_CASES = [
    ('vorncfg', _without(CONFIG_FIELDS, 'CLOGPATH'), 'CLOGPATH', 'missing'),
    ('vorncfg', _without(CONFIG_FIELDS, 'CLOGLEVEL'), 'CLOGLEVEL', 'missing'),
    ('vorncfg', _without(CONFIG_FIELDS, 'CLOGLEVEL', 'C(3)'), 'CLOGLEVEL', 'type'),
    ('MSGDEF', _without(AREA_FIELDS, 'PATH'), 'PATH', 'missing'),
    ('MSGDEF', _without(AREA_FIELDS, 'MSGDESC'), 'MSGDESC', 'missing'),
    ('MSGDEF', _without(AREA_FIELDS, 'MAXMSGS'), 'MAXMSGS', 'missing'),
    ('MSGDEF', _without(AREA_FIELDS, 'MAXMSGS', 'C(5)'), 'MAXMSGS', 'type'),
    ('MSGDEF', _without(AREA_FIELDS, 'PATH', 'N(5,0)'), 'PATH', 'type'),
]


def _field_system(make_system, table, fields):
    sy = make_system(areas=[dict(name='AREA1', max=2)])
    sysbuild.make_base(sy.area_dir(1), [(sysbuild.message_header(subject='Old %d' % i),
                                         b'old\r') for i in range(20)])
    _mail(sy)
    area = dict(PATH=sy.areas[0]['path'], MSGDESC='Area 1', MAXMSGS=2)
    config = dict(CSYSNAME='Test', CLOGPATH=sy.dos('C:\\ACTIVITY.LOG'), CLOGLEVEL=0)
    _rewrite_table(sy, table, fields, [config if table == 'vorncfg' else area])
    return sy


@pytest.mark.parametrize('table, fields, field, fault', FIELD_CASES,
                         ids=['%s %s %s' % (c[0], c[3], c[2]) for c in FIELD_CASES])
def test_a_table_without_a_field_the_program_reads_changes_nothing(make_system, table, fields,
                                                                   field, fault):
    """The run ends at its start with the error report naming table and
    field, before any pass: no base cut (a MAXMSGS read as 0 cut a base of
    20 records to record 1), no message erased; the check and the preview
    say so."""
    sy = _field_system(make_system, table, fields)
    before = tree(sy.root)
    r = sy.run('DLR')
    assert r.returncode == 1, (r.stdout, r.stderr)
    expected = (b'Error BASE/2010  Variable does not exist: ' if fault == 'missing'
                else b'Error BASE/2007  Data type error: ')
    assert expected + field.encode() + b': ' + table.encode() + b'.dbf' in r.stderr, r.stderr
    assert tree(sy.root) == before
    preview = sy.run('--dry-run', 'R')
    assert preview.returncode == 4, preview.stdout
    assert b'start: ' + table.encode() + b'.dbf: ' in preview.stdout, preview.stdout
    assert b'the run would end at its start' in preview.stdout
    check = sy.run('--check')
    assert check.returncode == 4
    assert (b'no field ' if fault == 'missing' else b'the field ') + field.encode() in \
        check.stdout, check.stdout
    assert b': every run ends at its start with the error report' in check.stdout
    assert tree(sy.root) == before


def test_numbers_of_type_f_and_an_area_table_without_maxdays_work(make_system):
    """A number written as type F, as other dBASE tools write them, gives its
    value; MAXDAYS may be missing."""
    sy = make_system(areas=[dict(name='AREA1', max=2)])
    _mail(sy)
    _set_field_type(find_ci(sy.root, 'MSGDEF.dbf'), 'MAXMSGS', 'F')
    r = sy.run('LR')
    assert r.returncode == 0, r.stderr
    assert len(sy.read_base(1)) == 3


# ------------------------------------------------------------ one bad area

def _missing_directory(sy, area):
    pass  # the area is made without its directory


def _base_that_is_a_directory(sy, area):
    os.remove(sy.base_path(area))
    os.mkdir(os.path.join(sy.area_dir(area), 'MESSAGES.DBF'))


def _memo_that_is_a_directory(sy, area):
    os.remove(find_ci(sy.area_dir(area), 'MESSAGES.DBT'))
    os.mkdir(os.path.join(sy.area_dir(area), 'MESSAGES.DBT'))


def _damaged_base(sy, area):
    with open(sy.base_path(area), 'r+b') as f:
        f.truncate(20)


BAD_AREAS = [
    ('missing directory', dict(mkdir=False), _missing_directory, b'Create error'),
    ('drive letter with no mapping', dict(mkdir=False, path='Q:\\AREA2\\'), _missing_directory,
     b'Create error'),
    ('base that cannot be opened', {}, _base_that_is_a_directory, b'Open error'),
    ('memo file that cannot be opened', {}, _memo_that_is_a_directory, b'Open error'),
    ('damaged base', {}, _damaged_base, b'Corruption detected'),
]


def _three_areas(make_system, bad):
    return make_system(areas=[dict(name='AREA1', max=2), dict(dict(name='AREA2', max=2), **bad),
                              dict(name='AREA3', max=2)])


def _check_the_night(sy, r, bad_area_path, error):
    """Areas 1 and 3 loaded and trimmed, the run ended with status 1, the
    report on the screen and in the log with the area named, no template
    message base left in the system directory."""
    assert r.returncode == 1, (r.stdout, r.stderr)
    assert b'End run VADIZOD' in r.stdout
    assert error in r.stderr, r.stderr
    for area in (1, 3):
        assert sy.msg_files(area) == []
        subjects = [sysbuild.parse_header(rec['HEADER'])['subject']
                    for rec in sy.read_base(area) if not rec['_deleted']]
        assert subjects == [b'Mail %d-2' % area, b'Mail %d-4' % area, b'Mail %d-5' % area]
    stops = [t for t in sy.log_texts()
             if t.startswith(b'* Area ' + bad_area_path + b' stopped for this pass: Error')]
    assert len(stops) == 2, sy.log_texts()       # the L pass and the R pass
    assert all(error in t for t in stops)
    assert sysbuild.passes_run(sy) == 'LR'
    assert find_ci(sy.root, 'messages.dbf') is None, os.listdir(sy.root)


@pytest.mark.parametrize('kind, bad, spoil, error', BAD_AREAS, ids=[c[0] for c in BAD_AREAS])
def test_one_bad_area_stops_that_area_only(make_system, kind, bad, spoil, error):
    sy = _three_areas(make_system, bad)
    spoil(sy, 2)
    _mail(sy, areas=(1, 3))
    if bad.get('mkdir', True):
        _mail(sy, areas=(2,))
    kept = tree(sy.area_dir(2)) if os.path.isdir(sy.area_dir(2)) else None
    preview = sy.run('--dry-run', 'LR')
    assert preview.returncode == 4, preview.stdout
    lines = preview.stdout.decode('latin-1').splitlines()
    i = lines.index('area 2: %s (Area 2)' % sy.areas[1]['path'])
    assert lines[i + 1].startswith('  stops: '), lines
    assert lines[-1].startswith('Previewed LR for 3 areas: the run would stop in 1 area')
    r = sy.run('LR')
    _check_the_night(sy, r, sy.areas[1]['path'].encode(), error)
    if kept is not None:
        assert tree(sy.area_dir(2)) == kept  # its stored messages and files untouched


@sysbuild.linux_only('runs the program as another user; wine runs a prefix for its owner only')
def test_a_new_area_whose_directory_may_not_be_written():
    """A new area whose directory the nightly user may not write: its base
    cannot be made; the other areas are loaded and trimmed."""
    areas = [dict(name='AREA1', max=2), dict(name='AREA2', max=2, base=False),
             dict(name='AREA3', max=2)]
    with sysbuild.Unprivileged('vadizod_mistakes_', areas=areas) as (sy, run):
        _mail(sy, areas=(1, 3))
        os.chmod(sy.area_dir(2), 0o555)
        preview = run('--dry-run', 'LR')
        assert preview.returncode == 4, preview.stdout
        assert b'  stops: the base is missing and the program may not create files' in \
            preview.stdout, preview.stdout
        _check_the_night(sy, run('LR'), sy.areas[1]['path'].encode(), b'Create error')
        assert os.listdir(sy.area_dir(2)) == []


# ------------------------------------------------------------ closed streams

def _run_with_streams_closed(sy, *args):
    # As a batch line's "<&- >&- 2>&-" starts it: the program gets no
    # standard input, output or error at all.
    return subprocess.run(['/bin/sh', '-c', 'exec "$0" "$@" <&- >&- 2>&-'] + list(args),
                          cwd=sy.root, env=sy.env, timeout=60)


@sysbuild.linux_only('closes the standard streams as a POSIX shell does')
def test_a_run_with_its_standard_streams_closed_writes_no_screen_text_into_a_table(make_system):
    """The screen's text and the error report go nowhere; the system tables
    stay as they were, the mail is loaded, and a bad area's report is not
    written into a table either."""
    sy = _three_areas(make_system, {})
    _damaged_base(sy, 2)
    _mail(sy, areas=(1, 3))
    system_tables = {name: open(os.path.join(sy.root, name), 'rb').read()
                     for name in ('vorncfg.dbf', 'MSGDEF.dbf', 'NETNODE.dbf')}
    damaged = open(sy.base_path(2), 'rb').read()
    r = _run_with_streams_closed(sy, sysbuild.program(), 'L')
    assert r.returncode == 1  # the damaged base's report, on no stream
    for name, data in system_tables.items():
        assert open(os.path.join(sy.root, name), 'rb').read() == data, name
    assert open(sy.base_path(2), 'rb').read() == damaged
    for area in (1, 3):
        assert sy.msg_files(area) == []
        assert [(rec['HEADER'], rec['BODY']) for rec in sy.read_base_dbf(area)] == \
            [sysbuild.expected_load(stored_message(subject='Mail %d-%d' % (area, n),
                                                   body=b'Message %d\r' % n))
             for n in range(2, 6)]
    assert any(t.startswith(b'* Area ') and b'Corruption detected' in t for t in sy.log_texts())
