"""Several nodes at once: VADIZOD L runs over the same areas while stored
messages are fed in, foreign nodes append to the same shared base and write
the activity log, and one node holds the base exclusively for a few seconds.
Every record and every log line is whole and none is lost.

A control run shows that the check can fail: two foreign writers that skip
the header lock and the re-read of the record count and the memo file's next
free block, appending at once, lose or damage records, and the same check
says so.

Run as a program, this file is one of those foreign nodes:
  test_concurrency.py append NODE DBF COUNT DELAY [unlocked]
  test_concurrency.py log NODE NETNODE LOG COUNT DELAY
  test_concurrency.py hold DBF SECONDS
"""

import collections
import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import foreign_writer as fw  # noqa: E402

NODE_LOG_LINE = re.compile(
    rb'^(.) \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d:\d\d:\d\d VORN  NODE: \d+(.*)$',
    re.S)

INSTANCES = 3          # VADIZOD runs at once
AREAS = 3
FIRST_MESSAGES = 400   # stored messages per area before the runs start
FED_MESSAGES = 150     # stored messages per area fed in while they run
WRITERS = 2            # foreign nodes appending to area 1's base
WRITER_RECORDS = 300
LOG_WRITERS = 2
LOG_LINES = 60
HOLD_SECONDS = 3.0


# ------------------------------------------------------------- foreign nodes

def node_header(node, n):
    text = b'Node %d record %06d' % (node, n)
    return text + b'\0' * (190 - len(text))


def node_body(node, n):
    return (b'Node %d body %06d\r\n' % (node, n)) * (1 + n % 50)


class UnlockedBase(fw.SharedBase):
    """A writer that skips the header lock and keeps the record count and
    the memo file's next free block from its open: the fault the lock and the
    re-read are there to prevent."""

    def __init__(self, dbf_path):
        super().__init__(dbf_path)
        self.count = struct.unpack('<I', os.pread(self.fd, 4, 4))[0]
        self.next_free = struct.unpack('<I', os.pread(self.memo_fd, 4, 0))[0]

    def append(self, header, body):
        memo = body + b'\x1a\x1a'
        memo += b'\0' * (-len(memo) % 512)
        time.sleep(0.001)  # the time another node needs to come between
        os.pwrite(self.memo_fd, memo, self.next_free * 512)
        pointer = b'%10d' % self.next_free
        self.next_free += len(memo) // 512
        os.pwrite(self.memo_fd, struct.pack('<I', self.next_free), 0)
        os.pwrite(self.fd, b' ' + header + pointer + b'\x1a',
                  self.header_len + self.count * self.record_len)
        self.count += 1
        os.pwrite(self.fd, struct.pack('<I', self.count), 4)


def append_main(node, dbf_path, count, delay, unlocked):
    base = (UnlockedBase if unlocked else fw.SharedBase)(dbf_path)
    print('open', flush=True)
    try:
        for n in range(count):
            base.append(node_header(node, n), node_body(node, n))
            time.sleep(delay)
    finally:
        base.close()


def log_main(node, netnode, log_path, count, delay):
    """Appends lines to the activity log as every program of the system
    does: NETNODE open shared, record 10 locked, the line written at the end
    of the file, the lock let go."""
    fd = os.open(netnode, os.O_RDWR)
    fw.lock(fd, fw.SHARE_BYTE, write=False)
    print('open', flush=True)
    try:
        for n in range(count):
            fw.lock(fd, fw.LOCK_BASE + 10)
            stamp = time.strftime('%d %b %H:%M:%S').encode()
            line = b'* %s VORN  NODE: %d Foreign log line %d\r\n' % (stamp, node, n)
            log = os.open(log_path, os.O_RDWR)
            end = os.fstat(log).st_size
            time.sleep(0.001)
            os.pwrite(log, line, end)
            os.close(log)
            fw.unlock(fd, fw.LOCK_BASE + 10)
            time.sleep(delay)
    finally:
        os.close(fd)


def hold_main(dbf_path, seconds):
    """Holds the table as an exclusive open does: the share byte and the
    header and every record byte write-locked."""
    fd = os.open(dbf_path, os.O_RDWR)
    fw.lock(fd, fw.SHARE_BYTE)
    fw.lock(fd, fw.LOCK_BASE, 1 + 1000000000)
    print('locked', flush=True)
    time.sleep(seconds)
    os.close(fd)


