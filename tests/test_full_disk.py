"""A full disk at each phase of L, R and --repair: a file-size limit that the
writes run into (EFBIG, as a quota or a full disk answers), and a small
tmpfs that runs out of room (ENOSPC). Each run ends whole or with the error
report, never with status 0 after a write it could not make; the run after
room is made again loads every message once, trims, and leaves tables that
python3-dbf and dbfread read."""

import os
import resource
import shutil
import signal
import subprocess
import tempfile

import pytest

import sysbuild
from sysbuild import find_ci, stored_message

MESSAGES = 30
MAX = 10


def _system(root, new_bases=False):
    sy = sysbuild.make_system(root, areas=[dict(name='AREA1', max=MAX, base=not new_bases),
                                           dict(name='AREA2', max=MAX, base=not new_bases)])
    for area in (1, 2):
        if not new_bases:
            sysbuild.make_base(sy.area_dir(area), [(sysbuild.message_header(subject='Old %d' % i),
                                                    b'Old body %d\r' % i) for i in range(1, 6)])
        for n in range(1, MESSAGES + 1):
            sy.write_msg(area, n + 1, stored_message(subject='Mail %d-%d' % (area, n),
                                                     body=(b'Line of message %d.\r' % n) * (1 + n % 7)))
        with open(os.path.join(sy.area_dir(area), 'lastread.qdx'), 'wb') as f:
            f.write(b'John Smith   4\r\n\x1a')
    return sy


def _run_limited(sy, args, limit):
    """The program under a file-size limit: a write that would take a file
    past it fails with EFBIG (SIGXFSZ ignored), as a full disk's does."""
    def limit_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return subprocess.run(sysbuild.command(*args), cwd=sy.root, env=sy.env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          preexec_fn=limit_files, restore_signals=False, timeout=60)


def _subjects(sy, area):
    return [sysbuild.parse_header(r['HEADER'])['subject'] for r in sy.read_base(area)
            if not r['_deleted']]


def _check_after_fault(sy, r):
    """The faulty run ended whole or with the report; no message is lost or
    twice in a base; the tables read in both readers."""
    assert r.returncode in (0, 1), (r.returncode, r.stderr)
    if r.returncode == 1:
        assert r.stderr.startswith(b'\r\nError'), r.stderr
    # no scratch file of a write that failed: the structure table a new
    # base is made from, a table's writing names
    scratch = [n for d in [sy.root] + [sy.area_dir(a) for a in (1, 2)] for n in os.listdir(d)
               if n.upper().startswith('NEW_STRU') or '.$' in n]
    assert scratch == [], scratch
    for area in (1, 2):
        assert len(sysbuild.read_table_dbf(sy.base_path(area))) == len(sy.read_base(area))
        subjects = _subjects(sy, area)
        assert len(subjects) == len(set(subjects)), subjects
        files = sy.msg_files(area)
        for n in range(1, MESSAGES + 1):
            name = '%d.MSG' % (n + 1)
            subject = b'Mail %d-%d' % (area, n)
            # trimmed away is no loss: the base was beyond its maximum
            if name not in files and subject not in subjects and len(subjects) != MAX + 1:
                pytest.fail('%s of area %d lost: %r' % (name, area, subjects))


def _check_clean_run(sy, new_bases=False):
    r = sy.run('LR')
    assert r.returncode == 0, r.stderr
    for area in (1, 2):
        assert sy.msg_files(area) == []
        subjects = _subjects(sy, area)
        first = [b'Mail %d-1' % area] if new_bases else [b'Old 1']
        assert subjects == first + [b'Mail %d-%d' % (area, n)
                                    for n in range(MESSAGES - MAX + 1, MESSAGES + 1)], subjects
        assert sysbuild.read_table_dbf(sy.base_path(area))
        sysbuild.check_table_files(sy.base_path(area))
        leftovers = [n for n in os.listdir(sy.area_dir(area))
                     if n.upper().startswith(('VZ', 'TEMP')) or n.upper().endswith('.OLD')]
        assert leftovers == []
    assert os.listdir(sy.root).count('NEW_STRU.DBF') == 0


