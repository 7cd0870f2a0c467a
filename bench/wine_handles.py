"""Handle opens and closes of the Windows build's L pass under wine, per
stored message, from the wine server's own trace.

The server traces every request of every program of its prefix when the first
program to start it has WINEDEBUG=+server; so the prefix's server must not be
running yet (tests/wine/run PREFIX --stop), and this script stops nothing of
its own. One L pass over --messages stored messages in one area is traced;
only the program's own thread is counted (the one that opens the area's
base), from that first open on. Each open (create_file, open_file_object) is
counted under the name it opens and each close under the name its handle was
opened for: the stored messages (*.MSG), the load's group record (VZLOAD.*)
and the rest (the base's own files and what the pass opens once per area).
The trace slows the pass, so its groups (1,000 messages or half a second)
are smaller than without it: the group record's share is an upper bound.

Usage (the build's prefix, set up and with its server stopped):
  tests/wine/run build-windows/wine-prefix --stop
  VADIZOD=build-windows/vadizod.exe tests/wine/run build-windows/wine-prefix \\
      --host /usr/bin/python3 bench/wine_handles.py [--messages 200]
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))

import sysbuild  # noqa: E402

OPEN = re.compile(r'(?:create_file|open_file_object)\(.*?(?:name|filename)=L"([^"]*)"')
OPENED = re.compile(r'(?:create_file|open_file_object)\(\) = 0 \{ handle=(\w+)')
CLOSE = re.compile(r'close_handle\( handle=(\w+)')


def kind(name):
    upper = name.upper()
    if upper.endswith('.MSG'):
        return 'stored messages'
    if 'VZLOAD.' in upper:
        return 'group record'
    return 'the rest'


def traced_pass(messages):
    root = tempfile.mkdtemp(prefix='vz_handles_')
    sy = sysbuild.make_system(root, areas=[dict(name='AREA1')])
    for i in range(1, messages + 1):
        sy.write_msg(1, i, sysbuild.stored_message(subject='M %d' % i, body=b'Body %d\r' % i))
    env = dict(sy.env, WINEDEBUG='+server')
    r = subprocess.run(sysbuild.command('L'), cwd=sy.root, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1800)
    if r.returncode != 0:
        sys.exit('the L pass failed: %s' % r.stderr[-2000:].decode('latin-1'))
    if sy.msg_files(1) or len(sy.read_base(1)) != messages:
        sys.exit('the L pass did not load every stored message')
    return r.stderr.decode('latin-1')


def count(log):
    first = re.search(r'^([0-9a-f]+): create_file\(.*MESSAGES\.', log, re.M)
    if first is None:
        sys.exit('no server trace: stop the prefix\'s wine server first '
                 '(tests/wine/run PREFIX --stop)')
    me = first.group(1) + ': '
    lines = [line[len(me):] for line in log.split('\n') if line.startswith(me)]
    start = next(i for i, line in enumerate(lines) if 'MESSAGES.' in line and OPEN.match(line))
    held, counts, pending = {}, collections.Counter(), None
    for line in lines[start:]:
        m = OPEN.match(line)
        if m:
            pending = kind(m.group(1))
            counts[pending, 'opens'] += 1
            continue
        m = OPENED.match(line)
        if m and pending:
            held[m.group(1)] = pending
            pending = None
            continue
        m = CLOSE.match(line)
        if m:
            counts[held.pop(m.group(1), 'the rest'), 'closes'] += 1
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--messages', type=int, default=200)
    args = parser.parse_args()
    if not sysbuild.windows():
        sys.exit('set VADIZOD to the Windows build (vadizod.exe)')
    counts = count(traced_pass(args.messages))
    n = args.messages
    total = 0
    print('%-16s %7s %7s %12s' % ('handles of', 'opens', 'closes', 'per message'))
    for k in ('stored messages', 'group record', 'the rest'):
        both = counts[k, 'opens'] + counts[k, 'closes']
        total += both
        print('%-16s %7d %7d %12.2f' % (k, counts[k, 'opens'], counts[k, 'closes'], both / n))
    print('%-16s %7s %7s %12.2f' % ('all files', '', '', total / n))


if __name__ == '__main__':
    main()