if __name__ == '__main__':
    mode = sys.argv[1]
    if mode == 'append':
        append_main(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5]),
                    len(sys.argv) > 6 and sys.argv[6] == 'unlocked')
    elif mode == 'log':
        log_main(int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]), float(sys.argv[6]))
    elif mode == 'hold':
        hold_main(sys.argv[2], float(sys.argv[3]))
    sys.exit(0)


# ------------------------------------------------------------------- checks

import sysbuild  # noqa: E402
from sysbuild import check_table_files, expected_load, command, program, read_table, read_table_dbf  # noqa: E402


def start_node(*args):
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__)] + [str(a) for a in args],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    return proc


def base_problems(dbf_path, expected):
    """What is wrong with a base that should hold the records `expected`
    (a list of (header, body)), in any order: unreadable, records missing,
    damaged (not one of the expected) or doubled. Empty when all is well."""
    try:
        counted = [(r['HEADER'], r['BODY']) for r in read_table_dbf(dbf_path)]
        seen = [(r['HEADER'], r['BODY']) for r in read_table(dbf_path)]
        check_table_files(dbf_path)
    except Exception as e:  # the tables do not read whole
        return ['unreadable: %r' % e]
    problems = []
    if sorted(seen) != sorted(counted):
        problems.append('readers disagree: %d and %d records' % (len(seen), len(counted)))
    got = collections.Counter(counted)
    want = collections.Counter(expected)
    missing = want - got
    extra = got - want
    if missing:
        problems.append('%d records lost' % sum(missing.values()))
    if extra:
        problems.append('%d records damaged or doubled' % sum(extra.values()))
    return problems


def log_problems(data, expected_texts):
    """Every line whole (the line layout, ended by CRLF) and every expected
    text (the part after the node number) there exactly once."""
    problems = []
    if data and not data.endswith(b'\r\n'):
        problems.append('log does not end with CRLF')
    texts = collections.Counter()
    for line in data.split(b'\r\n')[:-1]:
        m = NODE_LOG_LINE.match(line)
        if not m:
            problems.append('damaged line %r' % line[:80])
            continue
        texts[m.group(1) + m.group(3)] += 1
    want = collections.Counter(expected_texts)
    if want - texts:
        problems.append('lines lost: %r' % list((want - texts).elements())[:5])
    return problems, texts


def our_message(area, n):
    return sysbuild.stored_message(subject='Area %d msg %d' % (area, n),
                                   body=b'Area %d message %d\r' % (area, n) * (1 + n % 40))


def feed(sy, area, n):
    """A stored message arriving: written under another name, then renamed,
    as a mail tosser hands over a finished file."""
    tmp = os.path.join(sy.area_dir(area), 'incoming.tmp')
    with open(tmp, 'wb') as f:
        f.write(our_message(area, n))
    os.rename(tmp, os.path.join(sy.area_dir(area), '%d.MSG' % n))


