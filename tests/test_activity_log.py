"""The activity log: line layout byte for byte, the level threshold, the node
table's record-10 lock and the elapsed-time line."""

import os
import re
import subprocess
import sys
import time

import pytest

import foreign_writer
import sysbuild
from sysbuild import stored_message

MONTHS = [b'Jan', b'Feb', b'Mar', b'Apr', b'May', b'Jun', b'Jul', b'Aug',
          b'Sep', b'Oct', b'Nov', b'Dec']
TIME = rb'(\d\d):(\d\d):(\d\d)'
LINE = re.compile(rb'^(.) (\d\d) (' + b'|'.join(MONTHS) + rb') ' + TIME +
                  rb' VORN  NODE: 0(.*)$', re.S)


def _secs(text):
    h, m, s = (int(x) for x in text.split(b':'))
    return h * 3600 + m * 60 + s


def _stamps(before, after):
    """The (day, month) texts a line written between two moments may carry."""
    out = set()
    for t in (before, after):
        lt = time.localtime(t)
        out.add((b'%02d' % lt.tm_mday, MONTHS[lt.tm_mon - 1]))
    return out


def _check_pass_lines(lines, word, count, before, after):
    """The four lines of one pass: its count, started, finished, elapsed."""
    assert len(lines) == 4, lines
    assert LINE.match(lines[0]).group(7) == count
    lines = lines[1:]
    parsed = []
    for line in lines:
        m = LINE.match(line)
        assert m, line
        assert m.group(1) == b'*'
        assert (m.group(2), m.group(3)) in _stamps(before, after)
        parsed.append(m)
    start = re.fullmatch(rb' MSGLOAD Started ' + word + rb' at (\d\d:\d\d:\d\d)', parsed[0].group(7))
    finish = re.fullmatch(rb' MSGLOAD Finished ' + word + rb' at (\d\d:\d\d:\d\d)', parsed[1].group(7))
    elapsed = re.fullmatch(rb' MSGLOAD Elapsed Time = (\d+) seconds', parsed[2].group(7))
    assert start and finish and elapsed, lines
    wrap = 86400 if finish.group(1) < start.group(1) else 0
    assert int(elapsed.group(1)) == wrap + _secs(finish.group(1)) - _secs(start.group(1))
    # the stamps are taken at writing time, after the pass started
    stamp0 = _secs(b':'.join(parsed[0].group(4, 5, 6)))
    assert stamp0 >= _secs(start.group(1)) or wrap


@pytest.mark.parametrize('word, text, count', [
    ('L', rb'loading', b' MSGLOAD Loaded 1 msgs., erased 0 unloaded, left 0 unloaded'),
    ('D', rb"deleting \*\.Msg's", b" MSGLOAD Deleted 1 *.Msg's")])
def test_pass_lines_byte_for_byte(system, word, text, count):
    with open(system.log_path, 'wb') as f:
        f.write(b'* 01 Jan 00:00:00 VORN  NODE: 3 OTHER program line\r\n')
    system.write_msg(1, 1, stored_message())
    before = time.time()
    r = system.run(word)
    after = time.time()
    assert r.returncode == 0, r.stderr
    data = system.log_bytes()
    # appended only: the other program's line stays first, every line CRLF
    assert data.startswith(b'* 01 Jan 00:00:00 VORN  NODE: 3 OTHER program line\r\n')
    assert data.endswith(b'\r\n')
    lines = system.log_lines()
    assert all(b'\r' not in l and b'\n' not in l for l in lines)
    _check_pass_lines(lines[1:], text, count, before, after)


def test_every_pass_logs_once_in_order(system):
    r = system.run('DL')
    assert r.returncode == 0, r.stderr
    texts = [LINE.match(l).group(7) for l in system.log_lines()]
    assert len(texts) == 8
    assert texts[0] == b" MSGLOAD Deleted 0 *.Msg's"
    assert texts[1].startswith(b" MSGLOAD Started deleting *.Msg's at ")
    assert texts[2].startswith(b" MSGLOAD Finished deleting *.Msg's at ")
    assert texts[3].startswith(b' MSGLOAD Elapsed Time = ')
    assert texts[4] == b' MSGLOAD Loaded 0 msgs., erased 0 unloaded, left 0 unloaded'
    assert texts[5].startswith(b' MSGLOAD Started loading at ')
    assert texts[6].startswith(b' MSGLOAD Finished loading at ')
    assert texts[7].startswith(b' MSGLOAD Elapsed Time = ')


