"""The R pass killed (SIGKILL) at many moments of a trim: after the next pass
has settled the area, it holds either the old base with the old last-read
files or the new base with the new ones, never a lost or half-renamed base,
and no temporary file; a further R pass then completes the trim."""

import os
import random
import shutil
import signal
import subprocess
import time

import pytest

import sysbuild

from sysbuild import System, find_ci, make_system, command, program, read_table
from fast_base import numbered_records, write_base

# The trim's files, and those of the earlier layout's trim.
TEMPORARIES = ('VZTRIM.DBF', 'VZTRIM.DBT', 'VZTRIM.QDX', 'VZTRIM.LRD',
               'TEMP.DBF', 'TEMP.DBT', 'LASTREAD.QDN', 'LASTREAD.NEW')
RECORDS = 5000
MAXIMUM = 1000
ITERATIONS = 30


def area_state(sy):
    d = sy.area_dir(1)
    recs = read_table(sy.base_path(1))
    kept = [(r['HEADER'], r['BODY']) for r in recs if not r['_deleted']]
    marked = [(r['HEADER'], r['BODY']) for r in recs if r['_deleted']]
    qdx = open(find_ci(d, 'lastread.qdx'), 'rb').read()
    area = open(find_ci(d, 'lastread'), 'rb').read()
    return kept, marked, qdx, area


def build(root):
    sy = make_system(root, areas=[dict(name='AREA1', max=MAXIMUM, base=False)])
    d = sy.area_dir(1)
    write_base(d, numbered_records(RECORDS, body_size=300))
    with open(os.path.join(d, 'lastread.qdx'), 'wb') as f:
        f.write(b''.join(b'Reader%s Name %4d\r\n' % (bytes([65 + i % 26, 65 + i // 26 % 26]), 1 + i * 7 % RECORDS)
                         for i in range(600)))
    with open(os.path.join(d, 'lastread'), 'wb') as f:
        f.write(b'\x88\x13\xa0\x0f')  # 5000 records, pointer 4000
    return sy


def test_killed_trim_is_old_or_new(tmp_path):
    pristine = build(tmp_path / 'pristine')
    old = area_state(pristine)

    reference = tmp_path / 'reference'
    shutil.copytree(pristine.root, reference)
    ref = System(str(reference), pristine.areas, None)
    assert ref.run('R').returncode == 0
    new = area_state(ref)
    assert new[0] == [old[0][0]] + old[0][RECORDS - MAXIMUM:] and new[1] == []
    assert new[2] != old[2] and new[3] != old[3]

    # How long an uninterrupted trim takes, to spread the kills over it.
    trial = tmp_path / 'trial'
    shutil.copytree(pristine.root, trial)
    trial_system = System(str(trial), pristine.areas, None)
    start = time.monotonic()
    r = sysbuild.run_keeping_status(['R'], cwd=trial, env=trial_system.env,
                                   stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    assert r.returncode == 0, r.returncode
    span = time.monotonic() - start

    rng = random.Random(1234)
    outcomes = {'old': 0, 'new': 0}
    for n in range(ITERATIONS):
        root = tmp_path / ('run%d' % n)
        shutil.copytree(pristine.root, root)
        sy = System(str(root), pristine.areas, None)
        proc = subprocess.Popen(command('R'), cwd=root, env=sy.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        delay = rng.uniform(0, span * 1.2)
        time.sleep(delay)
        proc.send_signal(signal.SIGKILL)
        proc.wait()

        r = sy.run('D')  # takes the area up, settling what the kill left
        assert r.returncode == 0, r.stderr
        d = sy.area_dir(1)
        assert [t for t in TEMPORARIES if find_ci(d, t)] == [], n
        kept, marked, qdx, area = area_state(sy)
        if (kept, marked, qdx, area) == new:
            outcomes['new'] += 1
        else:
            # The old base exactly as it was, nothing marked, the old pointers.
            assert (kept, marked, qdx, area) == old, n
            outcomes['old'] += 1

        r = sy.run('R')
        assert r.returncode == 0, r.stderr
        assert area_state(sy) == new, n
        assert [t for t in TEMPORARIES if find_ci(d, t)] == [], n
        shutil.rmtree(root)
    print('kill outcomes', outcomes)


@sysbuild.linux_only('traces the Linux build\'s system calls with strace')
def test_no_call_between_the_commits_two_renames(tmp_path):
    """A kill between the rename of VZTRIM.DBF over MESSAGES.DBF and that of
    VZTRIM.DBT over MESSAGES.DBT leaves the new table with the old memo file:
    the two renames are consecutive system calls, their names looked up
    before the first."""
    if shutil.which('strace') is None:
        pytest.skip('strace is not installed')
    sy = make_system(tmp_path / 'sys', areas=[dict(name='AREA1', max=3, base=False)])
    write_base(sy.area_dir(1), numbered_records(10))
    trace = tmp_path / 'trace'
    r = subprocess.run(['strace', '-qq', '-o', str(trace), program(), 'R'], cwd=sy.root, env=sy.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    assert r.returncode == 0, r.stderr
    calls = trace.read_text().splitlines()
    first = [n for n, c in enumerate(calls) if c.startswith('rename') and '/VZTRIM.DBF"' in c]
    assert len(first) == 1, calls
    assert calls[first[0]].endswith('/MESSAGES.DBF") = 0')
    following = calls[first[0] + 1]
    assert following.startswith('rename') and '/VZTRIM.DBT"' in following, following
    assert following.endswith('/MESSAGES.DBT") = 0')