def test_nodes_at_once_lose_nothing(make_system):
    sy = make_system(areas=[dict(name='AREA%d' % a) for a in range(1, AREAS + 1)])
    for a in range(1, AREAS + 1):
        for n in range(1, FIRST_MESSAGES + 1):
            sy.write_msg(a, n, our_message(a, n))
    base1 = sy.base_path(1)
    netnode = os.path.join(sy.root, 'NETNODE.dbf')

    holder = start_node('hold', base1, HOLD_SECONDS)
    assert holder.stdout.readline() == b'locked\n'
    ours = [subprocess.Popen(command(), cwd=sy.root, env=sy.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            for _ in range(INSTANCES)]
    # The foreign appenders wait for the holder as our opens do.
    writers = [start_node('append', node, base1, WRITER_RECORDS, 0.002)
               for node in range(2, 2 + WRITERS)]
    loggers = [start_node('log', node, netnode, sy.log_path, LOG_LINES, 0.01)
               for node in range(10, 10 + LOG_WRITERS)]
    fed = FIRST_MESSAGES
    try:
        while fed < FIRST_MESSAGES + FED_MESSAGES:
            fed += 1
            for a in range(1, AREAS + 1):
                feed(sy, a, fed)
            time.sleep(0.03)
        results = [p.communicate(timeout=120) for p in ours]
    finally:
        for p in writers + loggers + [holder]:
            p.wait(timeout=120)
    for p, (out, err) in zip(ours, results):
        assert p.returncode == 0, err
    assert all(p.returncode == 0 for p in writers + loggers + [holder])
    # The first run to reach area 1 waited for the holder, then went on.
    waits = [out for out, _ in results if b'Hold on a sec!' in out]
    assert len(waits) >= 1

    # Straight after: each stored message in its base or still a file.
    def loaded(a):
        return set(r for r in ((r['HEADER'], r['BODY']) for r in read_table_dbf(sy.base_path(a))))
    for a in range(1, AREAS + 1):
        have = loaded(a)
        files = set(sy.msg_files(a))
        for n in range(1, fed + 1):
            assert (expected_load(our_message(a, n)) in have) != ('%d.MSG' % n in files), (a, n)

    left = sum(len(sy.msg_files(a)) for a in range(1, AREAS + 1))
    print('concurrency: %d runs, %d foreign writers, %d log writers, %d stored messages '
          '(%d left for the last run), %d foreign records, %d wait messages'
          % (INSTANCES, WRITERS, LOG_WRITERS, AREAS * fed, left, WRITERS * WRITER_RECORDS,
             len(waits)))

    # A last run loads what came after the others had passed.
    r = sy.run()
    assert r.returncode == 0, r.stderr
    foreign = [(node_header(node, n), node_body(node, n))
               for node in range(2, 2 + WRITERS) for n in range(WRITER_RECORDS)]
    for a in range(1, AREAS + 1):
        mine = [expected_load(our_message(a, n)) for n in range(1, fed + 1)]
        assert base_problems(sy.base_path(a), mine + (foreign if a == 1 else [])) == []
        assert sy.msg_files(a) == []
        # Our messages of an area went in by number.
        got = [(h, b) for h, b in ((r['HEADER'], r['BODY']) for r in read_table_dbf(sy.base_path(a)))
               if not h.startswith(b'Node ')]
        assert got == mine

    expected_texts = [b'* Foreign log line %d' % n for _ in range(LOG_WRITERS) for n in range(LOG_LINES)]
    problems, texts = log_problems(sy.log_bytes(), expected_texts)
    assert problems == []
    runs = INSTANCES + 1
    for start in (b'* MSGLOAD Started loading at ', b'* MSGLOAD Finished loading at ',
                  b'* MSGLOAD Elapsed Time = '):
        assert sum(c for t, c in texts.items() if t.startswith(start)) == runs
    assert sum(c for t, c in texts.items() if b'# Min to OPEN ' in t) >= 1


def test_control_without_header_lock_loses_records(make_system):
    """Two writers appending at once without the header lock and the re-read
    lose or damage records, and the check above says so."""
    sy = make_system(areas=[dict(name='AREA1')])
    base1 = sy.base_path(1)
    writers = [start_node('append', node, base1, WRITER_RECORDS // 2, 0.0, 'unlocked')
               for node in (2, 3)]
    for p in writers:
        assert p.wait(timeout=60) == 0
    foreign = [(node_header(node, n), node_body(node, n))
               for node in (2, 3) for n in range(WRITER_RECORDS // 2)]
    problems = base_problems(base1, foreign)
    print('control run:', problems)
    assert problems != []

    # The same two writers with the lock protocol: nothing lost.
    sy2 = make_system(areas=[dict(name='AREA1')])
    writers = [start_node('append', node, sy2.base_path(1), WRITER_RECORDS // 2, 0.0)
               for node in (2, 3)]
    for p in writers:
        assert p.wait(timeout=60) == 0
    assert base_problems(sy2.base_path(1), foreign) == []


def test_opens_while_another_node_appends(make_system):
    """Our opens of a shared base while another node appends a record every
    millisecond (a writer that never lets the header lock stand free only
    starves every node that tries for it in steps):
    a hundred areas share one directory, so every run opens the base a
    hundred times, and no open may take the growing table for a damaged one."""
    areas = 100
    sy = make_system(areas=[dict(name='AREA%d' % a, dir='AREA1') for a in range(1, areas + 1)])
    writer = subprocess.Popen([sys.executable, fw.__file__, 'stream', sy.base_path(1), '0.001'],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert writer.stdout.readline() == b'ready\n'
        for _ in range(10):
            r = sy.run()
            assert r.returncode == 0, r.stderr
    finally:
        writer.stdin.close()
        theirs = int(writer.stdout.readline())
        assert writer.wait(timeout=60) == 0
    foreign = [(fw.foreign_header(n), fw.foreign_body(n)) for n in range(theirs)]
    assert base_problems(sy.base_path(1), foreign) == []