def _sizes(sy):
    return [os.path.getsize(find_ci(sy.area_dir(a), n)) for a in (1, 2)
            for n in ('MESSAGES.DBF', 'MESSAGES.DBT')]


@sysbuild.linux_only('a file-size limit of the host')
@pytest.mark.parametrize('word, new_bases', [('L', False), ('LR', False), ('R', False),
                                             ('LR', True)])
def test_writes_past_a_file_size_limit(tmp_path, vadizod, word, new_bases):
    """The limit set at each step of the bases' growth, from no room at all
    to room for everything: every phase of the pass (new bases made from the
    template among them) meets a write it cannot make."""
    probe = _system(tmp_path / 'probe')
    start = 0 if new_bases else max(_sizes(probe))
    assert probe.run('L').returncode == 0
    grown = max(_sizes(probe)) + 4096
    step = max(256, (grown - start) // 16)
    reports = 0
    for limit in range(start, grown + step, step):
        sy = _system(tmp_path / ('sys%d' % limit), new_bases)
        if word == 'R':
            assert sy.run('L').returncode == 0
        r = _run_limited(sy, [word], limit)
        reports += r.returncode == 1
        if not new_bases or all(sy.base_path(a) for a in (1, 2)):
            _check_after_fault(sy, r)
        else:
            assert r.returncode == 1 and r.stderr.startswith(b'\r\nError'), r.stderr
            assert [n for n in os.listdir(sy.root) if n.upper().startswith('NEW_STRU')] == []
        _check_clean_run(sy, new_bases)
    assert reports > 0


@sysbuild.linux_only('a file-size limit of the host')
def test_repair_past_a_file_size_limit(tmp_path, vadizod):
    """A repair whose copies or new base cannot be written: the damaged base
    stays as it was (or is repaired whole), never half of each."""
    for limit in (0, 600, 2048, 4096, 8192, 1 << 20):
        sy = _system(tmp_path / ('sys%d' % limit))
        dbf = sy.base_path(1)
        data = bytearray(open(dbf, 'rb').read())
        header = int.from_bytes(data[8:10], 'little')
        length = int.from_bytes(data[10:12], 'little')
        data[header + 2 * length] = ord('X')  # record 3's deletion flag
        open(dbf, 'wb').write(bytes(data))
        before = open(dbf, 'rb').read()
        r = _run_limited(sy, ['--repair', '1'], limit)
        assert r.returncode in (0, 1), (r.returncode, r.stdout, r.stderr)
        after = open(sy.base_path(1), 'rb').read()
        if r.returncode == 1:
            assert after == before, r.stdout
        _check_clean_run(sy)


def _mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    r = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=%d' % size, 'vadizod-test', path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return r.returncode == 0


@sysbuild.linux_only('a tmpfs of the host')
@pytest.mark.parametrize('word', ['L', 'LR'])
def test_a_full_file_system(word, vadizod):
    """A small tmpfs filled to within a few blocks of its end: the writes meet
    ENOSPC at different points as the room left shrinks."""
    if os.geteuid() != 0 or not shutil.which('mount'):
        pytest.skip('mounting a tmpfs needs root')
    mount = tempfile.mkdtemp(prefix='vadizod_full_')
    if not _mount_tmpfs(mount, 4 << 20):
        os.rmdir(mount)
        pytest.skip('this machine does not let a tmpfs be mounted')
    try:
        for room in (0, 4096, 16384, 65536):
            root = os.path.join(mount, 'sys')
            shutil.rmtree(root, ignore_errors=True)
            sy = _system(root)
            filler = os.path.join(mount, 'filler')
            with open(filler, 'wb', buffering=0) as f:
                try:
                    while True:
                        f.write(b'\0' * 4096)
                except OSError:
                    pass
            st = os.statvfs(mount)
            os.truncate(filler, max(0, os.path.getsize(filler) - room))
            assert os.statvfs(mount).f_bavail * st.f_frsize <= room + 8192
            r = sy.run(word)
            _check_after_fault(sy, r)
            os.remove(filler)
            _check_clean_run(sy)
    finally:
        subprocess.run(['umount', mount])
        os.rmdir(mount)
