"""The nodes' soak: NODES nodes appending to the areas' bases by the lock
protocol (each opening again when a trim moved its copy in while it waited),
a mailer dropping stored messages into the area directories, and `vadizod
LR` in a loop, SIGKILLed at a random moment in a third of the runs. After
each run every area with no commit record standing is read; at the end two
clean runs, and every area read again. It prints the runs, the kills, the
stored messages mailed and the node records appended, and how many were
lost (never seen in a base), doubled (twice in one base), garbled (a header
and body not of one message), left unloaded or left alone.

Usage: /usr/bin/python3 scripts/node_soak.py ROOT PROGRAM SECONDS
(ROOT a directory to make the system in, PROGRAM the built vadizod).
"""
import multiprocessing as mp
import os
import random
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))
import foreign_writer  # noqa: E402
import sysbuild  # noqa: E402
from sysbuild import stored_message  # noqa: E402

AREAS, NODES, MAX = 6, 4, 3000
root, prog, seconds = sys.argv[1], os.path.abspath(sys.argv[2]), float(sys.argv[3])

def node(k, dirs, stop, done):
    rnd = random.Random(k)
    n = 0
    while not stop.is_set():
        a = rnd.randrange(AREAS)
        path = os.path.join(dirs[a], 'MESSAGES.DBF')
        try:
            b = foreign_writer.SharedBase(path)
        except OSError:
            time.sleep(0.01); continue
        # As the lock protocol's nodes do: once the share lock is held, the
        # names must still name the files opened (a trim may have moved
        # its copy in while this node waited), or it opens again.
        try:
            same = (os.fstat(b.fd).st_ino == os.stat(path).st_ino and
                    os.fstat(b.memo_fd).st_ino == os.stat(path[:-1] + 'T').st_ino)
        except OSError:
            same = False
        if not same:
            b.close(); continue
        try:
            body = b'NODE %d %d\r\n' % (k, n) + b'x' * rnd.randrange(600)
            head = (b'N%d-%d' % (k, n)).ljust(190, b'\0')
            b.append(head, body)
            n += 1
            done.value = n
        finally:
            b.close()
        time.sleep(rnd.random() * 0.004)

def mailer(dirs, stop, counter):
    rnd = random.Random(99)
    n = 0
    while not stop.is_set():
        a = rnd.randrange(AREAS)
        n += 1
        data = stored_message(subject='M%d' % n, body=b'MAIL %d\r' % n + b'y' * rnd.randrange(900))
        tmp = os.path.join(dirs[a], 'mail.$$$')
        with open(tmp, 'wb') as f:
            f.write(data)
        os.rename(tmp, os.path.join(dirs[a], '%d.MSG' % n))
        counter.value = n
        time.sleep(rnd.random() * 0.002)

def snapshot(d):
    try:
        dbf = open(os.path.join(d, 'MESSAGES.DBF'), 'rb').read()
        dbt = open(os.path.join(d, 'MESSAGES.DBT'), 'rb').read()
    except OSError:
        return None
    count = struct.unpack('<I', dbf[4:8])[0]
    hl, rl = struct.unpack('<HH', dbf[8:12])
    out = []
    for i in range(min(count, (len(dbf) - hl) // rl)):
        r = dbf[hl + i * rl: hl + (i + 1) * rl]
        if r[:1] == b'*':
            continue
        ptr = int(r[191:201].strip() or b'0')
        end = dbt.find(b'\x1a\x1a', ptr * 512)
        body = dbt[ptr * 512:end] if ptr and end > 0 else b''
        out.append((r[1:191], body))
    return out

def classify(rec):
    head, body = rec
    if body.startswith(b'NODE '):
        k, n = body[5:].split(b'\r\n')[0].split()
        return 'N%s-%s' % (k.decode(), n.decode()), head.rstrip(b'\0') == b'N%s-%s' % (k, n)
    if body.startswith(b'MAIL '):
        n = body[5:].split(b'\r')[0]
        return 'M' + n.decode(), b'M' + n in head
    return None, False

def main():
    sy = sysbuild.make_system(root, areas=[dict(name='AREA%d' % i, max=MAX) for i in range(1, AREAS + 1)])
    dirs = [sy.area_dir(i) for i in range(1, AREAS + 1)]
    stop = mp.Event(); counter = mp.Value('l', 0)
    done = [mp.Value('l', 0) for _ in range(NODES)]
    procs = [mp.Process(target=node, args=(k, dirs, stop, done[k])) for k in range(NODES)]
    procs.append(mp.Process(target=mailer, args=(dirs, stop, counter)))
    for p in procs: p.start()
    seen, doubled, garbage, runs, kills, midway = set(), 0, 0, 0, 0, 0
    end = time.time() + seconds
    rnd = random.Random(7)
    errors = 0
    while time.time() < end:
        p = subprocess.Popen([prog, 'LR'], cwd=root, env=sy.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        runs += 1
        if rnd.random() < 1 / 3:
            time.sleep(rnd.random() * 0.4)
            if p.poll() is None:
                p.kill(); kills += 1
        err = p.communicate()[1]
        if p.returncode not in (0, -9):
            errors += 1
            print('run ended', p.returncode, err[-300:], flush=True)
        for d in dirs:
            # A change cut by the kill and not yet settled is read by nobody
            # the protocol trusts: its area is looked at after the next run.
            if any(n.upper().endswith('.REC') for n in os.listdir(d)):
                midway += 1
                continue
            s = snapshot(d)
            if s is None: continue
            ids = [classify(r) for r in s]
            names = [i for i, ok in ids if i]
            garbage += sum(1 for i, ok in ids if not i or not ok)
            doubled += len(names) - len(set(names))
            seen.update(names)
    stop.set()
    for p in procs: p.join()
    # The final runs, nothing killed: everything stored is loaded.
    for _ in range(2):
        subprocess.run([prog, 'LR'], cwd=root, env=sy.env, capture_output=True)
    left = sum(len([n for n in os.listdir(d) if n.upper().endswith('.MSG')]) for d in dirs)
    final_ids = []
    final_doubled = final_garbage = 0
    for d in dirs:
        s = snapshot(d)
        ids = [classify(r) for r in s]
        final_garbage += sum(1 for i, ok in ids if not i or not ok)
        final_doubled += len([i for i, ok in ids if i]) - len(set(i for i, ok in ids if i))
        names = [i for i, ok in ids if i]
        garbage += sum(1 for i, ok in ids if not i or not ok)
        doubled += len(names) - len(set(names))
        seen.update(names); final_ids += names
    mailed = counter.value
    lost = sum(1 for n in range(1, mailed + 1) if 'M%d' % n not in seen)
    node_records = len([s for s in seen if s.startswith('N')])
    appended = sum(v.value for v in done)
    node_lost = sum(1 for k in range(NODES) for n in range(done[k].value) if 'N%d-%d' % (k, n) not in seen)
    alone = [t for t in sy.log_texts() if b'left alone' in t]
    print('runs', runs, 'killed', kills, 'mailed', mailed, 'node records appended', appended, 'seen', node_records, 'node records lost', node_lost,
          'lost', lost, 'doubled', doubled, 'garbage', garbage, 'stored left', left,
          'final doubled', final_doubled, 'final garbage', final_garbage,
          'snapshots skipped mid-change', midway, 'run errors', errors,
          'left-alone lines', len(alone), 'last left-alone', alone[-3:],
          'records left', [n for d in dirs for n in os.listdir(d) if n.upper().startswith('VZ')],
          flush=True)

main()
