"""Nothing lost: the program killed (SIGKILL) at random moments of an L pass,
an R pass and a "DLR" run, then run again to completion.

The loss rule: every stored message is in its area's base or still a file
(unchanged), at most one record per kill is a duplicate (a group's record
names its stored messages and their records, so that the next run keeps
the records and erases the leftovers: normally none), the
tables read whole through dbfread and python3-dbf, the activity log is whole
lines. A trim is either not done or done, in every area on its own.

The moments are drawn from a seeded generator over the span of an
uninterrupted run; the seed is printed (VADIZOD_KILL_SEED sets it) and
VADIZOD_KILL_ITERATIONS sets the number of kills per mode (default 20).
"""

import collections
import os
import random
import shutil
import signal
import struct
import subprocess
import time

import pytest

import load_record
import sysbuild
from sysbuild import (LOG_LINE, System, check_table_files, expected_load, find_ci, make_system,
                      command, program, read_table, read_table_dbf, stored_message)
from fast_base import numbered_records, write_base

ITERATIONS = int(os.environ.get('VADIZOD_KILL_ITERATIONS', '20'))
SEED = int(os.environ.get('VADIZOD_KILL_SEED', '20261220'))

AREAS = 2
MESSAGES_PER_AREA = 1000     # L and DLR: stored messages per area
OLD_RECORDS = 3              # L: records each base holds before the run
TRIM_RECORDS = 3000         # R and DLR: records per base before the trim
TRIM_MAXIMUM = 600
# The trim's files, and those of the earlier layout's trim.
TEMPORARIES = ('VZTRIM.DBF', 'VZTRIM.DBT', 'VZTRIM.QDX', 'VZTRIM.LRD',
               'TEMP.DBF', 'TEMP.DBT', 'LASTREAD.QDN', 'LASTREAD.NEW')