@pytest.mark.parametrize('level, written', [(0, True), (1, True), (4, True),
                                            (4.5, False), (5, False), (99, False)])
def test_level_threshold(make_system, level, written):
    sy = make_system(loglevel=level)
    r = sy.run('DL')
    assert r.returncode == 0, r.stderr
    assert len(sy.log_lines()) == (8 if written else 0)


def test_high_level_needs_no_node_table(make_system):
    sy = make_system(loglevel=5, netnode=False)
    sy.write_msg(1, 1, stored_message())
    r = sy.run()
    assert r.returncode == 0, r.stderr
    assert r.stderr == b''
    assert len(sy.read_base(1)) == 1
    assert sy.log_bytes() == b''


ERROR_REPORT = re.compile(
    rb'^\r\nError DBF/1001  Open error(: [^\r\n]*)?: [^\r\n]*(?i:netnode)[^\r\n]*'
    rb'  \(DOS error 2: ' + re.escape(sysbuild.host_text(b'No such file or directory')) +
    rb'\)(\r\nCalled from [^\r\n]+\([^\r\n]*\)  )+\r\n$')


def test_missing_node_table_is_an_error_report(make_system):
    sy = make_system(loglevel=0, netnode=False)
    r = sy.run()
    assert r.returncode == 1
    assert ERROR_REPORT.match(r.stderr), r.stderr
    assert b'\x1b' not in r.stdout
    assert sy.log_bytes() == b''


@pytest.mark.parametrize('logpath', ['', '   '])
def test_empty_log_name_writes_nothing(make_system, logpath):
    sy = make_system(logpath=logpath)
    before = set(os.listdir(sy.root))
    r = sy.run()
    assert r.returncode == 0, r.stderr
    assert r.stderr == b''
    assert set(os.listdir(sy.root)) - before == {'NUMMSGS.MEM'}


def test_missing_log_file_is_never_created(make_system):
    sy = make_system(logpath='C:\\NOLOG.LOG', create_log=False)
    r = sy.run('DL')
    assert r.returncode == 0, r.stderr
    assert r.stderr == b''
    assert not os.path.exists(os.path.join(sy.root, 'NOLOG.LOG'))
    assert not os.path.exists(os.path.join(sy.root, 'nolog.log'))


def test_log_name_trimmed_at_both_ends(make_system):
    sy = make_system(logpath='  C:\\ACTIVITY.LOG')
    open(os.path.join(sy.root, 'ACTIVITY.LOG'), 'wb').close()
    sy.log_path = os.path.join(sy.root, 'ACTIVITY.LOG')
    assert sy.run().returncode == 0
    assert len(sy.log_lines()) == 4


def test_log_in_a_subdirectory_by_dos_name(make_system):
    os_dir = 'LOGS'
    sy = make_system(logpath='C:\\LOGS\\VORN.LOG', create_log=False)
    os.makedirs(os.path.join(sy.root, os_dir))
    open(os.path.join(sy.root, os_dir, 'VORN.LOG'), 'wb').close()
    sy.log_path = os.path.join(sy.root, os_dir, 'VORN.LOG')
    assert sy.run().returncode == 0
    assert len(sy.log_lines()) == 4


def test_record_10_lock_serialises_the_log(system):
    """Another node holds record 10 of NETNODE and writes its own line; our
    lines follow it once the lock is released."""
    netnode = os.path.join(system.root, 'NETNODE.dbf')
    holder = subprocess.Popen(
        [sys.executable, '-c', '''
import os, sys, time
sys.path.insert(0, %r)
import foreign_writer as fw
fd = os.open(%r, os.O_RDWR)
fw.lock(fd, fw.SHARE_BYTE, write=False)
fw.lock(fd, fw.LOCK_BASE + 10)
print('locked', flush=True)
time.sleep(2.0)
with open(%r, 'ab') as log:
    log.write(b'* 01 Jan 00:00:00 VORN  NODE: 2 Holder line\\r\\n')
os.close(fd)
''' % (os.path.dirname(foreign_writer.__file__), netnode, system.log_path)],
        stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b'locked\n'
        r = system.run()
        assert r.returncode == 0, r.stderr
    finally:
        holder.wait(timeout=30)
    lines = system.log_lines()
    assert lines[0] == b'* 01 Jan 00:00:00 VORN  NODE: 2 Holder line'
    assert len(lines) == 5
    # the lock is free again afterwards
    fd = os.open(netnode, os.O_RDWR)
    try:
        assert foreign_writer.try_lock(fd, foreign_writer.LOCK_BASE + 10)
    finally:
        os.close(fd)
