"""Start-up: the run-mode word, the configuration check, the exit status and
the plain transcript written off a terminal."""

import os
import re

import pytest

import foreign_writer as fw
import sysbuild
from sysbuild import passes_run, stored_message, transcript_lines


def _one_message_system(make_system):
    sy = make_system(areas=[dict(name='AREA1')])
    sy.write_msg(1, 1, stored_message(body=b'Only message\r'))
    return sy


@pytest.mark.parametrize('args, passes, loaded', [
    ((), 'L', 1),
    (('l',), 'L', 1),
    (('/L',), 'L', 1),
    (('DL',), 'DL', 0),             # D erases the stored message first
    (('LD',), 'DL', 0),
    (('ld',), 'DL', 0),
    (('RL',), 'LR', 1),
    (('M',), '', 0),
    (('DLRM',), 'DLR', 0),
    (('mrld',), 'DLR', 0),
    (('LLL',), 'L', 1),
    (('D',), 'D', 0),
    (('R',), 'R', 0),
])
def test_run_mode_word_chooses_passes_in_fixed_order(make_system, args, passes, loaded):
    sy = _one_message_system(make_system)
    r = sy.run(*args)
    assert r.returncode == 0, r.stderr
    assert passes_run(sy) == passes
    assert len(sy.read_base(1)) == loaded
    # the stored message is gone after a D or L pass, kept otherwise
    assert (sy.msg_files(1) == []) == ('D' in passes or 'L' in passes)
    assert b'End run VADIZOD' in r.stdout


@pytest.mark.parametrize('word', ['X', '?', 'xyz', '123', '/', 'L/x'])
def test_illegal_word(make_system, word):
    sy = _one_message_system(make_system)
    r = sy.run(word)
    assert r.returncode == 2
    lines = transcript_lines(r.stdout)
    i = lines.index(b'Illegial Parameter')
    assert lines[i + 1] == b'Legal params are L,R,M,D'
    assert b'End run VADIZOD' not in r.stdout
    assert sy.log_lines() == []
    assert sy.msg_files(1) == ['1.MSG']
    assert sy.read_base(1) == []


@pytest.mark.parametrize('args', [(), ('X',), ('L',)])
def test_missing_configuration(make_system, args):
    sy = make_system(config=False)
    sy.write_msg(1, 1, stored_message())
    r = sy.run(*args)
    assert r.returncode == 2
    assert b'Please run VIZEVIRU and edit your config file.' in r.stdout
    assert b'Illegial' not in r.stdout
    assert b'Legal params' not in r.stdout
    assert b'End run VADIZOD' not in r.stdout
    assert sy.msg_files(1) == ['1.MSG']
    assert sy.log_lines() == []


@pytest.mark.parametrize('word', ['--help', '-h', '/?'])
def test_help_runs_no_pass(make_system, word):
    sy = _one_message_system(make_system)
    r = sy.run(word)
    assert r.returncode == 0
    # The usage: the word, one line per letter in the order the jobs run, and
    # the tables the directory must hold.
    lines = r.stdout.splitlines()
    assert lines[0] == b'Usage: vadizod [word]', r.stdout
    letters = [l[2:3] for l in lines if re.match(rb'  [A-Z]  \S', l)]
    assert letters == [b'D', b'L', b'R', b'M'], r.stdout
    for table in (b'vorncfg.dbf', b'MSGDEF.dbf', b'NETNODE.dbf'):
        assert table in r.stdout
    assert r.stdout.endswith(b'\n')
    assert r.stderr == b''
    # every line fits an 80-column screen without wrapping
    assert all(len(line) < 80 for line in r.stdout.splitlines()), r.stdout
    assert sy.log_lines() == []
    assert sy.msg_files(1) == ['1.MSG']
    assert sy.read_base(1) == []


def tree(root):
    """Every entry under root with the bytes of each file: the tree as it
    stands, to be compared byte for byte."""
    out = {}
    for d, dirs, names in os.walk(root):
        for n in dirs:
            out[os.path.relpath(os.path.join(d, n), root)] = None
        for n in names:
            path = os.path.join(d, n)
            out[os.path.relpath(path, root)] = open(path, 'rb').read()
    return out