def our_message(area, n):
    """Stored message n of an area: distinct header and body, bodies of one
    to several memo blocks and a few of over 64 KB, some with soft line ends
    and SEEN-BY lines."""
    body = b'Area %d message %d line\r' % (area, n) * (1 + n % 60)
    if n % 7 == 0:
        body += b'soft\x8d\nend\r'
    if n % 150 == 0:
        body = body * (70000 // len(body) + 1)  # longer than 65,530 bytes: loaded whole
    if n % 5 == 0:
        body += b'SEEN-BY: 250/1 2 3\r'
    return stored_message(subject='Area %d msg %d' % (area, n), body=body)


def old_record(area, n):
    return (b'Old record %d of area %d' % (n, area)).ljust(190), b'Old body %d\r\n' % n


def build_load(root):
    sy = make_system(root, areas=[dict(name='AREA%d' % a) for a in range(1, AREAS + 1)])
    for a in range(1, AREAS + 1):
        sysbuild.make_base(sy.area_dir(a), [old_record(a, n) for n in range(OLD_RECORDS)])
        for n in range(1, MESSAGES_PER_AREA + 1):
            sy.write_msg(a, n, our_message(a, n))
    return sy


def build_trim(root, with_messages):
    sy = make_system(root, areas=[dict(name='AREA%d' % a, max=TRIM_MAXIMUM, base=False)
                                  for a in range(1, AREAS + 1)])
    for a in range(1, AREAS + 1):
        d = sy.area_dir(a)
        write_base(d, numbered_records(TRIM_RECORDS, body_size=150 + 100 * a))
        with open(os.path.join(d, 'lastread.qdx'), 'wb') as f:
            f.write(b''.join(b'Reader%02d Name %4d\r\n' % (i, 1 + i * 37 % TRIM_RECORDS)
                             for i in range(80)))
        with open(os.path.join(d, 'lastread'), 'wb') as f:
            f.write(struct.pack('<hh', TRIM_RECORDS, TRIM_RECORDS * 3 // 4))
        if with_messages:
            for n in range(1, MESSAGES_PER_AREA + 1):
                sy.write_msg(a, n, our_message(a, n))
    return sy


def copy_system(pristine, root):
    shutil.copytree(pristine.root, root)
    return System(str(root), pristine.areas, os.path.join(str(root), 'ACTIVITY.LOG'))


def run_ok(sy, word):
    r = sy.run(word, timeout=120)
    assert r.returncode == 0, (word, r.returncode, r.stderr)
    return r


def check_log_whole(sy):
    data = sy.log_bytes()
    assert data == b'' or data.endswith(b'\r\n'), data[-80:]
    for line in data.split(b'\r\n')[:-1]:
        assert LOG_LINE.match(line), line


def base_records(sy, a, figures=None):
    """(header, body, deleted) of every record up to the record count, in
    file order, read by python3-dbf. dbfread, which reads to the closing 1Ah
    whatever the count says, must read the same records, and at most one
    more: a kill between writing a record and its count leaves it whole
    past the count, to be written over by the next append."""
    path = sy.base_path(a)
    counted = [(r['HEADER'], r['BODY'], r['_deleted']) for r in read_table_dbf(path)]
    seen = [(r['HEADER'], r['BODY'], r['_deleted']) for r in read_table(path)]
    extra = collections.Counter(seen)
    extra.subtract(collections.Counter(counted))
    assert min(extra.values(), default=0) == 0, 'dbfread misses records'
    assert sum(extra.values()) <= 1, 'more than one record past the count'
    if figures is not None:
        figures['past_count'] += sum(extra.values())
    return counted


def area_state(sy, a):
    d = sy.area_dir(a)
    records = base_records(sy, a)
    recs = [(h, b) for h, b, deleted in records if not deleted]
    marked = [(h, b) for h, b, deleted in records if deleted]
    return (recs, marked, open(find_ci(d, 'lastread.qdx'), 'rb').read(),
            open(find_ci(d, 'lastread'), 'rb').read())


def kill_at(sy, word, delay):
    proc = subprocess.Popen(command(word), cwd=sy.root, env=sy.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(delay)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    return proc.returncode == -signal.SIGKILL  # False: it had ended before the kill


def span_of(pristine, root, word):
    """Seconds an uninterrupted run takes, start-up included."""
    sy = copy_system(pristine, root)
    start = time.monotonic()
    r = sysbuild.run_keeping_status([word], cwd=sy.root, env=sy.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    assert r.returncode == 0, (word, r.returncode)
    return time.monotonic() - start, sy


def report(mode, figures):
    print('kill %s: seed %d, %s' % (mode, SEED, ', '.join('%s %s' % kv for kv in figures.items())))


def test_leftover_of_a_kill_is_not_loaded_twice(make_system):
    """The state a kill leaves between a group's commit and its files'
    erase: the group's record, committed, names messages 1 and 2; message 2
    is still there and is erased, not loaded again; the messages after it
    are loaded. Without the record, the same message is loaded (a re-sent
    message equal to the last record)."""
    for committed_record in (True, False):
        sy = make_system(areas=[dict(name='AREA1')])
        for n in (1, 2):
            sy.write_msg(1, n, our_message(1, n))
        run_ok(sy, 'L')
        for n in (2, 3, 4):
            sy.write_msg(1, n, our_message(1, n))
        if committed_record:
            load_record.write(sy.area_dir(1), 0, [('%d.MSG' % n, our_message(1, n)) for n in (1, 2)],
                              committed=True)
        run_ok(sy, 'L')
        loaded = (1, 2, 3, 4) if committed_record else (1, 2, 2, 3, 4)
        assert [(r['HEADER'], r['BODY']) for r in read_table_dbf(sy.base_path(1))] == \
            [expected_load(our_message(1, n)) for n in loaded]
        assert sy.msg_files(1) == []
        assert not find_ci(sy.area_dir(1), load_record.NAME)


def test_killed_load_loses_nothing(tmp_path):
    pristine = build_load(tmp_path / 'pristine')
    expected = {a: [expected_load(our_message(a, n)) for n in range(1, MESSAGES_PER_AREA + 1)]
                for a in range(1, AREAS + 1)}
    old = {a: [old_record(a, n) for n in range(OLD_RECORDS)] for a in range(1, AREAS + 1)}
    span, _ = span_of(pristine, tmp_path / 'trial', 'L')
    rng = random.Random(SEED)
    figures = collections.Counter(iterations=0, kills=0, lost=0, duplicates=0, past_count=0)
    for it in range(ITERATIONS):
        sy = copy_system(pristine, tmp_path / ('run%d' % it))
        delay = rng.uniform(0, span * 0.9)
        figures['iterations'] += 1
        figures['kills'] += kill_at(sy, 'L', delay)

        # Straight after the kill: each message loaded at most once and
        # then erased, or still its own file, byte for byte.
        for a in range(1, AREAS + 1):
            recs = [(h, b) for h, b, deleted in base_records(sy, a, figures)]
            assert recs[:OLD_RECORDS] == old[a], (it, delay)
            loaded = collections.Counter(recs[OLD_RECORDS:])
            assert set(loaded) <= set(expected[a]), (it, delay)
            assert max(loaded.values(), default=0) <= 2, (it, delay)
            files = set(sy.msg_files(a))
            for n in range(1, MESSAGES_PER_AREA + 1):
                name = '%d.MSG' % n
                if name in files:
                    data = open(os.path.join(sy.area_dir(a), name), 'rb').read()
                    assert data == our_message(a, n), (it, delay, a, n)
                elif not loaded[expected[a][n - 1]]:
                    figures['lost'] += 1
        check_log_whole(sy)

        run_ok(sy, 'L')
        for a in range(1, AREAS + 1):
            recs = [(h, b) for h, b, deleted in base_records(sy, a)]
            assert not any(deleted for _, _, deleted in base_records(sy, a))
            assert recs[:OLD_RECORDS] == old[a], (it, delay)
            assert sy.msg_files(a) == [], (it, delay)
            loaded = collections.Counter(recs[OLD_RECORDS:])
            figures['lost'] += sum(1 for m in expected[a] if not loaded[m])
            figures['duplicates'] += sum(c - 1 for c in loaded.values())
            # Loaded in number order, a duplicate at most beside its original.
            assert list(dict.fromkeys(recs[OLD_RECORDS:])) == expected[a], (it, delay)
            check_table_files(sy.base_path(a))
        check_log_whole(sy)
        shutil.rmtree(sy.root)
    figures['span_ms'] = int(span * 1000)
    report('L', figures)
    assert figures['lost'] == 0
    assert figures['duplicates'] <= figures['kills']


@pytest.mark.parametrize('word', ['R', 'DLR'])
def test_killed_trim_is_undone_or_done(tmp_path, word):
    with_messages = word == 'DLR'
    pristine = build_trim(tmp_path / 'pristine', with_messages)
    old = {a: area_state(pristine, a) for a in range(1, AREAS + 1)}
    span, reference = span_of(pristine, tmp_path / 'reference', word)
    new = {a: area_state(reference, a) for a in range(1, AREAS + 1)}
    for a in range(1, AREAS + 1):
        kept = old[a][0]
        assert new[a][0] == [kept[0]] + kept[TRIM_RECORDS - TRIM_MAXIMUM:]
        assert new[a][1] == [] and new[a][2:] != old[a][2:]

    rng = random.Random(SEED + len(word))
    figures = collections.Counter(iterations=0, kills=0, lost=0, duplicates=0, old=0, new=0)
    for it in range(ITERATIONS):
        sy = copy_system(pristine, tmp_path / ('run%d' % it))
        delay = rng.uniform(0, span * 0.9)
        figures['iterations'] += 1
        figures['kills'] += kill_at(sy, word, delay)
        if with_messages:
            # The D pass erases; what is left is whole.
            for a in range(1, AREAS + 1):
                for name in sy.msg_files(a):
                    n = int(name.split('.')[0])
                    try:
                        data = open(os.path.join(sy.area_dir(a), name), 'rb').read()
                    except FileNotFoundError:
                        # Under wine the killed program's last erase may still land after
                        # the kill has returned: a file erased is not one left.
                        continue
                    assert data == our_message(a, n), (it, delay, name)
        # A run that takes the areas up settles them (a D pass: the stored
        # messages would go in the D pass of the next run anyway); each area
        # then holds the old base with the old pointers or the new with the new.
        run_ok(sy, 'D')
        for a in range(1, AREAS + 1):
            assert [t for t in TEMPORARIES if find_ci(sy.area_dir(a), t)] == []
            state = area_state(sy, a)
            if state == new[a]:
                figures['new'] += 1
                continue
            kept, marked = state[0], state[1]
            assert sorted(kept + marked) == sorted(old[a][0]), (it, delay, a)
            assert all(m in old[a][0][1:TRIM_RECORDS - TRIM_MAXIMUM] for m in marked)
            assert state[2:] == old[a][2:], (it, delay, a)
            figures['old'] += 1
        check_log_whole(sy)

        run_ok(sy, word)
        for a in range(1, AREAS + 1):
            state = area_state(sy, a)
            assert state == new[a], (it, delay, a)
            figures['lost'] += sum(1 for r in new[a][0] if r not in state[0])
            figures['duplicates'] += len(state[0]) - len(set(state[0]))
            assert [t for t in TEMPORARIES if find_ci(sy.area_dir(a), t)] == []
            assert sy.msg_files(a) == []
            check_table_files(sy.base_path(a))
        check_log_whole(sy)
        shutil.rmtree(sy.root)
    figures['span_ms'] = int(span * 1000)
    report(word, figures)
    assert figures['lost'] == 0 and figures['duplicates'] == 0


def test_killed_load_beside_a_foreign_node(tmp_path):
    """Kills while another node appends to the same base without pause: a
    record the kill left past the count is written over by the next append
    of either node, and in the end every record of both is there once."""
    import sys
    import foreign_writer as fw
    pristine = build_load(tmp_path / 'pristine')
    span, _ = span_of(pristine, tmp_path / 'trial', 'L')
    rng = random.Random(SEED + 1)
    figures = collections.Counter(iterations=0, kills=0, lost=0, duplicates=0)
    for it in range(max(1, ITERATIONS // 2)):
        sy = copy_system(pristine, tmp_path / ('run%d' % it))
        writer = subprocess.Popen([sys.executable, fw.__file__, 'stream', sy.base_path(1), '0.0002'],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            assert writer.stdout.readline() == b'ready\n'
            delay = rng.uniform(0, span * 1.5)
            figures['iterations'] += 1
            figures['kills'] += kill_at(sy, 'L', delay)
            run_ok(sy, 'L')
        finally:
            writer.stdin.close()
            theirs = int(writer.stdout.readline())
            assert writer.wait(timeout=60) == 0
        for a in range(1, AREAS + 1):
            recs = [(h, b) for h, b, _ in base_records(sy, a)]
            mine = [r for r in recs[OLD_RECORDS:] if not r[0].startswith(b'Foreign node')]
            foreign = [r for r in recs if r[0].startswith(b'Foreign node')]
            want = [expected_load(our_message(a, n)) for n in range(1, MESSAGES_PER_AREA + 1)]
            assert list(dict.fromkeys(mine)) == want, (it, delay)
            figures['duplicates'] += len(mine) - len(want)
            if a == 1:
                assert foreign == [(fw.foreign_header(n), fw.foreign_body(n)) for n in range(theirs)]
            check_table_files(sy.base_path(a))
        check_log_whole(sy)
        shutil.rmtree(sy.root)
    report('L beside a foreign node', figures)
    assert figures['duplicates'] <= figures['kills']


def test_killed_while_making_bases(tmp_path):
    """Kills while the L pass makes the missing bases of many areas from the
    template: the next run finds every area's base whole or makes it."""
    areas = 60
    pristine = make_system(tmp_path / 'pristine',
                           areas=[dict(name='AREA%d' % a, base=False) for a in range(1, areas + 1)])
    for a in (1, areas):
        pristine.write_msg(a, 1, our_message(a, 1))
    span, _ = span_of(pristine, tmp_path / 'trial', 'L')
    rng = random.Random(SEED + 2)
    figures = collections.Counter(iterations=0, kills=0, failed_reruns=0)
    failures = []
    for it in range(ITERATIONS):
        sy = copy_system(pristine, tmp_path / ('run%d' % it))
        delay = rng.uniform(0, span)
        figures['iterations'] += 1
        figures['kills'] += kill_at(sy, 'L', delay)
        r = sy.run('L', timeout=120)
        if r.returncode != 0:
            figures['failed_reruns'] += 1
            failures.append((delay, r.returncode, r.stderr[-300:]))
            continue
        for a in range(1, areas + 1):
            recs = [(h, b) for h, b, _ in base_records(sy, a)]
            assert recs == ([expected_load(our_message(a, 1))] if a in (1, areas) else []), (it, a)
            check_table_files(sy.base_path(a))
        # A structure table "new_stru.dbf" a kill left behind may stay: the next
        # making of a template erases it first.
        shutil.rmtree(sy.root)
    report('making bases', figures)
    assert failures == []
