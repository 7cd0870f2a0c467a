"""The D pass: stored messages erased, nothing loaded."""

import os
import re
import shutil
import subprocess
import tempfile

import pytest

import sysbuild

from sysbuild import stored_message, transcript_lines


def test_counts_per_area(make_system):
    sy = make_system(areas=[dict(name='ONE'), dict(name='THREE'), dict(name='NONE'),
                            dict(name='TWO')])
    sy.write_msg(1, 1, stored_message())
    for n in (3, 1, 2):
        sy.write_msg(2, n, stored_message())
    sy.write_msg(4, 2, stored_message())
    sy.write_msg(4, 10, stored_message())
    r = sy.run('D')
    assert r.returncode == 0, r.stderr
    lines = transcript_lines(r.stdout)
    assert b"Killing Fidonet *.Msg's" in lines
    i = lines.index(sy.dos(b'C:\\ONE\\'))
    assert lines[i + 1] == b'Killing 1.Msg'
    i = lines.index(sy.dos(b'C:\\THREE\\'))
    assert lines[i + 1] == b"Killing 3 Msg's."
    i = lines.index(sy.dos(b'C:\\NONE\\'))
    assert not lines[i + 1].startswith(b'Killing')
    i = lines.index(sy.dos(b'C:\\TWO\\'))
    assert lines[i + 1] == b"Killing 2 Msg's."
    for a in (1, 2, 3, 4):
        assert sy.msg_files(a) == []
        assert sy.read_base(a) == []
    texts = sy.log_texts()
    assert len(texts) == 4
    assert texts[0] == b"* MSGLOAD Deleted 6 *.Msg's"
    assert texts[1].startswith(b"* MSGLOAD Started deleting *.Msg's at ")