# Each word as the first argument: what the program ends with, where the
# usage goes (None: not shown), and the passes run (None: nothing runs).
WORDS = [
    ('--load', 2, 'stderr', None),     # holds an L and a D: no load, no erase
    ('--dryrun', 2, 'stderr', None),   # --dry-run's word misspelt
    ('--debug', 2, 'stderr', None),
    ('-x', 2, 'stderr', None),
    ('-Lx', 2, 'stderr', None),        # a letter that is no run mode
    ('-', 2, 'stderr', None),
    ('--', 2, 'stderr', None),
    ('-L', 0, None, 'L'),              # - followed only by run-mode letters
    ('-lr', 0, None, 'LR'),
    ('/L', 0, None, 'L'),              # words without a leading - keep the letter rule
    ('DLR', 0, None, 'DLR'),
    ('lr', 0, None, 'LR'),
    ('--help', 0, 'stdout', None),
    ('-h', 0, 'stdout', None),
    ('/?', 0, 'stdout', None),
    ('--version', 0, None, None),
]


@pytest.mark.parametrize('word, status, usage, passes', WORDS, ids=[w[0] for w in WORDS])
def test_words_that_begin_with_a_dash(make_system, word, status, usage, passes):
    """A word that begins with - and is neither an option nor - followed
    only by run-mode letters runs nothing: the usage on the standard error
    stream, status 2, no table opened (the configuration and area tables
    are held exclusively by another node meanwhile, which an open would wait
    for), not one byte of the tree changed, the activity log included."""
    sy = _one_message_system(make_system)
    if passes is None:
        before = tree(sy.root)
        held = []
        try:
            for table in ('vorncfg.dbf', 'MSGDEF.dbf'):
                fd = os.open(os.path.join(sy.root, table), os.O_RDWR)
                held.append(fd)
                fw.lock(fd, fw.SHARE_BYTE)
            r = sy.run(word, timeout=30)
        finally:
            for fd in held:
                os.close(fd)
        assert r.returncode == status, (r.stdout, r.stderr)
        assert tree(sy.root) == before
        if usage == 'stderr':
            lines = r.stderr.splitlines()
            assert lines[0] == b'vadizod: unknown option: ' + word.encode(), r.stderr
            assert lines[1] == b'Usage: vadizod [word]', r.stderr
            assert r.stdout == b''
        elif usage == 'stdout':
            assert r.stdout.splitlines()[0] == b'Usage: vadizod [word]'
            assert r.stderr == b''
        else:
            assert r.stdout.startswith(b'vadizod ') and r.stderr == b''
        return
    r = sy.run(word)
    assert r.returncode == status, r.stderr
    assert passes_run(sy) == passes
    assert len(sy.read_base(1)) == (0 if 'D' in passes else 1)
    assert sy.msg_files(1) == []
    assert b'End run VADIZOD' in r.stdout


def test_usage_names_every_option(make_system):
    """The usage lists the options beside the letters, and says which words
    beginning with - are taken as run-mode words."""
    sy = _one_message_system(make_system)
    out = sy.run('--help').stdout
    lines = [l.rstrip() for l in out.splitlines()]
    assert b'  --help, -h, /?  this text' in lines
    assert b"  --version       the program's version" in lines
    assert any(b'(-L, -lr)' in l for l in lines), out


def test_version_runs_no_pass(make_system):
    sy = _one_message_system(make_system)
    r = sy.run('--version')
    assert r.returncode == 0
    # The version of the build, as CMakeLists.txt names the project's.
    cmake = open(os.path.join(os.path.dirname(__file__), '..', 'CMakeLists.txt')).read()
    version = re.search(r'project\(vadizod VERSION (\d+\.\d+\.\d+)', cmake).group(1)
    assert r.stdout == b'vadizod %s\n' % version.encode()
    assert r.stderr == b''
    assert sy.log_lines() == []
    assert sy.msg_files(1) == ['1.MSG']


def test_help_and_version_without_configuration(make_system):
    sy = make_system(config=False)
    for word in ('--help', '--version'):
        assert sy.run(word).returncode == 0


@pytest.mark.parametrize('args', [(), ('M',), ('X',), ('DLRM',)])
def test_transcript_off_a_terminal(make_system, args):
    sy = _one_message_system(make_system)
    r = sy.run(*args)
    assert b'\x1b' not in r.stdout
    assert b'\x1b' not in r.stderr
    if args != ('X',):
        assert b'End run VADIZOD' in transcript_lines(r.stdout)


def test_missing_area_table_is_an_error_report(make_system):
    sy = make_system(msgdef=False)
    r = sy.run()
    assert r.returncode == 1
    assert r.stderr.startswith(b'\r\nError DBF/1001  Open error')
    assert b'msgdef' in r.stderr.lower()
    assert b'  (DOS error 2: ' + sysbuild.host_text(b'No such file or directory') + b')' in r.stderr
    assert b'\r\nCalled from ' in r.stderr


