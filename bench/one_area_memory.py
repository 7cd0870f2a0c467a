"""One area of many stored messages: the L pass's wall time per message, its
peak resident memory (/usr/bin/time) and, with --listings, the full listings
of the area's directory it takes (strace, getdents64). With --first-night the
area has no base yet, and the pass makes it from the template.

Usage: /usr/bin/python3 bench/one_area_memory.py --vadizod BUILD/vadizod
           [--messages 100000 400000 1000000] [--workdir DIR] [--listings]
           [--first-night]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'tests'))
sys.path.insert(0, here)

import sysbuild  # noqa: E402
from load_bench import timed  # noqa: E402


def make_area(root, messages, base):
    sy = sysbuild.make_system(root, areas=[dict(name='AREA1', base=base)], loglevel=0)
    body = b'one area bench line\r' * 8 + b'--- bench\r * Origin: Bench (2:250/1)\r'
    for n in range(1, messages + 1):
        data = sysbuild.stored_message(subject='Bench %d' % n, body=body)
        sysbuild.write_msg(sy.area_dir(1), n, data)
    return sy


def listings(sy, vadizod, root):
    trace = os.path.join(root, '..', 'listings.%d' % os.getpid())
    subprocess.run(['strace', '-f', '--seccomp-bpf', '-e', 'trace=openat,getdents64', '-o', trace,
                    vadizod], cwd=root, env=sy.env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    area = os.path.normpath(sy.area_dir(1))
    open_dirs, count = {}, 0
    for line in open(trace):
        if 'openat(' in line and 'O_DIRECTORY' in line and '"' in line:
            open_dirs[line.rsplit('=', 1)[-1].strip()] = os.path.normpath(line.split('"')[1])
        elif 'getdents64(' in line and line.rstrip().endswith('= 0'):
            if open_dirs.get(line.split('getdents64(', 1)[1].split(',', 1)[0]) == area:
                count += 1
    os.remove(trace)
    return count


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--vadizod', default=os.path.join(here, '..', 'build', 'vadizod'))
    p.add_argument('--messages', type=int, nargs='+', default=[100000, 400000, 1000000])
    p.add_argument('--workdir', default=None)
    p.add_argument('--listings', action='store_true')
    p.add_argument('--first-night', action='store_true', help='no base yet: the pass makes it')
    args = p.parse_args()
    vadizod = os.path.abspath(args.vadizod)
    work = tempfile.mkdtemp(prefix='one_area.', dir=args.workdir)
    try:
        print('| messages | wall s | us / message | peak RSS MB | listings |')
        print('|---|---|---|---|---|')
        for messages in args.messages:
            root = os.path.join(work, 'sys')
            shutil.rmtree(root, ignore_errors=True)
            sy = make_area(root, messages, not args.first_night)
            count = '-'
            if args.listings:
                master = os.path.join(work, 'master')
                shutil.rmtree(master, ignore_errors=True)
                shutil.copytree(root, master)
                count = listings(sy, vadizod, root)
                shutil.rmtree(root)
                shutil.move(master, root)
            elapsed, peak = timed([vadizod], root, sy.env)
            left = len(sy.msg_files(1))
            if left:
                raise SystemExit('%d stored messages left' % left)
            print('| %d | %.2f | %.2f | %.1f | %s |' % (messages, elapsed, elapsed / messages * 1e6,
                                                      peak / 1024.0, count), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
