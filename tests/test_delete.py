"""The D pass: stored messages erased, nothing loaded."""

import os
import shutil
import subprocess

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
    assert len(texts) == 3
    assert texts[0].startswith(b"* MSGLOAD Started deleting *.Msg's at ")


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
    assert trace.index('/2.MSG') < trace.index('/10.MSG')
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