def test_configuration_unreadable_is_an_error_report(make_system):
    sy = make_system()
    # a vorncfg.dbf that is no table at all (too short for a header)
    with open(os.path.join(sy.root, 'vorncfg.dbf'), 'wb') as f:
        f.write(b'\x03junk')
    r = sy.run()
    # A table, but not a whole one: a damaged table, not a refused open.
    assert r.returncode == 1
    assert r.stderr.startswith(b'\r\nError DBF/1012  Corruption detected: OPEN: vorncfg.dbf'
                               b'\r\nCalled from '), r.stderr
    assert sy.log_lines() == []


def test_empty_configuration_table(make_system):
    # no record: blank log name, threshold 0; the run goes on, nothing logged
    sy = make_system()
    sysbuild._create_table(os.path.join(sy.root, 'vorncfg'),
                           'CLOGPATH C(60); CLOGLEVEL N(3,0)', [])
    sy.write_msg(1, 1, stored_message())
    r = sy.run()
    assert r.returncode == 0, r.stderr
    assert len(sy.read_base(1)) == 1
    assert sy.log_lines() == []


@sysbuild.linux_only(sysbuild.PTY_ONLY)
def test_terminal_screen_hides_and_restores_the_cursor(make_system):
    """On a terminal the screen is drawn with ANSI sequences; the cursor is
    hidden during the run and shown again at the end."""
    import subprocess
    sy = _one_message_system(make_system)
    with sysbuild.Terminal() as terminal:
        proc = subprocess.Popen(sysbuild.command(), cwd=sy.root, env=sy.env, stdin=terminal.slave,
                                stdout=terminal.slave, stderr=subprocess.PIPE)
        out = terminal.finish()
        assert proc.wait(timeout=30) == 0
    assert b'\x1b[' in out
    assert b'\x1b[?25l' in out
    assert out.rfind(b'\x1b[?25h') > out.rfind(b'\x1b[?25l')
    assert b'End run VADIZOD' in out
    assert len(sy.read_base(1)) == 1


def screen_writes(out):
    """The texts of a terminal stream as an 80 x 25 terminal places them: a
    list of (row, column, text), each text written at one place without a
    move between its bytes. Every byte must land on the screen."""
    row = col = 0
    writes, current = [], None
    i = 0
    while i < len(out):
        if out[i] == 0x1b:
            m = re.match(rb'\x1b\[([?0-9;]*)([A-Za-z])', out[i:])
            assert m, out[i:i + 10]
            params, command = m.group(1), m.group(2)
            if command == b'H':
                parts = [int(p) for p in params.split(b';')] if params else [1, 1]
                row, col = parts[0] - 1, parts[1] - 1
            i += m.end()
            current = None
            continue
        byte = out[i]
        i += 1
        if byte == 0x0d:
            col, current = 0, None
        elif byte == 0x0a:
            row, current = min(row + 1, 24), None
        else:
            assert 0 <= row < 25 and 0 <= col < 80, (row, col, out)
            if current is None:
                current = [row, col, b'']
                writes.append(current)
            current[2] += bytes([byte])
            col += 1
    return [tuple(w) for w in writes]


@sysbuild.linux_only(sysbuild.PTY_ONLY)
def test_terminal_screen_layout_of_a_load(make_system):
    """The L pass on an 80 x 25 terminal: the area's path at row 1, column 1,
    the message counter under it, the closing text at row 22."""
    import subprocess
    sy = make_system(areas=[dict(name='AREA1'), dict(name='AREA2')])
    sy.write_msg(1, 1, stored_message())
    sy.write_msg(1, 2, stored_message())
    with sysbuild.Terminal() as terminal:
        proc = subprocess.Popen([sysbuild.program()], cwd=sy.root, env=sy.env, stdin=terminal.slave,
                                stdout=terminal.slave, stderr=subprocess.PIPE)
        out = terminal.finish()
        assert proc.wait(timeout=30) == 0
    writes = screen_writes(out)
    assert (1, 1, b'C:\\AREA1\\') in writes
    assert (1, 1, b'C:\\AREA2\\') in writes
    counter = [w[2] for w in writes if w[:2] == (2, 1)]
    assert counter == [b'1', b'2'], writes
    assert writes[-1] == (22, 0, b"End run VADIZOD"), writes
    assert out.index(b'C:\\AREA1\\') < out.index(b'C:\\AREA2\\')