@sysbuild.linux_only('traces the Linux build\'s system calls with strace')
def test_erased_in_numeric_order(make_system, tmp_path):
    """2.MSG goes before 10.MSG: the erase calls seen by strace."""
    sy = make_system(areas=[dict(name='AREA1')])
    sy.write_msg(1, 10, stored_message())
    sy.write_msg(1, 2, stored_message())
    strace = shutil.which('strace')
    if strace is None or subprocess.run([strace, '-o', '/dev/null', 'true']).returncode:
        pytest.skip('strace cannot trace here')
    out = tmp_path / 'trace'
    r = subprocess.run([strace, '-f', '-e', 'trace=unlink,unlinkat', '-o', str(out),
                        os.environ['VADIZOD'], 'D'], cwd=sy.root, env=sy.env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert r.returncode == 0
    trace = out.read_text()
    # By its whole path or by its name in the directory held open.
    assert re.search(r'[/"]2\.MSG"', trace).start() < re.search(r'[/"]10\.MSG"', trace).start()
    assert sy.msg_files(1) == []


def test_base_made_but_never_loaded(make_system):
    sy = make_system(areas=[dict(name='AREA1', base=False)])
    sy.write_msg(1, 1, stored_message())
    r = sy.run('D')
    assert r.returncode == 0, r.stderr
    assert sy.msg_files(1) == []
    assert sy.read_base(1) == []
    assert not os.path.exists(os.path.join(sy.root, 'NUMMSGS.MEM'))


def test_odd_names_and_unlisted_files(make_system):
    sy = make_system(areas=[dict(name='AREA1')])
    d = sy.area_dir(1)
    sy.write_msg(1, '0012.MSG', stored_message())
    sy.write_msg(1, 'abc.msg', stored_message())
    sy.write_msg(1, '.9.MSG', stored_message())
    os.mkdir(os.path.join(d, '6.MSG'))
    sy.write_msg(1, 'KEEP.TXT', b'keep')
    r = sy.run('D')
    assert r.returncode == 0, r.stderr
    assert sorted(os.listdir(d)) == sorted(['.9.MSG', '6.MSG', 'KEEP.TXT',
                                            'MESSAGES.DBF', 'MESSAGES.DBT'])


# ------------------------------------------------------------ what cannot go

NOBODY = 65534


def _reachable_program(root):
    """A copy of the program inside the system's root, which the unprivileged
    user can reach wherever the build lies (a clone in a private folder)."""
    copy = os.path.join(root, 'bin', 'vadizod')
    os.makedirs(os.path.dirname(copy))
    shutil.copy(sysbuild.program(), copy)
    os.chmod(os.path.dirname(copy), 0o755)
    os.chmod(copy, 0o755)
    return copy


def _run_as_nobody(sy, program, word):
    """A run as a user without root's rights over files: nobody when the tests
    run as root, else the tests' own user."""
    def drop():
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
    return subprocess.run([program, word], cwd=sy.root, env=sy.env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=drop,
                          timeout=60)


def _give_to_nobody(root):
    if os.geteuid() == 0:
        for d, _, names in os.walk(root):
            for p in [d] + [os.path.join(d, n) for n in names]:
                os.chown(p, NOBODY, NOBODY)


def _not_erased_lines(sy):
    return [t for t in sy.log_texts() if b'Not erased' in t]


@sysbuild.linux_only('runs the program as another user; wine runs a prefix for its owner only')
def test_area_whose_messages_cannot_be_erased_counts_none():
    """A directory that does not let the program erase: no count shown for
    it, its stored messages stay, one log line says so; the other area's
    message goes and is counted."""
    root = tempfile.mkdtemp(prefix='vadizod_kill_')  # reachable by nobody
    try:
        sy = sysbuild.make_system(root, areas=[dict(name='AREA1'), dict(name='AREA2')])
        for n in (1, 2):
            sy.write_msg(1, n, stored_message())
        sy.write_msg(2, 1, stored_message())
        program = _reachable_program(root)
        _give_to_nobody(root)
        os.chmod(root, 0o755)
        os.chmod(sy.area_dir(1), 0o555)
        r = _run_as_nobody(sy, program, 'D')
        assert r.returncode == 0, r.stderr
        lines = transcript_lines(r.stdout)
        i = lines.index(b'C:\\AREA1\\')
        assert not lines[i + 1].startswith(b'Killing'), lines
        i = lines.index(b'C:\\AREA2\\')
        assert lines[i + 1] == b'Killing 1.Msg'
        assert sy.msg_files(1) == ['1.MSG', '2.MSG']
        assert sy.msg_files(2) == []
        assert _not_erased_lines(sy) == [
            b'* MSGKILL Not erased, the stored messages cannot be erased: C:\\AREA1\\']
    finally:
        os.chmod(os.path.join(root, 'AREA1'), 0o755)
        shutil.rmtree(root)


@sysbuild.linux_only('runs the program as another user; wine runs a prefix for its owner only')
@pytest.mark.skipif(os.geteuid() != 0, reason='gives files to another user: needs root')
def test_count_shows_what_was_erased():
    """A shared directory with the sticky bit: the program may erase entries
    there, but only its own files. Of three stored messages it erases the
    one it owns; the screen's count says 1 (the count first shown, 3, is
    written over in its place), and one log line names the area."""
    root = tempfile.mkdtemp(prefix='vadizod_kill_')
    try:
        sy = sysbuild.make_system(root, areas=[dict(name='AREA1')])
        for n in (1, 2, 3):
            sy.write_msg(1, n, stored_message())
        program = _reachable_program(root)
        _give_to_nobody(root)
        d = sy.area_dir(1)
        os.chown(d, 0, 0)
        os.chmod(d, 0o1777)
        for n in (2, 3):
            os.chown(os.path.join(d, '%d.MSG' % n), 0, 0)
        r = _run_as_nobody(sy, program, 'D')
        assert r.returncode == 0, r.stderr
        lines = transcript_lines(r.stdout)
        i = lines.index(b'C:\\AREA1\\')
        assert lines[i + 1] == b'Killing 1.Msg', lines
        assert b"Killing 3 Msg's." not in lines
        assert sy.msg_files(1) == ['2.MSG', '3.MSG']
        assert _not_erased_lines(sy) == [
            b'* MSGKILL Not erased, the stored messages cannot be erased: C:\\AREA1\\']
    finally:
        shutil.rmtree(root)
